#include "sessions/telnet.hpp"

#include <array>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "platform/async/runtime.hpp"
#include "sessions/output.hpp"

namespace vt::sessions {
namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);
using Strand = asio::strand<asio::io_context::executor_type>;

// One connection. Every operation on the socket runs on `strand`, also the abort.
struct TelnetConn {
    explicit TelnetConn(Strand s) : strand(s), socket(s), resolver(s) {}
    Strand strand;
    tcp::socket socket;
    tcp::resolver resolver;
};

// Resolves and connects; answers an error text, or nullopt when connected.
asio::awaitable<std::optional<std::string>> connect(std::shared_ptr<TelnetConn> conn, std::string host,
                                                    std::uint16_t port, async::StopSignal abort) {
    auto [rec, results] = co_await conn->resolver.async_resolve(host, std::to_string(port), use_tuple);
    if (abort.stopped()) co_return std::string("Telnet session closed while connecting");
    if (rec || results.empty()) co_return std::string("could not resolve to any address");
    auto [cec, endpoint] = co_await asio::async_connect(conn->socket, results, use_tuple);
    if (abort.stopped()) co_return std::string("Telnet session closed while connecting");
    if (cec) co_return cec.message();
    co_return std::nullopt;
}

asio::awaitable<void> telnet_reader_task(AppHandle* app, std::string id, std::shared_ptr<TelnetConn> conn,
                                         async::StopSignal abort) {
    std::array<char, kReadChunk> buf;
    Utf8Decoder decoder;
    for (;;) {
        auto [ec, n] = co_await conn->socket.async_read_some(asio::buffer(buf), use_tuple);
        if (abort.stopped()) co_return;
        if (!ec) {
            std::string text = decoder.decode(std::string_view(buf.data(), n));
            if (!text.empty()) emit_output(*app, id, std::move(text));
            continue;
        }
        if (std::string tail = decoder.finish(); !tail.empty()) emit_output(*app, id, std::move(tail));
        if (ec == asio::error::eof)
            emit_exit(*app, id, "Telnet connection closed");
        else
            emit_exit(*app, id, "Telnet read error: " + ec.message());
        co_return;
    }
}

asio::awaitable<void> telnet_writer_task(AppHandle* app, std::string id, std::shared_ptr<TelnetConn> conn,
                                         async::Channel<std::string>::Receiver input, async::StopSignal abort,
                                         std::chrono::milliseconds timeout) {
    std::error_code ignored;
    std::optional<std::string> failure;
    for (;;) {
        std::optional<std::string> block = co_await input.recv();
        if (!block || abort.stopped()) break;
        asio::steady_timer timer(conn->strand, timeout);
        auto outcome = co_await (asio::async_write(conn->socket, asio::buffer(*block), use_tuple) ||
                                 timer.async_wait(use_tuple));
        if (abort.stopped()) break;
        if (outcome.index() == 1) {
            auto secs = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
            failure = "Telnet write timed out after " + std::to_string(secs) + " seconds";
            break;
        }
        if (auto [ec, n] = std::get<0>(outcome); ec) {
            failure = "Telnet write error: " + ec.message();
            break;
        }
    }
    // Input is refused from here on, before the page hears of the end.
    input.close();
    conn->socket.shutdown(tcp::socket::shutdown_send, ignored);
    if (failure) emit_exit(*app, id, std::move(*failure));
}

// Ends a session's tasks: the socket is closed on its strand, the tasks see `abort` and go quietly.
void abort_session(async::StopSignal& abort) { abort.stop(); }

}  // namespace

std::shared_ptr<TelnetState> new_telnet_state() { return std::make_shared<TelnetState>(); }

asio::awaitable<Status> start_telnet(AppHandle& app, TelnetState& state, std::string id, std::string host,
                                     std::uint16_t port) {
    auto conn = std::make_shared<TelnetConn>(asio::make_strand(async::io()));
    async::StopSignal abort;
    abort.on_stop([conn] {
        asio::post(conn->strand, [conn] {
            std::error_code ignored;
            conn->resolver.cancel();
            conn->socket.close(ignored);
        });
    });
    {
        auto sessions = co_await state.sessions.lock();
        // A start under an id that is still live (or still connecting) ends the old session first.
        if (auto it = sessions->connecting.find(id); it != sessions->connecting.end()) {
            abort_session(it->second);
            sessions->connecting.erase(it);
        }
        if (auto it = sessions->live.find(id); it != sessions->live.end()) {
            abort_session(it->second.abort);
            sessions->live.erase(it);
        }
        sessions->connecting.emplace(id, abort);
    }

    std::optional<std::string> failed =
        co_await asio::co_spawn(conn->strand, connect(conn, host, port, abort), asio::use_awaitable);

    auto sessions = co_await state.sessions.lock();
    auto pending = sessions->connecting.find(id);
    bool ours = pending != sessions->connecting.end() && pending->second.same_as(abort);
    if (ours) sessions->connecting.erase(pending);
    if (!failed && (!ours || abort.stopped())) failed = "Telnet session closed while connecting";
    if (failed) {
        abort.stop();
        co_return err(*failed);
    }

    auto [sender, receiver] = async::Channel<std::string>::open(async::kUnbounded);
    asio::co_spawn(conn->strand, telnet_reader_task(&app, id, conn, abort), asio::detached);
    asio::co_spawn(conn->strand,
                   telnet_writer_task(&app, id, conn, std::move(receiver), abort, state.write_timeout),
                   asio::detached);
    sessions->live.emplace(id, TelnetSession{std::move(sender), abort});
    co_return ok_status();
}

asio::awaitable<Status> write_telnet(TelnetState& state, std::string id, std::string data) {
    auto sessions = co_await state.sessions.lock();
    auto it = sessions->live.find(id);
    if (it == sessions->live.end()) co_return err("Telnet session not found");
    if (it->second.input.try_send(std::move(data)) != async::TrySend::Sent) co_return err("Failed to send Telnet input");
    co_return ok_status();
}

asio::awaitable<void> close_telnet(TelnetState& state, std::string id) {
    std::optional<TelnetSession> gone;
    {
        auto sessions = co_await state.sessions.lock();
        if (auto it = sessions->connecting.find(id); it != sessions->connecting.end()) {
            abort_session(it->second);
            sessions->connecting.erase(it);
        }
        if (auto it = sessions->live.find(id); it != sessions->live.end()) {
            abort_session(it->second.abort);
            gone.emplace(std::move(it->second));
            sessions->live.erase(it);
        }
    }
    // Dropping the entry drops the input sender, so the writer wakes and ends.
}

}  // namespace vt::sessions
