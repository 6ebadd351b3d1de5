// SSH tabs end to end below the page: the session commands through the real dispatcher, against a
// real OpenSSH server, directly or through a relay that can cut or freeze the connection.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "support/sshd_fixture.hpp"
#include "support/tcp_relay.hpp"

namespace vt::ssh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::SshdServer;

// Drives whole tab sessions through the command dispatcher: start, input, resize and close go in
// as calls, while output, exits and prompts come back as events that the tests wait for. Tests
// that must cut, freeze or count connections put a TcpRelay between client and server and pass its
// port to start_args. Automatic reconnection is off throughout, so a lost connection ends its tab.
// After an end, the tests also check that the id no longer accepts input, and whether an exit was
// reported or rightly kept quiet.
class ShellTest : public testing::SshHarnessTest {
protected:
    json start_args(const std::string& id, std::uint16_t port, std::uint32_t cols = 80, std::uint32_t rows = 24) {
        return {{"id", id}, {"host", "127.0.0.1"}, {"port", port}, {"user", SshdServer::user()},
                {"password", server_->password()}, {"privateKey", nullptr}, {"cols", cols}, {"rows", rows},
                {"autoReconnect", false}, {"reconnectType", "manual"}};
    }
};

TEST_F(ShellTest, RemoteShellAnswersFollowsResizeAndReportsItsEnd) {
    ASSERT_EQ(h_->call_text("start_ssh_pty", start_args("tab-1", server_->port(), 80, 24)), "null");
    // No wait is needed: the connected event has been sent by the time the start answers.
    auto connected = h_->page.payloads_of(protocol::events::kSshConnected);
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0]["id"], "tab-1");
    EXPECT_EQ(connected[0]["data"], "");

    EXPECT_EQ(type("tab-1", "echo \"T=$TERM\"; stty size\r"), "null");
    // stty prints rows before columns, so 80 by 24 reads "24 80". The terminal turns each newline
    // into "\r\n", and the echoed command line holds "$TERM" rather than its value, so only real
    // output matches.
    EXPECT_TRUE(h_->wait_output("tab-1", "T=xterm-256color\r\n24 80")) << h_->output_of("tab-1");

    EXPECT_EQ(h_->call_text("resize_ssh_pty", {{"id", "tab-1"}, {"cols", 132}, {"rows", 50}}), "null");
    EXPECT_EQ(type("tab-1", "stty size\r"), "null");
    EXPECT_TRUE(h_->wait_output("tab-1", "50 132")) << h_->output_of("tab-1");

    // Standard error of a remote program shows like its output.
    EXPECT_EQ(type("tab-1", "echo to-stderr >&2\r"), "null");
    // In the echoed command line the word is followed by " >&2", so the match with "\r\n" comes
    // from the program itself.
    EXPECT_TRUE(h_->wait_output("tab-1", "to-stderr\r\n"));

    EXPECT_EQ(type("tab-1", "exit\r"), "null");
    ASSERT_TRUE(h_->wait_exit("tab-1"));
    EXPECT_EQ(h_->exits_of("tab-1"), std::vector<std::string>{"SSH connection closed by remote"});
    EXPECT_EQ(type("tab-1", "x"), "Connection not found");
    EXPECT_EQ(h_->call_text("resize_ssh_pty", {{"id", "tab-1"}, {"cols", 10}, {"rows", 10}}), "Connection not found");
}

// The batches spell one command, "echo S0-1-2-" and so on up to "299-E", so a lost, repeated or
// swapped batch breaks the expected text.
TEST_F(ShellTest, InputReachesTheShellInTheOrderItWasTyped) {
    ASSERT_EQ(h_->call_text("start_ssh_pty", start_args("tab-2", server_->port())), "null");
    // The page sends every batch without waiting for the answer of the one before.
    std::vector<std::future<bridge::Answer>> answers;
    answers.push_back(h_->send("write_ssh_pty_input", {{"id", "tab-2"}, {"data", "echo S"}}));
    std::string expected = "S";
    for (int i = 0; i < 300; ++i) {
        std::string piece = std::to_string(i) + "-";
        expected += piece;
        answers.push_back(h_->send("write_ssh_pty_input", {{"id", "tab-2"}, {"data", piece}}));
    }
    answers.push_back(h_->send("write_ssh_pty_input", {{"id", "tab-2"}, {"data", "E\r"}}));
    expected += "E\r\n";
    for (auto& a : answers) {
        // The bounded wait comes before get(), which would otherwise block the test for good on an
        // answer that never arrives.
        ASSERT_EQ(a.wait_for(20s), std::future_status::ready);
        auto got = a.get();
        EXPECT_TRUE(got.ok()) << got.error();
    }
    // The command's own output (after the echoed command line) holds the pieces in order.
    EXPECT_TRUE(h_->wait_output("tab-2", expected)) << h_->output_of("tab-2");
    EXPECT_EQ(h_->call_text("close_ssh_pty", {{"id", "tab-2"}}), "null");
}

TEST_F(ShellTest, WrongPasswordFailsTheStartAndLeavesNothing) {
    // A refused password can lead on to questions, so a wrong answer is scripted for those as
    // well.
    h_->page.script_mfa({{"wrong again"}});
    json args = start_args("tab-3", server_->port());
    args["password"] = "wrong";
    EXPECT_EQ(h_->call_text("start_ssh_pty", args), "Authentication failed");
    EXPECT_EQ(type("tab-3", "x"), "Connection not found");
    // With the login over, no question may be left waiting for an answer under this id.
    EXPECT_EQ(h_->call_text("answer_ssh_mfa", {{"id", "tab-3"}, {"responses", json::array()}}), "Auth response channel not found");
    // The failure is the answer of the start call itself and is not reported a second time as an
    // exit.
    EXPECT_TRUE(h_->exits_of("tab-3").empty());
}

TEST_F(ShellTest, DeclinedHostKeyFailsTheStart) {
    h_->page.accept_host_keys(false);
    EXPECT_EQ(h_->call_text("start_ssh_pty", start_args("tab-4", server_->port())),
              "Connection error: the host key of 127.0.0.1 was not accepted");
    EXPECT_EQ(h_->call_text("answer_ssh_hostkey", {{"id", "tab-4"}, {"accept", true}}), "Host key prompt not found");
}

TEST_F(ShellTest, ClosingATabWhileItsHostKeyIsAskedAboutEndsTheStart) {
    // Here the page leaves the prompt unanswered, unlike accept_host_keys(false), which declines
    // it. The start therefore stays pending, and has to be sent without waiting for its answer.
    h_->page.answer_host_keys(false);
    auto started = h_->send("start_ssh_pty", start_args("tab-11", server_->port()));
    // Closing before the prompt is out would test a different moment of the start.
    ASSERT_TRUE(h_->app.wait_for([](const auto& ev) {
        for (const auto& e : ev)
            if (e.name == protocol::events::kSshHostkeyPrompt) return true;
        return false;
    }));
    EXPECT_EQ(h_->call_text("close_ssh_pty", {{"id", "tab-11"}}), "null");
    ASSERT_EQ(started.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(started.get().ok());
    EXPECT_EQ(h_->call_text("answer_ssh_hostkey", {{"id", "tab-11"}, {"accept", true}}), "Host key prompt not found");
    EXPECT_EQ(type("tab-11", "x"), "Connection not found");
    EXPECT_TRUE(h_->exits_of("tab-11").empty());
    EXPECT_EQ(known_hosts(), "") << "nothing stored";
}

TEST_F(ShellTest, ClosingATabEndsItsConnectionAtOnceAndQuietly) {
    testing::TcpRelay relay(server_->port());
    ASSERT_EQ(h_->call_text("start_ssh_pty", start_args("tab-5", relay.port())), "null");
    ASSERT_EQ(relay.live(), 1);
    EXPECT_EQ(h_->call_text("close_ssh_pty", {{"id", "tab-5"}}), "null");
    // The connection goes down after the close has answered, so the relay is polled for up to 2 s
    // (100 times 20 ms).
    for (int i = 0; i < 100 && relay.live() > 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(relay.live(), 0);
    // Leaves time for a late exit event to show up before its absence is checked.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(h_->exits_of("tab-5").empty());
    EXPECT_EQ(type("tab-5", "x"), "Connection not found");
    EXPECT_EQ(h_->call_text("close_ssh_pty", {{"id", "tab-5"}}), "null");  // twice is fine
}

TEST_F(ShellTest, AStartUnderALiveIdReplacesTheOldSession) {
    testing::TcpRelay relay(server_->port());
    ASSERT_EQ(h_->call_text("start_ssh_pty", start_args("tab-6", relay.port())), "null");
    ASSERT_EQ(h_->call_text("start_ssh_pty", start_args("tab-6", relay.port())), "null");
    // For a moment both connections may be live; the count has to fall back to the new one alone.
    for (int i = 0; i < 100 && relay.live() > 1; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(relay.live(), 1);
    // The old session's end is not reported to the tab, and the new session works.
    EXPECT_EQ(type("tab-6", "echo new-$((6*7))\r"), "null");
    // The echoed input holds "$((6*7))", so "new-42" can only come from a shell that evaluated it.
    EXPECT_TRUE(h_->wait_output("tab-6", "new-42"));
    EXPECT_TRUE(h_->exits_of("tab-6").empty());
    EXPECT_EQ(h_->call_text("close_ssh_pty", {{"id", "tab-6"}}), "null");
}

TEST_F(ShellTest, ACutConnectionEndsTheTab) {
    testing::TcpRelay relay(server_->port());
    ASSERT_EQ(h_->call_text("start_ssh_pty", start_args("tab-7", relay.port())), "null");
    relay.cut();
    ASSERT_TRUE(h_->wait_exit("tab-7", 5s));
    // A cut gives this text, while a shell that exits by itself gives "SSH connection closed by
    // remote".
    EXPECT_EQ(h_->exits_of("tab-7"), std::vector<std::string>{"SSH channel closed (None)"});
    EXPECT_EQ(type("tab-7", "x"), "Connection not found");
}

TEST_F(ShellTest, AFrozenConnectionEndsTheTabWithinTheKeepAliveBound) {
    h_->state->keepalive = sshlib::KeepAlive{200ms, 3};  // gives up 800 ms after the server went silent
    testing::TcpRelay relay(server_->port());
    // A busy machine's sshd can be silent for longer than this short bound while it logs the user in,
    // and such a login is given up as it should be; it is made again, for what is tested here starts
    // once the session runs.
    std::string started;
    for (int attempt = 0; attempt < 5; ++attempt) {
        started = h_->call_text("start_ssh_pty", start_args("tab-8", relay.port()));
        // Only a keep-alive failure is worth another attempt; success or a different error leaves
        // the loop and is judged by the assertion below.
        if (started.find("keep-alive") == std::string::npos) break;
    }
    ASSERT_EQ(started, "null");
    // Keep-alives are answered while the connection passes.
    std::this_thread::sleep_for(1500ms);
    // The 1500 ms pause is well past the 800 ms bound, so unanswered keep-alives would have ended
    // the session by now.
    EXPECT_TRUE(h_->exits_of("tab-8").empty());
    relay.freeze(true);
    auto frozen_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(h_->wait_exit("tab-8", 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - frozen_at, 5s);
    EXPECT_EQ(h_->exits_of("tab-8"), std::vector<std::string>{"SSH channel closed (None)"});
}

// Polls a condition every 10 ms. The condition is tried before the clock is looked at, so it runs
// at least once and one that already holds returns without sleeping. The limit cannot interrupt a
// condition that blocks.
bool eventually(const std::function<bool()>& f, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!f()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST_F(ShellTest, ARemoteFloodWaitsForThePageAndEndsAtOnceWhenClosed) {
    ASSERT_EQ(h_->call_text("start_ssh_pty", start_args("tab-10", server_->port())), "null");
    std::shared_ptr<sessions::FlowGate> gate;
    // The assignment inside the condition keeps the gate that was found, and the shared pointer
    // lets the test go on inspecting it.
    ASSERT_TRUE(eventually([&] { return (gate = h_->flow->find("tab-10")) != nullptr; }));
    h_->auto_ack = false;  // the page stops taking output
    // "yes flood" writes 6 bytes a line, and 20000000 is 3333333 lines plus 2 bytes, so the bare
    // echo ends the broken last line. The sum in the marker keeps the echoed command from matching
    // "FLOOD-2-END".
    EXPECT_EQ(type("tab-10", "yes flood | head -c 20000000; echo; echo FLOOD-$((1+1))-END\r"), "null");
    ASSERT_TRUE(eventually([&] { return gate->paused(); }));
    std::size_t at_pause = gate->unacked();
    EXPECT_LE(at_pause, sessions::kFlowHighWater);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(gate->unacked(), at_pause) << "nothing more is read while the page is behind";

    // The page catches up: the whole flood arrives, in order, and the shell answers again.
    h_->auto_ack = true;
    // What arrived while auto_ack was off is acknowledged by hand, in the amount held at the
    // pause. auto_ack is switched on first so that the output this releases is acknowledged too.
    h_->flow->ack("tab-10", at_pause);
    ASSERT_TRUE(h_->wait_output("tab-10", "FLOOD-2-END\r\n", 120s));
    std::string all = h_->output_of("tab-10");
    // In the echoed command "flood" is followed by " | head", so the first match with "\r\n" is
    // the first line of real output.
    auto first = all.find("flood\r\n");
    auto last = all.rfind("FLOOD-2-END");
    ASSERT_NE(first, std::string::npos);
    std::string body = all.substr(first, last - first);
    std::size_t lines = 0, pos = 0;
    while ((pos = body.find("flood\r\n", pos)) != std::string::npos) {
        ++lines;
        // Seven is the length of "flood\r\n", the 6 remote bytes plus the carriage return the
        // terminal adds.
        pos += 7;
    }
    // Integer division gives 3333333 and drops the 2 bytes of the unfinished last line, which the
    // search does not count either.
    EXPECT_EQ(lines, 20000000u / 6) << "every line of the flood arrived";

    // Paused again, a close ends the session at once.
    h_->auto_ack = false;
    // This flood has no end of its own, so only the close can stop it.
    EXPECT_EQ(type("tab-10", "yes\r"), "null");
    ASSERT_TRUE(eventually([&] { return gate->paused(); }));
    auto closed_at = std::chrono::steady_clock::now();
    EXPECT_EQ(h_->call_text("close_ssh_pty", {{"id", "tab-10"}}), "null");
    // The gate leaves the registry when the reader ends, which is how the test sees that a paused
    // reader was released.
    EXPECT_TRUE(eventually([&] { return h_->flow->find("tab-10") == nullptr; }, 3s)) << "the reader has ended";
    EXPECT_LT(std::chrono::steady_clock::now() - closed_at, 3s);
    EXPECT_TRUE(h_->exits_of("tab-10").empty());
}

TEST_F(ShellTest, BadArgumentsAreRefusedBeforeAnythingIsDone) {
    json args = start_args("tab-9", server_->port());
    // The accepted spelling is lower case, so "Tmux" has to be refused rather than matched
    // loosely.
    args["reconnectType"] = "Tmux";
    std::string answer = h_->call_text("start_ssh_pty", args);
    EXPECT_NE(answer.find("reconnectType"), std::string::npos) << answer;
    // Without a host key prompt, the start did not get as far as asking about the server.
    EXPECT_TRUE(h_->page.payloads_of(protocol::events::kSshHostkeyPrompt).empty());
}

}  // namespace
}  // namespace vt::ssh
