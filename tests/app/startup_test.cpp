/*
 * Checks how the program's arguments become an optional startup folder and how the
 * `get_startup_dir` command reports it. The argument tests run inside a temporary folder made
 * current, because most of their arguments are relative paths. The command test puts the folder
 * straight into the application state and goes through the dispatcher, so it needs nothing on
 * disk.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/startup.hpp"
#include "bridge/command.hpp"
#include "support/fake_app.hpp"

namespace fs = std::filesystem;
using vt::startup_dir_from_args;

namespace {

// Runs in a fresh temporary folder as the current folder, holding a folder, a file and links.
class StartupDir : public ::testing::Test {
protected:
    // The process id in the name keeps test processes running side by side apart, and `remove_all`
    // clears what an aborted run with the same id left. Changing the current folder comes last,
    // once the entries exist.
    void SetUp() override {
        old_ = fs::current_path();
        root_ = fs::temp_directory_path() / ("veltrona-startup-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "work" / "sub");
        fs::create_directories(root_ / "-x");
        std::ofstream(root_ / "file.txt") << "x";
        fs::create_directory_symlink(root_ / "work", root_ / "link-to-work");
        // The target "gone" is not created, so this link leads nowhere, while the one above leads
        // to a real folder.
        fs::create_symlink(root_ / "gone", root_ / "broken-link");
        fs::current_path(root_);
    }
    void TearDown() override {
        // Leaves the folder before deleting it, so the process is not left with a current folder
        // that no longer exists.
        fs::current_path(old_);
        fs::remove_all(root_);
    }
    fs::path old_, root_;
};

}  // namespace

TEST_F(StartupDir, CommandLineRule) {
    const std::string abs = (root_ / "work").string();
    struct Case {
        std::vector<std::string> argv;
        std::optional<std::string> expected;
    };
    // An accepted argument comes back exactly as typed: "./work//sub/" keeps its doubled and
    // trailing slashes, and "link-to-work" is not resolved to its target. A refused first argument
    // is not made up for by a later one.
    const std::vector<Case> cases = {
        {{"veltrona"}, std::nullopt},
        {{"veltrona", ""}, std::nullopt},
        {{"veltrona", "-x"}, std::nullopt},  // a folder of that name exists: still an option-like argument
        {{"veltrona", "file.txt"}, std::nullopt},
        {{"veltrona", "missing"}, std::nullopt},
        {{"veltrona", "broken-link"}, std::nullopt},
        {{"veltrona", "link-to-work"}, "link-to-work"},
        {{"veltrona", abs}, abs},
        {{"veltrona", "work"}, "work"},
        {{"veltrona", "work/"}, "work/"},
        {{"veltrona", "./work//sub/"}, "./work//sub/"},
        {{"veltrona", "work", "anything", "-x"}, "work"},
        {{"veltrona", "missing", "work"}, std::nullopt},  // only the first argument is looked at
        {{"veltrona", "wo\xffrk"}, std::nullopt},         // not valid UTF-8
        {{"veltrona", "\xed\xa0\x80"}, std::nullopt},     // an encoded surrogate
        {{"\xff\xfe", "work"}, "work"},                   // the program's own name is not examined
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.argv) shown += "[" + a + "]";
        EXPECT_EQ(startup_dir_from_args(c.argv), c.expected) << shown;
    }
}

// The accepted text is compared byte for byte, so accents and symbols must pass the UTF-8 check
// unchanged.
TEST_F(StartupDir, FolderNamedInUnicodeQualifies) {
    fs::create_directories(root_ / "répertoire ✓");
    EXPECT_EQ(startup_dir_from_args({"veltrona", "répertoire ✓"}), "répertoire ✓");
}

TEST(GetStartupDir, AnswersTheFolderOrNullAndNullOnAPoisonedLock) {
    using namespace vt::bridge;
    vt::testing::FakeApp app;
    // Runs once with a folder and once without; each round builds its own states, so the lock
    // poisoned at the end of the first does not reach the second.
    for (std::optional<std::string> dir : {std::optional<std::string>("/tmp/x/"), std::optional<std::string>()}) {
        vt::ManagedStates states;
        auto state = vt::new_app_state(dir);
        states.manage(state);
        std::vector<Answer> answers;
        // Asking twice shows that answering does not use up the stored folder.
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(dispatch_command(Context{app, states}, Request{"get_startup_dir", nlohmann::json::object()},
                                         [&](Answer a) { answers.push_back(std::move(a)); }));
        ASSERT_EQ(answers.size(), 2u);
        for (const Answer& a : answers) {
            ASSERT_TRUE(a.ok());
            EXPECT_EQ(a.value(), dir ? nlohmann::ordered_json(*dir) : nlohmann::ordered_json(nullptr));
        }
        // After poisoning, even the round that holds "/tmp/x/" must answer null, and as a success
        // rather than an error.
        state->startup_dir->poison();
        dispatch_command(Context{app, states}, Request{"get_startup_dir", nlohmann::json::object()}, [&](Answer a) {
            ASSERT_TRUE(a.ok());
            EXPECT_TRUE(a.value().is_null());
        });
    }
}
