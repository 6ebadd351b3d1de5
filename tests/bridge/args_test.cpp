/*
 * Checks how named values are read out of a command's arguments, and the exact wording of the
 * errors when that fails. Each test wraps JSON in an Args object together with a command name,
 * calls a typed getter and compares the value or the text of the ArgError it throws. The first
 * tests build the JSON in code, while the last one parses request text, so it also covers how the
 * reader sorts numbers and byte lists before Args sees them.
 */
#include <gtest/gtest.h>

#include "bridge/command.hpp"
#include "platform/json/reader.hpp"

using vt::bridge::ArgError;
using vt::bridge::Args;
using nlohmann::json;

namespace {

// Runs f and hands back the text of the ArgError it throws. A call that throws nothing yields a
// marker that matches no expected text, so a missing error shows up as a failed comparison. Other
// exception types pass through and fail the test in gtest.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const ArgError& e) {
        return e.what();
    }
    return "<no error>";
}

}  // namespace

TEST(Args, ErrorTexts) {
    struct Case {
        json args;
        std::function<void(const Args&)> read;
        std::string expected;
    };
    // An integer outside 0 to 65535, such as -1 or 70000, is an invalid value for u16, while 80.0
    // is an invalid type because it is a float, although it is whole. Null counts as a wrong type
    // for a required text, not as a missing key.
    const std::vector<Case> cases = {
        {json::object(), [](const Args& a) { a.text("id"); },
         "invalid args `id` for command `close_pty`: command close_pty missing required key id"},
        {json{{"id", 5}}, [](const Args& a) { a.text("id"); },
         "invalid args `id` for command `close_pty`: invalid type: integer `5`, expected a string"},
        {json{{"id", nullptr}}, [](const Args& a) { a.text("id"); },
         "invalid args `id` for command `close_pty`: invalid type: null, expected a string"},
        {json{{"cols", -1}}, [](const Args& a) { a.u16("cols"); },
         "invalid args `cols` for command `close_pty`: invalid value: integer `-1`, expected u16"},
        {json{{"cols", 70000}}, [](const Args& a) { a.u16("cols"); },
         "invalid args `cols` for command `close_pty`: invalid value: integer `70000`, expected u16"},
        {json{{"cols", 80.0}}, [](const Args& a) { a.u16("cols"); },
         "invalid args `cols` for command `close_pty`: invalid type: floating point `80.0`, expected u16"},
        {json{{"flag", "yes"}}, [](const Args& a) { a.boolean("flag"); },
         "invalid args `flag` for command `close_pty`: invalid type: string \"yes\", expected a boolean"},
    };
    for (const Case& c : cases) {
        Args args("close_pty", c.args);
        EXPECT_EQ(error_of([&] { c.read(args); }), c.expected) << c.args.dump();
    }
}

TEST(Args, BytesPayloadAndOptionalKeys) {
    // Passing nullopt instead of JSON stands for a request with a bytes payload, which gets its
    // own error text rather than the missing key one.
    Args bytes("close_pty", std::nullopt);
    EXPECT_EQ(error_of([&] { bytes.text("id"); }),
              "invalid args `id` for command `close_pty`: command close_pty expected a value for key id but the "
              "IPC call used a bytes payload");
    // A null and an absent key both read as no value through the optional getter.
    Args a("start_pty", json{{"cwd", nullptr}});
    EXPECT_EQ(a.opt_text("cwd"), std::nullopt);
    EXPECT_EQ(a.opt_text("other"), std::nullopt);
}

// Arguments as the page's request text carries them, read by the strict reader (so "1.5", "1e2" and
// integers past u64 are floats, as the bridge sees them).
TEST(Args, NumberKindsListsAndOptionalValues) {
    struct Case {
        const char* args;
        std::function<std::string(const Args&)> read;  // the value read, shown as text
        std::string expected;                           // that text, or the whole error
    };
    const std::string pre = "invalid args `v` for command `touch_connection`: ";
    // Long byte lists reach the arguments as bytes; one element out of range keeps them a list.
    std::string long_list = "{\"v\": [7", long_list_256;
    // One 7 plus 99 more makes 100 elements. The second text is copied before the first gets its
    // closing bracket, so it can go on to 256 as element 101.
    for (int i = 1; i < 100; ++i) long_list += ",7";
    long_list_256 = long_list + ",256]}";
    long_list += "]}";
    // The rows for the long lists keep pointers into the two strings above, so those must not
    // change while the table is in use. Optional getters forgive only null and absent keys:
    // opt_text on 5 still fails. In a list the error describes the bad element but names the key,
    // not the position.
    const std::vector<Case> cases = {
        {R"({"v": 18446744073709551615})", [](const Args& a) { return std::to_string(a.u64("v")); }, "18446744073709551615"},
        {R"({"v": 1.5})", [](const Args& a) { return std::to_string(a.u64("v")); },
         pre + "invalid type: floating point `1.5`, expected u64"},
        {R"({"v": -3})", [](const Args& a) { return std::to_string(a.u64("v")); },
         pre + "invalid value: integer `-3`, expected u64"},
        {R"({"v": 1e2})", [](const Args& a) { return std::to_string(a.u64("v")); },
         pre + "invalid type: floating point `100.0`, expected u64"},
        {R"({"v": 18446744073709551616})", [](const Args& a) { return std::to_string(a.u64("v")); },
         pre + "invalid type: floating point `18446744073709552000.0`, expected u64"},
        {R"({"v": 4294967296})", [](const Args& a) { return std::to_string(a.u32("v")); },
         pre + "invalid value: integer `4294967296`, expected u32"},
        {R"({"v": "7"})", [](const Args& a) { return std::to_string(a.u8("v")); },
         pre + "invalid type: string \"7\", expected u8"},
        {R"({"v": [0, 255]})", [](const Args& a) { return std::to_string(a.bytes("v").size()); }, "2"},
        {R"({"v": [1, 256]})", [](const Args& a) { return std::to_string(a.bytes("v").size()); },
         pre + "invalid value: integer `256`, expected u8"},
        {long_list.c_str(), [](const Args& a) { return std::to_string(a.bytes("v").size()); }, "100"},
        {long_list_256.c_str(), [](const Args& a) { return std::to_string(a.bytes("v").size()); },
         pre + "invalid value: integer `256`, expected u8"},
        {R"({"v": ["a", 1]})", [](const Args& a) { return std::to_string(a.texts("v").size()); },
         pre + "invalid type: integer `1`, expected a string"},
        {R"({"v": "a"})", [](const Args& a) { return std::to_string(a.texts("v").size()); },
         pre + "invalid type: string \"a\", expected a sequence"},
        {R"({"v": null})", [](const Args& a) { return a.opt_u64("v") ? "value" : "absent"; }, "absent"},
        {R"({})", [](const Args& a) { return a.opt_bool("v") ? "value" : "absent"; }, "absent"},
        {R"({"v": 5})", [](const Args& a) { return a.opt_text("v").value_or("absent"); },
         pre + "invalid type: integer `5`, expected a string"},
        {R"({})", [](const Args& a) { return a.boolean("v") ? "true" : "false"; },
         pre + "command touch_connection missing required key v"},
        {R"({"v": {"x": 1}})", [](const Args& a) { return a.text("v"); }, pre + "invalid type: map, expected a string"},
    };
    for (const Case& c : cases) {
        auto parsed = vt::json::parse(c.args, vt::json::kMaxDepth, /*byte_arrays=*/true);
        // Stops here on a parse failure, because the next line dereferences the result.
        ASSERT_TRUE(parsed.ok()) << c.args;
        Args args("touch_connection", *parsed);
        std::string got;
        try {
            got = c.read(args);
        } catch (const ArgError& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.expected) << c.args;
    }
}
