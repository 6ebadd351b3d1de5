/*
 * Turns single parsed nlohmann values into range-checked C++ values, or into error text naming
 * what was found. The readers branch on the stored type tag and do not coerce, so 5.0 is refused
 * where 5 would pass. A wrong type goes through invalid_type, which builds on describe_unexpected
 * and, for floats, format_float; an integer out of range gets a message of its own.
 */
#include "platform/json/describe.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace vt::json {

std::string format_float(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    // The shortest digits that read back to the same double, then laid out without an exponent.
    char buf[64];
    // A sign, at most 17 digits, the point and the exponent fit well within 64 bytes, so the error
    // code is not looked at. to_chars writes no terminator, hence the end taken from res.ptr.
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    std::string out;
    std::size_t i = 0;
    if (sci[0] == '-') {
        out += '-';
        i = 1;
    }
    std::size_t e = sci.find('e');
    std::string digits;
    for (std::size_t k = i; k < e; ++k)
        if (sci[k] != '.') digits += sci[k];
    int exp = std::atoi(sci.c_str() + e + 1);
    // The value is 0.digits * 10^(exp + 1): `point` digits stand before the decimal point.
    int point = exp + 1;
    // 0.05 arrives as 5e-02: point is -1, so one zero goes between "0." and the 5.
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        // 10000.0 arrives as 1e+04: one digit and a point of 5, so four zeros are added. Zero
        // itself is 0e+00 and becomes "0.0".
        out += digits;
        out.append(static_cast<std::size_t>(point) - digits.size(), '0');
        out += ".0";
    } else {
        // 12.5 arrives as 1.25e+01: point is 2, which splits "125" into "12" and "5".
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

std::string describe_unexpected(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case nlohmann::json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case nlohmann::json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case nlohmann::json::value_t::number_float: return "floating point `" + format_float(v.get<double>()) + "`";
        // Dumping it as JSON adds the quotes and escapes, so a line break in the value shows as
        // \n; dump throws on text that is not UTF-8.
        case nlohmann::json::value_t::string: return "string " + nlohmann::json(v.get_ref<const std::string&>()).dump();
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        case nlohmann::json::value_t::binary: return "byte array";
        default: return "value";
    }
}

std::string invalid_type(const nlohmann::json& v, std::string_view expected) {
    return "invalid type: " + describe_unexpected(v) + ", expected " + std::string(expected);
}

Result<std::uint64_t> unsigned_from_value(const nlohmann::json& v, std::uint64_t max, std::string_view name) {
    if (v.type() == nlohmann::json::value_t::number_unsigned) {
        std::uint64_t n = v.get<std::uint64_t>();
        if (n > max) return err("invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(name));
        return n;
    }
    if (v.type() == nlohmann::json::value_t::number_integer) {
        std::int64_t n = v.get<std::int64_t>();
        // The signed tag does not imply a negative number: nlohmann also gives it to values built
        // from a plain int. The sign is tested first because the cast would turn -1 into a huge
        // number.
        if (n < 0 || static_cast<std::uint64_t>(n) > max)
            return err("invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(name));
        return static_cast<std::uint64_t>(n);
    }
    return err(invalid_type(v, name));
}

Result<std::int64_t> signed_from_value(const nlohmann::json& v, std::int64_t min, std::int64_t max,
                                       std::string_view name) {
    if (v.type() == nlohmann::json::value_t::number_unsigned) {
        std::uint64_t n = v.get<std::uint64_t>();
        // Compared as unsigned before the cast, so with a max of zero or more no large value can
        // wrap to a negative one.
        if (n > static_cast<std::uint64_t>(max))
            return err("invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(name));
        return static_cast<std::int64_t>(n);
    }
    if (v.type() == nlohmann::json::value_t::number_integer) {
        std::int64_t n = v.get<std::int64_t>();
        if (n < min || n > max)
            return err("invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(name));
        return n;
    }
    return err(invalid_type(v, name));
}

Result<std::string> string_from_value(const nlohmann::json& v) {
    if (!v.is_string()) return err(invalid_type(v, "a string"));
    return v.get<std::string>();
}

Result<bool> bool_from_value(const nlohmann::json& v) {
    if (!v.is_boolean()) return err(invalid_type(v, "a boolean"));
    return v.get<bool>();
}

}  // namespace vt::json
