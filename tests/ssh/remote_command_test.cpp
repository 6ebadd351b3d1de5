// Remote commands on their own channels of a real connection.
#include <gtest/gtest.h>

#include "ssh/login.hpp"
#include "ssh/remote_command.hpp"
#include "support/run_async.hpp"
#include "support/ssh_answering_app.hpp"
#include "support/sshd_server.hpp"

namespace vt::ssh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::run_async;

class RemoteCommandTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new testing::SshdServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!server_->ok()) GTEST_SKIP() << server_->why();
        char tmpl[] = "/tmp/vt-rc-XXXXXX";
        data_ = ::mkdtemp(tmpl);
        state_ = new_ssh_state();
        app_ = std::make_unique<testing::FakeApp>(data_);
        page_ = std::make_unique<testing::SshPageScript>(*app_, state_);
        auto login = [](AppHandle* app, SshState* st, LoginAttempt a) -> asio::awaitable<std::optional<Result<SshHandle>>> {
            auto [tx, rx] = async::Channel<std::string>::open(4);
            co_return co_await connect_and_authenticate(*app, *st, std::move(a), rx);
        };
        auto r = *run_async(login(app_.get(), state_.get(),
                                  LoginAttempt{"tab-1", "127.0.0.1", server_->port(), testing::SshdServer::user(),
                                               server_->password(), std::nullopt}));
        ASSERT_TRUE(r.ok()) << r.error();
        conn_ = *r;
    }
    void TearDown() override {
        conn_.reset();
        std::error_code ignored;
        if (!data_.empty()) fs::remove_all(data_, ignored);
    }
    std::string run(const std::string& cmd, std::chrono::milliseconds limit = 10s) {
        auto call = [](SshHandle c, std::string cmd, std::chrono::milliseconds limit) -> asio::awaitable<std::string> {
            auto r = co_await run_remote_command(c, cmd, limit);
            co_return r ? "out:" + *r : "err:" + r.error();
        };
        return run_async(call(conn_, cmd, limit));
    }
    bool exists(const std::string& name) {
        return run_async(remote_command_exists(conn_, name, 10s));
    }

    static testing::SshdServer* server_;
    fs::path data_;
    std::shared_ptr<SshState> state_;
    std::unique_ptr<testing::FakeApp> app_;
    std::unique_ptr<testing::SshPageScript> page_;
    SshHandle conn_;
};
testing::SshdServer* RemoteCommandTest::server_ = nullptr;

TEST_F(RemoteCommandTest, OutputOfBothStreamsWhateverTheExitStatus) {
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
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // The connection is still usable.
    EXPECT_EQ(run("echo still"), "out:still\n");
}

}  // namespace
}  // namespace vt::ssh
