#pragma once
// Reading a record from a parsed JSON value by a table of its fields: the object form (members in
// key byte order, unknown keys skipped, missing keys settled after every present one was read) and
// the positional form (values in field order).
#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/json/describe.hpp"
#include "platform/result.hpp"

namespace vt::store::detail {

template <class R>
struct Field {
    std::string_view key;
    // Reads `v` into the record; answers the failure text, or nullopt.
    std::optional<std::string> (*read)(R& r, const nlohmann::json& v);
    bool required_in_object;      // missing key: "missing field `key`" (else the record's default stays)
    bool required_in_positional;  // missing position: "invalid length {i}, expected {length text}"
};

template <class R, std::size_t N>
int field_index(const std::array<Field<R>, N>& fields, std::string_view key) {
    for (std::size_t i = 0; i < N; ++i)
        if (fields[i].key == key) return static_cast<int>(i);
    return -1;
}

// `record` starts with the defaults of the fields that have one.
template <class R, std::size_t N>
Result<R> read_record(const nlohmann::json& v, const std::array<Field<R>, N>& fields, R record,
                      std::string_view struct_name) {
    if (v.is_object()) {
        std::array<bool, N> seen{};
        // nlohmann keeps members in ascending byte order of their keys.
        for (auto it = v.begin(); it != v.end(); ++it) {
            int i = field_index(fields, it.key());
            if (i < 0) continue;
            if (auto e = fields[static_cast<std::size_t>(i)].read(record, it.value())) return err(std::move(*e));
            seen[static_cast<std::size_t>(i)] = true;
        }
        for (std::size_t i = 0; i < N; ++i)
            if (!seen[i] && fields[i].required_in_object)
                return err("missing field `" + std::string(fields[i].key) + "`");
        return record;
    }
    if (v.is_array()) {
        const std::size_t n = v.size();
        for (std::size_t i = 0; i < N && i < n; ++i)
            if (auto e = fields[i].read(record, v[i])) return err(std::move(*e));
        for (std::size_t i = n; i < N; ++i)
            if (fields[i].required_in_positional)
                return err("invalid length " + std::to_string(i) + ", expected " + std::string(struct_name) +
                           " with " + std::to_string(N) + " elements");
        if (n > N) return err("invalid length " + std::to_string(n) + ", expected fewer elements in array");
        return record;
    }
    return err(vt::json::invalid_type(v, struct_name));
}

// Field readers shared by the records.
inline std::optional<std::string> read_text(std::string& out, const nlohmann::json& v) {
    if (!v.is_string()) return vt::json::invalid_type(v, "a string");
    out = v.get<std::string>();
    return std::nullopt;
}

inline std::optional<std::string> read_opt_text(std::optional<std::string>& out, const nlohmann::json& v) {
    if (v.is_null()) {
        out.reset();
        return std::nullopt;
    }
    if (!v.is_string()) return vt::json::invalid_type(v, "a string");
    out = v.get<std::string>();
    return std::nullopt;
}

inline std::optional<std::string> read_bool(bool& out, const nlohmann::json& v) {
    if (!v.is_boolean()) return vt::json::invalid_type(v, "a boolean");
    out = v.get<bool>();
    return std::nullopt;
}

template <class U>
std::optional<std::string> read_unsigned(U& out, const nlohmann::json& v, std::string_view name) {
    auto r = vt::json::unsigned_from_value(v, std::numeric_limits<U>::max(), name);
    if (!r) return r.error();
    out = static_cast<U>(*r);
    return std::nullopt;
}

template <class U>
std::optional<std::string> read_opt_unsigned(std::optional<U>& out, const nlohmann::json& v, std::string_view name) {
    if (v.is_null()) {
        out.reset();
        return std::nullopt;
    }
    U value{};
    if (auto e = read_unsigned(value, v, name)) return e;
    out = value;
    return std::nullopt;
}

// Indents every line but the first by `depth` levels of two spaces, for a record written inside
// another one.
inline std::string indent_nested(std::string text, int depth) {
    if (depth <= 0) return text;
    const std::string pad(static_cast<std::size_t>(depth) * 2, ' ');
    std::string out;
    out.reserve(text.size() + 32);
    for (char c : text) {
        out += c;
        if (c == '\n') out += pad;
    }
    return out;
}

}  // namespace vt::store::detail
