// The SSH registry's pure rules and operations: reconnect types, status lines, quoting, and what
// each registry operation takes out or leaves.
#include <gtest/gtest.h>

#include <future>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "platform/async/runtime.hpp"
#include "ssh/login.hpp"
#include "ssh/remote_command.hpp"
#include "ssh/ssh_state.hpp"
#include "support/run_async.hpp"

namespace vt::ssh {
namespace {

using testing::run_async;

TEST(ReconnectTypeTest, EffectiveTypeOfAStart) {
    using R = ReconnectType;
    struct Case {
        std::optional<R> type;
        std::optional<bool> auto_reconnect;
        R expected;
    } cases[] = {
        {std::nullopt, std::nullopt, R::Manual}, {std::nullopt, false, R::Manual},  {std::nullopt, true, R::Simple},
        {R::Tmux, false, R::Tmux},               {R::Manual, true, R::Manual},      {R::Screen, std::nullopt, R::Screen},
        {R::Simple, false, R::Simple},
    };
    for (const auto& c : cases) EXPECT_EQ(effective_reconnect_type(c.type, c.auto_reconnect), c.expected);
}

TEST(ReconnectTypeTest, OnlyTheFourExactNamesAreTypes) {
    EXPECT_EQ(parse_reconnect_type("manual"), ReconnectType::Manual);
    EXPECT_EQ(parse_reconnect_type("simple"), ReconnectType::Simple);
    EXPECT_EQ(parse_reconnect_type("screen"), ReconnectType::Screen);
    EXPECT_EQ(parse_reconnect_type("tmux"), ReconnectType::Tmux);
    for (const char* bad : {"Tmux", "TMUX", "", "auto", " tmux"}) EXPECT_FALSE(parse_reconnect_type(bad)) << bad;
    EXPECT_FALSE(is_automatic(ReconnectType::Manual));
    EXPECT_TRUE(is_automatic(ReconnectType::Simple));
}

TEST(StatusLineTest, Bytes) {
    struct Case {
        StatusColour colour;
        const char* text;
        const char* bytes;
    } cases[] = {
        {StatusColour::Error, "SSH connection lost; input was not sent",
         "\r\n\x1b[31m[SSH connection lost; input was not sent]\x1b[0m\r\n"},
        {StatusColour::Notice, "SSH write failed: x; input dropped", "\r\n\x1b[33m[SSH write failed: x; input dropped]\x1b[0m\r\n"},
        {StatusColour::Notice, "", "\r\n\x1b[33m[]\x1b[0m\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(status_line(c.colour, c.text), c.bytes);
}

TEST(ShellQuoteTest, AnyTextBecomesOneWord) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", "''"},
        {"zq-tab-1", "'zq-tab-1'"},
        {"a'b", "'a'\"'\"'b'"},
        {"$HOME `x` \\ \n", "'$HOME `x` \\ \n'"},
        {"''", "''\"'\"''\"'\"''"},
        {"h\xC3\xA9", "'h\xC3\xA9'"},
    };
    for (const auto& c : cases) EXPECT_EQ(shell_quote(c.in), c.out);
    EXPECT_EQ(shell_quote("a'b").size(), 9u);
}

class RegistryTest : public ::testing::Test {
protected:
    std::shared_ptr<SshState> st = new_ssh_state();

    // Fills every part of the record of `id` as the start of `gen` does.
    void fill(const std::string& id, Generation gen) {
        auto [mfa, mfa_rx] = async::Channel<std::string>::open(4);
        auto [key, key_rx] = async::Channel<bool>::open(1);
        auto [choice, choice_rx] = async::Channel<std::optional<std::string>>::open(1);
        EXPECT_FALSE(st->sessions.claim(id, gen));
        ASSERT_TRUE(st->sessions.open_attempt(id, gen, MfaEntry{mfa}));
        SshSessionRecord rec;
        rec.remote_session_name = "zq-" + id;
        ASSERT_TRUE(st->sessions.with_own(id, gen, [&](SshSession& s) {
            s.hostkey = key;
            s.reconnect_choice = choice;
            s.supervisor = async::StopSignal();
            s.record = rec;
        }));
    }
    // Which parts the record of `id` holds, as letters: a(nswers) h(ost key) c(hoice) r(ecord) s(upervisor).
    std::string parts(const std::string& id) {
        return st->sessions.find(id, [](SshSession* s) {
            std::string out;
            if (!s) return std::string("none");
            if (s->mfa) out += 'a';
            if (s->hostkey) out += 'h';
            if (s->reconnect_choice) out += 'c';
            if (s->record) out += 'r';
            if (s->supervisor) out += 's';
            return out;
        });
    }
};

TEST_F(RegistryTest, HandleOfASessionWithoutAShellIsNotReady) {
    auto get = [](SshState* st) -> asio::awaitable<std::string> {
        std::string id = "tab-1";
        auto h = co_await get_ssh_handle(*st, id);
        co_return h ? std::string("handle") : h.error();
    };
    EXPECT_EQ(run_async(get(st.get())), "SSH session is not ready yet");
}

TEST_F(RegistryTest, ClearLeavesRecordAndStopSignalRemoveLeavesTheStopSignal) {
    fill("tab-1", 1);
    fill("tab-2", 2);
    EXPECT_EQ(parts("tab-1"), "ahcrs");
    clear_ssh_session(*st, "tab-1");
    EXPECT_EQ(parts("tab-1"), "rs");
    remove_ssh_session(*st, "tab-1");
    EXPECT_EQ(parts("tab-1"), "s");
    // The owner stays with what is left: the start is still the id's latest.
    EXPECT_TRUE(st->sessions.owned_by("tab-1", 1));
    // The other session is untouched, and an unknown id is no error.
    EXPECT_EQ(parts("tab-2"), "ahcrs");
    remove_ssh_session(*st, "tab-7");
    EXPECT_EQ(parts("tab-7"), "none");
}

TEST_F(RegistryTest, RecordUpdateChangesOnlyWhatIsGiven) {
    fill("tab-3", 1);
    auto name_of = [&] {
        auto r = ssh_session_record(*st, "tab-3");
        return std::make_pair(r->remote_session_name, r->session_chosen);
    };
    update_ssh_session_record(*st, "tab-3", std::nullopt, std::nullopt);
    EXPECT_EQ(name_of(), std::make_pair(std::string("zq-tab-3"), false));
    update_ssh_session_record(*st, "tab-3", std::nullopt, true);
    EXPECT_EQ(name_of(), std::make_pair(std::string("zq-tab-3"), true));
    update_ssh_session_record(*st, "tab-3", std::string("mine"), std::nullopt);
    EXPECT_EQ(name_of(), std::make_pair(std::string("mine"), true));
    update_ssh_session_record(*st, "tab-8", std::string("x"), true);  // no record: nothing
    EXPECT_FALSE(ssh_session_record(*st, "tab-8"));
    // The size lives in the record: without one there is nowhere to keep it.
    EXPECT_TRUE(keep_wanted_size(*st, "tab-3", TermSize{100, 30}));
    EXPECT_EQ(wanted_size(*st, "tab-3"), (TermSize{100, 30}));
    EXPECT_FALSE(keep_wanted_size(*st, "tab-8", TermSize{100, 30}));
    EXPECT_FALSE(wanted_size(*st, "tab-8"));
}

TEST_F(RegistryTest, AnOldStartNeitherTakesNorPutsAnythingOnceANewerOneOwnsTheId) {
    fill("tab-1", 1);
    // A newer start takes the id over and gets the old supervisor's signal to stop.
    std::optional<async::StopSignal> earlier = st->sessions.claim("tab-1", 2);
    EXPECT_TRUE(earlier);
    EXPECT_FALSE(st->sessions.owned_by("tab-1", 1));
    EXPECT_TRUE(st->sessions.owned_by("tab-1", 2));
    // The old start's tasks end late: what they take out or put in is not theirs any more.
    st->sessions.close_attempt("tab-1", 1);
    EXPECT_EQ(parts("tab-1"), "ahcr");
    auto [tx, rx] = async::Channel<std::string>::open(1);
    EXPECT_FALSE(st->sessions.open_attempt("tab-1", 1, MfaEntry{tx}));
    EXPECT_FALSE(st->sessions.attempt_open("tab-1", 1));
    // The newer start's own attempt is open until closed, and then the id is still its own.
    EXPECT_TRUE(st->sessions.open_attempt("tab-1", 2, MfaEntry{tx}));
    EXPECT_TRUE(st->sessions.attempt_open("tab-1", 2));
    // Closing it takes its questions out, an open offer of remote sessions with them.
    st->sessions.close_attempt("tab-1", 2);
    EXPECT_EQ(parts("tab-1"), "r");
    EXPECT_FALSE(st->sessions.attempt_open("tab-1", 2));
    EXPECT_TRUE(st->sessions.owned_by("tab-1", 2));
    // A login outside any session (generation 0) owns an id nobody has started.
    EXPECT_TRUE(st->sessions.owned_by("tab-9", 0));
    EXPECT_TRUE(st->sessions.open_attempt("tab-9", 0, MfaEntry{tx}));
}

// The answer channel holds four answers: more wait for room and go in as the attempt takes them,
// and once the attempt has let go of its end the rest fail.
TEST_F(RegistryTest, AnswersBeyondTheChannelsRoomWaitForItAndFailOnceTheAttemptIsGone) {
    auto send = [this](std::vector<std::string> answers) {
        auto call = [](SshState* st, std::vector<std::string> answers) -> asio::awaitable<std::string> {
            Status s = co_await answer_ssh_mfa(*st, "tab-5", std::move(answers));
            co_return s ? "null" : s.error();
        };
        return asio::co_spawn(async::io(), call(st.get(), std::move(answers)), asio::use_future);
    };
    auto [tx, rx] = async::Channel<std::string>::open(4);
    st->sessions.claim("tab-5", 1);
    ASSERT_TRUE(st->sessions.open_attempt("tab-5", 1, MfaEntry{std::move(tx)}));

    std::future<std::string> six = send({"1", "2", "3", "4", "5", "6"});
    EXPECT_EQ(six.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    auto take = [](async::Channel<std::string>::Receiver* rx, int n) -> asio::awaitable<std::string> {
        std::string got;
        for (int i = 0; i < n; ++i) got += (co_await rx->recv()).value_or("?");
        co_return got;
    };
    EXPECT_EQ(run_async(take(&rx, 6)), "123456");
    ASSERT_EQ(six.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(six.get(), "null");

    std::future<std::string> five = send({"a", "b", "c", "d", "e"});
    EXPECT_EQ(five.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    rx.close();
    ASSERT_EQ(five.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(five.get(), "Failed to send MFA response");
}

TEST_F(RegistryTest, ClosingEverySessionStopsEverySupervisor) {
    fill("tab-1", 1);
    fill("tab-2", 2);
    auto signals = st->sessions.supervisors();
    ASSERT_EQ(signals.size(), 2u);
    st->close_all();
    for (const auto& s : signals) EXPECT_TRUE(s.stopped());
}

}  // namespace
}  // namespace vt::ssh
