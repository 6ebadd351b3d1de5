// SSH tabs that reconnect by themselves, against a real OpenSSH server with screen and tmux, through
// a relay that cuts, refuses or passes the connection. The waits are shortened; the notices are the
// ones the user sees.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "ssh/multiplexer.hpp"
#include "ssh/remote_command.hpp"
#include "ssh/supervisor.hpp"
#include "support/sshd_fixture.hpp"
#include "support/tcp_relay.hpp"

namespace vt::ssh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::SshdServer;

const std::string kRed = "\r\n\x1b[31m[";
const std::string kYellow = "\r\n\x1b[33m[";
const std::string kEnd = "]\x1b[0m\r\n";

class ReconnectTest : public testing::SshHarnessTest {
protected:
    void SetUp() override {
        SshHarnessTest::SetUp();
        if (IsSkipped()) return;
        h_->state->reconnect.pause = 300ms;
        h_->state->reconnect.liveness = 100ms;
        h_->state->reconnect.prompt_wait = 2s;
        relay_ = std::make_unique<testing::TcpRelay>(server_->port());
    }
    void TearDown() override {
        relay_.reset();
        SshHarnessTest::TearDown();
    }

    json start_args(const std::string& id, const std::string& type, std::uint32_t cols = 80, std::uint32_t rows = 24,
                    std::optional<std::string> password = std::nullopt) {
        return {{"id", id}, {"host", "127.0.0.1"}, {"port", relay_->port()}, {"user", SshdServer::user()},
                {"password", password.value_or(server_->password())}, {"privateKey", nullptr}, {"cols", cols},
                {"rows", rows}, {"autoReconnect", true}, {"reconnectType", type}};
    }
    std::size_t connects(const std::string& id) {
        std::size_t n = 0;
        for (const auto& p : h_->page.payloads_of(protocol::events::kSshConnected)) n += p.value("id", "") == id;
        return n;
    }
    bool wait_connects(const std::string& id, std::size_t n, std::chrono::milliseconds t = 15s) {
        auto until = std::chrono::steady_clock::now() + t;
        while (connects(id) < n) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    // Types until the shell answers: a freshly attached multiplexer may not read its first keys yet.
    bool answers(const std::string& id, const std::string& command, const std::string& expected) {
        for (int i = 0; i < 10; ++i) {
            if (type(id, command) != "null") return false;
            if (h_->wait_output(id, expected, 1500ms)) return true;
        }
        return false;
    }
    // A command run as the test user on the server, on a connection of its own.
    std::string remote(const std::string& command) {
        fs::path key = data_ / "id";
        if (!fs::exists(key)) {
            std::ofstream(key) << server_->key();
            fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
        }
        return testing::run_command("ssh -i " + key.string() +
                                    " -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null"
                                    " -o LogLevel=ERROR -p " + std::to_string(server_->port()) + " " + SshdServer::user() +
                                    "@127.0.0.1 " + shell_quote(command) + " 2>/dev/null");
    }
    std::size_t count(const std::string& hay, const std::string& needle) {
        std::size_t n = 0;
        for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
        return n;
    }

    std::unique_ptr<testing::TcpRelay> relay_;
};

TEST_F(ReconnectTest, SimpleModeReconnectsAfterACutWithTheNoticesAndTheLastSize) {
    ASSERT_EQ(h_->call_text("start_ssh_pty", start_args("tab-1", "simple", 80, 24)), "null");
    ASSERT_TRUE(wait_connects("tab-1", 1));
    EXPECT_EQ(h_->call_text("resize_ssh_pty", {{"id", "tab-1"}, {"cols", 101}, {"rows", 33}}), "null");
    ASSERT_TRUE(answers("tab-1", "stty size\r", "33 101"));

    relay_->cut();
    ASSERT_TRUE(h_->wait_output("tab-1", kRed + "Disconnected: ")) << h_->output_of("tab-1");
    EXPECT_TRUE(h_->wait_output("tab-1", kEnd + "\x1b[33m[Reconnecting in 5 s..." + kEnd)) << h_->output_of("tab-1");
    ASSERT_TRUE(wait_connects("tab-1", 2));
    // A new shell, of the size last sent rather than the size given at the start.
    EXPECT_EQ(h_->call_text("write_ssh_pty_input", {{"id", "tab-1"}, {"data", "echo A$((40+2)); stty size\r"}}), "null");
    EXPECT_TRUE(h_->wait_output("tab-1", "A42\r\n33 101")) << h_->output_of("tab-1");
    EXPECT_TRUE(h_->exits_of("tab-1").empty());
    EXPECT_EQ(h_->call_text("close_ssh_pty", {{"id", "tab-1"}}), "null");
}

TEST_F(ReconnectTest, ARefusedReconnectIsRetriedUntilTheTabIsClosed) {
    ASSERT_EQ(h_->call_text("start_ssh_pty", start_args("tab-2", "simple")), "null");
    ASSERT_TRUE(wait_connects("tab-2", 1));
    relay_->refuse(true);
    relay_->cut();
    std::string failed = kRed + "Reconnect failed: ";
    ASSERT_TRUE(h_->app.wait_for([&](const auto& ev) { return count(testing::SshHarness::joined_output(ev, "tab-2"), failed) >= 3; },
                                 15s))
        << h_->output_of("tab-2");
    std::string out = h_->output_of("tab-2");
    // Each failure is followed by the notice of the next pause.
    EXPECT_NE(out.find(kEnd + kYellow + "Disconnected; reconnecting in 5 s..." + kEnd), std::string::npos) << out;
    EXPECT_TRUE(h_->exits_of("tab-2").empty());

    // A close during a pause ends the session at once.
    // (Time enough for a short pause under way and one more refused attempt to pass.)
    h_->state->reconnect.pause = 60s;
    std::this_thread::sleep_for(1500ms);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(h_->call_text("close_ssh_pty", {{"id", "tab-2"}}), "null");
    ASSERT_TRUE(h_->wait_exit("tab-2", 3s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(h_->exits_of("tab-2"), std::vector<std::string>{"SSH session ended"});
}

// When the page goes (it crashed and is loaded again), every session ends with it: a session between
// reconnect attempts too, which would otherwise go on connecting for a tab that no longer exists.
TEST_F(ReconnectTest, ClosingEverySessionStopsOneThatIsReconnecting) {
    ASSERT_EQ(h_->call_text("start_ssh_pty", start_args("tab-9", "simple")), "null");
    ASSERT_TRUE(wait_connects("tab-9", 1));
    relay_->refuse(true);
    relay_->cut();
    ASSERT_TRUE(h_->wait_output("tab-9", kRed + "Reconnect failed: ")) << h_->output_of("tab-9");

    close_all_sessions(h_->states);
    for (int i = 0; i < 300 && h_->state->supervisors_running.load() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(h_->state->supervisors_running.load(), 0);
    std::size_t failures = count(h_->output_of("tab-9"), "Reconnect failed: ");
    relay_->refuse(false);
    std::this_thread::sleep_for(1s);  // three pauses' worth
    EXPECT_EQ(count(h_->output_of("tab-9"), "Reconnect failed: "), failures);
    EXPECT_EQ(connects("tab-9"), 1u);
    EXPECT_EQ(relay_->live(), 0);
}

// The decision goes by the failure's code alone (the login tests check that each failure carries its
// code): a reworded message must not turn a refused login into one retried until the account locks.
TEST(SupervisorRetryTest, OnlyFailuresAnotherAttemptMayCureAreRetried) {
    struct Case {
        AttemptFailure failure;
        bool ends;
    } cases[] = {
        {AttemptFailure::Other, false},         {AttemptFailure::LoginRefused, true},
        {AttemptFailure::KeyUnreadable, true},  {AttemptFailure::HostKeyChanged, true},
        {AttemptFailure::HostKeyNotAccepted, true},
    };
    for (const auto& c : cases) EXPECT_EQ(ends_supervised_session(c.failure), c.ends) << static_cast<int>(c.failure);
    // A plain error, whatever its text, is one to retry.
    AttemptResult<Unit> plain = err("Authentication failed");
    EXPECT_FALSE(ends_supervised_session(plain.code()));
}

TEST_F(ReconnectTest, AWrongPasswordEndsTheTabInsteadOfRetrying) {
    ASSERT_EQ(h_->call_text("start_ssh_pty", start_args("tab-3", "tmux", 80, 24, "wrong password")), "null");
    ASSERT_TRUE(h_->wait_exit("tab-3", 20s)) << [&] {
        std::string all;
        for (const auto& e : h_->app.events()) all += e.name + " " + e.payload.dump() + "\n";
        return all;
    }();
    EXPECT_EQ(h_->exits_of("tab-3"), std::vector<std::string>{"Authentication failed"});
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(h_->output_of("tab-3").find("Reconnect failed"), std::string::npos) << h_->output_of("tab-3");
    EXPECT_EQ(h_->exits_of("tab-3").size(), 1u);
}

TEST_F(ReconnectTest, ARestartWhileTheOldSupervisorPausesLeavesTheNewSessionAlone) {
    relay_->refuse(true);
    ASSERT_EQ(h_->call_text("start_ssh_pty", start_args("tab-4", "simple")), "null");
    ASSERT_TRUE(h_->wait_output("tab-4", "Reconnect failed: ")) << h_->output_of("tab-4");
    relay_->refuse(false);
    ASSERT_EQ(h_->call_text("start_ssh_pty", start_args("tab-4", "simple")), "null");
    ASSERT_TRUE(wait_connects("tab-4", 1));
    // Past the old run's pause: its end neither ends the tab nor takes the new shell's entries.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(h_->exits_of("tab-4").empty());
    EXPECT_TRUE(answers("tab-4", "echo B$((40+2))\r", "B42")) << h_->output_of("tab-4");
    EXPECT_EQ(connects("tab-4"), 1u);
    EXPECT_EQ(relay_->live(), 1);
    EXPECT_EQ(h_->call_text("close_ssh_pty", {{"id", "tab-4"}}), "null");
}

// The remote side ends up at the size the tab last asked for, also when it asked while there was no
// shell to take it: while the first connection was still being made, and while the connection was cut.
class WantedSizeTest : public ReconnectTest, public ::testing::WithParamInterface<std::string> {
protected:
    // Prints the size of the remote terminal as "{tag}={cols}x{rows}." (for tmux its client's, which
    // the pane inside is a row shorter than); the tag tells this answer from earlier ones that a
    // multiplexer redraws on reattaching.
    std::string size_probe(const std::string& tag) {
        if (GetParam() == "tmux") return "tmux display -p '" + tag + "=#{client_width}x#{client_height}.'\r";
        return "stty size | (read r c; echo \"" + tag + "=${c}x$r.\")\r";
    }
    json resize(const std::string& id, std::uint32_t cols, std::uint32_t rows) {
        return {{"id", id}, {"cols", cols}, {"rows", rows}};
    }
};

TEST_P(WantedSizeTest, ASizeGivenWithoutALiveShellIsTheNextShellsSize) {
    const std::string id = "tab-size-" + GetParam();
    // The first connection hangs in the frozen relay until the size has been given.
    relay_->freeze(true);
    ASSERT_EQ(h_->call_text("start_ssh_pty", start_args(id, GetParam(), 80, 24)), "null");
    for (int i = 0; i < 500 && relay_->live() == 0; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(relay_->live(), 1);
    // The answer stays what it was without a shell; the size is kept all the same.
    EXPECT_EQ(h_->call_text("resize_ssh_pty", resize(id, 90, 27)), "Connection not found");
    relay_->freeze(false);
    ASSERT_TRUE(wait_connects(id, 1)) << h_->output_of(id);
    EXPECT_TRUE(answers(id, size_probe("first"), "first=90x27.")) << h_->output_of(id);

    // Cut and kept from reconnecting while the tab changes size twice.
    relay_->refuse(true);
    relay_->cut();
    ASSERT_TRUE(h_->wait_output(id, kRed + "Disconnected: ")) << h_->output_of(id);
    EXPECT_EQ(h_->call_text("resize_ssh_pty", resize(id, 120, 40)), "Connection not found");
    EXPECT_EQ(h_->call_text("resize_ssh_pty", resize(id, 97, 31)), "Connection not found");
    relay_->refuse(false);
    ASSERT_TRUE(wait_connects(id, 2, 20s)) << h_->output_of(id);
    EXPECT_TRUE(answers(id, size_probe("cut"), "cut=97x31.")) << h_->output_of(id);

    // And a size given to the live shell is the one the reconnect after that asks for.
    EXPECT_EQ(h_->call_text("resize_ssh_pty", resize(id, 101, 33)), "null");
    EXPECT_TRUE(answers(id, size_probe("live"), "live=101x33.")) << h_->output_of(id);
    relay_->cut();
    ASSERT_TRUE(wait_connects(id, 3, 20s)) << h_->output_of(id);
    EXPECT_TRUE(answers(id, size_probe("again"), "again=101x33.")) << h_->output_of(id);
    EXPECT_TRUE(h_->exits_of(id).empty());
    EXPECT_EQ(h_->call_text("close_ssh_pty", {{"id", id}}), "null");
}

INSTANTIATE_TEST_SUITE_P(Types, WantedSizeTest, ::testing::Values("simple", "screen", "tmux"));

class MultiplexerReconnectTest : public ReconnectTest, public ::testing::WithParamInterface<std::string> {
protected:
    std::string listing() { return remote(listing_command(GetParam() == "screen" ? ReconnectType::Screen : ReconnectType::Tmux)); }
};

TEST_P(MultiplexerReconnectTest, TheRemoteShellSurvivesACutAndEndsWithTheTab) {
    const std::string id = "tab-" + GetParam() + "-1";
    const std::string name = "zq-" + id;
    ASSERT_EQ(h_->call_text("start_ssh_pty", start_args(id, GetParam())), "null");
    ASSERT_TRUE(wait_connects(id, 1));
    ASSERT_TRUE(answers(id, "X=42; echo ready$((1+1))\r", "ready2")) << h_->output_of(id);
    EXPECT_NE(listing().find(name), std::string::npos) << listing();
    // Mouse scrolling holds while the user is attached, not only after the client has gone.
    if (GetParam() == "tmux") {
        EXPECT_EQ(remote("tmux show -gv mouse"), "on\n");
    }

    relay_->cut();
    ASSERT_TRUE(wait_connects(id, 2));
    EXPECT_TRUE(answers(id, "echo X=$X.\r", "X=42.")) << h_->output_of(id);
    EXPECT_EQ(h_->output_of(id).find("not found on remote host"), std::string::npos);

    EXPECT_EQ(h_->call_text("close_ssh_pty", {{"id", id}}), "null");
    EXPECT_EQ(listing().find(name), std::string::npos) << listing();
}

TEST_P(MultiplexerReconnectTest, LeftoverSessionsAreOfferedOnceAndTheChosenOneAttached) {
    const std::string tool = GetParam();
    const std::string id = "tab-" + tool + "-2";
    const std::string leftover = "zq-leftover-" + tool;
    remote(tool == "screen" ? "screen -dmS " + leftover + " sh -c 'Y=7 exec sh'" : "tmux new-session -d -s " + leftover + " 'Y=7 exec sh'");
    ASSERT_NE(listing().find(leftover), std::string::npos) << listing();

    ASSERT_EQ(h_->call_text("start_ssh_pty", start_args(id, tool)), "null");
    ASSERT_TRUE(h_->app.wait_for(
        [](const auto& ev) {
            for (const auto& e : ev)
                if (e.name == protocol::events::kSshReconnectSessionPrompt) return true;
            return false;
        },
        15s));
    auto prompt = h_->page.payloads_of(protocol::events::kSshReconnectSessionPrompt).at(0);
    EXPECT_EQ(prompt["tool"], tool);
    ASSERT_NE(std::find(prompt["sessions"].begin(), prompt["sessions"].end(), leftover), prompt["sessions"].end()) << prompt;
    EXPECT_EQ(h_->call_text("answer_ssh_reconnect_choice", {{"id", id}, {"sessionName", leftover}}), "null");
    ASSERT_TRUE(wait_connects(id, 1));
    EXPECT_TRUE(answers(id, "echo Y=$Y.\r", "Y=7.")) << h_->output_of(id);

    // A later reconnect goes back to the same session without asking.
    relay_->cut();
    ASSERT_TRUE(wait_connects(id, 2));
    EXPECT_TRUE(answers(id, "echo again-Y=$Y.\r", "again-Y=7.")) << h_->output_of(id);
    EXPECT_EQ(h_->page.payloads_of(protocol::events::kSshReconnectSessionPrompt).size(), 1u);

    EXPECT_EQ(h_->call_text("close_ssh_pty", {{"id", id}}), "null");
    EXPECT_EQ(listing().find(leftover), std::string::npos) << listing();
}

TEST_P(MultiplexerReconnectTest, AFrozenConnectionIsGivenUpAndTheSameRemoteSessionAttachedAgain) {
    // Gives up 4 s after the server went silent. A shorter bound is no quicker to test: a busy
    // machine's sshd can take longer than a second to answer a login, and then every attempt after
    // the freeze would be given up too.
    h_->state->keepalive = sshlib::KeepAlive{1s, 3};
    const std::string id = "tab-" + GetParam() + "-3";
    ASSERT_EQ(h_->call_text("start_ssh_pty", start_args(id, GetParam())), "null");
    ASSERT_TRUE(wait_connects(id, 1));
    ASSERT_TRUE(answers(id, "X=42; echo ready$((1+1))\r", "ready2")) << h_->output_of(id);

    // No bytes and no close: only the silence tells the connection is gone.
    relay_->freeze(true);
    ASSERT_TRUE(h_->wait_output(id, kRed + "Disconnected: ", 10s)) << h_->output_of(id);
    // The path stays dead through the next attempt, which connects to the relay but hears nothing
    // back, not even the start of the key exchange: it too is given up after the same silence, and
    // the one after it is made.
    ASSERT_TRUE(h_->wait_output(id, kRed + "Reconnect failed: Connection error: no answer from the server within 4 s", 20s))
        << h_->output_of(id);
    relay_->freeze(false);
    ASSERT_TRUE(wait_connects(id, 2, 20s)) << h_->output_of(id);
    EXPECT_TRUE(answers(id, "echo X=$X.\r", "X=42.")) << h_->output_of(id);
    EXPECT_TRUE(h_->exits_of(id).empty());

    EXPECT_EQ(h_->call_text("close_ssh_pty", {{"id", id}}), "null");
    EXPECT_EQ(listing().find("zq-" + id), std::string::npos) << listing();
}

INSTANTIATE_TEST_SUITE_P(Tools, MultiplexerReconnectTest, ::testing::Values("screen", "tmux"));

}  // namespace
}  // namespace vt::ssh
