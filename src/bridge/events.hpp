#pragma once
// Every event the back end sends to the page. Each carries one JSON payload (a record or null);
// session and transfer events carry the tab's id as `id`, and each listener keeps only its own.
#include <array>
#include <string_view>

namespace vt::bridge::events {

inline constexpr std::string_view kPtyOutput = "pty-output";            // {id, data}
inline constexpr std::string_view kPtyExit = "pty-exit";                // {id, message}
inline constexpr std::string_view kSerialConnected = "serial-connected";  // {id}
inline constexpr std::string_view kSshConnected = "ssh-connected";      // {id, data: ""}
inline constexpr std::string_view kSshMfaPrompt = "ssh-mfa-prompt";
inline constexpr std::string_view kSshReconnectSessionPrompt = "ssh-reconnect-session-prompt";
inline constexpr std::string_view kSshHostkeyPrompt = "ssh-hostkey-prompt";  // {id, host, port, keyType, fingerprint}
inline constexpr std::string_view kSshTransferProgress = "ssh-transfer-progress";
inline constexpr std::string_view kShowAbout = "show-about";  // null

// The menu choices relayed to the page under their own name, with a null payload.
inline constexpr std::array<std::string_view, 11> kMenuEvents = {
    "menu-open-settings",      "menu-new-local",          "menu-new-ssh",         "menu-new-telnet",
    "menu-new-serial",         "menu-close-tab",          "menu-toggle-bookmarks", "menu-toggle-remote-files",
    "menu-increase-font-size", "menu-decrease-font-size", "menu-reset-font-size",
};

}  // namespace vt::bridge::events
