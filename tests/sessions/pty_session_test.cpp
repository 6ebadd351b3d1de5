// Local shells through the real dispatcher and a real pseudo-terminal.
#include "sessions/pty_session.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/session_harness.hpp"

namespace vt::sessions {
namespace {

namespace fs = std::filesystem;
using testing::answer_text;
using testing::SessionHarness;

TEST(ShellChoice, FollowsSettingThenEnvironmentThenDefault) {
    struct Case {
        std::optional<std::string> setting, env_shell;
        std::string shell;
    };
    // Each row holds the setting, the $SHELL value and the expected choice. An absent value and an
    // empty one are separate inputs that lead to the same fallback.
    const std::vector<Case> cases = {
        {"/usr/bin/zsh", "/bin/bash", "/usr/bin/zsh"},
        {"  /opt/my shell ", "/bin/bash", "  /opt/my shell "},  // used untrimmed
        {"   ", "/bin/bash", "/bin/bash"},                       // blank falls through
        {"\t\u00A0\u3000\u2028", "/bin/bash", "/bin/bash"},      // Unicode white space is blank too
        {"", std::nullopt, "/bin/sh"},
        {std::nullopt, "/bin/zsh", "/bin/zsh"},
        {std::nullopt, "", "/bin/sh"},
        {std::nullopt, std::nullopt, "/bin/sh"},
        {"fish", std::nullopt, "fish"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(choose_shell(c.setting, c.env_shell), c.shell) << c.setting.value_or("<none>") << " / " << c.env_shell.value_or("<none>");
}

// Gives each test a private folder holding the harness data and any scripts. The name joins the
// process id and the test name, so tests running side by side in several processes do not share
// files.
class LocalShell : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vt-pty-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An earlier run that died before TearDown may have left a folder behind, and process ids
        // get reused.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "data");
        use_shell("/bin/sh");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The shell comes from settings.json, as in the program.
    void use_shell(const std::string& shell) {
        // Replaces the whole settings file. The temporary stream closes at the end of the
        // statement, so the text is on file before the next command. Calling this after the
        // harness is built also takes effect, which the test of a failing shell relies on.
        std::ofstream(dir_ / "data/settings.json") << nlohmann::json{{"shellPath", shell}}.dump();
    }

    // A shell script as the shell.
    std::string script(const std::string& name, const std::string& body) {
        fs::path p = dir_ / name;
        // The stream must be closed before the script is started, because Linux can refuse to
        // execute a file that is still open for writing. As a temporary it closes at the end of
        // this statement.
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(p, fs::perms::owner_all);
        return p.string();
    }

    nlohmann::json start_args(const std::string& id, std::optional<std::string> cwd = std::nullopt) {
        nlohmann::json a{{"cols", 80}, {"rows", 24}, {"id", id}};
        // Without a folder the key is still sent, with an explicit null, rather than left out.
        a["cwd"] = cwd ? nlohmann::json(*cwd) : nlohmann::json(nullptr);
        return a;
    }

    static pid_t pid_from(const std::string& out) {
        std::smatch m;
        // The terminal echoes the typed command, but "PID=$$" has no digits and cannot match.
        // Requiring the line end keeps a number cut between two output chunks, such as "PID=12" of
        // "PID=1234", from being taken as complete.
        static const std::regex re("PID=([0-9]+)\r\n");
        return std::regex_search(out, m, re) ? std::stoi(m[1]) : -1;
    }

    // Asks the shell of `id` for its process id.
    static pid_t shell_pid(SessionHarness& h, const std::string& id) {
        h.call("write_pty_input", {{"id", id}, {"data", "echo PID=$$\n"}});
        // The result of the wait is not checked here: if the line never shows up, the search below
        // gives -1, which callers catch by asserting a pid above 0.
        h.app.wait_for([&](const auto& ev) { return pid_from(SessionHarness::joined_output(ev, id)) > 0; });
        return pid_from(h.output_of(id));
    }

    // Polls up to 500 times at 10 ms, about 5 seconds, since the kill and the reaping happen in
    // the background.
    static bool process_gone(pid_t pid) {
        for (int i = 0; i < 500; ++i) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            // Gone, or a zombie waiting for the background reaper.
            if (!stat || !std::getline(stat, line) || line.find(") Z ") != std::string::npos) {
                // A zombie keeps its /proc entry, so the answer is true only once the process has
                // been reaped, not as soon as it is dead.
                if (!fs::exists("/proc/" + std::to_string(pid))) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    fs::path dir_;
};

TEST_F(LocalShell, RunsTheShellWithInputOutputSizeAndTerm) {
    SessionHarness h(dir_ / "data");
    EXPECT_EQ(answer_text(h.call("start_pty", start_args("tab-1", dir_.string()))), "\"tab-1\"");
    // The quotes inside hel''lo vanish when the shell runs the line. The echoed command therefore
    // never contains "hello", and the wait below can only be met by real output. $TERM works the
    // same way.
    EXPECT_EQ(answer_text(h.call("write_pty_input", {{"id", "tab-1"}, {"data", "echo hel''lo; echo T=$TERM; pwd\n"}})), "null");
    EXPECT_TRUE(h.wait_output("tab-1", "hello\r\n"));
    EXPECT_TRUE(h.wait_output("tab-1", "T=xterm-256color"));
    EXPECT_TRUE(h.wait_output("tab-1", dir_.string() + "\r\n"));

    EXPECT_EQ(answer_text(h.call("write_pty_input", {{"id", "tab-1"}, {"data", "echo S=$(stty size)\n"}})), "null");
    // stty prints rows before columns, the reverse of the argument order in start_args: 80 columns
    // and 24 rows read as "24 80".
    EXPECT_TRUE(h.wait_output("tab-1", "S=24 80"));
    EXPECT_EQ(answer_text(h.call("resize_pty", {{"id", "tab-1"}, {"cols", 132}, {"rows", 43}})), "null");
    EXPECT_EQ(answer_text(h.call("write_pty_input", {{"id", "tab-1"}, {"data", "echo S=$(stty size)\n"}})), "null");
    EXPECT_TRUE(h.wait_output("tab-1", "S=43 132"));

    // Text goes in as UTF-8, unchanged, and comes back decoded.
    EXPECT_EQ(answer_text(h.call("write_pty_input", {{"id", "tab-1"}, {"data", "echo 'Grüße 東京'\n"}})), "null");
    // In the echoed command a quote stands between the text and the line end, so this match needs
    // the printed line.
    EXPECT_TRUE(h.wait_output("tab-1", "Grüße 東京\r\n"));

    EXPECT_EQ(answer_text(h.call("write_pty_input", {{"id", "tab-1"}, {"data", "exit\n"}})), "null");
    ASSERT_TRUE(h.wait_exit("tab-1"));
    EXPECT_EQ(h.exits_of("tab-1"), std::vector<std::string>{"PTY closed"});
    // The entry stays until the page closes it.
    EXPECT_EQ(h.local()->contains("tab-1"), true);
    EXPECT_EQ(answer_text(h.call("close_pty", {{"id", "tab-1"}})), "null");
    EXPECT_EQ(h.local()->contains("tab-1"), false);
}

TEST_F(LocalShell, UnknownIdsAndBadArguments) {
    SessionHarness h(dir_ / "data");
    EXPECT_EQ(answer_text(h.call("write_pty_input", {{"id", "nope"}, {"data", "x"}})), "PTY session not found");
    // Of these three commands only the write treats an unknown id as an error. Resize and close
    // answer null, so closing an id a second time also succeeds.
    EXPECT_EQ(answer_text(h.call("resize_pty", {{"id", "nope"}, {"cols", 10}, {"rows", 10}})), "null");
    EXPECT_EQ(answer_text(h.call("close_pty", {{"id", "nope"}})), "null");
    // 70000 is above 65535, the largest u16, so the call fails while its arguments are decoded and
    // no shell is started. The size check at the end confirms that no entry was left.
    EXPECT_EQ(answer_text(h.call("start_pty", {{"cols", 70000}, {"rows", 24}, {"id", "t"}})),
              "invalid args `cols` for command `start_pty`: invalid value: integer `70000`, expected u16");
    EXPECT_EQ(answer_text(h.call("close_pty", nlohmann::json::object())),
              "invalid args `id` for command `close_pty`: command close_pty missing required key id");
    EXPECT_EQ(h.local()->size(), 0u);
}

TEST_F(LocalShell, AMissingFolderOrAFileAsFolderStartsAtHome) {
    SessionHarness h(dir_ / "data");
    std::ofstream(dir_ / "plain") << "x";
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    for (std::string cwd : {(dir_ / "missing").string(), (dir_ / "plain").string()}) {
        // The last four characters of the paths give "tab-sing" and "tab-lain", so each start has
        // its own id and the output of one cannot satisfy the wait for the other.
        std::string id = "tab-" + cwd.substr(cwd.size() - 4);
        EXPECT_EQ(answer_text(h.call("start_pty", start_args(id, cwd))), "\"" + id + "\"");
        h.call("write_pty_input", {{"id", id}, {"data", "echo W=$(pwd)\n"}});
        // Links in $HOME are resolved first, because the expected text is the real path of the
        // folder.
        EXPECT_TRUE(h.wait_output(id, "W=" + fs::canonical(home).string() + "\r\n")) << h.output_of(id);
        h.call("close_pty", {{"id", id}});
    }
}

TEST_F(LocalShell, AShellThatCannotStartIsAnError) {
    use_shell("/no/such/shell");
    SessionHarness h(dir_ / "data");
    EXPECT_EQ(answer_text(h.call("start_pty", start_args("tab-1"))), "could not start /no/such/shell: No such file or directory");
    EXPECT_EQ(h.local()->size(), 0u);

    // With no setting the shell comes from $SHELL, which may be any bytes: the answer stays text.
    use_shell("");
    const char* old = std::getenv("SHELL");
    // Copied because the setenv below may invalidate the memory getenv returned. After that the
    // old pointer serves only to tell whether the variable was set.
    std::string saved = old ? old : "";
    std::string bad = "/no/such/sh";
    // 0xFF never occurs in valid UTF-8, so the answer must show one U+FFFD in its place to remain
    // valid JSON text.
    bad.push_back(static_cast<char>(0xFF));
    ::setenv("SHELL", bad.c_str(), 1);
    auto a = h.call("start_pty", start_args("tab-1"));
    // Restored before the check, so a failure does not leave the bad value to later tests. A
    // variable that was unset becomes unset again, not empty.
    if (old) ::setenv("SHELL", saved.c_str(), 1); else ::unsetenv("SHELL");
    EXPECT_EQ(answer_text(a), "could not start /no/such/sh\uFFFD: No such file or directory");
}

TEST_F(LocalShell, CloseKillsTheShellAndItsReaderEnds) {
    SessionHarness h(dir_ / "data");
    ASSERT_TRUE(h.call("start_pty", start_args("tab-1")).ok());
    pid_t pid = shell_pid(h, "tab-1");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(answer_text(h.call("close_pty", {{"id", "tab-1"}})), "null");
    EXPECT_TRUE(process_gone(pid));
    // The reader ends by itself and says so; the close command adds nothing of its own.
    ASSERT_TRUE(h.wait_exit("tab-1"));
    EXPECT_EQ(h.exits_of("tab-1"), std::vector<std::string>{"PTY closed"});
}

TEST_F(LocalShell, ClosingAShellWhoseOutputIsPausedEndsItAtOnceAndReportsOnce) {
    // exec puts yes in the place of the script, so the endless writer is the session's own process
    // and not a child of it.
    use_shell(script("flood", "exec yes"));
    SessionHarness h(dir_ / "data");
    h.auto_ack = false;  // no page takes anything
    ASSERT_TRUE(h.call("start_pty", start_args("tab-1")).ok());
    // The close must come while output is held back, so this waits until the gate exists and
    // reports a pause. Without acknowledgements nothing lifts it again.
    ASSERT_TRUE(h.app.wait_for([&](const auto&) {
        auto gate = h.flow->find("tab-1");
        return gate && gate->paused();
    }));
    EXPECT_EQ(answer_text(h.call("close_pty", {{"id", "tab-1"}})), "null");
    ASSERT_TRUE(h.wait_exit("tab-1"));
    // Waits up to 10 seconds for the reader to give up its gate. Counting the exits only
    // afterwards means a second report from that reader would already be in the list.
    for (int i = 0; i < 1000 && h.flow->open_count() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(h.flow->open_count(), 0u) << "the reader has ended";
    EXPECT_EQ(h.exits_of("tab-1"), std::vector<std::string>{"PTY closed"});
}

TEST_F(LocalShell, StartingUnderALiveIdEndsTheOldShellQuietly) {
    SessionHarness h(dir_ / "data");
    ASSERT_TRUE(h.call("start_pty", start_args("tab-1")).ok());
    pid_t old_pid = shell_pid(h, "tab-1");
    ASSERT_GT(old_pid, 0);

    ASSERT_TRUE(h.call("start_pty", start_args("tab-1")).ok());
    EXPECT_TRUE(process_gone(old_pid));
    h.call("write_pty_input", {{"id", "tab-1"}, {"data", "echo again\n"}});
    EXPECT_TRUE(h.wait_output("tab-1", "again\r\n"));
    // An exit event carries just the id and a message, so a report from the old shell could not be
    // told from the end of the new one. Replacing a session therefore stays silent, whereas
    // close_pty still lets the reader report.
    EXPECT_TRUE(h.exits_of("tab-1").empty()) << "the old shell's end is not reported under the new session";
    h.call("close_pty", {{"id", "tab-1"}});
}

TEST_F(LocalShell, InputToAShellThatDoesNotReadNeverBlocksAndKeepsItsOrder) {
    std::string out = (dir_ / "received").string();
    // Reads nothing for a while, then takes everything in raw mode.
    use_shell(script("slow-shell", "stty raw -echo\nsleep 1\nexec cat > '" + out + "'"));
    SessionHarness h(dir_ / "data");
    ASSERT_TRUE(h.call("start_pty", start_args("tab-1")).ok());
    std::string expected;
    for (int i = 0; i < 400; ++i) {
        // The number and the changing letter make a lost, repeated or swapped piece visible.
        // Pieces are 1003 to 1005 bytes long, 401,890 bytes in total.
        std::string piece = std::to_string(i) + ":" + std::string(1000, static_cast<char>('a' + i % 26)) + "\n";
        expected += piece;
        // Far more than the terminal buffers: a blocking write would hang here.
        ASSERT_EQ(answer_text(h.call("write_pty_input", {{"id", "tab-1"}, {"data", piece}})), "null");
    }
    std::string got;
    // Reads the file afresh every 20 ms for about 20 seconds at most, and stops early once the
    // full length has arrived.
    for (int i = 0; i < 1000 && got.size() < expected.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream in(out, std::ios::binary);
        got.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both long strings on a failure.
    EXPECT_TRUE(got == expected) << "received " << got.size() << " of " << expected.size() << " bytes, in another order or short";
    h.call("close_pty", {{"id", "tab-1"}});
}

TEST_F(LocalShell, InputStillQueuedWhenTheShellEndsIsDroppedWithAnError) {
    // Takes nothing, then ends with a full terminal and more input waiting behind it.
    use_shell(script("dead-shell", "stty raw -echo\nsleep 1\nexit 0"));
    SessionHarness h(dir_ / "data");
    ASSERT_TRUE(h.call("start_pty", start_args("tab-1")).ok());
    // The null answer means the input was accepted into the queue, not that the shell has taken
    // it: a full mebibyte cannot fit in the terminal.
    ASSERT_EQ(answer_text(h.call("write_pty_input", {{"id", "tab-1"}, {"data", std::string(1024 * 1024, 'q')}})), "null");
    ASSERT_TRUE(h.wait_exit("tab-1"));
    // The waiting input cannot go anywhere: the next write says so instead of queueing forever.
    std::string answer = "null";
    // The exit event may arrive before the writing side has met its error, so early writes can
    // still answer null. About 5 seconds of retries cover that gap.
    for (int i = 0; i < 250 && answer == "null"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        answer = answer_text(h.call("write_pty_input", {{"id", "tab-1"}, {"data", "x"}}));
    }
    EXPECT_EQ(answer, "Input/output error");
    h.call("close_pty", {{"id", "tab-1"}});
}

TEST_F(LocalShell, APoisonedLockAnswersThePoisonText) {
    SessionHarness h(dir_ / "data");
    // No session exists here, and without the poison resize and close would answer null for this
    // id. All four commands must report the lock instead, so its failure has to win over the
    // lookup.
    h.local()->poison();
    const std::string poison = "poisoned lock: another task failed inside";
    EXPECT_EQ(answer_text(h.call("start_pty", start_args("tab-1"))), poison);
    EXPECT_EQ(answer_text(h.call("write_pty_input", {{"id", "tab-1"}, {"data", "x"}})), poison);
    EXPECT_EQ(answer_text(h.call("resize_pty", {{"id", "tab-1"}, {"cols", 1}, {"rows", 1}})), poison);
    EXPECT_EQ(answer_text(h.call("close_pty", {{"id", "tab-1"}})), poison);
}

}  // namespace
}  // namespace vt::sessions
