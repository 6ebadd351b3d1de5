/*
 * Exercises the route from a command name to its handler, the table behind that route, and the
 * relay that turns menu ids into application events. The dispatch tests go through a helper that
 * sends a request against a fake application and records both whether the name was known and what
 * was answered. These are separate facts: an unknown name is reported by the return value alone,
 * while a known command that fails still counts as handled and answers with an error.
 */
#include <gtest/gtest.h>

#include <set>

#include "bridge/command.hpp"
#include "bridge/menu.hpp"
#include "bridge/version.hpp"
#include "support/fake_app.hpp"

using namespace vt::bridge;
using nlohmann::json;

namespace {

struct Outcome {
    bool handled = false;
    std::optional<Answer> answer;
};

// The callback writes into the local Outcome by reference, so this helper suits only commands that
// answer before dispatch_command returns. The fake application is static and shared by the calls,
// while the states come from the caller.
Outcome dispatch(const std::string& name, std::optional<json> args, vt::ManagedStates& states) {
    static vt::testing::FakeApp app;
    Outcome o;
    o.handled = dispatch_command(Context{app, states}, Request{name, std::move(args)},
                                 [&](Answer a) { o.answer = std::move(a); });
    return o;
}

}  // namespace

TEST(Dispatch, RoutesByExactNameOnly) {
    vt::ManagedStates states;
    // Near misses in case, spacing and length. "get_versio_info_" has the same 16 characters in
    // number as the real name, 28 letters is one past the longest length the table test allows,
    // and the explicit length 17 keeps the NUL inside the string.
    const std::vector<std::string> names = {"Get_version_info", "get_version_info ", "get_version_inf",
                                            "GET_VERSION_INFO", "get_versio_info_", "abcdefghijk", "", "x",
                                            std::string(28, 'a'), std::string("get_version_info\0", 17)};
    for (const std::string& name : names) {
        Outcome o = dispatch(name, json::object(), states);
        EXPECT_FALSE(o.handled) << "[" << name << "]";
        EXPECT_FALSE(o.answer) << "an unhandled request is answered by the caller";
    }
    Outcome o = dispatch("get_version_info", json{{"unused", 1}}, states);
    ASSERT_TRUE(o.handled);
    ASSERT_TRUE(o.answer && o.answer->ok());
    EXPECT_EQ(o.answer->value().dump(), R"({"version":"0.1.9","build_time":"2026-03-11 22:48:10"})");
}

TEST(Dispatch, EveryTableNameIsUniqueAndWithinTheLengthRange) {
    std::set<std::string_view> seen;
    for (const CommandEntry& e : command_table()) {
        EXPECT_TRUE(seen.insert(e.name).second) << e.name;
        EXPECT_GE(e.name.size(), 9u) << e.name;
        EXPECT_LE(e.name.size(), 27u) << e.name;
        // Together these two checks require an entry to carry the handler for its own mode and to
        // leave the other one empty.
        EXPECT_EQ(e.mode == Mode::Sync, static_cast<bool>(e.sync)) << e.name;
        EXPECT_EQ(e.mode == Mode::Async, static_cast<bool>(e.async)) << e.name;
    }
}

TEST(Dispatch, MissingStateObjectIsAnsweredWithTheStateText) {
    vt::ManagedStates none;
    Outcome o = dispatch("get_startup_dir", json::object(), none);
    ASSERT_TRUE(o.handled);
    ASSERT_TRUE(o.answer && !o.answer->ok());
    EXPECT_EQ(o.answer->error(),
              "state not managed for field `state` on command `get_startup_dir`. You must call `.manage()` before "
              "using this command");
}

TEST(MenuRelay, TurnsMenuIdsIntoEventsOrExit) {
    struct Case {
        std::string id;
        std::vector<std::string> events;
        int exit_status;
    };
    // A status of -1 marks rows where no exit is expected. Ids must match exactly, so "About" and
    // an id with a trailing space do nothing.
    std::vector<Case> cases = {
        {"about", {"show-about"}, -1},
        {"About", {}, -1},
        {"exit", {}, 0},
        {"menu-close-tab ", {}, -1},
        {"unknown", {}, -1},
        {"", {}, -1},
    };
    // Written out here rather than taken from the relay's own list, so a misspelt id there shows.
    for (const char* id : {"menu-open-settings", "menu-new-local", "menu-new-ssh", "menu-new-telnet", "menu-new-serial",
                           "menu-close-tab", "menu-toggle-bookmarks", "menu-toggle-remote-files",
                           "menu-increase-font-size", "menu-decrease-font-size", "menu-reset-font-size"})
        cases.push_back({id, {id}, -1});
    for (const Case& c : cases) {
        // A fresh application for each row keeps events and exit status from carrying over.
        vt::testing::FakeApp app;
        handle_menu_event(app, c.id);
        std::vector<std::string> names;
        for (const auto& e : app.events()) {
            names.push_back(e.name);
            EXPECT_TRUE(e.payload.is_null()) << c.id;
        }
        EXPECT_EQ(names, c.events) << c.id;
        EXPECT_EQ(app.exit_status(), c.exit_status) << c.id;
    }
}
