/*
 * Checks the reading and writing of saved connections against exact strings, so a change in an
 * error's wording, a column number or the order of keys fails here. Text goes straight to the list
 * reader, whose shape errors carry a line and column; the single-record reader takes an already
 * parsed value, and its errors carry no position. Two helpers turn a result into one string, so
 * tables can hold successes and failures alike. The writer tests then feed written output back
 * into the readers, which ties both directions together. The tests share no mutable state and can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/json/reader.hpp"
#include "store/connection.hpp"

using nlohmann::json;
using namespace vt::store;

namespace {

// Folds the result into one string: the error text, or `<ok>` when the read succeeded. A wrongly
// accepted input then shows up as a plain mismatch in the table.
std::string book_error(const std::string& text) {
    auto r = saved_connections_from_text(text);
    return r.ok() ? "<ok>" : r.error();
}

// Parses first, then hands the value to the record reader. EXPECT_TRUE records a syntax error
// without leaving the function, so the texts given here must be valid JSON.
std::string arg_error(std::string_view text) {
    auto v = vt::json::parse(text);
    EXPECT_TRUE(v.ok()) << text;
    auto r = saved_connection_from_value(*v);
    return r.ok() ? "<ok>" : r.error();
}

// An element with the three required keys and `extra` members.
std::string element(const std::string& extra = "") {
    // The columns in the error table rest on this exact spacing. The part before `extra` is 39
    // characters, so after a leading `[` the `1` is at column 40 and `extra` begins at column 43.
    // `"port": null` then has its value at columns 51 to 54, and the expected error names column
    // 54.
    return R"({"id": "a", "name": "b", "createdAt": 1)" + (extra.empty() ? "" : ", " + extra) + "}";
}

// The 21 values in key order.
const char* kPositional21 =
    R"(["a", "b", "g", "l", "telnet", "h", 23, "u", "none", null, null, "COM1", 9600, 8, 1, "none", "none", 5, 6, true, "tmux"])";

}  // namespace

// Where an error points depends on its kind. A wrong scalar is reported at its last character, a
// map at its opening brace, a repeated key at the key's closing quote, and an absent key at the
// record's closing brace. In `[{"name": "b"}]` that brace is the 14th character, hence column 14.
TEST(SavedConnectionText, Errors) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // A repeated known key fails before its value is judged: the second `createdAt` holds 1.5, yet
    // the error is the duplicate. Unknown keys may repeat, and `Id` counts as unknown because
    // names match by exact case. An integer beyond u64 becomes floating point, so
    // 18446744073709551616 gives a type error, while 65536 for `port` stays an integer and gives a
    // range error.
    const std::vector<Case> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
        {"{}", "invalid type: map, expected a sequence at line 1 column 1"},
        {"null", "invalid type: null, expected a sequence at line 1 column 4"},
        {"[\n  " + element() + ",\n", "EOF while parsing a list at line 3 column 0"},
        {"[] []", "trailing characters at line 1 column 4"},
        {"[\xff]", "stream did not contain valid UTF-8"},
        {"[null]", "invalid type: null, expected struct SavedConnection at line 1 column 5"},
        {"[\n  {\"id\": \"a\", \"name\": \"b\"\n  }\n]", "missing field `createdAt` at line 3 column 3"},
        {R"([{"name": "b"}])", "missing field `id` at line 1 column 14"},
        {R"([{"id": 5}])", "invalid type: integer `5`, expected a string at line 1 column 9"},
        {"[" + element(R"("name": "b")") + "]", "duplicate field `name` at line 1 column 48"},
        {"[" + element(R"("group": null, "group": "x")") + "]", "duplicate field `group` at line 1 column 64"},
        {"[" + element(R"("Id": 1, "x": [1, {}], "x": null)") + "]", "<ok>"},
        {R"([{"Id": "a", "name": "b", "createdAt": 1}])", "missing field `id` at line 1 column 41"},
        {"[" + element(R"("autoReconnect": null)") + "]", "invalid type: null, expected a boolean at line 1 column 63"},
        {"[" + element(R"("port": null)") + "]", "invalid type: null, expected u16 at line 1 column 54"},
        {"[" + element(R"("protocol": null)") + "]", "invalid type: null, expected a string at line 1 column 58"},
        {"[" + element(R"("port": 65536)") + "]", "invalid value: integer `65536`, expected u16 at line 1 column 55"},
        {"[" + element(R"("port": -1)") + "]", "invalid value: integer `-1`, expected u16 at line 1 column 52"},
        {"[" + element(R"("port": 22.0)") + "]", "invalid type: floating point `22.0`, expected u16 at line 1 column 54"},
        {"[" + element(R"("port": {"a": 1})") + "]", "invalid type: map, expected u16 at line 1 column 51"},
        {"[" + element(R"("lastUsed": -5)") + "]", "invalid value: integer `-5`, expected u64 at line 1 column 56"},
        {"[" + element(R"("lastUsed": -0)") + "]", "invalid type: floating point `-0.0`, expected u64 at line 1 column 56"},
        {"[" + element(R"("createdAt": 1.5)") + "]", "duplicate field `createdAt` at line 1 column 53"},
        {R"([{"id": "a", "name": "b", "createdAt": 1.5}])", "invalid type: floating point `1.5`, expected u64 at line 1 column 42"},
        {R"([{"id": "a", "name": "b", "createdAt": 18446744073709551616}])",
         "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 59"},
        {"[" + element(R"("baudRate": "9600")") + "]", "invalid type: string \"9600\", expected u32 at line 1 column 60"},
        {R"([{"id": "a" "name": "b"}])", "expected `,` or `}` at line 1 column 13"},
        {R"([{"id" "a"}])", "expected `:` at line 1 column 8"},
        {R"([{"id": "a\q"}])", "invalid escape at line 1 column 12"},
        {R"([{"id": "a)", "EOF while parsing a string at line 1 column 10"},
        // Positional form.
        {std::string("[") + kPositional21 + "]", "<ok>"},
        {R"([["a", "b", null, null, "ssh"]])", "invalid length 9, expected struct SavedConnection with 21 elements at line 1 column 30"},
        {R"([["a", "b", null, null, "ssh", "h", 22, "u", "password", null, null, null, null, null, null, null, null, 1]])",
         "invalid length 18, expected struct SavedConnection with 21 elements at line 1 column 107"},
        {std::string("[") + std::string(kPositional21).substr(0, std::string(kPositional21).size() - 1) + ", 1]]",
         "trailing characters at line 1 column 123"},
    };
    // For positional records the length in the message is the index of the first absent value that
    // has no default. Five values leave `host`, `port`, `user` and `authType` to their defaults,
    // and index 9, `password`, stops the read, so the message says 9. With 22 values the extra `1`
    // itself fails, at column 123.
    for (const Case& c : cases) EXPECT_EQ(book_error(c.text), c.expected) << c.text;
}

// One list mixes an object and a positional record, so the form is chosen for each element and not
// for the list.
TEST(SavedConnectionText, DefaultsAndPositional) {
    auto book = saved_connections_from_text("[" + element(R"("group": null, "unknown": 3)") + ",\n" + kPositional21 + "]");
    ASSERT_TRUE(book.ok()) << book.error();
    ASSERT_EQ(book->size(), 2u);
    // Only the required keys are set, so the comparison holds the reader's defaults to those the
    // struct starts with. It also shows that a null `group` counts as absent.
    SavedConnection minimal;
    minimal.id = "a";
    minimal.name = "b";
    minimal.createdAt = 1;
    EXPECT_EQ((*book)[0], minimal);
    // These defaults are spelled out because the comparison above would still pass if the struct
    // and the reader changed together.
    EXPECT_EQ((*book)[0].protocol, "ssh");
    EXPECT_EQ((*book)[0].authType, "password");
    EXPECT_EQ((*book)[0].reconnectType, "manual");
    const SavedConnection& p = (*book)[1];
    EXPECT_EQ(p.group, "g");
    EXPECT_EQ(p.port, 23);
    // A null in a positional record keeps its place and reads as no value, so the values after it
    // do not shift.
    EXPECT_EQ(p.password, std::nullopt);
    EXPECT_EQ(p.baudRate, 9600u);
    EXPECT_EQ(p.lastUsed, 6u);
    EXPECT_TRUE(p.autoReconnect);
    EXPECT_EQ(p.reconnectType, "tmux");

    // 19 values: the last two take their defaults.
    auto nineteen = saved_connections_from_text(
        R"([["a", "b", null, null, "ssh", "h", 22, "u", "password", "pw", null, null, null, null, null, null, null, 1, null]])");
    ASSERT_TRUE(nineteen.ok()) << nineteen.error();
    // Nineteen values reach index 18, `lastUsed`, the last slot that must be filled, even if only
    // with null. One value fewer is refused with `invalid length 18`.
    EXPECT_FALSE((*nineteen)[0].autoReconnect);
    EXPECT_EQ((*nineteen)[0].reconnectType, "manual");
    EXPECT_EQ((*nineteen)[0].password, "pw");

    // Escapes in keys are resolved before matching; limits of the integer widths.
    auto edge = saved_connections_from_text(
        R"([{"\u0069d": "x", "name": "", "createdAt": 18446744073709551615, "port": 65535, "lastUsed": 0}])");
    ASSERT_TRUE(edge.ok()) << edge.error();
    EXPECT_EQ((*edge)[0].id, "x");
    // This is the largest u64. A trip through floating point would round it up by one and out of
    // range, so it has to stay an integer all the way.
    EXPECT_EQ((*edge)[0].createdAt, 18446744073709551615u);

    // Whitespace may follow the list, unlike the second value in `[] []`.
    EXPECT_EQ(saved_connections_from_text("[]\n")->size(), 0u);
}

// nlohmann::json keeps object keys sorted, so the order in the text plays no part: `authType`
// sorts before `port`, and its integer `1` is the value reported. Wrong values also win over
// absent keys, as in the case with a null `name` and no `id`.
TEST(SavedConnectionArg, Errors) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Cutting off the final `]` and adding `, 1]` makes 22 values. Here the surplus is counted,
    // where the text reader reports trailing characters instead.
    const std::vector<Case> cases = {
        {"null", "invalid type: null, expected struct SavedConnection"},
        {"{}", "missing field `id`"},
        {R"({"id": "a", "name": "b"})", "missing field `createdAt`"},
        {R"({"id": 5})", "invalid type: integer `5`, expected a string"},
        // Key byte order decides which bad value is reported.
        {R"({"port": "x", "authType": 1, "id": "a", "name": "b", "createdAt": 1})",
         "invalid type: integer `1`, expected a string"},
        {R"({"port": 70000, "name": null})", "invalid type: null, expected a string"},
        {R"({"createdAt": -1, "id": "a", "name": "b"})", "invalid value: integer `-1`, expected u64"},
        {std::string(kPositional21), "<ok>"},
        {std::string(kPositional21).substr(0, std::string(kPositional21).size() - 1) + ", 1]",
         "invalid length 22, expected fewer elements in array"},
        {R"(["a"])", "invalid length 1, expected struct SavedConnection with 21 elements"},
    };
    for (const Case& c : cases) EXPECT_EQ(arg_error(c.text), c.expected) << c.text;
}

// The two writers differ in content as well as layout: the compact text holds `password` and
// `privateKey`, and the pretty text leaves them out. Using one in place of the other would lose
// those values or expose them.
TEST(SavedConnectionWriters, BothForms) {
    SavedConnection c;
    c.id = "a";
    c.name = "b";
    c.createdAt = 1;
    // Optional fields without a value are left out, except `lastUsed`, which is written as null.
    // `autoReconnect` and `reconnectType` are left out while they hold their defaults, false and
    // `manual`.
    EXPECT_EQ(saved_connection_to_json(c),
              R"({"id":"a","name":"b","protocol":"ssh","host":"","port":0,"user":"","authType":"password","createdAt":1,"lastUsed":null})");

    struct Case {
        bool autoReconnect;
        std::string reconnectType;
        std::string tail;
    };
    // The two fields are judged separately, and `manual` is matched exactly. A capital letter, a
    // trailing space or an empty string is written out, so reading it back does not turn it into
    // the default.
    const std::vector<Case> tails = {
        {false, "manual", R"("lastUsed":null})"},
        {true, "manual", R"("lastUsed":null,"autoReconnect":true})"},
        {false, "Manual", R"("lastUsed":null,"reconnectType":"Manual"})"},
        {false, "manual ", R"("lastUsed":null,"reconnectType":"manual "})"},
        {false, "", R"("lastUsed":null,"reconnectType":""})"},
        {true, "tmux", R"("lastUsed":null,"autoReconnect":true,"reconnectType":"tmux"})"},
    };
    for (const Case& t : tails) {
        SavedConnection r = c;
        r.autoReconnect = t.autoReconnect;
        r.reconnectType = t.reconnectType;
        std::string out = saved_connection_to_json(r);
        // Both fields come after `lastUsed`, so comparing from that key to the closing brace
        // covers them.
        EXPECT_EQ(out.substr(out.find("\"lastUsed\"")), t.tail) << t.reconnectType;
    }

    SavedConnection full = c;
    full.group = "G\"";
    full.logPath = "C:\\logs\\{time}.log";
    full.protocol = "serial";
    full.password = "p\x01\x7f\xc3\xa9";
    full.privateKey = "-----BEGIN-----\nkey\n";
    full.portName = "/dev/ttyUSB0";
    full.baudRate = 115200;
    full.dataBits = 8;
    full.stopBits = 1;
    full.parity = "none";
    full.flowControl = "none";
    full.lastUsed = 18446744073709551615u;
    EXPECT_EQ(saved_connection_to_json(full),
              "{\"id\":\"a\",\"name\":\"b\",\"group\":\"G\\\"\",\"logPath\":\"C:\\\\logs\\\\{time}.log\","
              "\"protocol\":\"serial\",\"host\":\"\",\"port\":0,\"user\":\"\",\"authType\":\"password\","
              "\"password\":\"p\\u0001\x7f\xc3\xa9\",\"privateKey\":\"-----BEGIN-----\\nkey\\n\","
              "\"portName\":\"/dev/ttyUSB0\",\"baudRate\":115200,\"dataBits\":8,\"stopBits\":1,\"parity\":\"none\","
              "\"flowControl\":\"none\",\"createdAt\":1,\"lastUsed\":18446744073709551615}");
    // Both records have the id `a`: the list writer neither merges nor refuses duplicates.
    EXPECT_EQ(saved_connections_to_pretty_json({c, full}),
              "[\n"
              "  {\n"
              "    \"id\": \"a\",\n"
              "    \"name\": \"b\",\n"
              "    \"protocol\": \"ssh\",\n"
              "    \"host\": \"\",\n"
              "    \"port\": 0,\n"
              "    \"user\": \"\",\n"
              "    \"authType\": \"password\",\n"
              "    \"createdAt\": 1,\n"
              "    \"lastUsed\": null\n"
              "  },\n"
              "  {\n"
              "    \"id\": \"a\",\n"
              "    \"name\": \"b\",\n"
              "    \"group\": \"G\\\"\",\n"
              "    \"logPath\": \"C:\\\\logs\\\\{time}.log\",\n"
              "    \"protocol\": \"serial\",\n"
              "    \"host\": \"\",\n"
              "    \"port\": 0,\n"
              "    \"user\": \"\",\n"
              "    \"authType\": \"password\",\n"
              "    \"portName\": \"/dev/ttyUSB0\",\n"
              "    \"baudRate\": 115200,\n"
              "    \"dataBits\": 8,\n"
              "    \"stopBits\": 1,\n"
              "    \"parity\": \"none\",\n"
              "    \"flowControl\": \"none\",\n"
              "    \"createdAt\": 1,\n"
              "    \"lastUsed\": 18446744073709551615\n"
              "  }\n"
              "]");
    // An empty list gets no line break between its brackets.
    EXPECT_EQ(saved_connections_to_pretty_json({}), "[]");
    // The file form reads back to the record without its secrets.
    SavedConnection no_secrets = full;
    // The expected record is stripped by hand, since a key that is left out reads back as no
    // value.
    no_secrets.password.reset();
    no_secrets.privateKey.reset();
    EXPECT_EQ(saved_connections_from_text(saved_connections_to_pretty_json({full}))->at(0), no_secrets);
    // The json value keeps both secrets, so this round trip must give `full` itself.
    EXPECT_EQ(saved_connection_from_value(saved_connection_to_json_value(full)).value(), full);
}
