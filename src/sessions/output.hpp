#pragma once
// What every session reports to the page: `pty-output` {id, data}, `pty-exit` {id, message} and,
// for serial sessions, `serial-connected` {id}; and the decoding of raw output bytes into text.
#include <string>
#include <string_view>

#include "platform/webview/app_handle.hpp"

namespace vt::sessions {

// The size of one read of a session's output.
inline constexpr std::size_t kReadChunk = 4096;

// Decodes a byte stream as UTF-8, chunk by chunk. Each maximal ill-formed subsequence becomes one
// U+FFFD. A character whose bytes are split between two chunks is held back and completed by the
// next chunk instead of being lost.
class Utf8Decoder {
public:
    std::string decode(std::string_view chunk);
    // The end of the stream: bytes still held back (an unfinished character) as U+FFFD, or "".
    std::string finish();

private:
    std::string carry_;
};

void emit_output(AppHandle& app, const std::string& id, std::string data);
void emit_exit(AppHandle& app, const std::string& id, std::string message);
void emit_serial_connected(AppHandle& app, const std::string& id);

}  // namespace vt::sessions
