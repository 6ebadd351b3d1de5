/*
 * Checks the shell search at two levels. The first test gives it a predicate over an invented set
 * of paths, so the order of names and folders can be pinned whatever the machine has installed.
 * The second goes through the command dispatcher and sees the real shells, so it relies only on
 * the entry for sh.
 */
#include "sessions/shells.hpp"

#include <set>

#include <gtest/gtest.h>

#include "bridge/command.hpp"
#include "support/fake_app.hpp"

namespace vt::sessions {
namespace {

TEST(KnownShells, EachNamedShellAtTheFirstFolderThatHasIt) {
    struct Case {
        std::set<std::string> present;
        std::vector<std::pair<std::string, std::string>> found;
    };
    // The folder order decides between duplicates: zsh in both /usr/local/bin and /usr/bin is
    // found as /usr/bin/zsh. In the last row bash is left out, since /opt/bin is not a folder
    // searched.
    const std::vector<Case> cases = {
        {{}, {}},
        {{"/bin/sh"}, {{"sh", "/bin/sh"}}},
        {{"/bin/bash", "/usr/bin/bash", "/usr/bin/fish", "/bin/sh"},
         {{"bash", "/bin/bash"}, {"fish", "/usr/bin/fish"}, {"sh", "/bin/sh"}}},
        {{"/usr/local/bin/zsh", "/usr/bin/zsh"}, {{"zsh", "/usr/bin/zsh"}}},
        {{"/usr/local/bin/zsh", "/opt/bin/bash"}, {{"zsh", "/usr/local/bin/zsh"}}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> got;
        for (const KnownShell& s : find_known_shells([&](const std::string& p) { return c.present.count(p) > 0; }))
            got.emplace_back(s.name, s.path);
        EXPECT_EQ(got, c.found);
    }
}

TEST(KnownShells, TheCommandAnswersTheShellsOfThisMachine) {
    vt::testing::FakeApp app;
    vt::ManagedStates states;
    std::optional<vt::bridge::Answer> answer;
    ASSERT_TRUE(vt::bridge::dispatch_command(vt::bridge::Context{app, states}, vt::bridge::Request{"list_local_shells", nlohmann::json::object()},
                                             [&](vt::bridge::Answer a) { answer = std::move(a); }));
    // Nothing waits here, so the command has to answer before dispatch_command returns.
    ASSERT_TRUE(answer && answer->ok());
    const auto& list = answer->value();
    ASSERT_TRUE(list.is_array());
    // Every Debian system has its POSIX shell at /bin/sh.
    bool has_sh = false;
    for (const auto& e : list) {
        ASSERT_EQ(e.size(), 2u);
        if (e["name"] == "sh") has_sh = e["path"] == "/bin/sh";
    }
    EXPECT_TRUE(has_sh) << list.dump();
}

}  // namespace
}  // namespace vt::sessions
