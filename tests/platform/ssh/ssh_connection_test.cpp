// The connection owner against a real OpenSSH server: host keys, logins, channels as streams.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/ssh/ssh_connection.hpp"
#include "support/run_async.hpp"
#include "support/sshd_fixture.hpp"

namespace vt::sshlib {
namespace {

namespace fs = std::filesystem;
using testing::run_async;

class SshConnectionTest : public testing::SshdTest {
protected:
    ConnectOptions options(bool accept = true) {
        ConnectOptions o;
        o.host = "127.0.0.1";
        o.port = server_->port();
        o.user = testing::SshdServer::user();
        o.known_hosts = data_ / "known_hosts";
        o.ask_host_key = [this, accept](HostKeyInfo info) -> asio::awaitable<bool> {
            asked_.push_back(info);
            co_return accept;
        };
        return o;
    }

    std::vector<HostKeyInfo> asked_;
};

asio::awaitable<std::string> read_all(std::shared_ptr<SshChannel> ch) {
    std::string all;
    for (;;) {
        ChannelRead r = co_await ch->read();
        if (r.kind != ChannelRead::Data) break;
        all += r.data;
    }
    co_return all;
}

TEST_F(SshConnectionTest, PasswordLoginAndExecOutput) {
    auto run = [&]() -> asio::awaitable<std::string> {
        auto conn = co_await SshConnection::connect(options());
        if (!conn) co_return "connect: " + conn.error();
        std::string user = testing::SshdServer::user();
        AuthReply a = co_await (*conn)->auth_password(user, server_->password());
        if (a.outcome != AuthOutcome::Success) co_return "auth failed: " + a.error;
        auto ch = co_await (*conn)->open_session_channel();
        if (!ch) co_return "channel: " + ch.error();
        std::string command = "echo hello; echo oops >&2";
        Status st = co_await (*ch)->request_exec(command);
        if (!st) co_return "exec: " + st.error();
        co_return co_await read_all(*ch);
    };
    std::string out = run_async(run());
    EXPECT_NE(out.find("hello"), std::string::npos) << out;
    EXPECT_NE(out.find("oops"), std::string::npos) << out;
}

std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

TEST_F(SshConnectionTest, AConnectionLeavesNoDescriptorBehind) {
    auto once = [&]() -> asio::awaitable<bool> {
        auto conn = co_await SshConnection::connect(options());
        if (!conn) co_return false;
        std::string user = testing::SshdServer::user();
        AuthReply a = co_await (*conn)->auth_password(user, server_->password());
        if (a.outcome != AuthOutcome::Success) co_return false;
        auto ch = co_await (*conn)->open_session_channel();
        co_return ch.ok();
    };
    ASSERT_TRUE(run_async(once()));  // the first one stores the host key
    std::size_t before = open_descriptors();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(run_async(once()));
    for (int i = 0; i < 100 && open_descriptors() > before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LE(open_descriptors(), before);
}

}  // namespace
}  // namespace vt::sshlib
