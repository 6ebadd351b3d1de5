#pragma once
// The SCP exchange with a remote `scp -f` (source) or `scp -t` (sink) over a channel's byte stream:
// every read goes through one small buffer, so a header line and the data after it may share a
// packet; writes go straight to the channel.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "platform/result.hpp"
#include "platform/ssh/ssh_connection.hpp"

namespace vt::ssh::files {

inline constexpr std::size_t kScpBufferSize = 8192;
// A large read with nothing buffered takes up to this much of what the channel holds, and keeps
// what is beyond the ask for the next reads. The read also sets the channel's window: the server may
// run this far ahead of what has been taken, which over a long path is what bounds the speed, and
// the bytes in memory stay within about two of it however fast the server sends.
inline constexpr std::size_t kScpDrainSize = 8 * 1024 * 1024;
// A line longer than this is an error rather than a reason to keep reading into memory.
inline constexpr std::size_t kScpMaxLine = 64 * 1024;
inline constexpr std::string_view kEndOfStream = "unexpected end of stream";

class ScpStream {
public:
    explicit ScpStream(std::shared_ptr<sshlib::SshChannel> channel) : channel_(std::move(channel)) {}

    // Up to `max` bytes: from the buffer when it holds any, else from the channel (through the
    // buffer for small asks). An empty text is the end of the stream.
    asio::awaitable<Result<std::string>> read_some(std::size_t max);
    // One byte, or nullopt at the end of the stream.
    asio::awaitable<Result<std::optional<unsigned char>>> read_byte();
    // Exactly `n` bytes; the end of the stream first is an error (kEndOfStream).
    asio::awaitable<Result<std::string>> read_exact(std::size_t n);

    asio::awaitable<Status> write(std::string data);
    // Sends the end of file.
    asio::awaitable<Status> shutdown_write();

    // Bytes left over in the buffer (for tests of what a read left behind).
    std::size_t buffered() const { return buf_.size() - pos_; }

private:
    asio::awaitable<Result<bool>> fill();  // false at the end of the stream
    std::shared_ptr<sshlib::SshChannel> channel_;
    std::string buf_;
    std::size_t pos_ = 0;
    bool ended_ = false;
};

// One line without its '\n' (a '\r' before it stays), decoded as UTF-8 with U+FFFD for bad bytes;
// the end of the stream ends a last line too.
asio::awaitable<Result<std::string>> read_scp_line(ScpStream& stream);
// Succeeds on the acknowledgement byte 0; an error reply gives "SCP error: {message}".
asio::awaitable<Status> read_scp_ack(ScpStream& stream);

// What a download makes of one header line.
struct ScpHeader {
    enum Kind { Time, File } kind = File;
    std::uint64_t size = 0;
};
Result<ScpHeader> parse_scp_header(std::string_view line);

// The decimal parse of a size: digits with an optional leading '+', or the parser's error text.
Result<std::uint64_t> parse_scp_size(std::string_view text);

}  // namespace vt::ssh::files
