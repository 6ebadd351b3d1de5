#include "sessions/logs.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/session_harness.hpp"

namespace vt::sessions {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sets the home-folder variables for one test and puts them back afterwards.
class HomeEnv : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : kVars) {
            const char* old = std::getenv(v);
            saved_.push_back(old ? std::optional<std::string>(old) : std::nullopt);
        }
        dir_ = fs::temp_directory_path() / ("vt-logs-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "home");
        set_env({(dir_ / "home").string(), std::nullopt, std::nullopt, std::nullopt});
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(old_cwd_);
        set_env(saved_);
        fs::remove_all(dir_);
    }
    void set_env(const std::vector<std::optional<std::string>>& values) {
        for (std::size_t i = 0; i < 4; ++i) {
            if (values[i])
                ::setenv(kVars[i], values[i]->c_str(), 1);
            else
                ::unsetenv(kVars[i]);
        }
    }
    static constexpr const char* kVars[4] = {"HOME", "USERPROFILE", "HOMEDRIVE", "HOMEPATH"};
    std::vector<std::optional<std::string>> saved_;
    fs::path dir_, old_cwd_;
};

TEST_F(HomeEnv, HomeFolderRule) {
    struct Case {
        std::vector<std::optional<std::string>> env;  // HOME, USERPROFILE, HOMEDRIVE, HOMEPATH
        std::string home;
    };
    const std::vector<Case> cases = {
        {{"/h", "/u", "C:", "/p"}, "/h"},
        {{"", "/u", std::nullopt, std::nullopt}, ""},  // set but empty still counts
        {{std::nullopt, "/u", "C:", "/p"}, "/u"},
        {{std::nullopt, std::nullopt, "/drive", "users/me"}, "/drive/users/me"},
        {{std::nullopt, std::nullopt, "C:", "/Users/me"}, "C:/Users/me"},  // the path goes right after the drive
        {{std::nullopt, std::nullopt, "/mnt/c/", "/Users/me"}, "/mnt/c/Users/me"},
        {{std::nullopt, std::nullopt, "", "/Users/me"}, "/Users/me"},
        {{std::nullopt, std::nullopt, "/drive", std::nullopt}, "."},
        {{std::nullopt, std::nullopt, std::nullopt, std::nullopt}, "."},
    };
    for (const auto& c : cases) {
        set_env(c.env);
        EXPECT_EQ(user_home_dir().string(), c.home) << c.env[2].value_or("<unset>") << " + " << c.env[3].value_or("<unset>");
    }
}

TEST_F(HomeEnv, TildeExpansion) {
    std::string home = (dir_ / "home").string();
    EXPECT_EQ(expand_home("~").string(), home);
    EXPECT_EQ(expand_home("~/logs/a.log").string(), home + "/logs/a.log");
    EXPECT_EQ(expand_home("~\\logs").string(), "~\\logs");
    EXPECT_EQ(expand_home("~other/x").string(), "~other/x");
    EXPECT_EQ(expand_home("/abs/~/x").string(), "/abs/~/x");
}

TEST_F(HomeEnv, AppendCreatesFoldersAndAddsNothing) {
    testing::SessionHarness h;
    EXPECT_EQ(testing::answer_text(h.call("append_to_log", {{"path", "~/deep/er/tab.log"}, {"content", "abc"}})), "null");
    EXPECT_EQ(testing::answer_text(h.call("append_to_log", {{"path", "~/deep/er/tab.log"}, {"content", "abc"}})), "null");
    EXPECT_EQ(slurp(dir_ / "home/deep/er/tab.log"), "abcabc");
    // A literal "~\" path is relative to the current folder.
    LogWriter logs;
    ASSERT_TRUE(logs.append("~\\x.log", "é\n"));
    EXPECT_EQ(slurp(dir_ / "~\\x.log"), "é\n");
    // "~" alone is the home folder itself: a folder cannot be appended to.
    auto a = h.call("append_to_log", {{"path", "~"}, {"content", "x"}});
    EXPECT_EQ(testing::answer_text(a), "Is a directory");
    auto missing = h.call("append_to_log", {{"path", "~/x.log"}});
    EXPECT_FALSE(missing.ok());
}

TEST_F(HomeEnv, AppendReportsAFolderThatCannotBeMade) {
    std::ofstream(dir_ / "home/file") << "x";
    Status s = LogWriter().append("~/file/sub/a.log", "x");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "Not a directory");
}

// How many of this process's descriptors are open on `file`.
int descriptors_on(const fs::path& file) {
    int n = 0;
    std::error_code ec;
    fs::path target = fs::weakly_canonical(file, ec);
    for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link_ec;
        fs::path to = fs::read_symlink(e.path(), link_ec);
        if (!link_ec && to == target) ++n;
    }
    return n;
}

// The page sends one append per chunk of output without waiting for the answers, and the program may
// end right after: once the exit path has run, every chunk is in the file in the order sent, every
// command has answered, and no file is left open.
TEST_F(HomeEnv, AppendsSentBeforeTheEndAreAllWrittenInOrder) {
    testing::SessionHarness h;
    std::string expected;
    std::vector<std::future<bridge::Answer>> answers;
    for (int i = 0; i < 3000; ++i) {
        std::string chunk = "chunk " + std::to_string(i) + " " + std::string(i % 500, 'x') + "\n";
        expected += chunk;
        answers.push_back(h.send("append_to_log", {{"path", "~/logs/tab.log"}, {"content", chunk}}));
    }
    finish_logs(h.states);
    for (auto& a : answers) {
        ASSERT_EQ(a.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_EQ(testing::answer_text(a.get()), "null");
    }
    EXPECT_EQ(slurp(dir_ / "home/logs/tab.log"), expected);
    EXPECT_EQ(descriptors_on(dir_ / "home/logs/tab.log"), 0);
}

// A log file stays open between chunks, yet each chunk lands in the file its path names when it is
// written, as if opened for that chunk alone: a file moved away or removed meanwhile is started
// afresh. A file not written to for a while is closed.
TEST_F(HomeEnv, AnOpenLogFollowsItsPathAndClosesWhenIdle) {
    fs::path file = dir_ / "home/a.log";
    {
        LogWriter logs(std::chrono::hours(1));
        ASSERT_TRUE(logs.append("~/a.log", "one\n"));
        ASSERT_TRUE(logs.append("~/a.log", "two\n"));
        EXPECT_EQ(descriptors_on(file), 1);
        fs::rename(file, dir_ / "home/a.log.1");  // as a log rotation does
        ASSERT_TRUE(logs.append("~/a.log", "three\n"));
        fs::remove(file);
        ASSERT_TRUE(logs.append("~/a.log", "four\n"));
        EXPECT_EQ(slurp(dir_ / "home/a.log.1"), "one\ntwo\n");
        EXPECT_EQ(slurp(file), "four\n");
        EXPECT_EQ(logs.open_count(), 1u);
        logs.close_all();
        EXPECT_EQ(descriptors_on(file), 0);
    }
    LogWriter quick(std::chrono::milliseconds(50));
    ASSERT_TRUE(quick.append("~/a.log", "five\n"));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (quick.open_count() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(quick.open_count(), 0u);
    EXPECT_EQ(descriptors_on(file), 0);
    EXPECT_EQ(slurp(file), "four\nfive\n");
}

TEST(TabNames, SanitizedForFileNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"my tab/1", "my_tab_1"},
        {"a-b.c@d_e", "a-b.c@d_e"},
        {"Сервер", "Сервер"},
        {"東京 サーバ", "東京_サーバ"},
        {"x:y*?\"<>|\\", "x_y_______"},
        {"", ""},
        {"٣٤", "٣٤"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_tab_name(in), out) << in;
}

TEST(UtcTimestamp, CountsDaysMonthsAndLeapYears) {
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "19700101_000000"},
        {-5, "19700101_000000"},
        {1773269290, "20260311_224810"},
        {951782400, "20000229_000000"},  // 2000 is a leap year
        {4107542399, "21000228_235959"}, // 2100 is not
        {4107542400, "21000301_000000"},
        {1704067199, "20231231_235959"},
    };
    for (const auto& [s, text] : cases) EXPECT_EQ(utc_timestamp(s), text) << s;
}

TEST_F(HomeEnv, SaveWritesTheWholeTextUnderTheHomeFolder) {
    testing::SessionHarness h;
    auto before = std::chrono::system_clock::now();
    auto a = h.call("save_terminal_log", {{"content", "line 1\r\nline 2"}, {"tabName", "prod db"}});
    ASSERT_TRUE(a.ok()) << a.error();
    fs::path p = a.value().get<std::string>();
    EXPECT_EQ(p.parent_path(), dir_ / "home/Veltrona/logs");
    std::string name = p.filename().string();
    EXPECT_EQ(name.substr(15), "_prod_db.log");
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
    // The stamp is UTC: it is the one for now, or for the next second.
    EXPECT_TRUE(name.substr(0, 15) == utc_timestamp(secs) || name.substr(0, 15) == utc_timestamp(secs + 1)) << name;
    EXPECT_EQ(slurp(p), "line 1\r\nline 2");

    // Saving again under the same name in the same second replaces the file; an empty name stays empty.
    ASSERT_TRUE(save_terminal_log("x", ""));
    bool found_empty = false;
    for (auto& e : fs::directory_iterator(dir_ / "home/Veltrona/logs"))
        if (e.path().filename().string().size() == 20 && e.path().filename().string().ends_with("_.log")) found_empty = true;
    EXPECT_TRUE(found_empty);
}

TEST_F(HomeEnv, SaveWithAnEmptyHomeGoesBelowTheCurrentFolder) {
    ::setenv("HOME", "", 1);
    auto p = save_terminal_log("x", "t");
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(fs::path(*p).parent_path(), fs::path("Veltrona/logs"));
    EXPECT_TRUE(fs::exists(dir_ / "Veltrona/logs"));
}

}  // namespace
}  // namespace vt::sessions
