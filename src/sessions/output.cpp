#include "sessions/output.hpp"

#include <nlohmann/json.hpp>

namespace vt::sessions {
void emit_output(AppHandle& app, const std::string& id, std::string data) {
    nlohmann::json payload = nlohmann::json::object();
    payload["id"] = id;
    payload["data"] = std::move(data);
    app.emit("pty-output", std::move(payload));
}

void emit_exit(AppHandle& app, const std::string& id, std::string message) {
    nlohmann::json payload = nlohmann::json::object();
    payload["id"] = id;
    payload["message"] = std::move(message);
    app.emit("pty-exit", std::move(payload));
}

void emit_serial_connected(AppHandle& app, const std::string& id) {
    nlohmann::json payload = nlohmann::json::object();
    payload["id"] = id;
    app.emit("serial-connected", std::move(payload));
}

}  // namespace vt::sessions
