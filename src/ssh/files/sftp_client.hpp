#pragma once
// Our SFTP version 3 client over a channel's byte stream. Requests are numbered and may be many in
// flight at once; one reader task matches the answers to them as they arrive, and every request is
// given up when its answer has not come within the answer time-out (INIT included). The client sends
// INIT with version 3 and no extensions, and uses none that the server announces.
//
// One task uses a client at a time (it writes the requests); answers may be awaited in any order.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "platform/result.hpp"
#include "platform/ssh/ssh_connection.hpp"

namespace vt::ssh::files {

inline constexpr std::chrono::milliseconds kSftpAnswerTimeout{std::chrono::seconds(10)};

// Open flags of SFTP version 3.
inline constexpr std::uint32_t kSftpRead = 0x01;
inline constexpr std::uint32_t kSftpWrite = 0x02;
inline constexpr std::uint32_t kSftpCreate = 0x08;
inline constexpr std::uint32_t kSftpTruncate = 0x10;

struct SftpAttrs {
    std::optional<std::uint64_t> size;
    std::optional<std::uint32_t> permissions;
    std::optional<std::uint32_t> atime;
    std::optional<std::uint32_t> mtime;
};

struct SftpName {
    std::string name;  // as the server sent it (bytes)
    SftpAttrs attrs;
};

// One answer packet: its type and what follows the request id.
struct SftpReply {
    std::uint8_t type = 0;
    std::string body;
};

class SftpClient {
public:
    using RequestId = std::uint32_t;

    // Sends INIT on `channel` (which already carries the "sftp" subsystem) and waits for VERSION.
    static asio::awaitable<Result<std::unique_ptr<SftpClient>>> start(std::shared_ptr<sshlib::SshChannel> channel,
                                                                      std::chrono::milliseconds timeout = kSftpAnswerTimeout);
    ~SftpClient();  // releases the channel; answers still awaited fail
    SftpClient(const SftpClient&) = delete;
    SftpClient& operator=(const SftpClient&) = delete;

    asio::awaitable<Result<std::string>> realpath(std::string path);
    asio::awaitable<Result<std::string>> opendir(std::string path);
    // The next batch of names, or nullopt at the end of the folder.
    asio::awaitable<Result<std::optional<std::vector<SftpName>>>> readdir(std::string handle);
    asio::awaitable<Status> close_handle(std::string handle);
    asio::awaitable<Status> mkdir(std::string path);  // empty attributes: the server chooses
    asio::awaitable<Status> rmdir(std::string path);
    asio::awaitable<Status> remove(std::string path);
    asio::awaitable<Result<std::string>> open(std::string path, std::uint32_t flags);  // no attributes
    asio::awaitable<Result<SftpAttrs>> fstat(std::string handle);

    // Pipelining: send a request now, await its answer later (each id exactly once).
    asio::awaitable<Result<RequestId>> send_read(const std::string& handle, std::uint64_t offset, std::uint32_t length);
    // `count` reads of `length` bytes from `offset` on, one after the other, sent in one write.
    asio::awaitable<Result<std::vector<RequestId>>> send_reads(const std::string& handle, std::uint64_t offset,
                                                               std::uint32_t length, std::size_t count);
    asio::awaitable<Result<RequestId>> send_write(const std::string& handle, std::uint64_t offset, std::string_view data);
    asio::awaitable<Result<SftpReply>> answer(RequestId id);

    // A read's answer: the bytes (a view into `reply`), or nullopt at the end of the file.
    static Result<std::optional<std::string_view>> data_of(const Result<SftpReply>& reply);
    // A STATUS answer of OK, or the error it carries.
    static Status status_of(Result<SftpReply> reply);

    // How much the reader takes off the channel at once, which is also how far the channel's window
    // lets the server run ahead of it: a bulk download raises it to the bytes it keeps in flight.
    void set_read_window(std::size_t bytes);

    // The connection's strand: a task spawned there sends without a hand-over for every request.
    asio::any_io_executor executor() const;

    // Closes the session's stream (end of file, then the channel); nothing is awaited.
    void close();

    struct Core;

private:
    explicit SftpClient(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    asio::awaitable<Result<SftpReply>> call(std::uint8_t type, std::string payload);
    std::shared_ptr<Core> core_;
};

}  // namespace vt::ssh::files
