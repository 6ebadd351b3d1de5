#include <gtest/gtest.h>

#include "bridge/command.hpp"

using vt::bridge::ArgError;
using vt::bridge::Args;
using nlohmann::json;

namespace {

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
    Args bytes("close_pty", std::nullopt);
    EXPECT_EQ(error_of([&] { bytes.text("id"); }),
              "invalid args `id` for command `close_pty`: command close_pty expected a value for key id but the "
              "IPC call used a bytes payload");
    Args a("start_pty", json{{"cwd", nullptr}});
    EXPECT_EQ(a.opt_text("cwd"), std::nullopt);
    EXPECT_EQ(a.opt_text("other"), std::nullopt);
}
