#pragma once
// What every session reports to the page: `pty-output` {id, data}, `pty-exit` {id, message} and,
// for serial sessions, `serial-connected` {id}; and the decoding of raw output bytes into text.
#include <string>
#include <string_view>

#include "platform/text/utf8.hpp"
#include "platform/webview/app_handle.hpp"

namespace vt::sessions {

// The size of one read of a session's output.
inline constexpr std::size_t kReadChunk = 4096;

using text::Utf8Decoder;

void emit_output(AppHandle& app, const std::string& id, std::string data);
void emit_exit(AppHandle& app, const std::string& id, std::string message);
void emit_serial_connected(AppHandle& app, const std::string& id);

}  // namespace vt::sessions
