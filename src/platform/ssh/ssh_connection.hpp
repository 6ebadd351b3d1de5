#pragma once
// One SSH client connection and its channels, on libssh in non-blocking mode.
//
// Ownership and threads: an SshConnection owns one libssh session. Every libssh call for that
// session and its channels runs on the connection's own strand; the strand is woken by Asio when
// the socket becomes readable (or writable while libssh has output queued), by the keep-alive timer,
// or by a task that posts work. No thread ever waits inside libssh. Every awaitable operation below
// may be called from any task: it runs its libssh part on the strand and resumes the caller on the
// caller's own executor.
//
// Lifetime: the connection lives while any std::shared_ptr<SshConnection> is held. Dropping the last
// one disconnects at once, also when channels are still held: their reads then answer Closed. A
// channel keeps the libssh session's memory alive, never the connection itself.
//
// This is the only part of the program that includes libssh.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "platform/async/stop_signal.hpp"
#include "platform/coded_result.hpp"
#include "platform/result.hpp"

namespace vt::sshlib {

struct Core;  // the strand, the socket and the libssh session; private to the implementation
struct ChannelOp;  // what an operation of a channel works on; private to the implementation

// When the server has been silent for `interval`, a keepalive@openssh.com request (reply wanted) goes
// out, and again after each further `interval` of silence; once `max_missed` of them have gone
// unanswered and another interval passes, the connection is given up.
struct KeepAlive {
    std::chrono::milliseconds interval{std::chrono::seconds(15)};
    int max_missed = 8;
};

// The key a server showed that our known-hosts file does not hold yet.
struct HostKeyInfo {
    std::string host;
    std::uint16_t port = 0;
    std::string key_type;     // e.g. "ssh-ed25519"
    std::string fingerprint;  // "SHA256:" and the unpadded base64 of the key's SHA-256
};

// Asked (on no particular executor) whether to trust an unknown host key; true stores it in the
// known-hosts file and goes on, false fails the connection and stores nothing.
using HostKeyQuestion = std::function<asio::awaitable<bool>(HostKeyInfo)>;

struct ConnectOptions {
    std::string host;  // name or address, as the user wrote it (also the known-hosts key)
    std::uint16_t port = 22;
    std::string user;                   // only for the session's options; logins name their user
    std::filesystem::path known_hosts;  // OpenSSH format; created on the first accepted key
    KeepAlive keepalive;
    HostKeyQuestion ask_host_key;  // unset: unknown keys are refused
    // Once given, the connection ends at once, also while it is still being made.
    std::optional<async::StopSignal> abort;
};

// A decoded private key, ready for public-key login. Never shown or logged.
class PrivateKey {
public:
    // Reads the usual private-key file formats; `passphrase` for encrypted ones.
    static Result<PrivateKey> parse(const std::string& text, const std::optional<std::string>& passphrase);
    PrivateKey(PrivateKey&&) noexcept;
    PrivateKey& operator=(PrivateKey&&) noexcept;
    ~PrivateKey();
    void* raw() const { return key_; }  // the libssh key, for the implementation

private:
    explicit PrivateKey(void* k) : key_(k) {}
    void* key_ = nullptr;
};

struct KbdintPrompt {
    std::string text;
    bool echo = false;
};

// An information request of keyboard-interactive login.
struct KbdintRequest {
    std::string name;
    std::string instruction;
    std::vector<KbdintPrompt> prompts;
};

enum class AuthOutcome {
    Success,
    Denied,   // the server refused this method
    Partial,  // accepted, but the server wants a further method
    Info,     // keyboard-interactive: an information request waits for answers (`request`)
    Error,    // the exchange failed (`error` holds the library's text)
};

struct AuthReply {
    AuthOutcome outcome = AuthOutcome::Error;
    std::string error;
    KbdintRequest request;
};

// The error of a write or request on a channel that is already closed.
inline constexpr std::string_view kChannelClosed = "the channel is closed";

// What a read of a channel gives.
struct ChannelRead {
    enum Kind { Data, Eof, Closed } kind = Closed;
    std::string data;  // for Data: standard output and standard error, in arrival order
    std::string error;  // for Closed: why the connection ended, when it did
};

// Why a connection was not made, where the caller's next step depends on it: a host key that was
// refused stays refused however often the connection is tried again.
enum class ConnectFailure {
    Other,
    HostKeyChanged,      // the key differs from the one stored for the host
    HostKeyNotAccepted,  // an unknown key the user (or no one) accepted
};

class SshChannel;

class SshConnection {
public:
    // Resolves the host, tries every address in order until one connects (TCP_NODELAY), runs the
    // version and key exchange and checks the host key against the known-hosts file. An error is
    // the plain cause; the caller adds its own prefix.
    static asio::awaitable<CodedResult<std::shared_ptr<SshConnection>, ConnectFailure>> connect(ConnectOptions options);

    ~SshConnection();
    SshConnection(const SshConnection&) = delete;
    SshConnection& operator=(const SshConnection&) = delete;

    asio::awaitable<AuthReply> auth_publickey(std::string user, std::shared_ptr<PrivateKey> key);
    asio::awaitable<AuthReply> auth_password(std::string user, std::string password);
    // Starts keyboard-interactive with no sub-methods.
    asio::awaitable<AuthReply> auth_kbdint(std::string user);
    // Answers the pending information request, one answer per prompt, and gives the next reply.
    asio::awaitable<AuthReply> auth_kbdint_answer(std::string user, std::vector<std::string> answers);

    // A new session channel, or the library's error text.
    asio::awaitable<Result<std::shared_ptr<SshChannel>>> open_session_channel();

    // True until the connection has ended (server gone, keep-alive limit, or a fatal error).
    bool alive() const;

    // Ends the connection now; channels then read Closed.
    void close();

    std::shared_ptr<Core> core() const { return core_; }

private:
    explicit SshConnection(std::shared_ptr<Core> c) : core_(std::move(c)) {}
    std::shared_ptr<Core> core_;
};

// A session channel as a byte stream. One reader and one writer at a time.
class SshChannel {
public:
    SshChannel(std::shared_ptr<Core> core, void* channel);
    ~SshChannel();
    SshChannel(const SshChannel&) = delete;
    SshChannel& operator=(const SshChannel&) = delete;

    // pty-req with no terminal modes and pixel sizes 0. A refusal by the server is an error.
    asio::awaitable<Status> request_pty(std::string term, std::uint32_t cols, std::uint32_t rows);
    asio::awaitable<Status> request_shell();
    asio::awaitable<Status> request_exec(std::string command);
    // Subsystem and exec requests (reply wanted) that are done once the library has queued them: the
    // server's answer is not awaited, so a refusal shows later in the channel's own data or its end.
    asio::awaitable<Status> send_subsystem(std::string name);
    asio::awaitable<Status> send_exec(std::string command);
    // window-change (sent without waiting for a reply).
    asio::awaitable<Status> window_change(std::uint32_t cols, std::uint32_t rows);

    // Waits for output and takes at most `max` bytes of it. Output that is not read stays with the
    // library, which lets the server send no more than one channel window ahead: a reader that
    // stops reading holds the server back. A read larger than the library's own window opens the
    // window that far (less what is still unread), so a bulk reader over a long path keeps `max`
    // bytes on their way while a shell's reads keep the small window.
    asio::awaitable<ChannelRead> read(std::size_t max = 65536);
    // The same for standard output alone: standard error that arrives meanwhile is dropped (for
    // protocols carried on the channel's data, such as SFTP and SCP).
    asio::awaitable<ChannelRead> read_stdout(std::size_t max = 65536);

    // Writes all of `data`, waiting for the server's window as needed.
    asio::awaitable<Status> write(std::string data);
    asio::awaitable<void> send_eof();

    // Frees the channel now (for a reader that gives up waiting); a read in progress answers Closed.
    void close();

    // The connection's strand. A task spawned on it calls the operations above without handing
    // each one over to another thread and back: the cheapest way to read a busy channel.
    asio::any_io_executor executor() const;

private:
    asio::awaitable<ChannelRead> read_streams(std::size_t max, bool with_stderr);
    asio::awaitable<Status> send_request(bool subsystem, std::string text);
    ChannelOp op() const;
    std::shared_ptr<Core> core_;
    void* ch_;
    // Set by close(); operations check it rather than the address, which libssh may reuse.
    std::shared_ptr<std::atomic<bool>> gone_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace vt::sshlib
