/*
 * Carries out the changes to SSH sessions: live shells go through the session table, everything
 * else through short functions run under the record map's lock. A start claims its id, then opens
 * an attempt, and from there its generation decides whether it may still put in or take out
 * entries. Ending a session closes the shell first and then empties the record's fields, but the
 * map entry stays, because a late task must still find the current owner there.
 */
#include "ssh/ssh_state.hpp"

#include <vector>

#include "sessions/output.hpp"

namespace vt::ssh {

std::string_view reconnect_type_name(ReconnectType t) {
    switch (t) {
        case ReconnectType::Manual: return "manual";
        case ReconnectType::Simple: return "simple";
        case ReconnectType::Screen: return "screen";
        case ReconnectType::Tmux: return "tmux";
    }
    // Reached only by a value outside the four enumerators.
    return "manual";
}

std::optional<ReconnectType> parse_reconnect_type(std::string_view s) {
    // Comparing with reconnect_type_name keeps both directions in step, but a new type must also
    // be added to this list. The match is exact: "Tmux" gives no type.
    for (ReconnectType t : {ReconnectType::Manual, ReconnectType::Simple, ReconnectType::Screen, ReconnectType::Tmux})
        if (s == reconnect_type_name(t)) return t;
    return std::nullopt;
}

ReconnectType effective_reconnect_type(std::optional<ReconnectType> type, std::optional<bool> auto_reconnect) {
    // An explicit type wins over the flag: Manual with auto_reconnect true stays Manual.
    if (type) return *type;
    return auto_reconnect.value_or(false) ? ReconnectType::Simple : ReconnectType::Manual;
}

std::shared_ptr<SshState> new_ssh_state() { return std::make_shared<SshState>(); }

void SshState::close_all() {
    // Stopped before the shells end, so that no supervisor takes the end of its shell for a lost
    // connection and makes a new one. The entries stay, as with a single close: a shell ending
    // now still finds itself supervised and says nothing.
    for (auto& stop : sessions.supervisors()) stop.stop();
    shells.close_all();
}

// Sending fails once the receiving end is closed, which relay_input does when the shell is over.
// The loss is then both shown in the terminal and returned to the caller.
asio::awaitable<Status> SshShell::write(std::string data) {
    // (Awaited into a name: GCC 12 destroys the argument twice when the co_await is the condition.)
    bool sent = co_await input_.send(std::move(data));
    if (sent) co_return ok_status();
    // The session's writer has gone: its connection ended.
    emit_status_line(*out_, StatusColour::Error, "SSH connection lost; input was not sent");
    co_return err("SSH connection lost; input was not sent");
}

// Answers ok even when the shell has ended, since resize_to drops the result of the send.
asio::awaitable<Status> SshShell::resize(pty::PtySize size) {
    co_await resize_to(TermSize{size.cols, size.rows});
    co_return ok_status();
}

asio::awaitable<void> SshShell::resize_to(TermSize size) {
    bool sent = co_await resize_.send(size);
    (void)sent;  // a shell that has ended takes no more sizes
}

void SshShell::close(sessions::Ending) {
    // Quiet first, then close: closing ends the channel, and relay_output must find the output
    // already stopped or it would report a disconnect. The kind of ending makes no difference
    // here.
    out_->stop(true);
    if (connection_) connection_->close();
}

asio::awaitable<Result<SshHandle>> get_ssh_handle(SshState& state, std::string id) {
    auto shell = state.shells.find(id);
    // Two cases give the same answer: the table finds no session, or its entry holds no shell.
    if (!shell || !*shell) co_return err(std::string(kNotReady));
    co_return (*shell)->connection();
}

// ---- SshSessions

namespace {

// What a record gives up: dropped after the lock is released. An open offer of remote sessions
// ends with "no choice" as it goes, so the attempt waiting on it learns at once that it is no longer
// wanted.
struct TakenOut {
    std::optional<MfaEntry> mfa;
    std::optional<HostKeySender> hostkey;
    std::optional<ChoiceSender> reconnect_choice;
    std::optional<SshSessionRecord> record;

    TakenOut() = default;
    TakenOut(const TakenOut&) = delete;
    TakenOut& operator=(const TakenOut&) = delete;
    TakenOut(TakenOut&&) = default;
    TakenOut& operator=(TakenOut&&) = default;
    ~TakenOut() {
        if (reconnect_choice) (void)reconnect_choice->try_send(std::nullopt);
    }
};

// Exchange rather than a plain move, because a moved-from optional still holds a value, and
// attempt_open reads a present mfa as an attempt still wanted.
TakenOut take_questions(SshSession& s) {
    TakenOut t;
    t.mfa = std::exchange(s.mfa, std::nullopt);
    t.hostkey = std::exchange(s.hostkey, std::nullopt);
    t.reconnect_choice = std::exchange(s.reconnect_choice, std::nullopt);
    return t;
}

}  // namespace

std::optional<async::StopSignal> SshSessions::claim(const std::string& id, Generation gen) {
    auto m = map_.lock();
    // Creates the record for an id seen for the first time. Once the owner is set, with_own
    // refuses older generations: after 7 claims an id from 5, a call with 5 changes nothing.
    SshSession& s = (*m)[id];
    s.owner = gen;
    return std::exchange(s.supervisor, std::nullopt);
}

bool SshSessions::owned_by(const std::string& id, Generation gen) {
    // An unknown id counts as owned by generation 0, the same rule as in with_own; new_generation
    // starts at 1, so no real start matches it.
    return find(id, [&](SshSession* s) { return (s ? s->owner : 0) == gen; });
}

bool SshSessions::attempt_open(const std::string& id, Generation gen) {
    // The owner alone is not enough: clear takes mfa away but leaves the owner, so a closed
    // session fails only on the missing mfa.
    return find(id, [&](SshSession* s) { return s && s->owner == gen && s->mfa; });
}

bool SshSessions::open_attempt(const std::string& id, Generation gen, MfaEntry answers) {
    // Declared outside the lambda so that a replaced channel end is destroyed after with_own has
    // released the lock.
    std::optional<MfaEntry> replaced;
    return with_own(id, gen, [&](SshSession& s) { replaced = std::exchange(s.mfa, std::move(answers)); });
}

void SshSessions::close_attempt(const std::string& id, Generation gen) {
    // Lives longer than the lock taken in with_own, so what is taken out is destroyed outside it.
    // The supervisor and the record are left for the next attempt.
    TakenOut gone;
    with_own(id, gen, [&](SshSession& s) {
        gone.mfa = std::exchange(s.mfa, std::nullopt);
        gone.hostkey = std::exchange(s.hostkey, std::nullopt);
        gone.reconnect_choice = std::exchange(s.reconnect_choice, std::nullopt);
    });
}

void SshSessions::clear(const std::string& id, bool record) {
    TakenOut gone;
    find(id, [&](SshSession* s) {
        if (!s) return;
        gone = take_questions(*s);
        // Owner and supervisor are never touched here: close_ssh_pty and running tasks still rely
        // on them after the record has gone.
        if (record) gone.record = std::exchange(s->record, std::nullopt);
    });
}

std::vector<async::StopSignal> SshSessions::supervisors() {
    std::vector<async::StopSignal> out;
    auto m = map_.lock();
    // Copies are handed out so that the caller can stop them without holding the lock; the entries
    // themselves stay in place.
    for (const auto& [id, s] : *m)
        if (s.supervisor) out.push_back(*s.supervisor);
    return out;
}

// ---- The operations on a session's record

void clear_ssh_session(SshState& state, const std::string& id) {
    // The shell goes before the questions. The record is kept, so the next connection still has
    // its credentials and terminal size.
    if (auto shell = state.shells.take(id); shell && *shell) (*shell)->close(sessions::Ending::Quiet);
    state.sessions.clear(id, false);
}

void remove_ssh_session(SshState& state, const std::string& id) {
    if (auto shell = state.shells.take(id); shell && *shell) (*shell)->close(sessions::Ending::Quiet);
    state.sessions.clear(id, true);
}

void update_ssh_session_record(SshState& state, const std::string& id, std::optional<std::string> name,
                               std::optional<bool> chosen) {
    state.sessions.find(id, [&](SshSession* s) {
        if (!s || !s->record) return;
        // An absent argument leaves its field as it was: start_shell_session passes only the name
        // and so keeps session_chosen.
        if (name) s->record->remote_session_name = std::move(*name);
        if (chosen) s->record->session_chosen = *chosen;
    });
}

std::optional<SshSessionRecord> ssh_session_record(SshState& state, const std::string& id) {
    // The copy is made under the lock, so later changes to the record do not show in it. It
    // includes the password and key.
    return state.sessions.find(id, [](SshSession* s) { return s ? s->record : std::nullopt; });
}

bool keep_wanted_size(SshState& state, const std::string& id, TermSize size) {
    return state.sessions.find(id, [&](SshSession* s) {
        // Sessions of the manual type get no record from start_ssh_pty, so for them nothing is
        // kept and wanted_size answers nothing.
        if (!s || !s->record) return false;
        s->record->cols = size.cols;
        s->record->rows = size.rows;
        return true;
    });
}

std::optional<TermSize> wanted_size(SshState& state, const std::string& id) {
    return state.sessions.find(id, [](SshSession* s) -> std::optional<TermSize> {
        // No value means the caller keeps the size it already has, as start_shell_session does
        // with the one it was given.
        if (!s || !s->record) return std::nullopt;
        return TermSize{s->record->cols, s->record->rows};
    });
}

std::string status_line(StatusColour colour, std::string_view text) {
    std::string s = "\r\n\x1b";
    // Completes the escape begun above: 31 is red, 33 yellow. An Error with text "x" becomes CR
    // LF, ESC[31m, [x], ESC[0m, CR LF.
    s += colour == StatusColour::Error ? "[31m" : "[33m";
    s += "[";
    s += text;
    s += "]\x1b[0m\r\n";
    return s;
}

void emit_status_line(sessions::SessionOutput& out, StatusColour colour, std::string_view text) {
    out.notice(status_line(colour, text));
}

}  // namespace vt::ssh
