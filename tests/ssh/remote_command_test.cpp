// Remote commands on their own channels of a real connection.
#include <gtest/gtest.h>

#include "ssh/login.hpp"
#include "ssh/remote_command.hpp"
#include "support/run_async.hpp"
#include "support/sshd_fixture.hpp"

namespace vt::ssh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::run_async;

// Runs commands over the connection the base fixture provides and checks how output, exit status
// and time limits come back to the caller. Two helpers turn the coroutines into blocking calls, so
// each test reads as a plain sequence on one connection.
class RemoteCommandTest : public testing::SshConnectedTest {
protected:
    std::string run(const std::string& cmd, std::chrono::milliseconds limit = 10s) {
        // The lambda captures nothing and takes its arguments by value, so the coroutine frame
        // holds its own copies across suspension. The prefix keeps a failure distinct from output
        // that happens to read like one.
        auto call = [](SshHandle c, std::string cmd, std::chrono::milliseconds limit) -> asio::awaitable<std::string> {
            auto r = co_await run_remote_command(c, cmd, limit);
            co_return r ? "out:" + *r : "err:" + r.error();
        };
        return run_async(call(conn_, cmd, limit));
    }
    bool exists(const std::string& name) {
        return run_async(remote_command_exists(conn_, name, 10s));
    }
};

TEST_F(RemoteCommandTest, OutputOfBothStreamsWhateverTheExitStatus) {
    // Exit status 3 still gives "out:"; the separate searches below leave the order of the two
    // streams open.
    std::string out = run("echo one; echo two >&2; exit 3");
    EXPECT_EQ(out.rfind("out:", 0), 0u) << out;
    EXPECT_NE(out.find("one\n"), std::string::npos) << out;
    EXPECT_NE(out.find("two\n"), std::string::npos) << out;
    EXPECT_EQ(run("true"), "out:");
    // Several commands in turn on the one connection.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(run("printf %s " + shell_quote("a'b $x")), "out:a'b $x");
}

TEST_F(RemoteCommandTest, ProbeFindsInstalledToolsOnly) {
    EXPECT_TRUE(exists("sh"));
    EXPECT_FALSE(exists("veltrona-no-such-tool"));
}

TEST_F(RemoteCommandTest, ACommandThatNeverEndsIsGivenUpAfterItsTime) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run("sleep 30", 1s), "err:Remote command failed: no answer within 1 s");
    // Far below the 30 s sleep, so the call cannot have waited for the command to finish.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // The connection is still usable.
    EXPECT_EQ(run("echo still"), "out:still\n");
}

}  // namespace
}  // namespace vt::ssh
