/*
 * Turns a session's raw bytes into page events. Output is decoded, counted on the flow gate, then
 * emitted; the exit event skips the count. Once a quiet stop sets the shared flag, sends and exits
 * are dropped.
 */
#include "sessions/output.hpp"

#include "protocol/events.hpp"

namespace vt::sessions {

SessionOutput::SessionOutput(AppHandle& app, std::string id, std::shared_ptr<FlowControl> flow)
    : app_(&app), id_(std::move(id)), flow_(std::move(flow)), gate_(flow_->open(id_)) {}

SessionOutput::~SessionOutput() {
    gate_->close();
    flow_->release(id_, gate_);
}

asio::awaitable<void> SessionOutput::async_wait_for_room() {
    // This copy keeps the gate alive while the coroutine is suspended, even if this object is
    // destroyed meanwhile.
    std::shared_ptr<FlowGate> gate = gate_;
    co_await gate->async_wait();
}

void SessionOutput::send(std::string text) {
    // A read holding only the first byte of a two-byte character decodes to empty text, so no
    // event goes out.
    if (text.empty() || quiet_) return;
    // Counted before it goes, so an acknowledgement can never overtake its count.
    gate_->sent(text::utf16_length(text));
    emit_output(*app_, id_, std::move(text));
}

void SessionOutput::output(std::string_view bytes) {
    if (quiet_) return;
    send(decoder_.decode(bytes));
}

void SessionOutput::output_owned(std::string bytes) {
    if (quiet_) return;
    send(decoder_.decode_owned(std::move(bytes)));
}

void SessionOutput::notice(std::string text) { send(std::move(text)); }

void SessionOutput::end(std::string message) {
    if (quiet_) return;
    send(decoder_.finish());
    emit_exit(*app_, id_, std::move(message));
}

// Leaves the decoder alone, since only the reader may use it.
void SessionOutput::report_exit(std::string message) {
    if (!quiet_) emit_exit(*app_, id_, std::move(message));
}

void SessionOutput::stop(bool quietly) {
    // Set before the gate opens, so a reader woken by it already finds the session quiet.
    if (quietly) quiet_ = true;
    gate_->close();
}

void emit_output(AppHandle& app, const std::string& id, std::string data) {
    app.emit(protocol::events::kPtyOutput, protocol::events::pty_output(id, std::move(data)));
}

void emit_exit(AppHandle& app, const std::string& id, std::string message) {
    app.emit(protocol::events::kPtyExit, protocol::events::pty_exit(id, std::move(message)));
}

void emit_serial_connected(AppHandle& app, const std::string& id) {
    app.emit(protocol::events::kSerialConnected, protocol::events::serial_connected(id));
}

}  // namespace vt::sessions
