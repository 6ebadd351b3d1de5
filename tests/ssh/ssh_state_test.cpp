// The SSH registry's pure rules and operations: reconnect types, status lines, quoting, and what
// each registry operation takes out or leaves.
#include <gtest/gtest.h>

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

    // Fills every map for `id`.
    asio::awaitable<void> fill(std::string id) {
        auto [mfa, mfa_rx] = async::Channel<std::string>::open(4);
        auto [key, key_rx] = async::Channel<bool>::open(1);
        Entry<async::Channel<bool>::Sender> key_entry{key, 1};
        (*co_await st->hostkey_answers.lock())[id] = key_entry;
        MfaEntry mfa_entry{mfa, std::make_shared<async::AsyncMutex>(), 1};
        async::StopSignal stop;
        (*co_await st->mfa_senders.lock())[id] = mfa_entry;
        (*st->stop_signals.lock())[id] = stop;
        SshSessionRecord rec;
        rec.remote_session_name = "zq-" + id;
        (*co_await st->session_records.lock())[id] = rec;
    }
    template <class Map>
    bool has(async::AsyncLocked<Map>& m, const std::string& id) {
        auto call = [](async::AsyncLocked<Map>* m, std::string id) -> asio::awaitable<bool> {
            auto a = co_await m->lock();
            co_return a->count(id) > 0;
        };
        return run_async(call(&m, id));
    }
    template <class Map>
    bool has(PoisonMutex<Map>& m, const std::string& id) {
        return m.lock()->count(id) > 0;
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
    run_async(fill("tab-1"));
    run_async(fill("tab-2"));
    run_async(clear_ssh_session_maps(*st, "tab-1"));
    EXPECT_FALSE(has(st->hostkey_answers, "tab-1"));
    EXPECT_FALSE(has(st->mfa_senders, "tab-1"));
    EXPECT_TRUE(has(st->session_records, "tab-1"));
    EXPECT_TRUE(has(st->stop_signals, "tab-1"));
    run_async(remove_ssh_session(*st, "tab-1"));
    EXPECT_FALSE(has(st->session_records, "tab-1"));
    EXPECT_TRUE(has(st->stop_signals, "tab-1"));
    // The other session is untouched, and an unknown id is no error.
    EXPECT_TRUE(has(st->mfa_senders, "tab-2"));
    run_async(remove_ssh_session(*st, "tab-7"));
}

TEST_F(RegistryTest, RecordUpdateChangesOnlyWhatIsGiven) {
    run_async(fill("tab-3"));
    auto name_of = [](SshState* st) -> asio::awaitable<std::pair<std::string, bool>> {
        auto r = co_await st->session_records.lock();
        co_return std::make_pair((*r)["tab-3"].remote_session_name, (*r)["tab-3"].session_chosen);
    };
    run_async(update_ssh_session_record(*st, "tab-3", std::nullopt, std::nullopt));
    EXPECT_EQ(run_async(name_of(st.get())), std::make_pair(std::string("zq-tab-3"), false));
    run_async(update_ssh_session_record(*st, "tab-3", std::nullopt, true));
    EXPECT_EQ(run_async(name_of(st.get())), std::make_pair(std::string("zq-tab-3"), true));
    run_async(update_ssh_session_record(*st, "tab-3", std::string("mine"), std::nullopt));
    EXPECT_EQ(run_async(name_of(st.get())), std::make_pair(std::string("mine"), true));
    run_async(update_ssh_session_record(*st, "tab-8", std::string("x"), true));  // no record: nothing
    EXPECT_FALSE(has(st->session_records, "tab-8"));
}

TEST_F(RegistryTest, AnOldSessionRemovesOnlyItsOwnEntries) {
    auto run = [](SshState* st) -> asio::awaitable<std::pair<bool, bool>> {
        auto [a, a_rx] = async::Channel<std::string>::open(1);
        auto [b, b_rx] = async::Channel<std::string>::open(1);
        std::string id = "tab-1";
        MfaEntry old_entry{a, std::make_shared<async::AsyncMutex>(), 1}, new_entry{b, std::make_shared<async::AsyncMutex>(), 2};
        (*co_await st->mfa_senders.lock())[id] = old_entry;
        (*co_await st->mfa_senders.lock())[id] = new_entry;  // a newer start
        bool old_removed = co_await remove_own(st->mfa_senders, id, 1);
        bool still = (co_await st->mfa_senders.lock())->count(id) > 0;
        co_return std::make_pair(old_removed, still);
    };
    EXPECT_EQ(run_async(run(st.get())), std::make_pair(false, true));
}

}  // namespace
}  // namespace vt::ssh
