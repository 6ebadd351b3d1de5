#include "platform/ssh/ssh_connection.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <span>
#include <type_traits>
#include <unordered_set>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <sys/socket.h>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <libssh/libssh.h>
#include <libssh/server.h>  // ssh_send_keepalive, which serves clients as well

#include "platform/async/parked.hpp"
#include "platform/async/runtime.hpp"

namespace vt::sshlib {

using asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;

// The window libssh keeps open for a channel by itself (its WINDOWBASE): it tops the server's
// allowance up to this whenever less than half of it is left.
constexpr std::size_t kLibraryWindow = 1280000;

// Ciphers in our order of preference: AES-GCM first (hardware accelerated almost everywhere), then
// the rest of what current servers offer.
constexpr const char* kCiphers =
    "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,aes128-ctr,aes192-ctr,aes256-ctr";

struct Core : std::enable_shared_from_this<Core> {
    explicit Core(asio::io_context& io) : strand(asio::make_strand(io)), socket(strand), timer(strand) {}
    ~Core() {
        if (event) {
            if (session && in_event) ssh_event_remove_session(event, session);
            ssh_event_free(event);
        }
        if (session) ssh_free(session);
        if (close_ssh_fd) ::close(ssh_fd);
    }

    Strand strand;
    tcp::socket socket;
    asio::steady_timer timer;
    ssh_session session = nullptr;
    int ssh_fd = -1;            // libssh's duplicate of the socket
    bool close_ssh_fd = false;  // libssh let go of it without closing it
    ssh_event event = nullptr;
    bool in_event = false;  // after the key exchange, packets are read through `event`
    ssh_counter_struct socket_counter{};
    std::unordered_set<ssh_channel> channels;  // channels not freed yet
    // Where channel reads land before they are copied out at their length: a fresh buffer of the
    // size asked for would be cleared in full for every read, however little it took. It keeps the
    // largest size asked for on this connection (a bulk download's window at most), left
    // uninitialised, so only what reads have filled takes memory.
    std::unique_ptr<char[]> read_scratch;
    std::size_t read_scratch_size = 0;

    std::atomic<bool> dead{false};
    std::string dead_reason;
    std::vector<async::detail::Parked<bool>> waiters;  // operations waiting for the next wake-up
    bool read_armed = false, write_armed = false, service_posted = false;

    KeepAlive keepalive;
    std::uint64_t seen_in_bytes = 0;
    std::chrono::steady_clock::time_point last_heard = std::chrono::steady_clock::now();
    int missed = 0;
    bool keepalive_running = false;
};

// What an operation of a channel works on: the connection, the libssh channel, and the flag the
// channel's close() raises.
struct ChannelOp {
    std::shared_ptr<Core> c;
    ssh_channel ch;
    std::shared_ptr<std::atomic<bool>> gone;
    bool ended() const { return c->dead || *gone; }
};

namespace {

void ensure_library() {
    static std::once_flag once;
    std::call_once(once, [] { ssh_init(); });
}

std::string session_error(ssh_session s, std::string_view fallback = "unknown error") {
    const char* e = s ? ssh_get_error(s) : nullptr;
    if (e && *e) return e;
    return std::string(fallback);
}

bool readable_now(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

void wake_all(const std::shared_ptr<Core>& c) {
    auto waiters = std::move(c->waiters);
    c->waiters.clear();
    for (auto& w : waiters) w.resume(true);
}

// Ends the connection (on the strand): channels freed, the server told, the socket closed, every
// waiting operation woken to see it.
void shut(const std::shared_ptr<Core>& c, std::string reason) {
    if (c->dead) return;
    c->dead = true;
    c->dead_reason = std::move(reason);
    for (ssh_channel ch : c->channels) ssh_channel_free(ch);
    c->channels.clear();
    if (c->session) {
        // libssh closes a descriptor it was given only when the socket failed under it; a
        // disconnect lets go of it open, and then it is ours to close (once libssh is freed).
        bool held = c->ssh_fd >= 0 && ssh_get_fd(c->session) == c->ssh_fd;
        ssh_disconnect(c->session);
        c->close_ssh_fd = held && ssh_get_fd(c->session) != c->ssh_fd;
    }
    // The socket itself ends here, whoever still holds a descriptor of it.
    ::shutdown(c->socket.native_handle(), SHUT_RDWR);
    std::error_code ignored;
    c->timer.cancel();
    c->socket.close(ignored);
    wake_all(c);
}

void service(const std::shared_ptr<Core>& c);

void note_traffic(const std::shared_ptr<Core>& c) {
    if (c->socket_counter.in_bytes != c->seen_in_bytes) {
        c->seen_in_bytes = c->socket_counter.in_bytes;
        c->last_heard = std::chrono::steady_clock::now();
        c->missed = 0;
    }
}

// libssh reads the socket inside most of its calls, not only in service(): a read of one channel,
// the flush after a write, a channel request. What such a call takes off the socket may be another
// channel's data, or the window a writer waits for, and the socket's readiness that would have woken
// that operation goes with it (epoll reports a socket only while it is still readable). So a call
// that took bytes wakes every waiting operation itself; `before` is the count from before the call.
// Answers whether bytes were taken.
bool wake_if_read(const std::shared_ptr<Core>& c, std::uint64_t before) {
    if (c->socket_counter.in_bytes == before) return false;
    note_traffic(c);
    wake_all(c);
    return true;
}

// One call into libssh, followed by the wake-up above; answers the call's result.
template <class Call>
auto call_libssh(const std::shared_ptr<Core>& c, Call&& call) {
    std::uint64_t before = c->socket_counter.in_bytes;
    auto result = call();
    wake_if_read(c, before);
    return result;
}

// Makes sure the next readiness of the socket wakes the strand: readable always, writable while
// libssh holds output the kernel did not take yet.
void arm(const std::shared_ptr<Core>& c) {
    if (c->dead) return;
    if (!c->read_armed) {
        c->read_armed = true;
        c->socket.async_wait(tcp::socket::wait_read, [c](std::error_code ec) {
            c->read_armed = false;
            if (ec && c->dead) return;
            service(c);
        });
    }
    if (!c->write_armed && c->session && (ssh_get_poll_flags(c->session) & SSH_WRITE_PENDING)) {
        c->write_armed = true;
        c->socket.async_wait(tcp::socket::wait_write, [c](std::error_code ec) {
            c->write_armed = false;
            if (ec && c->dead) return;
            service(c);
        });
    }
}

void post_service(const std::shared_ptr<Core>& c) {
    if (c->service_posted) return;
    c->service_posted = true;
    asio::post(c->strand, [c] {
        c->service_posted = false;
        service(c);
    });
}

// One round of work after a wake-up: libssh reads and handles what has arrived (and sends what it
// holds), then every waiting operation looks again.
void service(const std::shared_ptr<Core>& c) {
    if (c->dead) {
        wake_all(c);
        return;
    }
    int fd = c->socket.native_handle();
    if (c->in_event) {
        // libssh takes a few kilobytes from the socket per round; keep going while more is there,
        // because the socket's readiness is reported only when new data arrives. A round that finds
        // nothing to do answers SSH_AGAIN, and a round that took nothing means the socket is drained:
        // either is known without asking the socket again.
        for (int i = 0; i < 64; ++i) {
            std::uint64_t before = c->socket_counter.in_bytes;
            if (ssh_event_dopoll(c->event, 0) != SSH_OK) break;
            if (c->socket_counter.in_bytes == before) break;
        }
        if (!ssh_is_connected(c->session) || (ssh_get_status(c->session) & (SSH_CLOSED | SSH_CLOSED_ERROR))) {
            shut(c, session_error(c->session, "the server closed the connection"));
            return;
        }
    }
    note_traffic(c);
    bool had_waiters = !c->waiters.empty();
    wake_all(c);
    arm(c);
    // Data still waiting in the socket would not wake us again by itself.
    if ((c->in_event || had_waiters) && readable_now(fd)) post_service(c);
}

void arm_keepalive(const std::shared_ptr<Core>& c) {
    if (c->dead) return;
    c->timer.expires_at(c->last_heard + c->keepalive.interval * (c->missed + 1));
    c->timer.async_wait([c](std::error_code ec) {
        if (ec || c->dead) return;
        note_traffic(c);
        auto due = c->last_heard + c->keepalive.interval * (c->missed + 1);
        if (std::chrono::steady_clock::now() < due) {  // heard from the server meanwhile
            arm_keepalive(c);
            return;
        }
        if (c->missed >= c->keepalive.max_missed) {
            shut(c, "the server did not answer " + std::to_string(c->missed) + " keep-alive requests");
            return;
        }
        call_libssh(c, [&] { return ssh_send_keepalive(c->session); });
        ++c->missed;
        arm(c);
        arm_keepalive(c);
    });
}

// Suspends an operation running on the strand until the next wake-up.
asio::awaitable<void> next_wake(std::shared_ptr<Core> c) {
    if (c->dead) co_return;
    arm(c);
    auto parked = async::detail::park<bool>([c](async::detail::Parked<bool> p) { c->waiters.push_back(std::move(p)); });
    co_await std::move(parked);
}

// Runs `body` on the connection's strand and gives its result to the caller's executor.
template <class T>
asio::awaitable<std::optional<T>> as_optional(asio::awaitable<T> body) {
    co_return co_await std::move(body);
}

// A caller whose own executor is the strand (a reader spawned there) runs `body` in place, since it
// is resumed on the strand after every wait as well: no task of its own and no hand-over between
// threads for each read.
bool is_strand_of(const asio::any_io_executor& ex, const std::shared_ptr<Core>& c) {
    return ex == asio::any_io_executor(c->strand);
}

// (co_spawn wants a default-constructible result; Result<T> is not, hence the optional.)
template <class T>
asio::awaitable<T> on_strand(const std::shared_ptr<Core>& c, asio::awaitable<T> body) {
    if (is_strand_of(co_await asio::this_coro::executor, c)) co_return co_await std::move(body);
    auto task = asio::co_spawn(c->strand, as_optional(std::move(body)), asio::use_awaitable);
    std::optional<T> r = co_await std::move(task);
    co_return std::move(*r);
}

asio::awaitable<void> on_strand_void(const std::shared_ptr<Core>& c, asio::awaitable<void> body) {
    if (is_strand_of(co_await asio::this_coro::executor, c)) {
        co_await std::move(body);
        co_return;
    }
    auto task = asio::co_spawn(c->strand, std::move(body), asio::use_awaitable);
    co_await std::move(task);
}

std::string dead_text(const std::shared_ptr<Core>& c) {
    return c->dead_reason.empty() ? std::string("the connection is closed") : c->dead_reason;
}

// The shape of every operation of a connection or a channel: `body(target, args...)`, a coroutine,
// runs on the connection's strand, and its result comes back on the caller's executor. `target`
// and the arguments are copies held by this frame, so the caller's own may go at once.
template <class Target, class Body, class... Args>
auto strand_op(std::shared_ptr<Core> c, Target target, Body body, Args... args)
    -> std::invoke_result_t<Body&, Target, Args...> {
    using T = typename std::invoke_result_t<Body&, Target, Args...>::value_type;
    if constexpr (std::is_void_v<T>) {
        auto task = on_strand_void(c, body(std::move(target), std::move(args)...));
        co_await std::move(task);
    } else {
        auto task = on_strand(c, body(std::move(target), std::move(args)...));
        co_return co_await std::move(task);
    }
}

template <class Body, class... Args>
auto connection_op(std::shared_ptr<Core> c, Body body, Args... args) {
    return strand_op(c, c, std::move(body), std::move(args)...);
}

template <class Body, class... Args>
auto channel_op(ChannelOp op, Body body, Args... args) {
    std::shared_ptr<Core> c = op.c;
    return strand_op(std::move(c), std::move(op), std::move(body), std::move(args)...);
}

using Refusal = Failure<ConnectFailure>;

// Host key check after the key exchange; nullopt when the connection may go on.
asio::awaitable<std::optional<Refusal>> check_host_key(std::shared_ptr<Core> c, const ConnectOptions& o) {
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(c->session, &key) != SSH_OK) co_return Refusal{ConnectFailure::Other, "no host key from the server"};
    unsigned char* hash = nullptr;
    size_t hash_len = 0;
    HostKeyInfo info;
    info.host = o.host;
    info.port = o.port;
    info.key_type = ssh_key_type_to_char(ssh_key_type(key)) ? ssh_key_type_to_char(ssh_key_type(key)) : "unknown";
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hash_len) == 0) {
        if (char* fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hash_len)) {
            info.fingerprint = fp;
            ssh_string_free_char(fp);
        }
        ssh_clean_pubkey_hash(&hash);
    }
    ssh_key_free(key);

    switch (ssh_session_is_known_server(c->session)) {
        case SSH_KNOWN_HOSTS_OK: co_return std::nullopt;
        case SSH_KNOWN_HOSTS_CHANGED:
        case SSH_KNOWN_HOSTS_OTHER:
            co_return fail(ConnectFailure::HostKeyChanged,
                           "WARNING: the host key of " + o.host + " (port " + std::to_string(o.port) +
                               ") differs from the key stored for it: the server now shows a " + info.key_type +
                               " key " + info.fingerprint +
                               ". Someone may be intercepting the connection, or the host was reinstalled. The "
                               "stored key was left unchanged; the connection was refused.");
        case SSH_KNOWN_HOSTS_UNKNOWN:
        case SSH_KNOWN_HOSTS_NOT_FOUND: break;
        case SSH_KNOWN_HOSTS_ERROR:
        default: co_return Refusal{ConnectFailure::Other, "could not check the host key: " + session_error(c->session)};
    }
    bool accepted = false;
    if (o.ask_host_key) accepted = co_await o.ask_host_key(info);
    if (c->dead) co_return Refusal{ConnectFailure::Other, dead_text(c)};
    if (!accepted) co_return fail(ConnectFailure::HostKeyNotAccepted, "the host key of " + o.host + " was not accepted");
    // Failing to remember the key costs only a question next time; the user has said yes.
    ssh_session_update_known_hosts(c->session);
    co_return std::nullopt;
}

asio::awaitable<CodedStatus<ConnectFailure>> connect_on_strand(std::shared_ptr<Core> c, ConnectOptions o) {
    tcp::resolver resolver(c->strand);
    std::string service = std::to_string(o.port);
    auto [rec, results] = co_await resolver.async_resolve(o.host, service, async::use_tuple);
    if (rec) co_return err("could not resolve " + o.host + ": " + rec.message());
    if (results.empty()) co_return err("could not resolve " + o.host + " to any address");
    // Until the key exchange is over no keep-alive can be asked for, so a path that goes silent there
    // (a connection accepted and then never answered) is given up after the same bound of silence.
    const auto bound = o.keepalive.interval * (o.keepalive.max_missed + 1);
    c->timer.expires_after(bound);
    c->timer.async_wait([c, bound](std::error_code ec) {
        if (ec || c->dead || c->in_event) return;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(bound).count();
        shut(c, "no answer from the server within " +
                    (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms"));
    });
    std::error_code last;
    bool connected = false;
    for (const auto& entry : results) {
        if (c->dead) break;
        std::error_code ignored;
        c->socket.close(ignored);
        tcp::endpoint endpoint = entry.endpoint();
        auto [ec] = co_await c->socket.async_connect(endpoint, async::use_tuple);
        if (!ec) {
            connected = true;
            break;
        }
        last = ec;
    }
    if (c->dead) co_return err(dead_text(c));
    if (!connected) co_return err(last.message());
    std::error_code ignored;
    c->socket.set_option(tcp::no_delay(true), ignored);
    c->socket.non_blocking(true, ignored);

    // libssh closes the descriptor it is given; it gets its own duplicate, Asio keeps the original.
    int fd = ::fcntl(c->socket.native_handle(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) co_return err(std::string("could not duplicate the socket: ") + std::strerror(errno));
    c->session = ssh_new();
    if (!c->session) {
        ::close(fd);
        co_return err("could not create an SSH session");
    }
    ssh_session s = c->session;
    bool no = false;
    unsigned int port = o.port;
    std::string known_hosts = o.known_hosts.string();
    ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(s, SSH_OPTIONS_HOST, o.host.c_str());
    ssh_options_set(s, SSH_OPTIONS_PORT, &port);
    if (!o.user.empty()) ssh_options_set(s, SSH_OPTIONS_USER, o.user.c_str());
    ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, known_hosts.c_str());
    ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    ssh_options_set(s, SSH_OPTIONS_CIPHERS_C_S, kCiphers);
    ssh_options_set(s, SSH_OPTIONS_CIPHERS_S_C, kCiphers);
    ssh_options_set(s, SSH_OPTIONS_FD, &fd);
    c->ssh_fd = fd;
    ssh_set_blocking(s, 0);
    ssh_set_counters(s, &c->socket_counter, nullptr);

    for (;;) {
        int rc = ssh_connect(s);
        if (rc == SSH_OK) break;
        if (rc != SSH_AGAIN) {
            std::string e = session_error(s);
            shut(c, e);
            co_return err(e);
        }
        co_await next_wake(c);
        if (c->dead) co_return err(dead_text(c));
    }
    c->event = ssh_event_new();
    if (!c->event || ssh_event_add_session(c->event, s) != SSH_OK) {
        shut(c, "could not watch the connection");
        co_return err("could not watch the connection");
    }
    c->in_event = true;
    c->keepalive = o.keepalive;
    note_traffic(c);
    c->last_heard = std::chrono::steady_clock::now();
    arm_keepalive(c);
    arm(c);

    if (auto refused = co_await check_host_key(c, o)) {
        shut(c, refused->text);
        co_return *refused;
    }
    co_return Unit{};
}

AuthReply reply_of(ssh_session s, int rc) {
    AuthReply r;
    switch (rc) {
        case SSH_AUTH_SUCCESS: r.outcome = AuthOutcome::Success; break;
        case SSH_AUTH_DENIED: r.outcome = AuthOutcome::Denied; break;
        case SSH_AUTH_PARTIAL: r.outcome = AuthOutcome::Partial; break;
        case SSH_AUTH_INFO: {
            r.outcome = AuthOutcome::Info;
            const char* name = ssh_userauth_kbdint_getname(s);
            const char* instruction = ssh_userauth_kbdint_getinstruction(s);
            r.request.name = name ? name : "";
            r.request.instruction = instruction ? instruction : "";
            int n = ssh_userauth_kbdint_getnprompts(s);
            for (int i = 0; i < n; ++i) {
                char echo = 0;
                const char* p = ssh_userauth_kbdint_getprompt(s, static_cast<unsigned>(i), &echo);
                r.request.prompts.push_back({p ? p : "", echo != 0});
            }
            break;
        }
        default:
            r.outcome = AuthOutcome::Error;
            r.error = session_error(s);
    }
    return r;
}

// Repeats a non-blocking login step until libssh has the server's answer.
template <class Step>
asio::awaitable<AuthReply> auth_loop(std::shared_ptr<Core> c, Step step) {
    for (;;) {
        if (c->dead) co_return AuthReply{AuthOutcome::Error, dead_text(c), {}};
        int rc = step();
        if (rc != SSH_AUTH_AGAIN) {
            AuthReply r = reply_of(c->session, rc);
            arm(c);
            co_return r;
        }
        co_await next_wake(c);
    }
}

}  // namespace

// ---- PrivateKey

Result<PrivateKey> PrivateKey::parse(const std::string& text, const std::optional<std::string>& passphrase) {
    ensure_library();
    ssh_key key = nullptr;
    int rc = ssh_pki_import_privkey_base64(text.c_str(), passphrase ? passphrase->c_str() : nullptr, nullptr, nullptr,
                                           &key);
    if (rc != SSH_OK || !key) {
        if (key) ssh_key_free(key);
        return err(passphrase ? "the key could not be read: wrong pass phrase, or not a private key in a known format"
                              : "the key could not be read: it needs a pass phrase, or it is not a private key in "
                                "a known format");
    }
    return PrivateKey(key);
}

PrivateKey::PrivateKey(PrivateKey&& o) noexcept : key_(std::exchange(o.key_, nullptr)) {}
PrivateKey& PrivateKey::operator=(PrivateKey&& o) noexcept {
    if (this != &o) {
        if (key_) ssh_key_free(static_cast<ssh_key>(key_));
        key_ = std::exchange(o.key_, nullptr);
    }
    return *this;
}
PrivateKey::~PrivateKey() {
    if (key_) ssh_key_free(static_cast<ssh_key>(key_));
}

// ---- SshConnection

asio::awaitable<CodedResult<std::shared_ptr<SshConnection>, ConnectFailure>> SshConnection::connect(ConnectOptions options) {
    ensure_library();
    auto c = std::make_shared<Core>(async::io());
    if (options.abort) {
        std::weak_ptr<Core> weak = c;
        options.abort->on_stop([weak] {
            if (auto c = weak.lock()) asio::post(c->strand, [c] {
                std::error_code ignored;
                c->socket.close(ignored);  // a connect or resolve in progress ends too
                shut(c, "the session was closed");
            });
        });
    }
    auto task = on_strand(c, connect_on_strand(c, std::move(options)));
    CodedStatus<ConnectFailure> st = co_await std::move(task);
    if (!st) {
        asio::post(c->strand, [c] { shut(c, "connection failed"); });
        co_return st.failure();
    }
    co_return std::shared_ptr<SshConnection>(new SshConnection(c));
}

SshConnection::~SshConnection() {
    auto c = core_;
    asio::post(c->strand, [c] { shut(c, "the connection was closed"); });
}

void SshConnection::close() {
    auto c = core_;
    asio::post(c->strand, [c] { shut(c, "the connection was closed"); });
}

bool SshConnection::alive() const {
    // Read without the strand: a stale answer only delays noticing the end by one look.
    return !core_->dead.load();
}

asio::awaitable<AuthReply> SshConnection::auth_publickey(std::string user, std::shared_ptr<PrivateKey> key) {
    return connection_op(core_, [](std::shared_ptr<Core> c, std::string user, std::shared_ptr<PrivateKey> key) {
        return auth_loop(c, [c, user, key] {
            return ssh_userauth_publickey(c->session, user.c_str(), static_cast<ssh_key>(key->raw()));
        });
    }, std::move(user), std::move(key));
}

asio::awaitable<AuthReply> SshConnection::auth_password(std::string user, std::string password) {
    return connection_op(core_, [](std::shared_ptr<Core> c, std::string user, std::string password) {
        return auth_loop(c, [c, user, password] { return ssh_userauth_password(c->session, user.c_str(), password.c_str()); });
    }, std::move(user), std::move(password));
}

asio::awaitable<AuthReply> SshConnection::auth_kbdint(std::string user) {
    return connection_op(core_, [](std::shared_ptr<Core> c, std::string user) {
        return auth_loop(c, [c, user] { return ssh_userauth_kbdint(c->session, user.c_str(), ""); });
    }, std::move(user));
}

asio::awaitable<AuthReply> SshConnection::auth_kbdint_answer(std::string user, std::vector<std::string> answers) {
    return connection_op(core_, [](std::shared_ptr<Core> c, std::string user, std::vector<std::string> answers) -> asio::awaitable<AuthReply> {
        if (c->dead) co_return AuthReply{AuthOutcome::Error, dead_text(c), {}};
        for (std::size_t i = 0; i < answers.size(); ++i) {
            if (ssh_userauth_kbdint_setanswer(c->session, static_cast<unsigned>(i), answers[i].c_str()) < 0)
                co_return AuthReply{AuthOutcome::Error, session_error(c->session), {}};
        }
        auto next = auth_loop(c, [c, user] { return ssh_userauth_kbdint(c->session, user.c_str(), ""); });
        co_return co_await std::move(next);
    }, std::move(user), std::move(answers));
}

asio::awaitable<Result<std::shared_ptr<SshChannel>>> SshConnection::open_session_channel() {
    auto c = core_;
    auto opening = connection_op(c, [](std::shared_ptr<Core> c) -> asio::awaitable<Result<void*>> {
        if (c->dead) co_return err(dead_text(c));
        ssh_channel ch = ssh_channel_new(c->session);
        if (!ch) co_return err(session_error(c->session));
        c->channels.insert(ch);
        for (;;) {
            int rc = call_libssh(c, [&] { return ssh_channel_open_session(ch); });
            if (rc == SSH_OK) break;
            if (rc != SSH_AGAIN || c->dead) {
                std::string e = c->dead ? dead_text(c) : session_error(c->session);
                if (c->channels.erase(ch)) ssh_channel_free(ch);
                co_return err(e);
            }
            co_await next_wake(c);
            if (!c->channels.count(ch)) co_return err(dead_text(c));
        }
        arm(c);
        co_return static_cast<void*>(ch);
    });
    Result<void*> r = co_await std::move(opening);
    if (!r) co_return err(r.error());
    co_return std::make_shared<SshChannel>(c, *r);
}

// ---- SshChannel

SshChannel::SshChannel(std::shared_ptr<Core> core, void* channel) : core_(std::move(core)), ch_(channel) {}

SshChannel::~SshChannel() { close(); }

ChannelOp SshChannel::op() const { return ChannelOp{core_, static_cast<ssh_channel>(ch_), gone_}; }

asio::any_io_executor SshChannel::executor() const { return core_->strand; }

void SshChannel::close() {
    // The flag goes up at once and only once: libssh may hand the same address to a channel opened
    // later, which neither a second free nor an operation of this object may then touch.
    if (gone_->exchange(true)) return;
    auto c = core_;
    auto ch = static_cast<ssh_channel>(ch_);
    asio::post(c->strand, [c, ch] {
        if (c->channels.erase(ch)) {
            ssh_channel_free(ch);
            wake_all(c);  // an operation waiting on this channel sees it gone
            arm(c);
        }
    });
}

namespace {

// Repeats a non-blocking channel request until the server has answered it.
template <class Step>
asio::awaitable<Status> request_loop(ChannelOp op, Step step) {
    const auto& c = op.c;
    for (;;) {
        if (op.ended()) co_return err(dead_text(c));
        int rc = call_libssh(c, step);
        if (rc == SSH_OK) {
            arm(c);
            co_return ok_status();
        }
        if (rc != SSH_AGAIN) {
            std::string e = session_error(c->session, "the server refused the request");
            arm(c);
            co_return err(e);
        }
        co_await next_wake(c);
    }
}

}  // namespace

asio::awaitable<Status> SshChannel::request_pty(std::string term, std::uint32_t cols, std::uint32_t rows) {
    return channel_op(op(), [](ChannelOp op, std::string term, std::uint32_t cols, std::uint32_t rows) {
        return request_loop(op, [ch = op.ch, term, cols, rows] {
            return ssh_channel_request_pty_size(ch, term.c_str(), static_cast<int>(cols), static_cast<int>(rows));
        });
    }, std::move(term), cols, rows);
}

asio::awaitable<Status> SshChannel::request_shell() {
    return channel_op(op(), [](ChannelOp op) {
        return request_loop(op, [ch = op.ch] { return ssh_channel_request_shell(ch); });
    });
}

asio::awaitable<Status> SshChannel::request_exec(std::string command) {
    return channel_op(op(), [](ChannelOp op, std::string command) {
        return request_loop(op, [ch = op.ch, command] { return ssh_channel_request_exec(ch, command.c_str()); });
    }, std::move(command));
}

asio::awaitable<Status> SshChannel::window_change(std::uint32_t cols, std::uint32_t rows) {
    return channel_op(op(), [](ChannelOp op, std::uint32_t cols, std::uint32_t rows) -> asio::awaitable<Status> {
        const auto& c = op.c;
        if (op.ended()) co_return err(dead_text(c));
        int rc = call_libssh(c, [&] { return ssh_channel_change_pty_size(op.ch, static_cast<int>(cols), static_cast<int>(rows)); });
        arm(c);
        if (rc == SSH_ERROR) co_return err(session_error(c->session));
        co_return ok_status();
    }, cols, rows);
}

asio::awaitable<Status> SshChannel::send_subsystem(std::string name) { return send_request(true, std::move(name)); }

asio::awaitable<Status> SshChannel::send_exec(std::string command) { return send_request(false, std::move(command)); }

asio::awaitable<Status> SshChannel::send_request(bool subsystem, std::string text) {
    return channel_op(op(), [](ChannelOp op, bool subsystem, std::string text) -> asio::awaitable<Status> {
        const auto& c = op.c;
        ssh_channel ch = op.ch;
        if (op.ended()) co_return err(dead_text(c));
        if (ssh_channel_is_closed(ch)) co_return err(std::string(kChannelClosed));
        // In non-blocking mode the first call queues the request and answers SSH_AGAIN while the
        // reply is outstanding; it is not called again, so the reply is never waited for.
        int rc = call_libssh(c, [&] {
            return subsystem ? ssh_channel_request_subsystem(ch, text.c_str()) : ssh_channel_request_exec(ch, text.c_str());
        });
        arm(c);
        if (rc == SSH_ERROR) co_return err(session_error(c->session, "the request could not be sent"));
        co_return ok_status();
    }, subsystem, std::move(text));
}

asio::awaitable<ChannelRead> SshChannel::read(std::size_t max) { return read_streams(max, true); }

asio::awaitable<ChannelRead> SshChannel::read_stdout(std::size_t max) { return read_streams(max, false); }

asio::awaitable<ChannelRead> SshChannel::read_streams(std::size_t max, bool with_stderr) {
    return channel_op(op(), [](ChannelOp op, std::size_t max, bool with_stderr) -> asio::awaitable<ChannelRead> {
        const auto& c = op.c;
        ssh_channel ch = op.ch;
        for (;;) {
            if (op.ended()) co_return ChannelRead{ChannelRead::Closed, {}, dead_text(c)};
            // On the strand, and not held across a wait.
            if (c->read_scratch_size < max) {
                c->read_scratch.reset(new char[max]);
                c->read_scratch_size = max;
            }
            std::span<char> buf(c->read_scratch.get(), max);
            std::uint64_t before = c->socket_counter.in_bytes;
            if (!with_stderr) {
                // Error output is not wanted, but left unread it would hold the channel's window.
                while (ssh_channel_read_nonblocking(ch, buf.data(), static_cast<std::uint32_t>(max), 1) > 0) {
                }
            }
            // Standard output first, then standard error: each is a stream of its own in libssh.
            int n = 0;
            for (int is_stderr = 0; is_stderr < (with_stderr ? 2 : 1); ++is_stderr) {
                if (is_stderr == 0 && max > kLibraryWindow && !ssh_channel_is_closed(ch)) {
                    // The plain read never lets the server run more than the library's own window
                    // ahead, which over a long path is what bounds a bulk transfer. A read that asks
                    // for more raises the window to what it asks for, less what is still unread, so
                    // what the library holds for this channel stays within `max`. It waits for nothing.
                    n = ssh_channel_read_timeout(ch, buf.data(), static_cast<std::uint32_t>(max), 0, 0);
                    // A channel the server closed while the read looked is this channel's end, not
                    // the connection's: the plain read below finds out what is left.
                    if (n == SSH_ERROR && ssh_is_connected(c->session) && ssh_channel_is_closed(ch)) n = 0;
                    if (n > 0 || n == SSH_ERROR) break;
                }
                n = ssh_channel_read_nonblocking(ch, buf.data(), static_cast<std::uint32_t>(max), is_stderr);
                if (n > 0 || n == SSH_ERROR) break;
            }
            bool took = wake_if_read(c, before);
            if (n > 0) {
                arm(c);  // reading may have sent a window adjustment
                co_return ChannelRead{ChannelRead::Data, std::string(buf.data(), static_cast<std::size_t>(n)), {}};
            }
            if (n == SSH_ERROR) {
                shut(c, session_error(c->session, "the connection failed"));
                co_return ChannelRead{ChannelRead::Closed, {}, dead_text(c)};
            }
            // A read of one stream takes whatever has arrived, this channel's other stream too:
            // after bytes were taken, look again rather than wait for a wake-up they will not bring.
            // Behind the operations just woken, though: a reader with nothing of its own must not
            // hold the strand while another channel's data streams in.
            if (took) {
                co_await asio::post(c->strand, asio::use_awaitable);
                continue;
            }
            if (ssh_channel_is_eof(ch) || ssh_channel_is_closed(ch)) {
                // Nothing is buffered any more (the reads above came back empty).
                co_return ChannelRead{ChannelRead::Eof, {}, {}};
            }
            if (!ssh_is_connected(c->session)) {
                shut(c, session_error(c->session, "the server closed the connection"));
                co_return ChannelRead{ChannelRead::Closed, {}, dead_text(c)};
            }
            co_await next_wake(c);
        }
    }, max, with_stderr);
}

asio::awaitable<Status> SshChannel::write(std::string data) {
    return channel_op(op(), [](ChannelOp op, std::string data) -> asio::awaitable<Status> {
        const auto& c = op.c;
        ssh_channel ch = op.ch;
        std::size_t done = 0;
        while (done < data.size()) {
            if (op.ended()) co_return err(dead_text(c));
            if (ssh_channel_is_closed(ch)) co_return err(std::string(kChannelClosed));
            std::size_t chunk = std::min<std::size_t>(data.size() - done, 1u << 20);
            int n = call_libssh(c, [&] { return ssh_channel_write(ch, data.data() + done, static_cast<std::uint32_t>(chunk)); });
            if (n == SSH_ERROR) {
                // On a connection that still lives, a write fails only because the channel is no
                // longer open: the server closed it between our check and the write, or its close
                // has arrived while data before it is still unread (then the channel does not count
                // as closed yet). Either is reported as a closed channel, not as whatever libssh
                // last said about the session.
                std::string e = ssh_is_connected(c->session) ? std::string(kChannelClosed) : session_error(c->session);
                arm(c);
                co_return err(e);
            }
            done += static_cast<std::size_t>(n);
            if (done < data.size()) co_await next_wake(c);  // the server's window is full
        }
        arm(c);
        co_return ok_status();
    }, std::move(data));
}

asio::awaitable<void> SshChannel::send_eof() {
    return channel_op(op(), [](ChannelOp op) -> asio::awaitable<void> {
        if (op.ended()) co_return;
        call_libssh(op.c, [&] { return ssh_channel_send_eof(op.ch); });
        arm(op.c);
    });
}

}  // namespace vt::sshlib
