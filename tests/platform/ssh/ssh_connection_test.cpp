// The connection owner against a real OpenSSH server: host keys, logins, channels as streams.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_future.hpp>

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

// Every channel of a connection reads from the same socket, and a read in libssh takes whatever has
// arrived, whichever channel or stream it is for. Idle readers on the connection's strand (as a
// shell's is) are woken at every turn and look at the socket each time; when one of them takes the
// echo meant for the busy channel, or the busy reader takes it while looking at its error stream,
// that reader must still see it, though no readiness of the socket is left to wake it. The
// keep-alive is put far away: its traffic would end a stall by itself.
TEST_F(SshConnectionTest, AnAnswerTakenByAnyReadStillReachesItsReader) {
    ConnectOptions o = options();
    o.keepalive.interval = std::chrono::hours(1);
    // (Result has no empty state, which the run time's spawn wants: failures go to `error`.)
    std::string error;
    auto setup = [&]() -> asio::awaitable<std::shared_ptr<SshConnection>> {
        auto conn = co_await SshConnection::connect(std::move(o));
        if (!conn) {
            error = "connect: " + conn.error();
            co_return nullptr;
        }
        AuthReply a = co_await (*conn)->auth_password(testing::SshdServer::user(), server_->password());
        if (a.outcome != AuthOutcome::Success) error = "auth failed: " + a.error;
        co_return *conn;
    };
    std::shared_ptr<SshConnection> conn = run_async(setup());
    ASSERT_TRUE(error.empty()) << error;

    auto open_cat = [&]() -> asio::awaitable<std::shared_ptr<SshChannel>> {
        auto ch = co_await conn->open_session_channel();
        if (!ch) {
            error = ch.error();
            co_return nullptr;
        }
        std::string command = "cat";
        if (Status st = co_await (*ch)->request_exec(command); !st) error = st.error();
        co_return *ch;
    };
    for (int i = 0; i < 3; ++i) {
        std::shared_ptr<SshChannel> idle = run_async(open_cat());
        ASSERT_TRUE(error.empty()) << error;
        auto drain = [](std::shared_ptr<SshChannel> ch) -> asio::awaitable<void> {
            while ((co_await ch->read()).kind == ChannelRead::Data) {
            }
        };
        asio::co_spawn(idle->executor(), drain(idle), asio::detached);
    }
    std::shared_ptr<SshChannel> echo = run_async(open_cat());
    ASSERT_TRUE(error.empty()) << error;

    constexpr int kRounds = 3000;
    std::atomic<int> done{0};
    auto ping_pong = [](std::shared_ptr<SshChannel> ch, std::atomic<int>* done) -> asio::awaitable<bool> {
        for (int i = 0; i < kRounds; ++i) {
            std::string ping = "x";
            if (!co_await ch->write(std::move(ping))) co_return false;
            ChannelRead r = co_await ch->read();
            if (r.kind != ChannelRead::Data || r.data != "x") co_return false;
            done->store(i + 1);
        }
        co_return true;
    };
    auto finished = asio::co_spawn(async::io(), ping_pong(echo, &done), asio::use_future);
    // A round takes well under a millisecond; a round that takes seconds waits for a wake-up that
    // will not come.
    int seen = -1;
    auto last_progress = std::chrono::steady_clock::now();
    while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (done.load() != seen) {
            seen = done.load();
            last_progress = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - last_progress > std::chrono::seconds(5)) {
            break;
        }
    }
    bool ok = finished.wait_for(std::chrono::seconds(0)) == std::future_status::ready && finished.get();
    conn->close();  // ends a stalled round too
    EXPECT_TRUE(ok) << "the echo stalled after " << done.load() << " of " << kRounds << " rounds";
}

}  // namespace
}  // namespace vt::sshlib
