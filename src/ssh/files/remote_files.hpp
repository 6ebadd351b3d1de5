#pragma once
// The remote file operations of an SSH tab, each over a channel of its own on the tab's current
// connection: listing, folder creation, removal, and downloads and uploads by SFTP or SCP with
// progress events.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "platform/result.hpp"
#include "platform/ssh/ssh_connection.hpp"
#include "platform/webview/app_handle.hpp"
#include "ssh/files/sftp_client.hpp"
#include "ssh/ssh_state.hpp"

namespace vt::ssh::files {

// The most an upload may carry: what the page sends at most, and what the program can hold in the
// request together with its JSON text.
inline constexpr std::uint64_t kMaxUploadBytes = 256ull * 1024 * 1024;
// Data moves in chunks of this size; progress is told at most once per kProgressStep bytes.
inline constexpr std::size_t kChunk = 65536;
inline constexpr std::uint64_t kProgressStep = 262144;
// SFTP writes kept in flight by an upload, on each of its sessions; an upload of at least
// kSftpSecondLaneBytes gets further sessions on the same connection.
inline constexpr std::size_t kSftpInFlight = 32;
inline constexpr std::size_t kSftpSecondLaneBytes = 8u << 20;
// An SFTP download asks for kSftpReadSize bytes a request (OpenSSH's server gives up to 255 KiB),
// keeps kSftpReadAhead bytes of requests on their way, and asks for more once this many of its
// requests have been answered.
inline constexpr std::uint32_t kSftpReadSize = 128 * 1024;
inline constexpr std::uint64_t kSftpReadAhead = 8u << 20;
inline constexpr std::size_t kSftpReadBatch = 8;

enum class TransferMode { Sftp, Scp };
std::string_view transfer_mode_name(TransferMode m);
std::optional<TransferMode> parse_transfer_mode(std::string_view s);

asio::awaitable<Result<std::shared_ptr<sshlib::SshChannel>>> open_ssh_channel(SshState& state, std::string id);
asio::awaitable<Result<std::unique_ptr<SftpClient>>> open_sftp_session(SshState& state, std::string id);

struct RemoteEntry {
    std::string name;
    std::string path;
    std::string kind;
    bool is_dir = false;
    std::uint64_t size = 0;
    std::optional<std::uint64_t> modified_at;
    std::string permissions;
};

struct RemoteDirListing {
    std::string path;
    std::optional<std::string> parent;
    std::vector<RemoteEntry> entries;
};

nlohmann::ordered_json to_json(const RemoteEntry& e);
nlohmann::ordered_json to_json(const RemoteDirListing& l);

// Sorts folders first, then by the full lower case of the name; equal keys keep their order.
void sort_remote_entries(std::vector<RemoteEntry>& entries);

asio::awaitable<Result<RemoteDirListing>> ssh_list_remote_dir(SshState& state, std::string id,
                                                              std::optional<std::string> path);
asio::awaitable<Result<std::string>> ssh_create_remote_dir(SshState& state, std::string id, std::string parent_path,
                                                           std::string name);
asio::awaitable<Status> ssh_remove_remote_entry(SshState& state, std::string id, std::string path, bool is_dir);

// Answers the local path of the downloaded file.
asio::awaitable<Result<std::string>> ssh_download_file(AppHandle& app, SshState& state, std::string id,
                                                       std::string remote_path, std::optional<std::string> local_dir,
                                                       std::optional<std::uint64_t> expected_size, TransferMode mode);
asio::awaitable<Status> ssh_upload_file(AppHandle& app, SshState& state, std::string id, std::string remote_dir,
                                        std::string file_name, std::shared_ptr<const std::vector<std::uint8_t>> data,
                                        TransferMode mode);

}  // namespace vt::ssh::files
