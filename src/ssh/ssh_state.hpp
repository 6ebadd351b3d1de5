#pragma once
// The registry of live SSH sessions: per session id, the channel ends through which commands reach
// the session's tasks, its connection, its stop signal and, for sessions that reconnect by
// themselves, what is remembered between connections. Each map has its own lock, taken only to look
// up, insert or remove; nothing waits while it holds one, and no code holds two.
//
// SSH is a session kind like the others: the live shell of a session (the sending ends of its input
// and of its size changes, and its connection) is one entry of a session table, with the table's
// replace, find and take, and its output goes through the shared reader ending and flow gate.
//
// Entries that an attempt puts in the other maps carry the generation of the start that made them,
// so that a task of a replaced or closed session removes only its own entries, never the entries of
// a newer session under the same id.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

template <class T>
struct Entry {
    T value;
    Generation gen = 0;
};

// The keyboard-interactive answers of one connection attempt. `order` keeps the answers of two
// commands for one session from interleaving without holding the map's lock while they are sent.
struct MfaEntry {
    TextSender sender;
    std::shared_ptr<async::AsyncMutex> order = std::make_shared<async::AsyncMutex>();
    Generation gen = 0;
};

inline constexpr const char* kSshNotFound = "Connection not found";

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
    async::AsyncLocked<std::map<std::string, MfaEntry>> mfa_senders;
    async::AsyncLocked<std::map<std::string, async::Channel<std::optional<std::string>>::Sender>> reconnect_choice_senders;
    // The supervisor of each session that reconnects by itself. Its lock is an ordinary one, held
    // only to look up, insert or remove, so that closing every session needs no task to run.
    PoisonMutex<std::map<std::string, async::StopSignal>> stop_signals;
    async::AsyncLocked<std::map<std::string, SshSessionRecord>> session_records;
    // The open host-key question of a connection attempt, answered by `answer_ssh_hostkey`.
    async::AsyncLocked<std::map<std::string, Entry<async::Channel<bool>::Sender>>> hostkey_answers;

    // The generation of the latest start of each id, so that the tasks of a replaced start know
    // they are no longer the session's.
    async::AsyncLocked<std::map<std::string, Generation>> latest_start;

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
// Ends the id's live shell (quietly) or its start in progress, and takes the id out of the answer
// and choice maps (and the open host-key question), each under its own lock in turn.
asio::awaitable<void> clear_ssh_session_maps(SshState& state, std::string id);
// clear_ssh_session_maps, then the record. The stop signal stays.
asio::awaitable<void> remove_ssh_session(SshState& state, std::string id);
asio::awaitable<void> update_ssh_session_record(SshState& state, std::string id, std::optional<std::string> name,
                                                std::optional<bool> chosen);

// The terminal size a session that reconnects by itself asks for with its next shell: the last one
// the page gave, whether or not a shell was live to take it. Keeping answers whether the id has a
// record to keep it in; without one there is no size to read either.
asio::awaitable<bool> keep_wanted_size(SshState& state, const std::string& id, TermSize size);
asio::awaitable<std::optional<TermSize>> wanted_size(SshState& state, const std::string& id);

// Removes `id` from `map` only when the entry there is of generation `gen`; answers whether it did.
template <class Map>
asio::awaitable<bool> remove_own(async::AsyncLocked<Map>& map, const std::string& id, Generation gen) {
    auto m = co_await map.lock();
    auto it = m->find(id);
    if (it == m->end() || it->second.gen != gen) co_return false;
    m->erase(it);
    co_return true;
}

// ---- Terminal status lines

enum class StatusColour { Error, Notice };

// CR LF, red or yellow, the text in brackets, reset, CR LF.
std::string status_line(StatusColour colour, std::string_view text);
// Writes a status line into the session's own terminal, counted as the session's output.
void emit_status_line(sessions::SessionOutput& out, StatusColour colour, std::string_view text);

}  // namespace vt::ssh
