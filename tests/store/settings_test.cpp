/*
 * Checks the settings record and its nested records without touching the disk: json values go into
 * the readers, records go into the writers, and results are compared with exact strings. A record
 * may come as an object or as a positional list. Object members are read in key byte order and
 * absent keys are looked for afterwards, which decides the error when an input has several faults.
 * The writers use the record's own key order instead. Inputs are made by changing copies of small
 * valid values, so cases do not affect one another, and round trips tie the readers to the
 * writers.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/json/reader.hpp"
#include "store/settings.hpp"

using nlohmann::json;
using namespace vt::store;

namespace {

// The four required keys, valid.
json minimal() {
    // `mono` is unlike the default font family, so a test can tell that it was read. The other
    // three values equal the defaults.
    return json::parse(R"({"fontSize":15,"fontFamily":"mono","scrollback":10000,
                          "theme":{"background":"#000000","foreground":"#dcdcdc","cursor":"#ffffff"}})");
}

// `base` is a copy, so the shared `m` in the tables stays valid, and calls can be nested to change
// several keys. An existing key is overwritten, an absent one is added.
json with(json base, const std::string& key, json value) {
    base[key] = std::move(value);
    return base;
}

// Parsed by our own reader, so number kinds are the program's.
json j(std::string_view text) {
    // The readers tell number kinds apart: `-0` has to arrive as floating point and `4294967296`
    // as an integer, or the expected messages would not match. Text that does not parse is
    // recorded as a failure and comes back as null, so the remaining cases still run.
    auto r = vt::json::parse(text);
    EXPECT_TRUE(r.ok()) << text;
    return r.ok() ? *r : json();
}

// Gives the error text, or `<ok>` for an accepted value, so both outcomes fit one table.
std::string read_error(const json& v) {
    auto r = settings_from_value(v);
    return r.ok() ? "<ok>" : r.error();
}

// Null settings and empty lists are written with their keys. The keys follow the record's order
// and not the alphabet: `fontSize` comes before `ctrlCCopy`.
const char* kDefaultCompact =
    R"({"fontSize":15,"fontFamily":"Consolas, \"Courier New\", monospace","scrollback":10000,"shellPath":null,)"
    R"("windowBounds":null,"logSavePath":"~/Veltrona/logs","logFileNameTemplate":"{timestamp}_{session}",)"
    R"("theme":{"background":"#000000","foreground":"#dcdcdc","cursor":"#ffffff"},"ctrlCCopy":true,)"
    R"("ctrlVPaste":true,"middleClickPaste":true,"showInputBar":true,"quickButtons":[],"lastSerialConfig":null,)"
    R"("recentSerialConfigs":[]})";

}  // namespace

// An integer outside the range is an `invalid value`. A number written with a fraction or an
// exponent is an `invalid type`, even when it is whole, as 15.0 and 1e4 are. Nothing is converted
// between types, so the string `15` for a number and the integer 1 for a boolean are refused.
TEST(SettingsRecord, ReadErrors) {
    json m = minimal();
    json no_font = m;
    no_font.erase("fontSize");
    json all_but_theme = m;
    all_but_theme.erase("theme");
    struct Case {
        json value;
        std::string expected;
    };
    // With `ctrlCCopy` and `fontSize` both wrong, `ctrlCCopy` sorts first and is reported; with
    // `showInputBar` and `fontSize` it is `fontSize`. A null `theme` is reported although
    // `fontSize` is absent too. The search for absent keys follows the record's order: the empty
    // object names `fontSize`, although `fontFamily` sorts before it.
    const std::vector<Case> cases = {
        {json::object(), "missing field `fontSize`"},
        {no_font, "missing field `fontSize`"},
        {all_but_theme, "missing field `theme`"},
        {with(m, "fontSize", j("300")), "invalid value: integer `300`, expected u8"},
        {with(m, "fontSize", j("-1")), "invalid value: integer `-1`, expected u8"},
        {with(m, "fontSize", j("15.0")), "invalid type: floating point `15.0`, expected u8"},
        {with(m, "fontSize", j("15.5")), "invalid type: floating point `15.5`, expected u8"},
        {with(m, "fontSize", j("-0")), "invalid type: floating point `-0.0`, expected u8"},
        {with(m, "fontSize", "15"), "invalid type: string \"15\", expected u8"},
        {with(m, "scrollback", j("4294967296")), "invalid value: integer `4294967296`, expected u32"},
        {with(m, "scrollback", j("1e4")), "invalid type: floating point `10000.0`, expected u32"},
        {with(m, "fontFamily", nullptr), "invalid type: null, expected a string"},
        {with(m, "shellPath", 5), "invalid type: integer `5`, expected a string"},
        {with(m, "ctrlCCopy", nullptr), "invalid type: null, expected a boolean"},
        {with(m, "ctrlCCopy", 1), "invalid type: integer `1`, expected a boolean"},
        {with(m, "quickButtons", nullptr), "invalid type: null, expected a sequence"},
        {with(m, "recentSerialConfigs", nullptr), "invalid type: null, expected a sequence"},
        {with(m, "quickButtons", json::array({nullptr})), "invalid type: null, expected struct QuickButton"},
        {with(m, "theme", nullptr), "invalid type: null, expected struct TerminalTheme"},
        {with(m, "windowBounds", "x"), "invalid type: string \"x\", expected struct WindowBounds"},
        {with(m, "lastSerialConfig", json::array()), "invalid length 0, expected struct SerialHistoryItem with 8 elements"},
        // Members are read in key byte order before missing keys are looked for.
        {with(no_font, "theme", nullptr), "invalid type: null, expected struct TerminalTheme"},
        {with(with(m, "ctrlCCopy", 1), "fontSize", 300), "invalid type: integer `1`, expected a boolean"},
        {with(with(m, "showInputBar", 1), "fontSize", 300), "invalid value: integer `300`, expected u8"},
        // Keys match exactly.
        {with(no_font, "FontSize", 15), "missing field `fontSize`"},
        {with(no_font, "fontSize ", 15), "missing field `fontSize`"},
        {json(nullptr), "invalid type: null, expected struct Settings"},
        {json(true), "invalid type: boolean `true`, expected struct Settings"},
        {json("s"), "invalid type: string \"s\", expected struct Settings"},
        {j("1.5"), "invalid type: floating point `1.5`, expected struct Settings"},
    };
    // The dumped value names the failing case, as several cases expect the same message.
    for (const Case& c : cases) EXPECT_EQ(read_error(c.value), c.expected) << c.value.dump();
}

TEST(SettingsRecord, DefaultsForMissingKeysAndNulls) {
    // Null is accepted for these three because they are optional. For `fontFamily` or `ctrlCCopy`
    // it is an error, although an absent `ctrlCCopy` takes its default.
    auto r = settings_from_value(with(with(with(minimal(), "shellPath", nullptr), "windowBounds", nullptr),
                                      "lastSerialConfig", nullptr));
    ASSERT_TRUE(r.ok()) << r.error();
    Settings expected = default_settings();
    expected.fontFamily = "mono";
    EXPECT_EQ(*r, expected);
    // Both are repeated as literals because `expected` is built from `default_settings()` and
    // would follow a change made there.
    EXPECT_EQ(r->logSavePath, "~/Veltrona/logs");
    EXPECT_EQ(r->logFileNameTemplate, "{timestamp}_{session}");

    auto extra = settings_from_value(with(with(minimal(), "unknown", nullptr), "shellPath", ""));
    ASSERT_TRUE(extra.ok());
    // An empty string is a value of its own and must not be turned into an absent one.
    EXPECT_EQ(extra->shellPath, std::optional<std::string>(""));
    // Unknown keys are accepted but not carried along, so reading a record and writing it again
    // drops them.
    EXPECT_EQ(settings_to_json(*extra).find("unknown"), std::string::npos);

    // Both ends of the u8 range are accepted; the error table has -1 and 300 as refused values
    // outside it.
    for (const char* v : {"0", "255"}) EXPECT_TRUE(settings_from_value(with(minimal(), "fontSize", j(v))).ok()) << v;
    // This is the largest u32, one below the value refused in the error table.
    EXPECT_EQ(settings_from_value(with(minimal(), "scrollback", j("4294967295")))->scrollback, 4294967295u);
}

TEST(SettingsRecord, PositionalForm) {
    // The slots follow the record's order, so index 7 is `theme`, which is itself given as a list.
    // `ctrlCCopy` at index 8 is false, the opposite of its default, so a filled-in default can be
    // told from a value that was read.
    json full = json::array({15, "mono", 10000, nullptr, nullptr, "logs", "tpl",
                             json::array({"#1", "#2", "#3"}), false, true, true, true, json::array(), nullptr,
                             json::array()});
    // Copies the first `n` slots of `full`, so `n` must not exceed its 15 values.
    auto prefix = [&](std::size_t n) {
        json a = json::array();
        for (std::size_t i = 0; i < n; ++i) a.push_back(full[i]);
        return a;
    };
    struct Case {
        std::size_t length;
        std::string expected;
    };
    // The length in the message is the index of the first absent slot that has no default. Three
    // values stop at index 3, `shellPath`, which must be present here although an object may leave
    // it out. With four values `windowBounds` and the two log settings take their defaults and
    // index 7, `theme`, stops the read, so four and seven values give the same message. From eight
    // on, the remaining slots have defaults.
    const std::vector<Case> cases = {
        {0, "invalid length 0, expected struct Settings with 15 elements"},
        {3, "invalid length 3, expected struct Settings with 15 elements"},
        {4, "invalid length 7, expected struct Settings with 15 elements"},
        {7, "invalid length 7, expected struct Settings with 15 elements"},
        {8, "<ok>"},
        {15, "<ok>"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_error(prefix(c.length)), c.expected) << c.length;
    auto eight = settings_from_value(prefix(8));
    ASSERT_TRUE(eight.ok());
    EXPECT_TRUE(eight->ctrlCCopy);  // position 8 missing: its default
    EXPECT_EQ(eight->theme, (TerminalTheme{"#1", "#2", "#3"}));
    json sixteen = full;
    sixteen.push_back(1);
    EXPECT_EQ(read_error(sixteen), "invalid length 16, expected fewer elements in array");
    // The slots are read before the surplus is counted, so the 300 in slot 0 is reported and the
    // sixteenth value is not mentioned.
    json bad_and_long = full;
    bad_and_long[0] = 300;
    bad_and_long.push_back(1);
    EXPECT_EQ(read_error(bad_and_long), "invalid value: integer `300`, expected u8");
}

// The nested records follow the same rules as the whole one, with exact key names and unknown keys
// ignored. Nothing is filled in for a short list: two of three colours or seven of eight serial
// values are refused.
TEST(SettingsSubRecords, ReadErrors) {
    struct Case {
        std::function<std::string(const json&)> read;
        json value;
        std::string expected;
    };
    // The readers return different result types. Each lambda reduces its result to a string, which
    // gives all four the one signature that `Case::read` needs.
    auto theme = [](const json& v) { auto r = terminal_theme_from_value(v); return r.ok() ? "<ok>" : r.error(); };
    auto bounds = [](const json& v) { auto r = window_bounds_from_value(v); return r.ok() ? "<ok>" : r.error(); };
    auto button = [](const json& v) { auto r = quick_button_from_value(v); return r.ok() ? "<ok>" : r.error(); };
    auto serial = [](const json& v) { auto r = serial_history_item_from_value(v); return r.ok() ? "<ok>" : r.error(); };
    json item = json::parse(R"({"id":"i","name":"n","portName":"p","baudRate":9600,"dataBits":8,"stopBits":1,
                                "parity":"none","flowControl":"none"})");
    json no_name = item;
    no_name.erase("name");
    // Ranges come from the integer types alone. `x` and `y` are signed, so -1920 passes and
    // 2147483648 is one too many; the sizes are unsigned, so 0 passes and -1 does not. `dataBits`
    // of 9 passes because it fits u8. A bad `baudRate` is reported ahead of a bad `parity`, which
    // sorts later, and ahead of the absent `name`.
    const std::vector<Case> cases = {
        {theme, json::parse(R"({"background":"a","foreground":"b"})"), "missing field `cursor`"},
        {theme, json::array({"a", "b", "c"}), "<ok>"},
        {theme, json::array({"a", "b"}), "invalid length 2, expected struct TerminalTheme with 3 elements"},
        {theme, json::array({"a", "b", "c", "d"}), "invalid length 4, expected fewer elements in array"},
        {theme, json(7), "invalid type: integer `7`, expected struct TerminalTheme"},
        {bounds, json::parse(R"({"X":1,"y":2,"width":3,"height":4})"), "missing field `x`"},
        {bounds, json::parse(R"({"x":-1920,"y":-5,"width":0,"height":0})"), "<ok>"},
        {bounds, json::parse(R"({"x":1,"y":2,"width":-1,"height":4})"), "invalid value: integer `-1`, expected u32"},
        {bounds, json::parse(R"({"x":2147483648,"y":2,"width":1,"height":4})"), "invalid value: integer `2147483648`, expected i32"},
        {bounds, json::parse(R"({"x":-2147483649,"y":2,"width":1,"height":4})"), "invalid value: integer `-2147483649`, expected i32"},
        {bounds, json::parse(R"({"x":1,"y":2,"width":3})"), "missing field `height`"},
        {button, json::parse(R"({"id":"a","label":"b","command":"c","extra":[1]})"), "<ok>"},
        {button, json::parse(R"({"id":"a","command":"c"})"), "missing field `label`"},
        {serial, with(item, "dataBits", 256), "invalid value: integer `256`, expected u8"},
        {serial, with(item, "dataBits", 9), "<ok>"},
        {serial, with(item, "baudRate", j("9600.0")), "invalid type: floating point `9600.0`, expected u32"},
        {serial, with(item, "baudRate", "9600"), "invalid type: string \"9600\", expected u32"},
        {serial, with(with(item, "baudRate", "x"), "parity", 1), "invalid type: string \"x\", expected u32"},
        {serial, with(no_name, "baudRate", "x"), "invalid type: string \"x\", expected u32"},
        {serial, json::array({"i", "n", "p", 1, 2, 3, "o", "f"}), "<ok>"},
        {serial, json::array({"i", "n", "p", 1, 2, 3, "o"}), "invalid length 7, expected struct SerialHistoryItem with 8 elements"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.read(c.value), c.expected) << c.value.dump();
    // An empty list is valid, but null is not taken for one.
    EXPECT_EQ(quick_buttons_from_value(json::array())->size(), 0u);
    EXPECT_EQ(quick_buttons_from_value(json(nullptr)).error(), "invalid type: null, expected a sequence");
    // Indexes count from zero in the same order as the list form, so the eighth serial key gives 7
    // and the fifteenth settings key gives 14. A name that differs, even only in case, gives -1.
    EXPECT_EQ(serial_history_item_field_index("flowControl"), 7);
    EXPECT_EQ(serial_history_item_field_index("FlowControl"), -1);
    EXPECT_EQ(settings_field_index("recentSerialConfigs"), 14);
    EXPECT_EQ(settings_field_index("fontsize"), -1);
}

TEST(SettingsRecord, Writers) {
    Settings d = default_settings();
    EXPECT_EQ(settings_to_json(d), kDefaultCompact);
    // The json value holds its keys sorted, unlike the text, and must still read back as an equal
    // record.
    EXPECT_EQ(settings_from_value(settings_to_json_value(d)).value(), d);

    Settings s = d;
    s.shellPath = "/bin/zsh \"q\" \\ \x01\t";
    s.windowBounds = WindowBounds{-1920, 140, 1000, 800};
    s.quickButtons = {{"b1", "L\xc3\xa9", "ls\n"}};
    s.lastSerialConfig = SerialHistoryItem{"i", "n", "COM1", 9600, 8, 1, "none", "none"};
    // The same item appears twice, and both copies must be written: the list is not cleared of
    // duplicates.
    s.recentSerialConfigs = {*s.lastSerialConfig, *s.lastSerialConfig};
    // Zero has to be written as a number and not be taken for an unset value.
    s.fontSize = 0;
    // Each level adds two spaces, and a filled list puts its elements on lines of their own. The
    // UTF-8 bytes in the label are written unescaped.
    EXPECT_EQ(settings_to_pretty_json(s),
              "{\n"
              "  \"fontSize\": 0,\n"
              "  \"fontFamily\": \"Consolas, \\\"Courier New\\\", monospace\",\n"
              "  \"scrollback\": 10000,\n"
              "  \"shellPath\": \"/bin/zsh \\\"q\\\" \\\\ \\u0001\\t\",\n"
              "  \"windowBounds\": {\n"
              "    \"x\": -1920,\n"
              "    \"y\": 140,\n"
              "    \"width\": 1000,\n"
              "    \"height\": 800\n"
              "  },\n"
              "  \"logSavePath\": \"~/Veltrona/logs\",\n"
              "  \"logFileNameTemplate\": \"{timestamp}_{session}\",\n"
              "  \"theme\": {\n"
              "    \"background\": \"#000000\",\n"
              "    \"foreground\": \"#dcdcdc\",\n"
              "    \"cursor\": \"#ffffff\"\n"
              "  },\n"
              "  \"ctrlCCopy\": true,\n"
              "  \"ctrlVPaste\": true,\n"
              "  \"middleClickPaste\": true,\n"
              "  \"showInputBar\": true,\n"
              "  \"quickButtons\": [\n"
              "    {\n"
              "      \"id\": \"b1\",\n"
              "      \"label\": \"L\xc3\xa9\",\n"
              "      \"command\": \"ls\\n\"\n"
              "    }\n"
              "  ],\n"
              "  \"lastSerialConfig\": {\n"
              "    \"id\": \"i\",\n"
              "    \"name\": \"n\",\n"
              "    \"portName\": \"COM1\",\n"
              "    \"baudRate\": 9600,\n"
              "    \"dataBits\": 8,\n"
              "    \"stopBits\": 1,\n"
              "    \"parity\": \"none\",\n"
              "    \"flowControl\": \"none\"\n"
              "  },\n"
              "  \"recentSerialConfigs\": [\n"
              "    {\n"
              "      \"id\": \"i\",\n"
              "      \"name\": \"n\",\n"
              "      \"portName\": \"COM1\",\n"
              "      \"baudRate\": 9600,\n"
              "      \"dataBits\": 8,\n"
              "      \"stopBits\": 1,\n"
              "      \"parity\": \"none\",\n"
              "      \"flowControl\": \"none\"\n"
              "    },\n"
              "    {\n"
              "      \"id\": \"i\",\n"
              "      \"name\": \"n\",\n"
              "      \"portName\": \"COM1\",\n"
              "      \"baudRate\": 9600,\n"
              "      \"dataBits\": 8,\n"
              "      \"stopBits\": 1,\n"
              "      \"parity\": \"none\",\n"
              "      \"flowControl\": \"none\"\n"
              "    }\n"
              "  ]\n"
              "}");
    // Every form reads back to the same record.
    EXPECT_EQ(settings_from_value(settings_to_json_value(s)).value(), s);
    // The round trip above skips the text. These two parse the compact and the pretty form with
    // the program's own reader, so an escape it could not undo would show here.
    EXPECT_EQ(settings_from_value(*vt::json::parse(settings_to_json(s))).value(), s);
    EXPECT_EQ(settings_from_value(*vt::json::parse(settings_to_pretty_json(s))).value(), s);

    EXPECT_EQ(window_bounds_to_json(*s.windowBounds), R"({"x":-1920,"y":140,"width":1000,"height":800})");
    // A depth of 2 gives the closing brace four spaces and the members six, one level more. The
    // opening brace has no indent, so the result can follow text already placed on the line, as it
    // does in the `quickButtons` list above.
    EXPECT_EQ(quick_button_to_pretty_json(s.quickButtons[0], 2),
              "{\n      \"id\": \"b1\",\n      \"label\": \"L\xc3\xa9\",\n      \"command\": \"ls\\n\"\n    }");
    EXPECT_EQ(terminal_theme_to_json(d.theme), R"({"background":"#000000","foreground":"#dcdcdc","cursor":"#ffffff"})");
    EXPECT_EQ(serial_history_item_to_json(*s.lastSerialConfig),
              R"({"id":"i","name":"n","portName":"COM1","baudRate":9600,"dataBits":8,"stopBits":1,"parity":"none","flowControl":"none"})");
}
