#pragma once
// Fixtures for tests against the real OpenSSH server of SshdServer: one server per test suite and a
// fresh data folder per test (known hosts and whatever else the code under test keeps on disk), with
// the SSH state and a page stand-in, a logged-in connection, or the whole command harness on top.
// A test skips when sshd cannot be started here; a derived SetUp calls its base first and returns
// when IsSkipped() (or HasFatalFailure()) says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include <stdlib.h>

#include "ssh/login.hpp"
#include "ssh/ssh_state.hpp"
#include "support/fake_app.hpp"
#include "support/run_async.hpp"
#include "support/ssh_answering_app.hpp"
#include "support/ssh_harness.hpp"
#include "support/sshd_server.hpp"

namespace vt::testing {

// Logs in to `server` as the test user with its password, as the session "tab-1"; the host key and
// any question are answered by the page stand-in on `app`. No session holds the connection.
// `port`: where to reach the server when not straight (a relay in front of it).
inline Result<ssh::SshHandle> log_in_with_password(AppHandle& app, ssh::SshState& state, const SshdServer& server,
                                                   std::optional<std::uint16_t> port = std::nullopt) {
    auto login = [](AppHandle* app, ssh::SshState* st, ssh::LoginAttempt a) -> asio::awaitable<std::optional<Result<ssh::SshHandle>>> {
        auto [tx, rx] = async::Channel<std::string>::open(4);
        co_return co_await ssh::connect_and_authenticate(*app, *st, std::move(a), rx);
    };
    return *run_async(login(&app, &state,
                            ssh::LoginAttempt{"tab-1", "127.0.0.1", port.value_or(server.port()), SshdServer::user(), server.password(),
                                              std::nullopt, 0, {}}));
}

class SshdTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new SshdServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!server_->ok()) GTEST_SKIP() << server_->why();
        char tmpl[] = "/tmp/vt-ssh-XXXXXX";
        data_ = ::mkdtemp(tmpl);
    }
    void TearDown() override {
        // The server's side of a failure (why it closed a connection, say) is only in its log.
        if (HasFailure() && server_) {
            std::string log = server_->log();
            if (log.size() > 6000) log = log.substr(log.size() - 6000);
            std::cerr << "--- end of the test sshd's log ---\n" << log << "---\n";
        }
        std::error_code ignored;
        if (!data_.empty()) std::filesystem::remove_all(data_, ignored);
    }

    // The known hosts stored in the data folder ("" when there are none).
    std::string known_hosts() const {
        std::ifstream in(data_ / "known_hosts");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    static inline SshdServer* server_ = nullptr;
    std::filesystem::path data_;
};

// The SSH state and a page stand-in that answers its questions (accepting host keys) on a
// recording app whose data folder is data_. They go at tear-down, while the test's locks are held.
class SshClientTest : public SshdTest {
protected:
    void SetUp() override {
        SshdTest::SetUp();
        if (IsSkipped()) return;
        state_ = ssh::new_ssh_state();
        app_ = std::make_unique<FakeApp>(data_);
        page_ = std::make_unique<SshPageScript>(*app_, state_);
    }
    void TearDown() override {
        page_.reset();
        app_.reset();
        state_.reset();
        SshdTest::TearDown();
    }

    std::shared_ptr<ssh::SshState> state_;
    std::unique_ptr<FakeApp> app_;
    std::unique_ptr<SshPageScript> page_;
};

// With a connection logged in by password (log_in_with_password); set-up fails without one.
class SshConnectedTest : public SshClientTest {
protected:
    void SetUp() override {
        SshClientTest::SetUp();
        if (IsSkipped()) return;
        auto r = log_in_with_password(*app_, *state_, *server_);
        ASSERT_TRUE(r.ok()) << r.error();
        conn_ = *r;
    }
    void TearDown() override {
        conn_.reset();
        SshClientTest::TearDown();
    }

    ssh::SshHandle conn_;
};

// The session commands through the real dispatcher (SshHarness) with data_ as the data folder. The
// harness goes at tear-down, so the sessions it closes end while the test's locks are held.
class SshHarnessTest : public SshdTest {
protected:
    void SetUp() override {
        SshdTest::SetUp();
        if (IsSkipped()) return;
        h_ = std::make_unique<SshHarness>(data_);
    }
    void TearDown() override {
        h_.reset();
        SshdTest::TearDown();
    }

    // Types `text` into the tab `id`: the answer's text.
    std::string type(const std::string& id, const std::string& text) {
        return h_->call_text("write_ssh_pty_input", {{"id", id}, {"data", text}});
    }

    std::unique_ptr<SshHarness> h_;
};

}  // namespace vt::testing
