/*
 * Reads a command's arguments out of the JSON the page sent, checking each type strictly and
 * converting nothing between types. Every typed getter finds its value through lookup and reports
 * a mismatch through fail, which throws ArgError, so a getter either returns a usable value or
 * does not return. The optional getters treat a missing key and an explicit null alike, as no
 * value. take_bytes is the one getter that changes the stored arguments.
 */
#include <limits>
#include <string>

#include "bridge/command.hpp"
#include "platform/json/describe.hpp"

namespace vt::bridge {
namespace {

using nlohmann::json;

std::string invalid_type(const json& v, std::string_view expected) {
    return "invalid type: " + vt::json::describe_unexpected(v) + ", expected " + std::string(expected);
}

// Unsigned integer of at most `max`, written without fraction or exponent.
std::uint64_t read_unsigned(const Args& a, std::string_view key, const json& v, std::uint64_t max,
                            std::string_view type_name) {
    // The unsigned case must come first: is_number_integer is also true for unsigned values, and
    // one above the signed 64-bit range would come out wrong as int64. For u8, 255 is returned,
    // while 256 fails with "invalid value: integer `256`, expected u8".
    if (v.is_number_unsigned()) {
        std::uint64_t n = v.get<std::uint64_t>();
        if (n > max) a.fail(key, "invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(type_name));
        return n;
    }
    if (v.is_number_integer()) {
        std::int64_t n = v.get<std::int64_t>();
        // The sign is tested before the cast, which would turn -1 into a huge positive number.
        if (n < 0 || static_cast<std::uint64_t>(n) > max)
            a.fail(key, "invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(type_name));
        return static_cast<std::uint64_t>(n);
    }
    // Fractions end here as well: 1.0 is stored as a float, so it is a type error even though its
    // value is whole.
    a.fail(key, invalid_type(v, type_name));
}

}  // namespace

Args::Args(std::string command, std::optional<nlohmann::json> args)
    : command_(std::move(command)), args_(std::move(args)) {}

void Args::fail(std::string_view key, std::string_view cause) const {
    // A missing `id` for a command `open` reads: invalid args `id` for command `open`: command
    // open missing required key id.
    throw ArgError("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(cause));
}

const json* Args::lookup(std::string_view key, bool required) const {
    // No JSON at all means the call carried raw bytes; this fails even for an optional key.
    if (!args_) {
        fail(key, "command " + command_ + " expected a value for key " + std::string(key) +
                      " but the IPC call used a bytes payload");
    }
    if (args_->is_object()) {
        auto it = args_->find(std::string(key));
        if (it != args_->end()) return &*it;
    }
    // JSON that is not an object counts as having no keys. A required lookup never returns null,
    // which is why the getters dereference it without a check.
    if (required) fail(key, "command " + command_ + " missing required key " + std::string(key));
    return nullptr;
}

std::string Args::text(std::string_view key) const {
    const json& v = *lookup(key, true);
    if (!v.is_string()) fail(key, invalid_type(v, "a string"));
    return v.get<std::string>();
}

std::optional<std::string> Args::opt_text(std::string_view key) const {
    const json* v = lookup(key, false);
    // Null is accepted only by the optional getters; in `text` it is a type error like any other
    // non-string.
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) fail(key, invalid_type(*v, "a string"));
    return v->get<std::string>();
}

std::uint8_t Args::u8(std::string_view key) const {
    // The narrowing cast loses nothing, since the limit passed in is the largest value of the
    // type.
    return static_cast<std::uint8_t>(read_unsigned(*this, key, *lookup(key, true), 0xFF, "u8"));
}
std::uint16_t Args::u16(std::string_view key) const {
    return static_cast<std::uint16_t>(read_unsigned(*this, key, *lookup(key, true), 0xFFFF, "u16"));
}
std::uint32_t Args::u32(std::string_view key) const {
    return static_cast<std::uint32_t>(read_unsigned(*this, key, *lookup(key, true), 0xFFFFFFFFu, "u32"));
}
std::uint64_t Args::u64(std::string_view key) const {
    return read_unsigned(*this, key, *lookup(key, true), std::numeric_limits<std::uint64_t>::max(), "u64");
}
std::optional<std::uint64_t> Args::opt_u64(std::string_view key) const {
    const json* v = lookup(key, false);
    if (!v || v->is_null()) return std::nullopt;
    return read_unsigned(*this, key, *v, std::numeric_limits<std::uint64_t>::max(), "u64");
}

bool Args::boolean(std::string_view key) const {
    const json& v = *lookup(key, true);
    if (!v.is_boolean()) fail(key, invalid_type(v, "a boolean"));
    return v.get<bool>();
}
std::optional<bool> Args::opt_bool(std::string_view key) const {
    const json* v = lookup(key, false);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_boolean()) fail(key, invalid_type(*v, "a boolean"));
    return v->get<bool>();
}

std::vector<std::string> Args::texts(std::string_view key) const {
    const json& v = *lookup(key, true);
    if (!v.is_array()) fail(key, invalid_type(v, "a sequence"));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const json& e : v) {
        // One wrong element fails the whole list; the message names the key, not the position.
        if (!e.is_string()) fail(key, invalid_type(e, "a string"));
        out.push_back(e.get<std::string>());
    }
    return out;
}

std::vector<std::uint8_t> Args::bytes(std::string_view key) const {
    const json& v = *lookup(key, true);
    // The request reader hands long byte lists over already as bytes.
    if (v.is_binary()) return std::vector<std::uint8_t>(v.get_binary().begin(), v.get_binary().end());
    if (!v.is_array()) fail(key, invalid_type(v, "a sequence"));
    std::vector<std::uint8_t> out;
    out.reserve(v.size());
    // Each element must be a whole number from 0 to 255, so [1, 256] is refused rather than cut
    // down to a byte.
    for (const json& e : v) out.push_back(static_cast<std::uint8_t>(read_unsigned(*this, key, e, 0xFF, "u8")));
    return out;
}

std::vector<std::uint8_t> Args::take_bytes(std::string_view key) {
    if (args_ && args_->is_object()) {
        auto it = args_->find(std::string(key));
        // Moves the buffer out instead of copying it, which leaves the stored value empty: read a
        // key this way once, and last. Other forms, and all errors, go through `bytes`.
        if (it != args_->end() && it->is_binary()) return std::move(it->get_binary());
    }
    return bytes(key);
}

// Only builds the message and returns it, unlike `fail`, which throws.
std::string Context::state_not_managed_text(std::string_view key, std::string_view command) {
    return "state not managed for field `" + std::string(key) + "` on command `" + std::string(command) +
           "`. You must call `.manage()` before using this command";
}

}  // namespace vt::bridge
