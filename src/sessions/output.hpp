#pragma once
// The reader ending that every session kind shares: raw bytes of a read become `pty-output` text
// (UTF-8, with a character split between reads carried over), counted against the session's flow
// gate, and the stream's end becomes one `pty-exit`. The events are `pty-output` {id, data},
// `pty-exit` {id, message} and, for serial sessions, `serial-connected` {id}.
//
// A reader task of any kind, on the session's strand:
//     for (;;) {
//         co_await out->async_wait_for_room();  // paused while the page is behind
//         auto [ec, n] = co_await stream.async_read_some(buffer, async::use_tuple);
//         if (!ec) { out->output({buf, n}); continue; }
//         out->end("... closed");               // nothing is sent once the session went quietly
//         co_return;
//     }
// Code driven by callbacks uses `out->gate().when_open(...)` before it asks for more data.
// Every `pty-output` of a session goes through its SessionOutput (status lines the session writes
// itself included: `notice`), so that what the page acknowledges matches what was counted.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "platform/text/utf8.hpp"
#include "platform/webview/app_handle.hpp"
#include "sessions/flow.hpp"

namespace vt::sessions {

// The size of one read of a session's output.
inline constexpr std::size_t kReadChunk = 4096;

class SessionOutput {
public:
    // Opens the session's gate in `flow` under `id`; the gate is released when this goes.
    SessionOutput(AppHandle& app, std::string id, std::shared_ptr<FlowControl> flow);
    ~SessionOutput();
    SessionOutput(const SessionOutput&) = delete;
    SessionOutput& operator=(const SessionOutput&) = delete;

    const std::string& id() const { return id_; }
    FlowGate& gate() { return *gate_; }

    // Before each read: waits while too much output is unacknowledged. Returns at once once the
    // session has been stopped.
    asio::awaitable<void> async_wait_for_room();

    // One read's bytes (reader only): decoded, counted and sent as `pty-output`.
    void output(std::string_view bytes);
    // The same for bytes the reader gives up; text that needs no repair goes on in their memory.
    void output_owned(std::string bytes);
    // Text the session writes into its own terminal (a status line), sent and counted as output.
    void notice(std::string text);
    // The reader's end (reader only): a character left unfinished becomes U+FFFD, then `pty-exit`
    // with `message`.
    void end(std::string message);
    // A `pty-exit` from another task of the session (a writer that failed).
    void report_exit(std::string message);

    // The session is closing: the gate opens for good so a paused reader goes on to see its end;
    // `quietly`, nothing more is sent for this session (the id has a new session, or the page that
    // owned it has gone).
    void stop(bool quietly);
    bool quiet() const { return quiet_.load(); }

private:
    void send(std::string text);

    AppHandle* app_;
    std::string id_;
    std::shared_ptr<FlowControl> flow_;
    std::shared_ptr<FlowGate> gate_;
    text::Utf8Decoder decoder_;
    std::atomic<bool> quiet_{false};
};

void emit_output(AppHandle& app, const std::string& id, std::string data);
void emit_exit(AppHandle& app, const std::string& id, std::string message);
void emit_serial_connected(AppHandle& app, const std::string& id);

}  // namespace vt::sessions
