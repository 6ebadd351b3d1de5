/*
 * Carries one connection attempt from socket to login and feeds the user's answers back into it.
 * connect_and_authenticate opens the connection, during which ask_host_key may put a question to
 * the page, then log_in tries the chosen method and may end in keyboard_interactive, which loops
 * over collect_mfa_answers. Questions go out as events, and the attempt then sleeps on a channel.
 * The two answer_ssh_ functions run as separate tasks and wake it through the senders kept in the
 * session's record, so a question can be answered only while its sender is there.
 */
#include "ssh/login.hpp"

#include <cstdio>
#include <memory>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "protocol/events.hpp"
#include "platform/async/runtime.hpp"
#include "platform/text/utf8.hpp"

namespace vt::ssh {
namespace {

using sshlib::AuthOutcome;
using sshlib::AuthReply;

// Returns true only for an explicit yes. The parameters are taken by value because the coroutine
// suspends while the user decides, and its frame must own the id and the key details until then.
asio::awaitable<bool> ask_host_key(AppHandle* app, SshState* state, std::string id, Generation gen,
                                   sshlib::HostKeyInfo info) {
    // One slot is enough: the question takes a single answer, which can be stored even before recv
    // is reached.
    auto [sender, receiver] = async::Channel<bool>::open(1);
    std::optional<HostKeySender> replaced;
    // The sender is moved into the record, leaving no copy here. Otherwise recv would go on
    // waiting after the record had dropped its own.
    bool asking = state->sessions.with_own(id, gen, [&](SshSession& s) { replaced = std::exchange(s.hostkey, std::move(sender)); });
    replaced.reset();
    // A start that no longer owns the id asks nobody: that counts as "no".
    if (!asking) co_return false;
    // Emitted only after the sender is registered, so that even an immediate answer finds it.
    app->emit(protocol::events::kSshHostkeyPrompt,
              protocol::events::ssh_hostkey_prompt(id, info.host, info.port, info.key_type, info.fingerprint));
    // Closing the tab (or a new start under the id) takes the sender away: that counts as "no".
    std::optional<bool> answer = co_await receiver.recv();
    {
        std::optional<HostKeySender> gone;
        // Matching on the generation leaves the sender of a newer start under the same id in
        // place. The removed one is destroyed at the end of the block, after with_own has
        // returned.
        state->sessions.with_own(id, gen, [&](SshSession& s) { gone = std::exchange(s.hostkey, std::nullopt); });
    }
    co_return answer.value_or(false);
}

// Each round judges the server's last reply: Info carries another set of prompts and continues the
// loop, every other outcome ends it. A server asking for a code after a password thus takes two
// rounds. Partial, where the server wants a further method, counts as a refusal.
asio::awaitable<AttemptResult<SshHandle>> keyboard_interactive(AppHandle& app, const LoginAttempt& a, SshHandle conn,
                                                        TextReceiver& answers) {
    AuthReply r = co_await conn->auth_kbdint(a.user);
    if (r.outcome == AuthOutcome::Error) co_return err("Keyboard interactive init failed: " + r.error);
    for (;;) {
        switch (r.outcome) {
            case AuthOutcome::Success: progress("Authentication successful!\n"); co_return conn;
            case AuthOutcome::Denied:
            case AuthOutcome::Partial: co_return fail(AttemptFailure::LoginRefused, "Authentication failed");
            case AuthOutcome::Error: co_return err("Failed auth step: " + r.error);
            // Leaves only the switch; the prompts are handled below it.
            case AuthOutcome::Info: break;
        }
        // A request without prompts yields an empty list, which is still sent, since the server
        // waits for a response before it goes on.
        Result<std::vector<std::string>> replies = co_await collect_mfa_answers(app, a.id, r.request, answers);
        if (!replies) co_return err(replies.error());
        r = co_await conn->auth_kbdint_answer(a.user, std::move(*replies));
    }
}

// The dereferences of key and password rely on choose_login_method, which names a method only when
// its credential is present. A refused key ends the attempt without trying the password, which was
// already used as the pass phrase.
asio::awaitable<AttemptResult<SshHandle>> log_in(AppHandle& app, const LoginAttempt& a, SshHandle conn, TextReceiver& answers) {
    switch (choose_login_method(a.password, a.private_key)) {
        case LoginMethod::PublicKey: {
            std::optional<std::string> passphrase;
            // An empty password means no pass phrase, not an empty one.
            if (a.password && !a.password->empty()) passphrase = a.password;
            auto key = sshlib::PrivateKey::parse(*a.private_key, passphrase);
            if (!key) co_return fail(AttemptFailure::KeyUnreadable, "Private key parse error: " + key.error());
            // libssh picks the strongest RSA signature the server announces by itself.
            auto shared_key = std::make_shared<sshlib::PrivateKey>(std::move(*key));
            AuthReply r = co_await conn->auth_publickey(a.user, shared_key);
            if (r.outcome == AuthOutcome::Success) {
                progress("Public key authentication successful!\n");
                co_return conn;
            }
            if (r.outcome == AuthOutcome::Error) co_return err("Private key auth error: " + r.error);
            co_return fail(AttemptFailure::LoginRefused, "Private key authentication failed");
        }
        case LoginMethod::PasswordThenKeyboardInteractive: {
            AuthReply r = co_await conn->auth_password(a.user, *a.password);
            if (r.outcome == AuthOutcome::Success) {
                progress("Password authentication successful!\n");
                co_return conn;
            }
            // Only an Error stops here. Any other outcome short of success moves on to
            // keyboard-interactive on the same connection.
            if (r.outcome == AuthOutcome::Error) co_return err("Password auth error: " + r.error);
            progress("Password auth failed, falling back to keyboard-interactive\n");
            co_return co_await keyboard_interactive(app, a, conn, answers);
        }
        case LoginMethod::KeyboardInteractive: break;
    }
    co_return co_await keyboard_interactive(app, a, conn, answers);
}

AttemptFailure attempt_failure(sshlib::ConnectFailure f) {
    switch (f) {
        case sshlib::ConnectFailure::HostKeyChanged: return AttemptFailure::HostKeyChanged;
        case sshlib::ConnectFailure::HostKeyNotAccepted: return AttemptFailure::HostKeyNotAccepted;
        case sshlib::ConnectFailure::Other: break;
    }
    return AttemptFailure::Other;
}

}  // namespace

void progress(const std::string& line) {
    // Written by length, so the text is never read as a format string; the flush shows it at once
    // even when output is buffered.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// A key outranks a password, and a blank key counts as none: key "  " with password "pw" gives
// PasswordThenKeyboardInteractive. A password of spaces still counts, as only the empty one is
// skipped.
LoginMethod choose_login_method(const std::optional<std::string>& password, const std::optional<std::string>& private_key) {
    if (private_key && !text::is_blank(*private_key)) return LoginMethod::PublicKey;
    if (password && !password->empty()) return LoginMethod::PasswordThenKeyboardInteractive;
    return LoginMethod::KeyboardInteractive;
}

asio::awaitable<AttemptResult<SshHandle>> connect_and_authenticate(AppHandle& app, SshState& state, LoginAttempt attempt,
                                                            TextReceiver& answers) {
    auto data_dir = app.app_data_dir();
    if (!data_dir) co_return err("Connection error: " + data_dir.error());
    sshlib::ConnectOptions o;
    o.host = attempt.host;
    o.port = attempt.port;
    o.user = attempt.user;
    o.known_hosts = *data_dir / "known_hosts";
    o.keepalive = state.keepalive;
    // The callback copies id and generation but holds app and state by pointer, so both must
    // outlive the attempt.
    o.ask_host_key = [app = &app, st = &state, id = attempt.id, gen = attempt.gen](sshlib::HostKeyInfo info) {
        return ask_host_key(app, st, id, gen, std::move(info));
    };
    o.abort = attempt.abort;
    auto connecting = sshlib::SshConnection::connect(std::move(o));
    auto conn = co_await std::move(connecting);
    if (!conn) co_return fail(attempt_failure(conn.code()), "Connection error: " + conn.error());
    progress("Authenticating as " + attempt.user + "...\n");
    auto logging_in = log_in(app, attempt, *conn, answers);
    AttemptResult<SshHandle> r = co_await std::move(logging_in);
    // A connection that could not be logged in is closed here, as the caller receives only the
    // error and no handle to close.
    if (!r) (*conn)->close();
    co_return r;
}

asio::awaitable<Result<std::vector<std::string>>> collect_mfa_answers(AppHandle& app, const std::string& id,
                                                                      const sshlib::KbdintRequest& request,
                                                                      TextReceiver& answers) {
    std::vector<std::string> out;
    if (request.prompts.empty()) co_return out;
    std::vector<protocol::events::MfaPromptItem> prompts;
    for (const auto& p : request.prompts) prompts.push_back({p.text, p.echo});
    app.emit(protocol::events::kSshMfaPrompt,
             protocol::events::ssh_mfa_prompt(id, request.name, request.instruction, prompts));
    // Answers are matched to prompts purely by arrival order. With two prompts, the first received
    // text answers prompt 0 and the second prompt 1; the list is returned only once both are in.
    for (std::size_t i = 0; i < request.prompts.size(); ++i) {
        std::optional<std::string> answer = co_await answers.recv();
        if (!answer) co_return err("Failed to collect MFA response");
        out.push_back(std::move(*answer));
    }
    co_return out;
}

asio::awaitable<Status> answer_ssh_mfa(SshState& state, std::string id, std::vector<std::string> responses) {
    // Copies the entry out of the record; an unknown id and a session without an entry give the
    // same error.
    std::optional<MfaEntry> found = state.sessions.find(id, [](SshSession* s) { return s ? s->mfa : std::nullopt; });
    if (!found) co_return err("Auth response channel not found");
    MfaEntry entry = std::move(*found);
    // The registry's lock is released before anything is sent: a full channel or an attempt that has
    // gone answers an error instead of holding up every other user of the map.
    auto order = co_await entry.order->lock();
    // The order lock is held across the whole loop, so the answers of two overlapping calls cannot
    // interleave. When a send fails midway, the earlier answers have already been delivered.
    for (auto& r : responses) {
        // Waits while four answers are still untaken; the attempt takes each one as its prompt
        // comes, and once it has let go of its end (or ended) the send fails at once.
        bool sent = co_await entry.sender.send(r);
        if (!sent) co_return err("Failed to send MFA response");
    }
    co_return ok_status();
}

asio::awaitable<Status> answer_ssh_hostkey(SshState& state, std::string id, bool accept) {
    std::optional<HostKeySender> found = state.sessions.find(id, [](SshSession* s) { return s ? s->hostkey : std::nullopt; });
    if (!found) co_return err("Host key prompt not found");
    HostKeySender sender = std::move(*found);
    // Does not wait: a second answer arriving while the first is still untaken finds the single
    // slot full and gets the error, as does one whose question has ended.
    if (sender.try_send(accept) != async::TrySend::Sent) co_return err("Failed to send host key answer");
    co_return ok_status();
}

}  // namespace vt::ssh
