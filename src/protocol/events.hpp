#pragma once
// Every event the back end sends to the page, and the payloads it sends with them. Each event carries
// one JSON payload (a record or null); session and transfer events carry the tab's id as `id`, first,
// and each listener keeps only its own. Payloads are ordered objects: their keys reach the page in the
// order they are written here. The page's own copy of this list is frontend/src/platform/events.ts.
// The window's own notifications are the web-view layer's (platform/webview/window_events.hpp).
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vt::protocol::events {

using Payload = nlohmann::ordered_json;

// Sessions of every kind.
inline constexpr std::string_view kPtyOutput = "pty-output";              // {id, data}
inline constexpr std::string_view kPtyExit = "pty-exit";                  // {id, message}
inline constexpr std::string_view kSerialConnected = "serial-connected";  // {id}
// SSH sessions.
inline constexpr std::string_view kSshConnected = "ssh-connected";  // {id, data: ""}
inline constexpr std::string_view kSshMfaPrompt = "ssh-mfa-prompt";  // {id, name, instruction, prompts: [{text, echo}]}
inline constexpr std::string_view kSshReconnectSessionPrompt = "ssh-reconnect-session-prompt";  // {id, tool, sessions}
inline constexpr std::string_view kSshHostkeyPrompt = "ssh-hostkey-prompt";  // {id, host, port, keyType, fingerprint}
inline constexpr std::string_view kSshTransferProgress = "ssh-transfer-progress";
// The application menu.
inline constexpr std::string_view kShowAbout = "show-about";  // null

// The menu choices relayed to the page under their own name, with a null payload.
inline constexpr std::array<std::string_view, 11> kMenuEvents = {
    "menu-open-settings",      "menu-new-local",          "menu-new-ssh",         "menu-new-telnet",
    "menu-new-serial",         "menu-close-tab",          "menu-toggle-bookmarks", "menu-toggle-remote-files",
    "menu-increase-font-size", "menu-decrease-font-size", "menu-reset-font-size",
};

// Payload builders. Each record is built afresh for its event.
inline Payload pty_output(std::string_view id, std::string data) {
    Payload p = Payload::object();
    p["id"] = id;
    p["data"] = std::move(data);
    return p;
}

inline Payload pty_exit(std::string_view id, std::string message) {
    Payload p = Payload::object();
    p["id"] = id;
    p["message"] = std::move(message);
    return p;
}

inline Payload serial_connected(std::string_view id) {
    Payload p = Payload::object();
    p["id"] = id;
    return p;
}

// `ssh-connected` carries an output record with no text.
inline Payload ssh_connected(std::string_view id) { return pty_output(id, ""); }

inline Payload ssh_hostkey_prompt(std::string_view id, std::string_view host, std::uint16_t port,
                                  std::string_view key_type, std::string_view fingerprint) {
    Payload p = Payload::object();
    p["id"] = id;
    p["host"] = host;
    p["port"] = port;
    p["keyType"] = key_type;
    p["fingerprint"] = fingerprint;
    return p;
}

// One keyboard-interactive information request: `prompts` holds {text, echo} per question, in the
// server's order.
struct MfaPromptItem {
    std::string text;
    bool echo = false;
};
inline Payload ssh_mfa_prompt(std::string_view id, std::string_view name, std::string_view instruction,
                              const std::vector<MfaPromptItem>& prompts) {
    Payload p = Payload::object();
    p["id"] = id;
    p["name"] = name;
    p["instruction"] = instruction;
    Payload list = Payload::array();
    for (const auto& item : prompts) {
        Payload q = Payload::object();
        q["text"] = item.text;
        q["echo"] = item.echo;
        list.push_back(std::move(q));
    }
    p["prompts"] = std::move(list);
    return p;
}

}  // namespace vt::protocol::events
