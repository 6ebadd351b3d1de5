// Remote screen and tmux sessions: the listings' parsers, and the commands and the offer of leftover
// sessions against a real OpenSSH server with real screen and tmux.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <unistd.h>

#include "protocol/events.hpp"
#include "ssh/login.hpp"
#include "ssh/multiplexer.hpp"
#include "ssh/remote_command.hpp"
#include "support/run_async.hpp"
#include "support/sshd_fixture.hpp"

namespace vt::ssh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::run_async;
using Names = std::vector<std::string>;

struct ListingCase {
    const char* what;
    ReconnectType tool;
    std::string listing;
    Names offered;
};

// A screen line starts with a number, a dot and the session name; the name begins after the first
// dot, so "12.zq-a.b.c" gives "zq-a.b.c". A tmux line is the name and a 0 for detached or 1 for
// attached. Only detached names that start with "zq-" are offered. Sorting is by bytes, which puts
// "zq-tab-10" before "zq-tab-2" because '1' is less than '2'.
TEST(MultiplexerListing, OffersDetachedSessionsOfOurOwnSortedOnce) {
    const std::string screen_head = "There are screens on:\n";
    const ListingCase cases[] = {
        {"screen detached", ReconnectType::Screen, screen_head + "\t12345.zq-tab-1\t(12/17/26 10:00:00)\t(Detached)\n",
         {"zq-tab-1"}},
        {"screen attached", ReconnectType::Screen, screen_head + "\t12345.zq-tab-1\t(12/17/26 10:00:00)\t(Attached)\n", {}},
        {"screen token without a dot", ReconnectType::Screen, "\tzq-tab-1\t(Detached)\n", {}},
        {"screen name of another program", ReconnectType::Screen, "\t12345.work\t(Detached)\n", {}},
        {"screen name with dots kept whole", ReconnectType::Screen, "\t12.zq-a.b.c\t(Detached)\n", {"zq-a.b.c"}},
        {"screen bare prefix", ReconnectType::Screen, "\t12.zq-\t(Detached)\n", {"zq-"}},
        {"screen footer and blank lines", ReconnectType::Screen, screen_head + "\n2 Sockets in /run/screen/S-u.\n", {}},
        {"tmux", ReconnectType::Tmux, "zq-tab-1 0\nzq-tab-1 1\nwork 0\n", {"zq-tab-1"}},
        {"tmux short lines", ReconnectType::Tmux, "zq-tab-1\n\n   \nzq-tab-2 0", {"zq-tab-2"}},
        {"tmux sorted by bytes, once", ReconnectType::Tmux, "zq-tab-2 0\nzq-tab-10 0\nzq-tab-2 0\n",
         {"zq-tab-10", "zq-tab-2"}},
        {"tmux not running", ReconnectType::Tmux, "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(offered_sessions(c.tool, c.listing), c.offered) << c.what;
}

// Each test runs once with screen and once with tmux. Remote sessions outlive the connection that
// made them, so the fixture keeps a list of their names and kills them itself.
class MultiplexerTest : public testing::SshConnectedTest, public ::testing::WithParamInterface<ReconnectType> {
protected:
    void SetUp() override {
        tool_ = GetParam();
        SshConnectedTest::SetUp();
    }
    void TearDown() override {
        // The kills need the connection, so they come before the base class takes it down. There
        // is none if SetUp failed early. Names a test has already killed are tried again, and the
        // result is ignored.
        if (conn_) {
            for (const auto& n : made_) run(multiplexer_kill_command(tool_, n));
        }
        SshConnectedTest::TearDown();
    }

    // Blocks until the command ends. An error comes back as text starting with "err:", so
    // comparing with "" checks both that the command succeeded and that it printed nothing.
    std::string run(const std::string& cmd) {
        auto call = [](SshHandle c, std::string cmd) -> asio::awaitable<std::string> {
            auto r = co_await run_remote_command(c, cmd, 10s);
            co_return r ? *r : "err:" + r.error();
        };
        return run_async(call(conn_, cmd));
    }
    // A detached remote session, as an earlier run of the program leaves one.
    void make_session(const std::string& name) {
        // Noted before the session is started, so it is cleaned up even if a later check ends the
        // test.
        made_.push_back(name);
        std::string q = shell_quote(name);
        // Both forms start the session detached, which is the state in which it is offered.
        run(tool_ == ReconnectType::Screen ? "screen -dmS " + q + " sh" : "tmux new-session -d -s " + q + " sh");
    }
    Names listed() { return offered_sessions(tool_, run(listing_command(tool_))); }

    // Registers an attempt of generation `gen` for "tab-1", as the supervisor does.
    void open_attempt(Generation gen) {
        auto [tx, rx] = async::Channel<std::string>::open(4);
        // The generation has to own the id before an attempt of that generation can be opened. The
        // receiving end is dropped on return, as no login question is answered in these tests.
        state_->sessions.claim("tab-1", gen);
        ASSERT_TRUE(state_->sessions.open_attempt("tab-1", gen, MfaEntry{std::move(tx)}));
    }
    void make_record(const std::string& name) {
        // Starts from a fresh record each time, so a second call also puts session_chosen back to
        // its default.
        SshSessionRecord r;
        r.remote_session_name = name;
        r.reconnect_type = tool_;
        // Made when the id is new, or put in the record of the start that owns it.
        if (!state_->sessions.with_own("tab-1", 0, [&](SshSession& s) { s.record = r; }))
            state_->sessions.find("tab-1", [&](SshSession* s) { s->record = r; });
    }
    SshSessionRecord record() { return ssh_session_record(*state_, "tab-1").value(); }
    // Runs in the background and returns at once, because the choice waits for an answer that the
    // test has yet to give.
    std::future<std::string> choose(std::string name, Generation gen) {
        auto call = [](SshHandle c, ReconnectType t, std::string name, AppHandle* app, SshState* st,
                       Generation gen) -> asio::awaitable<std::string> {
            auto r = co_await choose_remote_session(c, t, name, *app, *st, "tab-1", gen);
            co_return r ? *r : "err:" + r.error();
        };
        return asio::co_spawn(async::io(), call(conn_, tool_, std::move(name), app_.get(), state_.get(), gen),
                              asio::use_future);
    }
    // A JSON string becomes the chosen name; any other value, such as null, becomes no name.
    // Success is reported as "null", a failure as its text.
    std::string answer(nlohmann::json name) {
        auto call = [](SshState* st, nlohmann::json name) -> asio::awaitable<std::string> {
            std::optional<std::string> n;
            if (name.is_string()) n = name.get<std::string>();
            Status s = co_await answer_ssh_reconnect_choice(*st, "tab-1", n);
            co_return s ? "null" : s.error();
        };
        return run_async(call(state_.get(), std::move(name)));
    }
    // Counts the prompts since the app was made, so n is a running total: the third offer of a
    // test is awaited with 3.
    bool wait_prompts(std::size_t n) {
        return app_->wait_for(
            [&](const std::vector<testing::EmittedEvent>& ev) {
                std::size_t k = 0;
                for (const auto& e : ev) k += e.name == protocol::events::kSshReconnectSessionPrompt;
                return k >= n;
            },
            10s);
    }

    ReconnectType tool_ = ReconnectType::Tmux;
    Names made_;
};

// Both tools can match a session by the start of its name, so killing "zq-mx-1" could hit
// "zq-mx-10". It is tried first with no exact match present, then with one. The apostrophe in the
// other name checks the quoting.
TEST_P(MultiplexerTest, KillEndsExactlyTheNamedSession) {
    make_session("zq-mx-10");
    make_session("zq-mx-it's");
    ASSERT_EQ(listed(), (Names{"zq-mx-10", "zq-mx-it's"}));
    // No session of the name itself: the one whose name merely begins with it stays.
    EXPECT_EQ(run(multiplexer_kill_command(tool_, "zq-mx-1")), "");
    EXPECT_EQ(listed(), (Names{"zq-mx-10", "zq-mx-it's"}));
    make_session("zq-mx-1");
    run(multiplexer_kill_command(tool_, "zq-mx-1"));
    run(multiplexer_kill_command(tool_, "zq-mx-it's"));
    EXPECT_EQ(listed(), (Names{"zq-mx-10"}));
}

TEST_P(MultiplexerTest, LeftoverSessionsAreOfferedAndTheChoiceSettlesTheName) {
    make_session("zq-mx-b");
    make_session("zq-mx-a");
    // Lacks the program's prefix, so it must be missing from the offer below.
    make_session("other-mx");
    make_record("zq-tab-1");
    open_attempt(7);
    // The attempt is open but no offer has been made yet, so there is nothing to answer.
    EXPECT_EQ(answer("zq-mx-a"), "Reconnect prompt channel not found");

    auto chosen = choose("zq-tab-1", 7);
    // The answer is accepted only while an offer is open, so the test waits for the prompt before
    // it replies.
    ASSERT_TRUE(wait_prompts(1));
    auto prompt = page_->payloads_of(protocol::events::kSshReconnectSessionPrompt).at(0);
    // Comparing the dumped text also checks the order of the keys. The sessions were made b first
    // and come back sorted.
    EXPECT_EQ(prompt.dump(), nlohmann::ordered_json({{"id", "tab-1"}, {"tool", multiplexer_tool(tool_)},
                                             {"sessions", {"zq-mx-a", "zq-mx-b"}}}).dump());
    EXPECT_EQ(answer("zq-mx-b"), "null");
    ASSERT_EQ(chosen.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(chosen.get(), "zq-mx-b");
    // The choice is returned to the caller and also written to the session's record.
    EXPECT_EQ(record().remote_session_name, "zq-mx-b");
    EXPECT_TRUE(record().session_chosen);
    // The offer is over.
    EXPECT_EQ(answer("zq-mx-a"), "Reconnect prompt channel not found");
}

TEST_P(MultiplexerTest, CreateNewABlankAnswerOrNoAnswerKeepTheName) {
    make_session("zq-mx-a");
    // Shortened so that the round without an answer ends soon, well within the 10 s allowed below.
    state_->reconnect.prompt_wait = 1s;
    open_attempt(3);
    const nlohmann::json answers[] = {nullptr, "   ", "<none>"};
    std::size_t prompts = 0;
    for (const auto& a : answers) {
        // Made anew in each round. Otherwise session_chosen would still be set from the round
        // before, and the check at the end would prove nothing.
        make_record("zq-tab-1");
        auto chosen = choose("zq-tab-1", 3);
        ASSERT_TRUE(wait_prompts(++prompts));
        if (a != "<none>") {
            EXPECT_EQ(answer(a), "null");
        }
        ASSERT_EQ(chosen.wait_for(10s), std::future_status::ready) << a;
        EXPECT_EQ(chosen.get(), "zq-tab-1") << a;
        EXPECT_TRUE(record().session_chosen) << a;
    }
}

// The prompt wait is left as it is, so the end of the offer within 5 s has to come from removing
// the session. The caller gets an error, not the old name, since there is no session left to
// connect.
TEST_P(MultiplexerTest, ClosingTheSessionEndsTheOfferAtOnce) {
    make_session("zq-mx-a");
    make_record("zq-tab-1");
    open_attempt(5);
    auto chosen = choose("zq-tab-1", 5);
    ASSERT_TRUE(wait_prompts(1));
    remove_ssh_session(*state_, "tab-1");
    ASSERT_EQ(chosen.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(chosen.get(), "err:SSH session closed while connecting");
}

// The test server's logins have a tmux and screen world of their own: a session in the test user's
// default world, where anything else logging in as that user would make it, is not seen by them. Its
// name is not one of the program's, so nothing that does look at the default world takes it for one.
TEST_P(MultiplexerTest, SessionsOfTheUsersDefaultWorldAreNotSeen) {
    // The process id keeps test runs at the same time on one machine from sharing a name.
    const std::string elsewhere = "vt-elsewhere-" + std::to_string(::getpid());
    // Runs a command as the test user in a login shell, without going through the server, and so
    // in that user's default world. The command is quoted as a whole because runuser hands it to a
    // shell.
    auto as_user = [](const std::string& cmd, bool* ok = nullptr) {
        return testing::run_command(
            "runuser -l " + std::string(testing::SshdServer::user()) + " -c " + shell_quote(cmd) + " 2>&1", ok);
    };
    // The destructor also runs when a failed ASSERT leaves the test early. TearDown could not do
    // this clean-up, since its kills go through the server, which does not reach this session.
    struct Ender {
        std::function<void()> f;
        ~Ender() { f(); }
    } end_it{[&] { as_user(multiplexer_kill_command(tool_, elsewhere)); }};
    bool ok = false;
    std::string out = as_user(tool_ == ReconnectType::Screen ? "screen -dmS " + elsewhere + " sh"
                                                               : "tmux new-session -d -s " + elsewhere + " sh",
                              &ok);
    ASSERT_TRUE(ok) << out;
    // Shows that the session exists and that the listing command can find it; without this, its
    // absence from the server's listing would mean little.
    ASSERT_NE(as_user(listing_command(tool_)).find(elsewhere), std::string::npos);

    make_session("zq-mx-here");
    // The raw listing is searched, because offered_sessions would leave the name out anyway for
    // lack of the prefix.
    std::string listing = run(listing_command(tool_));
    EXPECT_NE(listing.find("zq-mx-here"), std::string::npos) << listing;
    EXPECT_EQ(listing.find(elsewhere), std::string::npos) << listing;
    EXPECT_EQ(listed(), Names{"zq-mx-here"});
    // Nor does a kill through the server reach it.
    EXPECT_EQ(run(multiplexer_kill_command(tool_, elsewhere)), "");
    // An empty reply to the kill does not show that nothing was ended, so the default world is
    // listed once more.
    EXPECT_NE(as_user(listing_command(tool_)).find(elsewhere), std::string::npos);
}

// The tool's name becomes the suffix of each test's name, so a failure shows which of the two it
// concerns.
INSTANTIATE_TEST_SUITE_P(Tools, MultiplexerTest, ::testing::Values(ReconnectType::Screen, ReconnectType::Tmux),
                         [](const auto& info) { return std::string(multiplexer_tool(info.param)); });

}  // namespace
}  // namespace vt::ssh
