#include "sessions/output.hpp"

#include "bridge/events.hpp"

namespace vt::sessions {

void emit_output(AppHandle& app, const std::string& id, std::string data) {
    app.emit(bridge::events::kPtyOutput, bridge::events::pty_output(id, std::move(data)));
}

void emit_exit(AppHandle& app, const std::string& id, std::string message) {
    app.emit(bridge::events::kPtyExit, bridge::events::pty_exit(id, std::move(message)));
}

void emit_serial_connected(AppHandle& app, const std::string& id) {
    app.emit(bridge::events::kSerialConnected, bridge::events::serial_connected(id));
}

}  // namespace vt::sessions
