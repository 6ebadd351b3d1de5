#pragma once
// The registry of SSH sessions. SSH is a session kind like the others: the live shell of a session
// (the sending ends of its input and of its size changes, and its connection) is one entry of a
// session table, with the table's replace, find and take, and its output goes through the shared
// reader ending and flow gate.
//
// Everything else kept for a session id is one record (SshSession) in one map under one lock, taken
// only to look up, put or take out and never held across a wait: the channel ends through which the
// page's answers reach a connection attempt, the supervisor's stop signal and, for the types that
// reconnect by themselves, what is remembered between connections.
//
// Every start of an id has a generation, and the record knows the latest one: the start that owns
// the id. Only the owner's tasks put anything in the record or take it out, so a task of a replaced
// start, which may still be running, never touches the entries of a newer session under the id.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "platform/async/async_mutex.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/stop_signal.hpp"
#include "platform/poison_mutex.hpp"
#include "platform/result.hpp"
#include "platform/ssh/ssh_connection.hpp"
#include "platform/webview/app_handle.hpp"
#include "sessions/output.hpp"
#include "sessions/session.hpp"
#include "ssh/reconnect_timings.hpp"

namespace vt::ssh {

enum class ReconnectType { Manual, Simple, Screen, Tmux };

std::string_view reconnect_type_name(ReconnectType t);
// Only the four exact names.
std::optional<ReconnectType> parse_reconnect_type(std::string_view s);
// `type` when given; else simple when `auto_reconnect` is true, manual otherwise.
ReconnectType effective_reconnect_type(std::optional<ReconnectType> type, std::optional<bool> auto_reconnect);
inline bool is_automatic(ReconnectType t) { return t != ReconnectType::Manual; }

struct TermSize {
    std::uint32_t cols = 0;
    std::uint32_t rows = 0;
    bool operator==(const TermSize&) const = default;
};

// What a session that reconnects by itself remembers between connections. In memory only; it holds
// the credentials because every reconnect logs in again, and is never written or sent anywhere.
struct SshSessionRecord {
    std::string host;
    std::string user;
    std::string remote_session_name;
    std::optional<std::string> password;
    std::optional<std::string> private_key;
    std::optional<std::string> last_disconnect_reason;
    std::uint32_t cols = 0;
    std::uint32_t rows = 0;
    std::uint16_t port = 0;
    bool session_chosen = false;
    ReconnectType reconnect_type = ReconnectType::Manual;
};

using Generation = std::uint64_t;
using SshHandle = std::shared_ptr<sshlib::SshConnection>;
using TextSender = async::Channel<std::string>::Sender;
using TextReceiver = async::Channel<std::string>::Receiver;
using SizeSender = async::Channel<TermSize>::Sender;
using SizeReceiver = async::Channel<TermSize>::Receiver;

using HostKeySender = async::Channel<bool>::Sender;
using ChoiceSender = async::Channel<std::optional<std::string>>::Sender;

// The keyboard-interactive answers of one connection attempt. `order` keeps the answers of two
// commands for one session from interleaving without holding the registry's lock while they are sent.
struct MfaEntry {
    TextSender sender;
    std::shared_ptr<async::AsyncMutex> order = std::make_shared<async::AsyncMutex>();
};

// What is kept for one session id besides its live shell.
struct SshSession {
    // The generation of the id's latest start. It stays when the rest goes, so that a task of an
    // earlier start that still runs finds out that the id is no longer its own. An id no start has
    // claimed belongs to generation 0 (a login outside any session).
    Generation owner = 0;
    std::optional<async::StopSignal> supervisor;  // a session that reconnects by itself
    std::optional<SshSessionRecord> record;       // the same
    std::optional<MfaEntry> mfa;                  // the attempt connecting now, while it may be asked
    std::optional<HostKeySender> hostkey;         // its open host-key question
    std::optional<ChoiceSender> reconnect_choice;  // its open offer of remote sessions
};

// The records by id, under one ordinary lock. The functions given run under it: they neither wait
// nor take another lock, and what they take out goes after the lock is released.
class SshSessions {
public:
    // `f(SshSession*)` with the id's record, or null when there is none.
    template <class F>
    decltype(auto) find(const std::string& id, F&& f) {
        auto m = map_.lock();
        auto it = m->find(id);
        return f(it == m->end() ? nullptr : &it->second);
    }
    // `f(SshSession&)` when the start of `gen` owns the id; answers whether it ran.
    template <class F>
    bool with_own(const std::string& id, Generation gen, F&& f) {
        auto m = map_.lock();
        auto it = m->find(id);
        if ((it == m->end() ? 0 : it->second.owner) != gen) return false;
        if (it == m->end()) it = m->emplace(id, SshSession{}).first;
        f(it->second);
        return true;
    }

    // The start of `gen` takes the id over. Answers the stop signal of the supervisor of the session
    // it replaces, taken out; the caller stops it.
    std::optional<async::StopSignal> claim(const std::string& id, Generation gen);
    // Whether the start of `gen` is still the id's latest.
    bool owned_by(const std::string& id, Generation gen);
    // Whether the connection attempt of `gen` is still wanted: its start owns the id and the
    // session was not closed meanwhile (a close takes the attempt's answer channel away).
    bool attempt_open(const std::string& id, Generation gen);
    // The attempt of `gen` puts out its answer channel; a replaced start puts nothing.
    bool open_attempt(const std::string& id, Generation gen, MfaEntry answers);
    // Takes out what the attempts of `gen` put in (answer channel, host-key question); nothing
    // when a newer start owns the id.
    void close_attempt(const std::string& id, Generation gen);
    // Takes out the open questions of the id, whoever put them, and with `record` the remembered record.
    void clear(const std::string& id, bool record);
    std::vector<async::StopSignal> supervisors();

private:
    PoisonMutex<std::map<std::string, SshSession>> map_;
};

inline constexpr const char* kSshNotFound = sessions::not_found_text(sessions::Kind::Ssh);

// The live shell of a session: what its commands reach while its connection lives.
class SshShell final : public sessions::Session {
public:
    SshShell(TextSender input, SizeSender resize, SshHandle connection, std::shared_ptr<sessions::SessionOutput> out)
        : input_(std::move(input)), resize_(std::move(resize)), connection_(std::move(connection)), out_(std::move(out)) {}

    // Queues the text for the session's writer (waiting for room when 512 texts wait already);
    // fails with "SSH connection lost; input was not sent" once the shell has ended.
    asio::awaitable<Status> write(std::string data) override;
    // Queues a size change; a shell that has ended takes it as a no-op.
    asio::awaitable<Status> resize(pty::PtySize size) override;
    asio::awaitable<void> resize_to(TermSize size);
    // Ends the connection at once; nothing more is reported for the session.
    void close(sessions::Ending how) override;

    const SshHandle& connection() const { return connection_; }
    sessions::SessionOutput& output() { return *out_; }

private:
    TextSender input_;
    SizeSender resize_;
    SshHandle connection_;
    std::shared_ptr<sessions::SessionOutput> out_;
};

// Owned by a shared_ptr (new_ssh_state): a session's tasks keep it alive while they run.
struct SshState : std::enable_shared_from_this<SshState> {
    // The live shells, and the starts still connecting (a close or a new start stops them).
    sessions::SessionTable<SshShell> shells{kSshNotFound};
    // The rest of each session. Its lock is an ordinary one, so that closing every session needs no
    // task to run.
    SshSessions sessions;

    // Timings, fixed in the program and shortened by tests.
    sshlib::KeepAlive keepalive;
    std::chrono::milliseconds remote_command_timeout{std::chrono::seconds(10)};
    ReconnectTimings reconnect;

    std::atomic<Generation> next_generation{1};
    Generation new_generation() { return next_generation.fetch_add(1); }

    // Supervisors whose task has not ended yet. Whoever tears the state's users down (a test's app)
    // waits for none to be left, since a supervisor reports through the app until its last step.
    std::atomic<int> supervisors_running{0};

    // Every session ends: each supervisor is stopped (so none reconnects a session whose page has
    // gone), then every live shell and every start still connecting.
    void close_all();
};

std::shared_ptr<SshState> new_ssh_state();

inline constexpr std::string_view kNotReady = "SSH session is not ready yet";

// The connection of a session whose shell runs, or "SSH session is not ready yet".
asio::awaitable<Result<SshHandle>> get_ssh_handle(SshState& state, std::string id);
// Ends the id's live shell (quietly) or its start in progress, and takes out its open questions
// (answers, host key, offer of remote sessions).
void clear_ssh_session(SshState& state, const std::string& id);
// clear_ssh_session, then the record. The owner and the supervisor's stop signal stay.
void remove_ssh_session(SshState& state, const std::string& id);
void update_ssh_session_record(SshState& state, const std::string& id, std::optional<std::string> name,
                               std::optional<bool> chosen);
// A copy of the id's record, when it has one.
std::optional<SshSessionRecord> ssh_session_record(SshState& state, const std::string& id);

// The terminal size a session that reconnects by itself asks for with its next shell: the last one
// the page gave, whether or not a shell was live to take it. Keeping answers whether the id has a
// record to keep it in; without one there is no size to read either.
bool keep_wanted_size(SshState& state, const std::string& id, TermSize size);
std::optional<TermSize> wanted_size(SshState& state, const std::string& id);

// ---- Terminal status lines

enum class StatusColour { Error, Notice };

// CR LF, red or yellow, the text in brackets, reset, CR LF.
std::string status_line(StatusColour colour, std::string_view text);
// Writes a status line into the session's own terminal, counted as the session's output.
void emit_status_line(sessions::SessionOutput& out, StatusColour colour, std::string_view text);

}  // namespace vt::ssh
