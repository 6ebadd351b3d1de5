#pragma once
// Every command the page may send, by name: the one list of them on the back end. Each subsystem's
// rows (its commands.cpp) name their commands from here; the page's copy is whatever it invokes, and
// a test holds the page to the table.
#include <string_view>

namespace vt::protocol::commands {

// Sessions: local shells, Telnet, serial lines, logs.
inline constexpr std::string_view kListSerialPorts = "list_serial_ports";
inline constexpr std::string_view kListLocalShells = "list_local_shells";
inline constexpr std::string_view kAppendToLog = "append_to_log";
inline constexpr std::string_view kSaveTerminalLog = "save_terminal_log";
inline constexpr std::string_view kStartPty = "start_pty";
inline constexpr std::string_view kAckPtyOutput = "ack_pty_output";
inline constexpr std::string_view kWritePtyInput = "write_pty_input";
inline constexpr std::string_view kResizePty = "resize_pty";
inline constexpr std::string_view kClosePty = "close_pty";
inline constexpr std::string_view kStartTelnetSession = "start_telnet_session";
inline constexpr std::string_view kWriteTelnetInput = "write_telnet_input";
inline constexpr std::string_view kCloseTelnetSession = "close_telnet_session";
inline constexpr std::string_view kStartSerialSession = "start_serial_session";
inline constexpr std::string_view kWriteSerialInput = "write_serial_input";
inline constexpr std::string_view kCloseSerialSession = "close_serial_session";

// SSH sessions.
inline constexpr std::string_view kStartSshPty = "start_ssh_pty";
inline constexpr std::string_view kWriteSshPtyInput = "write_ssh_pty_input";
inline constexpr std::string_view kResizeSshPty = "resize_ssh_pty";
inline constexpr std::string_view kCloseSshPty = "close_ssh_pty";
inline constexpr std::string_view kAnswerSshMfa = "answer_ssh_mfa";
inline constexpr std::string_view kAnswerSshHostkey = "answer_ssh_hostkey";
inline constexpr std::string_view kAnswerSshReconnectChoice = "answer_ssh_reconnect_choice";

// Saved connections and settings.
inline constexpr std::string_view kGetConnections = "get_connections";
inline constexpr std::string_view kSaveConnection = "save_connection";
inline constexpr std::string_view kDeleteConnection = "delete_connection";
inline constexpr std::string_view kTouchConnection = "touch_connection";
inline constexpr std::string_view kGetSettings = "get_settings";
inline constexpr std::string_view kSaveSettings = "save_settings";

// Remote files.
inline constexpr std::string_view kSshListRemoteDir = "ssh_list_remote_dir";
inline constexpr std::string_view kSshCreateRemoteDir = "ssh_create_remote_dir";
inline constexpr std::string_view kSshRemoveRemoteEntry = "ssh_remove_remote_entry";
inline constexpr std::string_view kSshDownloadFile = "ssh_download_file";
inline constexpr std::string_view kSshUploadFile = "ssh_upload_file";

// The program.
inline constexpr std::string_view kGetStartupDir = "get_startup_dir";

// The version.
inline constexpr std::string_view kGetVersionInfo = "get_version_info";

}  // namespace vt::protocol::commands
