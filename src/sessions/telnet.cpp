#include "sessions/telnet.hpp"

#include <array>
#include <optional>

#include <sys/socket.h>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "platform/async/channel.hpp"
#include "platform/async/runtime.hpp"
#include "sessions/output.hpp"

namespace vt::sessions {
namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using Strand = asio::strand<asio::io_context::executor_type>;

// One connection. Every operation on the socket runs on `strand`, also the abort.
struct TelnetConn {
    explicit TelnetConn(Strand s) : strand(s), socket(s), resolver(s) {}
    Strand strand;
    tcp::socket socket;
    tcp::resolver resolver;
};

constexpr const char* kClosedWhileConnecting = "Telnet session closed while connecting";

// Resolves and connects; answers an error text, or nullopt when connected.
asio::awaitable<std::optional<std::string>> connect(std::shared_ptr<TelnetConn> conn, std::string host,
                                                    std::uint16_t port, async::StopSignal abort) {
    auto [rec, results] = co_await conn->resolver.async_resolve(host, std::to_string(port), async::use_tuple);
    if (abort.stopped()) co_return std::string(kClosedWhileConnecting);
    if (rec || results.empty()) co_return std::string("could not resolve to any address");
    auto [cec, endpoint] = co_await asio::async_connect(conn->socket, results, async::use_tuple);
    if (abort.stopped()) co_return std::string(kClosedWhileConnecting);
    if (cec) co_return cec.message();
    co_return std::nullopt;
}

asio::awaitable<void> telnet_reader_task(std::shared_ptr<SessionOutput> out, std::shared_ptr<TelnetConn> conn,
                                         async::StopSignal abort) {
    std::array<char, kReadChunk> buf;
    for (;;) {
        // While the page is behind, nothing is read: the TCP window fills and the host waits.
        co_await out->async_wait_for_room();
        if (abort.stopped()) co_return;
        auto [ec, n] = co_await conn->socket.async_read_some(asio::buffer(buf), async::use_tuple);
        if (abort.stopped()) co_return;
        if (!ec) {
            out->output(std::string_view(buf.data(), n));
            continue;
        }
        out->end(ec == asio::error::eof ? std::string("Telnet connection closed") : "Telnet read error: " + ec.message());
        co_return;
    }
}

asio::awaitable<void> telnet_writer_task(std::shared_ptr<SessionOutput> out, std::shared_ptr<TelnetConn> conn,
                                         async::Channel<std::string>::Receiver input, async::StopSignal abort,
                                         std::chrono::milliseconds timeout) {
    std::error_code ignored;
    std::optional<std::string> failure;
    bool timed_out = false;
    for (;;) {
        std::optional<std::string> block = co_await input.recv();
        if (!block || abort.stopped()) break;
        asio::steady_timer timer(conn->strand, timeout);
        auto outcome = co_await (asio::async_write(conn->socket, asio::buffer(*block), async::use_tuple) ||
                                 timer.async_wait(async::use_tuple));
        if (abort.stopped()) break;
        if (outcome.index() == 1) {
            auto secs = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
            failure = "Telnet write timed out after " + std::to_string(secs) + " seconds";
            timed_out = true;
            break;
        }
        if (auto [ec, n] = std::get<0>(outcome); ec) {
            failure = "Telnet write error: " + ec.message();
            break;
        }
    }
    // Input is refused from here on, before the page hears of the end.
    input.close();
    if (failure) out->report_exit(std::move(*failure));
    if (timed_out) {
        // A host that takes nothing for that long is gone: reset the connection rather than leave it
        // closing for minutes with the unsent input queued, and let the reader go without a word.
        out->stop(true);
        linger lg{1, 0};
        ::setsockopt(conn->socket.native_handle(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        conn->socket.close(ignored);
        co_return;
    }
    conn->socket.shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

asio::awaitable<Status> TelnetSession::write(std::string data) {
    if (input_.try_send(std::move(data)) != async::TrySend::Sent) co_return err("Failed to send Telnet input");
    co_return ok_status();
}

void TelnetSession::close(Ending) { abort_.stop(); }

std::shared_ptr<TelnetState> new_telnet_state(SessionRegistry& registry) {
    auto st = std::make_shared<TelnetState>();
    st->sessions = registry.table<TelnetSession>();
    return st;
}

asio::awaitable<Status> start_telnet(AppHandle& app, TelnetState& state, std::shared_ptr<FlowControl> flow,
                                     std::string id, std::string host, std::uint16_t port) {
    // The resolver would take the name only up to the NUL and connect somewhere else.
    if (host.find('\0') != std::string::npos) co_return err("Invalid host name: it contains a NUL character");

    auto conn = std::make_shared<TelnetConn>(asio::make_strand(async::io()));
    // A start under an id that is still live (or still connecting) ends the old session first.
    async::StopSignal abort = state.sessions->begin_start(id);
    abort.on_stop([conn] {
        asio::post(conn->strand, [conn] {
            std::error_code ignored;
            conn->resolver.cancel();
            conn->socket.close(ignored);
        });
    });

    std::optional<std::string> failed =
        co_await asio::co_spawn(conn->strand, connect(conn, host, port, abort), asio::use_awaitable);
    if (failed) {
        state.sessions->finish_start(id, abort, nullptr);
        abort.stop();
        co_return err(*failed);
    }

    auto out = std::make_shared<SessionOutput>(app, id, std::move(flow));
    abort.on_stop([out] { out->stop(true); });
    auto [sender, receiver] = async::Channel<std::string>::open(async::kUnbounded);
    auto session = std::make_shared<TelnetSession>(std::move(sender), abort);
    if (!state.sessions->finish_start(id, abort, session)) {
        abort.stop();
        co_return err(kClosedWhileConnecting);
    }
    asio::co_spawn(conn->strand, telnet_reader_task(out, conn, abort), asio::detached);
    asio::co_spawn(conn->strand, telnet_writer_task(out, conn, std::move(receiver), abort, state.write_timeout),
                   asio::detached);
    co_return ok_status();
}

}  // namespace vt::sessions
