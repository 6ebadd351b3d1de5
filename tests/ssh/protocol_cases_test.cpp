// Protocol cases a stock OpenSSH server does not produce on demand, against a small server on
// libssh's server API: several question rounds, a partial success, a silent server, a refused shell.
#include <gtest/gtest.h>

#include "support/libssh_server.hpp"
#include "support/ssh_harness.hpp"

namespace vt::ssh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::LibsshServer;

// Each test builds a LibsshServer with one scripted behaviour, starts a session against its port
// through the harness, and compares three views of the result: the text answer of the command, the
// events the page received, and the answers the server recorded. The fixture gives every test a
// fresh data directory and harness, so nothing carries over between tests. Page answers and
// keep-alive settings have to be in place before start_ssh_pty, because that call answers only
// once the login has succeeded or failed.
class ProtocolCaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X's, so this has to be a writable array
        // rather than a pointer to a literal.
        char tmpl[] = "/tmp/vt-proto-XXXXXX";
        data_ = ::mkdtemp(tmpl);
        h_ = std::make_unique<testing::SshHarness>(data_);
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        fs::remove_all(data_, ignored);
    }
    // The password is a json value so that a test can pass nullptr for "none given" as well as a
    // string.
    json start(const std::string& id, std::uint16_t port, json password) {
        return {{"id", id}, {"host", "127.0.0.1"}, {"port", port}, {"user", "someone"}, {"password", password},
                {"cols", 80}, {"rows", 24}};
    }

    fs::path data_;
    std::unique_ptr<testing::SshHarness> h_;
};

TEST_F(ProtocolCaseTest, SeveralQuestionRoundsEachGetTheirOwnAnswers) {
    LibsshServer server(LibsshServer::Behaviour::KeyboardInteractiveRounds);
    ASSERT_TRUE(server.ok());
    auto rounds = LibsshServer::expected_rounds();
    h_->page.script_mfa({rounds[0], rounds[2]});  // the round without prompts is not asked
    ASSERT_EQ(h_->call_text("start_ssh_pty", start("tab-1", server.port(), nullptr)), "null");
    // The server also records the round without prompts, so its list is compared whole, although
    // the page was asked only twice.
    EXPECT_EQ(server.answers(), rounds);

    auto asked = h_->page.payloads_of(protocol::events::kSshMfaPrompt);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0]["name"], "Second factor");
    EXPECT_EQ(asked[0]["instruction"], "Enter your code");
    // Comparing the dumped text pins the order and the exact set of keys as well as the values.
    EXPECT_EQ(asked[0].dump(),
              R"({"id":"tab-1","name":"Second factor","instruction":"Enter your code",)"
              R"("prompts":[{"text":"Code: ","echo":true},{"text":"PIN: ","echo":false}]})");
    EXPECT_EQ(asked[1]["prompts"].size(), 5u);  // more than the answer channel holds at once
    EXPECT_TRUE(h_->wait_output("tab-1", "hello from the test server"));
    // No answer is ever put in an event or on standard output.
    for (const auto& e : h_->app.events()) EXPECT_EQ(e.payload.dump().find("123456"), std::string::npos) << e.name;
    // The server is local to the test and is destroyed before the harness, so the session is
    // closed while its peer still exists.
    EXPECT_EQ(h_->call_text("close_ssh_pty", {{"id", "tab-1"}}), "null");
}

TEST_F(ProtocolCaseTest, APartialSuccessOfThePasswordGoesOnWithQuestions) {
    LibsshServer server(LibsshServer::Behaviour::PartialPassword);
    ASSERT_TRUE(server.ok());
    h_->page.script_mfa({{"999"}});
    ::testing::internal::CaptureStdout();
    std::string answer = h_->call_text("start_ssh_pty", start("tab-2", server.port(), "pw"));
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(answer, "null");
    // A partial success prints the same notice as a refused password; the login then completes
    // through the question.
    EXPECT_NE(out.find("Password auth failed, falling back to keyboard-interactive\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Authentication successful!\n"), std::string::npos) << out;
    EXPECT_EQ(server.answers(), (std::vector<std::vector<std::string>>{{"999"}}));
    EXPECT_EQ(h_->call_text("close_ssh_pty", {{"id", "tab-2"}}), "null");
}

TEST_F(ProtocolCaseTest, AServerThatGoesSilentIsGivenUpWithinTheKeepAliveBound) {
    LibsshServer server(LibsshServer::Behaviour::SilentAfterShell);
    ASSERT_TRUE(server.ok());
    h_->state->keepalive = sshlib::KeepAlive{200ms, 3};
    ASSERT_EQ(h_->call_text("start_ssh_pty", start("tab-3", server.port(), "pw")), "null");
    // The greeting proves that the shell was running, so the clock below measures the silence and
    // not the login.
    ASSERT_TRUE(h_->wait_output("tab-3", "hello from the test server"));
    auto silent_from = std::chrono::steady_clock::now();
    // The wait is longer than the 5 s allowed below, so a late end shows up as a time that is too
    // long rather than as a missing exit.
    ASSERT_TRUE(h_->wait_exit("tab-3", 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - silent_from, 5s);
    EXPECT_EQ(h_->exits_of("tab-3"), std::vector<std::string>{"SSH channel closed (None)"});
}

TEST_F(ProtocolCaseTest, ARefusedShellFailsTheStart) {
    LibsshServer server(LibsshServer::Behaviour::RefuseShell);
    ASSERT_TRUE(server.ok());
    std::string answer = h_->call_text("start_ssh_pty", start("tab-4", server.port(), "pw"));
    // rfind with position 0 tests for a prefix, which leaves the reason after it open.
    EXPECT_EQ(answer.rfind("Shell request failed: ", 0), 0u) << answer;
    EXPECT_TRUE(h_->page.payloads_of(protocol::events::kSshConnected).empty());
    EXPECT_EQ(h_->call_text("write_ssh_pty_input", {{"id", "tab-4"}, {"data", "x"}}), "Connection not found");
}

}  // namespace
}  // namespace vt::ssh
