/*
 * Starts real shells on pseudo-terminals and judges them by what they print and by whether their
 * processes disappear. A test opens a pair, run() spawns a script on it and gives up the parent's
 * slave end, and read_to_end() collects the output from the master. That order matters, since the
 * output has an end only once no process holds the slave open. The remaining tests cover a program
 * that cannot start and a read that is interrupted through a second descriptor.
 */
#include "platform/pty/pty.hpp"

#include <cstdlib>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/own_environment.hpp"

namespace vt::pty {
namespace {

// Everything the child writes until the end of the terminal.
std::string read_to_end(const PtyPair& p) {
    std::string all;
    char buf[4096];
    for (;;) {
        // With -1 there is no wake-up descriptor, so only data or the end of the terminal is
        // expected here; another result fails the test but still returns what was read.
        ReadResult r = read_or_wake(p.master.get(), buf, sizeof buf, -1);
        if (r.kind != ReadResult::Data) {
            EXPECT_EQ(r.kind, ReadResult::End);
            return all;
        }
        all.append(buf, r.n);
    }
}

Result<Child> run(PtyPair& p, const std::string& script, std::optional<std::string> cwd = std::nullopt) {
    Command c{"/bin/sh", {"-c", script}, {{"TERM", "xterm-256color"}, {"VT_EXTRA", "1"}}, std::move(cwd)};
    auto child = spawn(c, p);
    // While this process keeps the slave open the master never reports its end, and read_to_end
    // would wait forever. The pair therefore serves one child only.
    p.slave.reset();
    return child;
}

// A zombie keeps its /proc entry until its parent reaps it, so a missing entry proves the child
// was reaped and not merely ended. Gives up after about 5 seconds.
bool gone(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        if (!std::filesystem::exists("/proc/" + std::to_string(pid))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(Pty, ChildLeadsANewSessionOnTheTerminalWithOnlyItsStandardStreams) {
    // A descriptor this process forgot to mark close-on-exec must still not reach the child.
    int leaky[2];
    ASSERT_EQ(::pipe(leaky), 0);
    auto p = open_pty({30, 100});
    ASSERT_TRUE(p) << p.error();
    std::string fds = std::to_string(leaky[0]) + " " + std::to_string(leaky[1]) + " " + std::to_string(p->master.get());
    // The shell looks for each number among its own descriptors, and "checked" proves that the
    // loop ran, so that a missing "leaked" means something. A session leader's session id equals
    // its pid, and /dev/tty opens only for a process with a controlling terminal.
    auto child = run(*p,
                     "for f in " + fds + "; do [ -e /proc/$$/fd/$f ] && echo leaked:$f; done; echo checked;"
                     "[ \"$(ps -o sid= -p $$ | tr -d ' ')\" = $$ ] && echo leader;"
                     "echo x > /dev/tty && echo ctty;"
                     "echo size:$(stty size); echo term:$TERM:$VT_EXTRA; pwd",
                     "/tmp");
    ASSERT_TRUE(child) << child.error();
    std::string out = read_to_end(*p);
    ::close(leaky[0]);
    ::close(leaky[1]);
    EXPECT_NE(out.find("checked"), std::string::npos) << out;
    EXPECT_EQ(out.find("leaked"), std::string::npos) << out;
    EXPECT_NE(out.find("leader"), std::string::npos) << out;
    EXPECT_NE(out.find("ctty"), std::string::npos) << out;
    // stty prints rows before columns, the same order as in open_pty({30, 100}).
    EXPECT_NE(out.find("size:30 100"), std::string::npos) << out;
    EXPECT_NE(out.find("term:xterm-256color:1"), std::string::npos) << out;
    // The terminal turns each newline into \r\n, and matching it on both sides makes /tmp the
    // whole line.
    EXPECT_NE(out.find("\r\n/tmp\r\n"), std::string::npos) << out;
}

// The program tunes its libraries through its own environment; what it set there stays out of the
// shells, while what the user set, even under the same names, reaches them as the user set it.
TEST(Pty, ChildGetsTheUsersEnvironmentWithoutTheProgramsOwnVariables) {
    ::setenv("VT_PTY_TEST_USERS", "theirs", 1);
    platform::set_own_variable("VT_PTY_TEST_USERS", "ours");  // the user's value stays, and stays theirs
    platform::set_own_variable("VT_PTY_TEST_OWN", "ours");
    ASSERT_STREQ(std::getenv("VT_PTY_TEST_OWN"), "ours") << "the program and its web view do see it";
    struct Case {
        const char* name;
        const char* seen;
    };
    for (const Case& c : {Case{"VT_PTY_TEST_USERS", "theirs"}, Case{"VT_PTY_TEST_OWN", ""}, Case{"VT_EXTRA", "1"}}) {
        auto p = open_pty({24, 80});
        ASSERT_TRUE(p);
        // The dash in ${NAME-} gives an empty text for an unset variable, so VT_PTY_TEST_OWN must
        // print [] and VT_PTY_TEST_USERS must print [theirs].
        auto child = run(*p, std::string("echo \"[${") + c.name + "-}]\"");
        ASSERT_TRUE(child) << child.error();
        EXPECT_EQ(read_to_end(*p), std::string("[") + c.seen + "]\r\n") << c.name;
    }
}

TEST(Pty, EndedChildrenAreReapedAndKillWorks) {
    auto p = open_pty({24, 80});
    ASSERT_TRUE(p);
    auto quick = run(*p, "exit 3");
    ASSERT_TRUE(quick);
    EXPECT_EQ(read_to_end(*p), "");
    EXPECT_TRUE(gone(quick->pid())) << "no zombie left";

    auto q = open_pty({24, 80});
    ASSERT_TRUE(q);
    auto slow = run(*q, "sleep 60");
    ASSERT_TRUE(slow);
    EXPECT_TRUE(slow->kill());
    EXPECT_TRUE(gone(slow->pid()));
    EXPECT_TRUE(slow->kill()) << "killing an ended child is not an error";
}

TEST(Pty, ReportsWhatCannotStart) {
    auto p = open_pty({24, 80});
    ASSERT_TRUE(p);
    auto child = spawn(Command{"/no/such/shell", {}, {}, std::nullopt}, *p);
    // The failure to execute comes back from spawn itself with the system's error text, not as a
    // child that starts and then exits.
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), "could not start /no/such/shell: No such file or directory");
}

TEST(Pty, AWakeUpEndsAWaitingRead) {
    auto p = open_pty({24, 80});
    ASSERT_TRUE(p);
    int wake[2];
    ASSERT_EQ(::pipe2(wake, O_CLOEXEC), 0);
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(::write(wake[1], "x", 1), 1);
    });
    char buf[16];
    // The pair still holds its slave and nobody writes to it, so the master offers neither data
    // nor an end; only the byte in the pipe can finish this read.
    EXPECT_EQ(read_or_wake(p->master.get(), buf, sizeof buf, wake[0]).kind, ReadResult::Woken);
    waker.join();
    ::close(wake[0]);
    ::close(wake[1]);
}

}  // namespace
}  // namespace vt::pty
