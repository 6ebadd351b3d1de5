/*
 * Converts saved connections between JSON and SavedConnection. One table gives each key its reader
 * and says in which form it may be absent; the text reader and the value reader both work from it,
 * so they accept the same keys. The text path walks a Reader cursor and throws on the first error,
 * and saved_connections_from_text turns that throw into a Result. Writing goes through to_value,
 * whose flag decides whether the two secrets are included: the indented file forms leave them out,
 * the answer forms keep them.
 */
#include "store/connection.hpp"

#include <array>

#include "platform/json/describe.hpp"
#include "store/record_reader.hpp"

namespace vt::store {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using detail::Field;
using C = SavedConnection;

// Sizes the field table, the expected-type list and the seen flags, which share one index, so a
// new field needs an entry at the same place in both lists. A table entry left out would still
// compile, as an empty one. The count is also spelled out in the invalid length message below.
constexpr std::size_t kFields = 21;

// Object form requires id, name, createdAt; the positional form takes defaults only for the keys that
// have one (protocol, host, port, user, authType, autoReconnect, reconnectType).
const std::array<Field<C>, kFields> kConnectionFields{{
    {"id", [](C& c, const json& v) { return detail::read_text(c.id, v); }, true, true},
    {"name", [](C& c, const json& v) { return detail::read_text(c.name, v); }, true, true},
    {"group", [](C& c, const json& v) { return detail::read_opt_text(c.group, v); }, false, true},
    {"logPath", [](C& c, const json& v) { return detail::read_opt_text(c.logPath, v); }, false, true},
    {"protocol", [](C& c, const json& v) { return detail::read_text(c.protocol, v); }, false, false},
    {"host", [](C& c, const json& v) { return detail::read_text(c.host, v); }, false, false},
    {"port", [](C& c, const json& v) { return detail::read_unsigned(c.port, v, "u16"); }, false, false},
    {"user", [](C& c, const json& v) { return detail::read_text(c.user, v); }, false, false},
    {"authType", [](C& c, const json& v) { return detail::read_text(c.authType, v); }, false, false},
    {"password", [](C& c, const json& v) { return detail::read_opt_text(c.password, v); }, false, true},
    {"privateKey", [](C& c, const json& v) { return detail::read_opt_text(c.privateKey, v); }, false, true},
    {"portName", [](C& c, const json& v) { return detail::read_opt_text(c.portName, v); }, false, true},
    {"baudRate", [](C& c, const json& v) { return detail::read_opt_unsigned(c.baudRate, v, "u32"); }, false, true},
    {"dataBits", [](C& c, const json& v) { return detail::read_opt_unsigned(c.dataBits, v, "u8"); }, false, true},
    {"stopBits", [](C& c, const json& v) { return detail::read_opt_unsigned(c.stopBits, v, "u8"); }, false, true},
    {"parity", [](C& c, const json& v) { return detail::read_opt_text(c.parity, v); }, false, true},
    {"flowControl", [](C& c, const json& v) { return detail::read_opt_text(c.flowControl, v); }, false, true},
    {"createdAt", [](C& c, const json& v) { return detail::read_unsigned(c.createdAt, v, "u64"); }, true, true},
    {"lastUsed", [](C& c, const json& v) { return detail::read_opt_unsigned(c.lastUsed, v, "u64"); }, false, true},
    {"autoReconnect", [](C& c, const json& v) { return detail::read_bool(c.autoReconnect, v); }, false, false},
    {"reconnectType", [](C& c, const json& v) { return detail::read_text(c.reconnectType, v); }, false, false},
}};

// What each key takes, for a container met where a plain value belongs.
constexpr std::array<std::string_view, kFields> kExpected{
    "a string", "a string", "a string", "a string", "a string", "a string", "u16", "a string", "a string",
    "a string", "a string", "a string", "u32",      "u8",       "u8",       "a string", "a string", "u64",
    "u64",      "a boolean", "a string"};

// Reads the value of field `i` at the cursor into `c`.
void read_field(vt::json::Reader& r, C& c, std::size_t i, int depth) {
    int first = r.peek();
    // Every field takes a plain value: a container fails as soon as it opens.
    if (first == '{') r.fail_peek("invalid type: map, expected " + std::string(kExpected[i]));
    if (first == '[') r.fail_peek("invalid type: sequence, expected " + std::string(kExpected[i]));
    // The value is parsed in full before its field's reader judges it, so malformed JSON is
    // reported ahead of a wrong type or range.
    json v = r.value(depth);
    if (auto e = kConnectionFields[i].read(c, v)) r.fail_here(*e);
}

// J decides the member order: ordered_json keeps the order of the assignments here, plain json
// sorts by key. An unset optional leaves its key out, which the object form reads back as unset.
template <class J>
J to_value(const C& c, bool with_secrets) {
    J j = J::object();
    j["id"] = c.id;
    j["name"] = c.name;
    if (c.group) j["group"] = *c.group;
    if (c.logPath) j["logPath"] = *c.logPath;
    j["protocol"] = c.protocol;
    j["host"] = c.host;
    j["port"] = c.port;
    j["user"] = c.user;
    j["authType"] = c.authType;
    if (with_secrets && c.password) j["password"] = *c.password;
    if (with_secrets && c.privateKey) j["privateKey"] = *c.privateKey;
    if (c.portName) j["portName"] = *c.portName;
    if (c.baudRate) j["baudRate"] = *c.baudRate;
    if (c.dataBits) j["dataBits"] = *c.dataBits;
    if (c.stopBits) j["stopBits"] = *c.stopBits;
    if (c.parity) j["parity"] = *c.parity;
    if (c.flowControl) j["flowControl"] = *c.flowControl;
    j["createdAt"] = c.createdAt;
    // Unlike the other optionals, an unset lastUsed is written as null. Both branches are wrapped
    // in J because the conditional needs one common type.
    j["lastUsed"] = c.lastUsed ? J(*c.lastUsed) : J(nullptr);
    // This key and reconnectType are written only when they differ from the defaults, and reading
    // an object without them restores the same values.
    if (c.autoReconnect) j["autoReconnect"] = true;
    if (c.reconnectType != "manual") j["reconnectType"] = c.reconnectType;
    return j;
}

}  // namespace

std::string default_protocol() { return "ssh"; }
std::string default_auth_type() { return "password"; }
// Must stay equal to the literal that to_value compares with: a record of that type is written
// without the key and gets its type back from this default.
std::string default_reconnect_type() { return "manual"; }

// Accepts a record as an object or as an array of values in table order. Fields not present keep
// the defaults of a fresh SavedConnection.
SavedConnection saved_connection_from_text(vt::json::Reader& r, int depth) {
    C c;
    int first = r.peek();
    if (first == '{') {
        r.check_depth(depth);
        r.advance();
        std::array<bool, kFields> seen{};
        if (r.peek() == '}') {
            r.advance();
        } else {
            for (;;) {
                int ch = r.peek();
                if (ch == -1) r.fail_eof("EOF while parsing an object");
                if (ch != '"') r.fail_peek("key must be a string");
                std::string key = r.string();
                int i = detail::field_index(kConnectionFields, key);
                // Checked as soon as the key is read, so a repeat fails before its value is looked
                // at. Unknown keys have no index and may repeat freely.
                if (i >= 0 && seen[static_cast<std::size_t>(i)]) r.fail_here("duplicate field `" + key + "`");
                ch = r.peek();
                if (ch == -1) r.fail_eof("EOF while parsing an object");
                if (ch != ':') r.fail_peek("expected `:`");
                r.advance();
                if (i < 0) {
                    (void)r.value(depth + 1);  // a key the record does not have: skipped
                } else {
                    read_field(r, c, static_cast<std::size_t>(i), depth + 1);
                    seen[static_cast<std::size_t>(i)] = true;
                }
                if (r.end_or_comma('}')) break;
            }
        }
        // Runs in table order, so the error names the first missing field of the table: an object
        // holding only name fails on id, though createdAt is missing too.
        for (std::size_t i = 0; i < kFields; ++i)
            if (!seen[i] && kConnectionFields[i].required_in_object)
                r.fail_here("missing field `" + std::string(kConnectionFields[i].key) + "`");
        return c;
    }
    if (first == '[') {
        r.check_depth(depth);
        r.advance();
        std::size_t n = 0;
        if (r.peek() == ']') {
            r.advance();
        } else {
            for (;;) {
                if (r.peek() == -1) r.fail_eof("EOF while parsing a list");
                read_field(r, c, n, depth + 1);
                ++n;
                if (r.end_or_comma(']')) break;
                // Reached only after a comma. Exactly 21 values end at the bracket above; a comma
                // after the 21st fails here, before n could index past the table.
                if (n == kFields) r.fail_peek("trailing characters");
            }
        }
        // The reported length is the index of the first required field not supplied. With 4
        // values, indexes 4 to 8 have defaults and password at 9 does not, giving "invalid length
        // 9". The shortest accepted array has 19 values, since only the last two can then be left
        // off.
        for (std::size_t i = n; i < kFields; ++i)
            if (kConnectionFields[i].required_in_positional)
                r.fail_here("invalid length " + std::to_string(i) + ", expected struct SavedConnection with 21 elements");
        return c;
    }
    if (first == -1) r.fail_eof("EOF while parsing a value");
    json v = r.value(depth);
    // No return follows, so this relies on fail_here throwing.
    r.fail_here(vt::json::invalid_type(v, "struct SavedConnection"));
}

Result<std::vector<SavedConnection>> saved_connections_from_text(std::string_view text) {
    if (!vt::json::is_valid_utf8(text)) return err(std::string(vt::json::kInvalidUtf8));
    try {
        vt::json::Reader r(text);
        std::vector<SavedConnection> book;
        int first = r.peek();
        if (first == '[') {
            r.check_depth(0);
            r.advance();
            if (r.peek() == ']') {
                r.advance();
            } else {
                for (;;) {
                    if (r.peek() == -1) r.fail_eof("EOF while parsing a list");
                    // Depth 1 counts the enclosing array, which is already open.
                    book.push_back(saved_connection_from_text(r, 1));
                    if (r.end_or_comma(']')) break;
                }
            }
        } else if (first == -1) {
            // Empty text is an error, not an empty book; an empty book is written as an empty
            // array.
            r.fail_eof("EOF while parsing a value");
        } else if (first == '{') {
            r.fail_peek("invalid type: map, expected a sequence");
        } else {
            json v = r.value(0);
            r.fail_here(vt::json::invalid_type(v, "a sequence"));
        }
        r.expect_end();
        return book;
    } catch (const vt::json::ReadError& e) {
        // One bad record fails the whole read: the records gathered before it are dropped with the
        // local book.
        return err(e.text);
    }
}

Result<SavedConnection> saved_connection_from_value(const json& v) {
    return detail::read_record(v, kConnectionFields, SavedConnection{}, "struct SavedConnection");
}

std::string saved_connection_to_pretty_json(const SavedConnection& c, int depth) {
    return detail::indent_nested(to_value<ordered_json>(c, false).dump(2), depth);
}

// Includes the secrets, so the result is not for the connections file. The library's dump throws
// if a string is not valid UTF-8.
std::string saved_connection_to_json(const SavedConnection& c) { return to_value<ordered_json>(c, true).dump(); }

json saved_connection_to_json_value(const SavedConnection& c) { return to_value<json>(c, true); }

ordered_json saved_connection_to_answer(const SavedConnection& c) { return to_value<ordered_json>(c, true); }

// Text written here reads back with password and privateKey unset, so they have to be kept
// elsewhere.
std::string saved_connections_to_pretty_json(const std::vector<SavedConnection>& book) {
    ordered_json arr = ordered_json::array();
    for (const SavedConnection& c : book) arr.push_back(to_value<ordered_json>(c, false));
    return arr.dump(2);
}

}  // namespace vt::store
