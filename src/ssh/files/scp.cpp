/*
 * Reads the SCP byte stream through one buffer and makes sense of the control bytes in it. fill,
 * read_some and read_byte share buf_, pos_ and ended_: bytes before pos_ are consumed, the rest
 * still belong to the next read of whatever kind. read_scp_line and read_scp_ack take single bytes
 * on top of that, so file data behind a header stays in place for read_exact. The two parsers work
 * on text alone and touch no stream.
 */
#include "ssh/files/scp.hpp"

#include "platform/text/utf8.hpp"

namespace vt::ssh::files {

// Replaces buf_ outright, so call it only when pos_ has reached its end; unread bytes would be
// lost. Both callers check that first.
asio::awaitable<Result<bool>> ScpStream::fill() {
    if (ended_) co_return false;
    sshlib::ChannelRead r = co_await channel_->read_stdout(kScpBufferSize);
    if (r.kind == sshlib::ChannelRead::Data) {
        buf_ = std::move(r.data);
        pos_ = 0;
        co_return true;
    }
    // Set before the error is returned: a broken channel is reported once, and reads after that
    // see a plain end of stream.
    ended_ = true;
    if (r.kind == sshlib::ChannelRead::Closed && !r.error.empty()) co_return err(r.error);
    co_return false;
}

asio::awaitable<Result<std::string>> ScpStream::read_some(std::size_t max) {
    // Buffered bytes are not topped up from the channel: with 30 left, an ask for 100 gives 30.
    // Callers that need a full count use read_exact.
    if (pos_ < buf_.size()) {
        std::size_t n = std::min(max, buf_.size() - pos_);
        std::string out = buf_.substr(pos_, n);
        pos_ += n;
        co_return out;
    }
    if (ended_) co_return std::string();
    if (max >= kScpBufferSize) {
        // A large ask with an empty buffer skips the small buffer: it is answered from one read of
        // all the channel holds, and what is beyond the ask stays buffered.
        sshlib::ChannelRead r = co_await channel_->read_stdout(std::max(max, kScpDrainSize));
        if (r.kind == sshlib::ChannelRead::Data) {
            if (r.data.size() <= max) co_return std::move(r.data);
            // For an ask of 32768 answered by 100000 bytes, the first 32768 are returned, pos_
            // becomes 32768 and 67232 bytes wait in the buffer.
            buf_ = std::move(r.data);
            pos_ = max;
            co_return buf_.substr(0, max);
        }
        ended_ = true;
        if (r.kind == sshlib::ChannelRead::Closed && !r.error.empty()) co_return err(r.error);
        co_return std::string();
    }
    Result<bool> more = co_await fill();
    if (!more) co_return err(more.error());
    if (!*more) co_return std::string();
    co_return co_await read_some(max);
}

asio::awaitable<Result<std::optional<unsigned char>>> ScpStream::read_byte() {
    if (pos_ >= buf_.size()) {
        Result<bool> more = co_await fill();
        if (!more) co_return err(more.error());
        if (!*more) co_return std::optional<unsigned char>();
    }
    co_return std::optional<unsigned char>(static_cast<unsigned char>(buf_[pos_++]));
}

asio::awaitable<Result<std::string>> ScpStream::read_exact(std::size_t n) {
    std::string out;
    while (out.size() < n) {
        Result<std::string> part = co_await read_some(n - out.size());
        if (!part) co_return err(part.error());
        // The bytes gathered so far are dropped with the error.
        if (part->empty()) co_return err(std::string(kEndOfStream));
        // A first part that is all of it (the usual case for data) is taken as it is.
        if (out.empty()) {
            out = std::move(*part);
            out.reserve(n);
        } else {
            out += *part;
        }
    }
    co_return out;
}

asio::awaitable<Status> ScpStream::write(std::string data) {
    co_return co_await channel_->write(std::move(data));
}

asio::awaitable<Status> ScpStream::shutdown_write() {
    co_await channel_->send_eof();
    co_return ok_status();
}

asio::awaitable<Result<std::string>> read_scp_line(ScpStream& stream) {
    std::string bytes;
    for (;;) {
        Result<std::optional<unsigned char>> b = co_await stream.read_byte();
        if (!b) co_return err("SCP read failed: " + b.error());
        if (!*b) break;
        // The newline is kept until after the loop so that an empty line can be told from a stream
        // that ended with nothing.
        if (**b == '\n') {
            bytes.push_back('\n');
            break;
        }
        // Tested after the newline, so a line of exactly kScpMaxLine bytes still passes.
        if (bytes.size() >= kScpMaxLine)
            co_return err("SCP read failed: a line longer than " + std::to_string(kScpMaxLine) + " bytes");
        bytes.push_back(static_cast<char>(**b));
    }
    if (bytes.empty()) co_return err("SCP connection closed unexpectedly");
    if (bytes.back() == '\n') bytes.pop_back();
    co_return text::decode_lossy(bytes);
}

asio::awaitable<Status> read_scp_ack(ScpStream& stream) {
    Result<std::optional<unsigned char>> b = co_await stream.read_byte();
    if (!b) co_return err("SCP acknowledgement failed: " + b.error());
    if (!*b) co_return err("SCP acknowledgement failed: " + std::string(kEndOfStream));
    unsigned char byte = **b;
    if (byte == 0) co_return ok_status();
    // Both error codes are followed by a message line, which has to be read here or it would be
    // taken for the next answer.
    if (byte == 1 || byte == 2) {
        Result<std::string> message = co_await read_scp_line(stream);
        if (!message) co_return err(message.error());
        co_return err("SCP error: " + *message);
    }
    co_return err("Unexpected SCP response byte: " + std::to_string(byte));
}

Result<std::uint64_t> parse_scp_size(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    else if (text.empty()) return err("cannot parse integer from empty string");
    if (text.empty()) return err("invalid digit found in string");
    std::uint64_t v = 0;
    // Overflow is only noted and the scan goes on, so a bad character later in the text is the
    // error reported.
    bool overflow = false;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return err("invalid digit found in string");
        auto d = static_cast<std::uint64_t>(ch - '0');
        // Checks before multiplying, so v never wraps. With v at 1844674407370955161, a last digit
        // 5 gives exactly UINT64_MAX and passes, while 6 lowers the limit to 1844674407370955160
        // and overflows.
        if (v > (UINT64_MAX - d) / 10) overflow = true;
        else v = v * 10 + d;
    }
    if (overflow) return err("number too large to fit in target type");
    return v;
}

Result<ScpHeader> parse_scp_header(std::string_view line) {
    if (!line.empty() && line.front() == 'T') return ScpHeader{ScpHeader::Time, 0};
    if (!line.empty() && line.front() == 'D') return err("SCP directory download is not supported in the current UI");
    // The remote side's error report in place of a header.
    if (!line.empty() && (line.front() == '\x01' || line.front() == '\x02'))
        return err("SCP error: " + std::string(line.substr(1)));
    auto first = line.find(' ');
    if (first == std::string_view::npos) return err("Invalid SCP header: " + std::string(line));
    std::string_view head = line.substr(0, first);
    std::string_view rest = line.substr(first + 1);
    auto second = rest.find(' ');
    // "C0644 1234 a.txt" gives the size 1234. Without a second space this is all of the rest, so
    // "C0644 x" fails on its size and "C0644 12" as an invalid header.
    std::string_view size_text = rest.substr(0, second);
    Result<std::uint64_t> size = parse_scp_size(size_text);
    if (!size) return err("Invalid SCP file size: " + size.error());
    if (second == std::string_view::npos) return err("Invalid SCP header: " + std::string(line));
    if (head.empty() || head.front() != 'C') return err("Unsupported SCP header: " + std::string(line));
    return ScpHeader{ScpHeader::File, *size};
}

}  // namespace vt::ssh::files
