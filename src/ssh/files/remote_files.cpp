/*
 * Lists, creates, removes, downloads and uploads remote files over an SSH tab's connection. Each
 * operation opens its own channel from the tab's handle: SFTP work goes through open_sftp_session,
 * while SCP runs an scp command on a plain channel. The two transfer entry points check names and
 * sizes, announce the start, hand over to the SFTP or SCP routine for the chosen mode, and
 * announce completion only after it succeeded. Both routines of a direction share one Progress for
 * the page's events, and the downloads also share a LocalTarget, which keeps an unfinished file
 * from appearing under its final name.
 */
#include "ssh/files/remote_files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "protocol/events.hpp"
#include "platform/text/utf8.hpp"
#include "ssh/files/remote_path.hpp"
#include "ssh/files/scp.hpp"
#include "ssh/remote_command.hpp"

namespace vt::ssh::files {

namespace fs = std::filesystem;

// The SFTP sessions a large upload spreads its chunks over.
constexpr std::size_t kSftpUploadLanes = 3;

namespace {

// co_spawn must have an empty value to hand over beside the exception when a body throws. The
// optional supplies one, so Status needs no default of its own.
asio::awaitable<std::optional<Status>> as_optional(asio::awaitable<Status> body) { co_return co_await std::move(body); }

// Runs `body` on `ex` (a connection's strand) and resumes the caller on its own executor. An upload's
// data loop runs there: its many writes then each go to the connection in place, not by a hand-over
// between threads and back per chunk, which on a busy machine costs more than the chunk itself.
asio::awaitable<Status> run_on(asio::any_io_executor ex, asio::awaitable<Status> body) {
    auto task = asio::co_spawn(ex, as_optional(std::move(body)), asio::use_awaitable);
    // An exception thrown by the body is rethrown at this await, so past it `r` holds a value and
    // may be dereferenced.
    std::optional<Status> r = co_await std::move(task);
    co_return std::move(*r);
}

}  // namespace

std::string_view transfer_mode_name(TransferMode m) { return m == TransferMode::Sftp ? "sftp" : "scp"; }

// The match is exact and case-sensitive: "SFTP" gives nullopt. The names are those
// transfer_mode_name answers, so the two must change together.
std::optional<TransferMode> parse_transfer_mode(std::string_view s) {
    if (s == "sftp") return TransferMode::Sftp;
    if (s == "scp") return TransferMode::Scp;
    return std::nullopt;
}

// ---- Channels and sessions

asio::awaitable<Result<std::shared_ptr<sshlib::SshChannel>>> open_ssh_channel(SshState& state, std::string id) {
    // A failure to get the handle is passed on in its own words; only a refused channel gets the
    // prefix below.
    Result<SshHandle> handle = co_await get_ssh_handle(state, id);
    if (!handle) co_return err(handle.error());
    // The connection's owner opens channels one after the other; the reference is dropped on return.
    SshHandle conn = std::move(*handle);
    auto opening = conn->open_session_channel();
    auto channel = co_await std::move(opening);
    if (!channel) co_return err("Failed to open SSH channel: " + channel.error());
    co_return std::move(*channel);
}

// Builds a session in three steps, each with its own error text: a channel, the "sftp" subsystem
// on it, then the client's start. The subsystem has to be requested first, since nothing on the
// server speaks SFTP on the channel until then.
asio::awaitable<Result<std::unique_ptr<SftpClient>>> open_sftp_session(SshState& state, std::string id) {
    auto channel = co_await open_ssh_channel(state, std::move(id));
    if (!channel) co_return err(channel.error());
    std::shared_ptr<sshlib::SshChannel> ch = std::move(*channel);
    Status sent = co_await ch->send_subsystem("sftp");
    if (!sent) co_return err("Failed to start SFTP subsystem: " + sent.error());
    auto client = co_await SftpClient::start(ch, kSftpAnswerTimeout);
    if (!client) co_return err("Failed to initialize SFTP session: " + client.error());
    co_return std::move(*client);
}

// ---- Listing

namespace {

// Names travel as bytes; the page gets text, with U+FFFD for what is not UTF-8.
std::string as_text(const std::string& bytes) {
    return text::decode_lossy(bytes);
}

}  // namespace

nlohmann::ordered_json to_json(const RemoteEntry& e) {
    nlohmann::ordered_json j;
    j["name"] = e.name;
    j["path"] = e.path;
    j["kind"] = e.kind;
    j["isDir"] = e.is_dir;
    j["size"] = e.size;
    // null says that the server gave no time, which a 0 could not, being a valid time itself.
    j["modifiedAt"] = e.modified_at ? nlohmann::ordered_json(*e.modified_at) : nlohmann::ordered_json(nullptr);
    j["permissions"] = e.permissions;
    return j;
}

nlohmann::ordered_json to_json(const RemoteDirListing& l) {
    nlohmann::ordered_json j;
    j["path"] = l.path;
    j["parent"] = l.parent ? nlohmann::ordered_json(*l.parent) : nlohmann::ordered_json(nullptr);
    auto entries = nlohmann::ordered_json::array();
    for (const auto& e : l.entries) entries.push_back(to_json(e));
    j["entries"] = std::move(entries);
    return j;
}

// Sorts indices by a prepared key and then moves the entries once. For b.txt, a.txt the keys are
// (b.txt, 0), (a.txt, 1); sorted, the indices read 1, 0, and the entries are moved out in that
// order.
void sort_remote_entries(std::vector<RemoteEntry>& entries) {
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(entries.size());
    // The key is made once per entry here, not twice in each comparison.
    for (std::size_t i = 0; i < entries.size(); ++i) keys.emplace_back(lower_case_name(entries[i].name), i);
    // Entries whose keys compare equal keep the order the server sent them in.
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        return sorts_before(entries[a.second].is_dir, a.first, entries[b.second].is_dir, b.first);
    });
    std::vector<RemoteEntry> sorted;
    sorted.reserve(entries.size());
    // Each index occurs once in `keys`, so no entry is read after it has been moved from.
    for (const auto& k : keys) sorted.push_back(std::move(entries[k.second]));
    entries = std::move(sorted);
}

// Resolves the folder, reads all its names in batches, closes the handle and only then builds the
// entries. An error at any step after the resolving fails the whole listing, so the page never
// gets a partial one.
asio::awaitable<Result<RemoteDirListing>> ssh_list_remote_dir(SshState& state, std::string id,
                                                              std::optional<std::string> path) {
    auto opened = co_await open_sftp_session(state, std::move(id));
    if (!opened) co_return err(opened.error());
    std::unique_ptr<SftpClient> sftp = std::move(*opened);

    // Without a path, "." is asked for, which an SFTP server resolves to the folder the session
    // starts in.
    std::string requested = path ? *path : std::string(".");
    Result<std::string> resolved = co_await sftp->realpath(requested);
    // A failed realpath is not fatal: the path goes to opendir as it was given, and if that fails
    // too, its error is the one reported.
    std::string dir = resolved ? *resolved : requested;

    Result<std::string> handle = co_await sftp->opendir(dir);
    if (!handle) co_return err("Failed to read remote directory: " + handle.error());
    std::vector<SftpName> names;
    for (;;) {
        auto batch = co_await sftp->readdir(*handle);
        if (!batch) co_return err("Failed to read remote directory: " + batch.error());
        // An empty optional marks the end of the folder; a failed read was already told apart
        // above.
        if (!*batch) break;
        for (auto& n : **batch) names.push_back(std::move(n));
    }
    Status closed = co_await sftp->close_handle(*handle);
    if (!closed) co_return err("Failed to read remote directory: " + closed.error());

    RemoteDirListing listing;
    listing.path = as_text(dir);
    for (auto& n : names) {
        // The server lists the folder itself and its parent among the names. The page gets the
        // parent through `listing.parent` instead.
        if (n.name == "." || n.name == "..") continue;
        RemoteEntry e;
        e.name = as_text(n.name);
        e.path = join_remote_path(listing.path, e.name);
        // Kind, is_dir and the permission text all derive from the same mode field, so they cannot
        // disagree about an entry.
        e.kind = std::string(entry_kind(n.attrs.permissions));
        e.is_dir = e.kind == "directory";
        // A size the server left out is shown as 0.
        e.size = n.attrs.size.value_or(0);
        if (n.attrs.mtime) e.modified_at = *n.attrs.mtime;
        e.permissions = permission_text(n.attrs.permissions);
        listing.entries.push_back(std::move(e));
    }
    sort_remote_entries(listing.entries);
    sftp->close();
    listing.parent = remote_parent_path(listing.path);
    co_return listing;
}

// ---- Folder creation and removal

asio::awaitable<Result<std::string>> ssh_create_remote_dir(SshState& state, std::string id, std::string parent_path,
                                                           std::string name) {
    // The checks run on the trimmed name, before a channel is opened, so a bad name costs no round
    // trip. A name of blanks alone counts as empty.
    std::string trimmed(text::trim_unicode_space(name));
    if (trimmed.empty()) co_return err("Folder name cannot be empty");
    // With a slash in it, a name such as "a/b" would address a folder below another one instead of
    // a new child of the parent.
    if (trimmed.find_first_of("/\\") != std::string::npos) co_return err("Folder name cannot contain path separators");
    std::string target = join_remote_path(parent_path, trimmed);
    auto opened = co_await open_sftp_session(state, std::move(id));
    if (!opened) co_return err(opened.error());
    std::unique_ptr<SftpClient> sftp = std::move(*opened);
    Status made = co_await sftp->mkdir(target);
    if (!made) co_return err("Failed to create remote directory: " + made.error());
    sftp->close();
    // The answer is the joined path, with the trimmed name, so the caller need not build it again.
    co_return target;
}

// SFTP has separate requests for folders and files, and the caller's `is_dir` picks one; the type
// is not looked up first. rmdir takes only an empty folder, so nothing is removed recursively.
asio::awaitable<Status> ssh_remove_remote_entry(SshState& state, std::string id, std::string path, bool is_dir) {
    auto opened = co_await open_sftp_session(state, std::move(id));
    if (!opened) co_return err(opened.error());
    std::unique_ptr<SftpClient> sftp = std::move(*opened);
    if (is_dir) {
        Status r = co_await sftp->rmdir(path);
        if (!r) co_return err("Failed to remove remote directory: " + r.error());
    } else {
        Status r = co_await sftp->remove(path);
        if (!r) co_return err("Failed to remove remote file: " + r.error());
    }
    sftp->close();
    co_return ok_status();
}

// ---- Progress

namespace {

// Turns the byte counts of one transfer into events for the page. The order is started(), then
// chunk() for each piece, then completed(); a failed transfer sends no event of its own, as its
// error is the command's answer.
class Progress {
public:
    Progress(AppHandle& app, std::string id, bool upload, TransferMode mode, std::string file_name,
             std::string remote_path, std::optional<std::string> local_path)
        : app_(app), id_(std::move(id)), upload_(upload), mode_(mode), file_name_(std::move(file_name)),
          remote_path_(std::move(remote_path)), local_path_(std::move(local_path)) {}

    // Empty while the size is unknown, and then sent as null. scp_download fills it in from the
    // file header when the caller had no size.
    std::optional<std::uint64_t> total;
    std::uint64_t transferred = 0;

    void started() { emit("started", 0, total); }
    // A chunk has reached its destination.
    void chunk(std::uint64_t n) {
        transferred += n;
        if (transferred == 0) return;
        // The chunk that reaches the total sends nothing, because completed() reports that state.
        // With a total of 100, the chunk that brings the count to 100 is silent.
        if (total && transferred >= *total) return;
        std::uint64_t since = transferred > last_sent_ ? transferred - last_sent_ : 0;
        // Limits the events to one per kProgressStep bytes at most. The mark moves to the actual
        // count, not to a multiple of the step: with a step of 100 and chunks of 70, events come
        // at 140 and 280.
        if (since >= kProgressStep) {
            last_sent_ = transferred;
            emit("progress", transferred, total);
        }
    }
    // The two figures may differ: `transferred` is what was counted, `final_total` what the caller
    // takes as the size.
    void completed(std::uint64_t final_total) { emit("completed", transferred, final_total); }

private:
    void emit(const char* status, std::uint64_t done, std::optional<std::uint64_t> of) {
        // The record's keys in their order.
        nlohmann::ordered_json p;
        p["id"] = id_;
        p["direction"] = upload_ ? "upload" : "download";
        p["status"] = status;
        p["mode"] = transfer_mode_name(mode_);
        p["fileName"] = file_name_;
        p["remotePath"] = remote_path_;
        p["localPath"] = local_path_ ? nlohmann::ordered_json(*local_path_) : nlohmann::ordered_json(nullptr);
        p["transferredBytes"] = done;
        p["totalBytes"] = of ? nlohmann::ordered_json(*of) : nlohmann::ordered_json(nullptr);
        app_.emit(protocol::events::kSshTransferProgress, std::move(p));
    }

    // Held by reference, so the app handle must outlive the transfer.
    AppHandle& app_;
    std::string id_;
    bool upload_;
    TransferMode mode_;
    std::string file_name_, remote_path_;
    std::optional<std::string> local_path_;
    std::uint64_t last_sent_ = 0;
};

// Reads errno, so it has to be called straight after the failed call, before anything else can
// change it.
std::string os_error() { return std::strerror(errno); }

// The local side of a download. The name it answers is claimed (created empty) before the transfer
// starts; the bytes go to a hidden file beside it, which replaces the claimed name only once every
// byte has arrived. Until `commit`, destroying it removes both.
class LocalTarget {
public:
    // Expects a file that already exists under `final_path`. From here on this object answers for
    // it, even if create() is never reached.
    LocalTarget(fs::path final_path) : final_(std::move(final_path)) {}
    ~LocalTarget() {
        if (fd_ >= 0) ::close(fd_);
        // After a commit the final name holds the finished download and must stay.
        if (committed_) return;
        // `temp_` is set only once the hidden file exists, so a failed create() leaves nothing to
        // unlink here.
        if (!temp_.empty()) ::unlink(temp_.c_str());
        ::unlink(final_.c_str());
    }
    // Two owners of one descriptor and one pair of paths would close and delete them twice.
    LocalTarget(const LocalTarget&) = delete;
    LocalTarget& operator=(const LocalTarget&) = delete;

    Status create() {
        // The hidden file is in the target's own folder so that the later rename stays within one
        // file system, where it replaces the name in one step.
        std::string tmpl = (final_.parent_path() / ".veltrona-download-XXXXXX").string();
        // mkostemp writes the chosen name over the X's, hence the writable string. O_CLOEXEC keeps
        // programs started meanwhile from inheriting the descriptor.
        fd_ = ::mkostemp(tmpl.data(), O_CLOEXEC);
        if (fd_ < 0) return err(os_error());
        ::fchmod(fd_, 0666 & ~current_umask());
        temp_ = tmpl;
        return ok_status();
    }
    // Appends all of `data` at the current position, so callers must deliver the bytes in file
    // order.
    Status write(std::string_view data) {
        while (!data.empty()) {
            ssize_t n = ::write(fd_, data.data(), data.size());
            if (n < 0) {
                // The signal came before a byte was written, so the same bytes are tried again.
                if (errno == EINTR) continue;
                return err(os_error());
            }
            // write may take less than it was offered: of 10 bytes with 6 taken, the next round
            // offers the last 4.
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return ok_status();
    }
    // Closes the data file and moves it into place under the claimed name.
    Status commit() {
        // The descriptor is given up before the close, so the destructor does not close it again,
        // even if this close fails. By then its number might belong to another file.
        int fd = std::exchange(fd_, -1);
        // Some file systems report a failed write only at close, so this is checked before the
        // data gets its final name.
        if (::close(fd) != 0) return err(os_error());
        if (::rename(temp_.c_str(), final_.c_str()) != 0) return err(os_error());
        // Set only after the rename: a failure above leaves it false, and the destructor then
        // removes both files.
        committed_ = true;
        return ok_status();
    }

private:
    static mode_t current_umask() {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }
    fs::path final_;
    std::string temp_;
    int fd_ = -1;
    bool committed_ = false;
};

// ---- Download

asio::awaitable<Status> sftp_download(SshState& state, const std::string& id, const std::string& remote_path,
                                      LocalTarget& local, Progress& progress) {
    // The download opens its own session and keeps many reads on their way, but takes the answers
    // strictly in file order, since LocalTarget only appends.
    auto opened = co_await open_sftp_session(state, id);
    if (!opened) co_return err(opened.error());
    std::unique_ptr<SftpClient> sftp = std::move(*opened);
    Result<std::string> handle = co_await sftp->open(remote_path, kSftpRead);
    if (!handle) co_return err("Failed to open remote file: " + handle.error());
    // A folder opens for reading on many servers, and a device may never end: only regular files
    // are downloaded.
    Result<SftpAttrs> attrs = co_await sftp->fstat(*handle);
    // The mask keeps the file type bits of the mode: 0100644 gives 0100000, a regular file, and
    // 0040755 gives 0040000, a folder. When the server does not tell the mode, the download goes
    // on.
    if (attrs && attrs->permissions && (*attrs->permissions & 0170000u) != 0100000u) {
        bool folder = (*attrs->permissions & 0170000u) == 0040000u;
        co_return err("Failed to open remote file: " + remote_path +
                      (folder ? " is a folder, not a file" : " is not a regular file"));
    }
    // Created only after the remote file has opened and passed the check, so a refused download
    // makes no hidden file.
    if (Status made = local.create(); !made) co_return err("Failed to create local file: " + made.error());

    // Offset and length are kept with each request so that the missing part can be asked for when
    // an answer is short.
    struct Pending {
        SftpClient::RequestId id;
        std::uint64_t offset;
        std::uint32_t length;
    };
    // Over a long path the requests on their way, and the channel's window that lets the answers
    // come, are what bound the speed: both are kept at kSftpReadAhead bytes.
    sftp->set_read_window(kSftpReadAhead + kSftpReadAhead / 8);
    std::uint32_t read_len = kSftpReadSize;
    // Sorted by offset, without gaps: the front is the next piece the local file needs. New
    // requests go to the back, the rest of a short answer to the front.
    std::deque<Pending> in_flight;
    std::uint64_t ahead = 0;  // bytes asked for and not answered yet
    std::uint64_t next_offset = 0;
    bool ended = false;
    // After an answer shorter than asked: its length, until the answer for the rest says whether the
    // file ended there or the server gives no more at once. No new requests go out meanwhile.
    std::optional<std::uint32_t> short_answer;
    for (;;) {
        // Requests go out a batch at a time, in one write: each write is a trip to the connection.
        if (!ended && !short_answer && (in_flight.empty() || ahead + kSftpReadBatch * std::uint64_t(read_len) <= kSftpReadAhead)) {
            // Fills the free part of the read-ahead: were it 1000 bytes with 600 on their way and
            // read_len 100, 4 requests would go out. The inner min keeps the subtraction from
            // wrapping below zero; the outer max sends at least one, so an empty queue cannot
            // stall the loop.
            std::size_t count = std::max<std::size_t>(1, static_cast<std::size_t>((kSftpReadAhead - std::min(ahead, kSftpReadAhead)) / read_len));
            auto sent = co_await sftp->send_reads(*handle, next_offset, read_len, count);
            if (!sent) co_return err("Failed to download file over SFTP: " + sent.error());
            // The ids are booked in the order of their offsets, each one read_len further on. This
            // `id` hides the session's id within the loop.
            for (SftpClient::RequestId id : *sent) {
                in_flight.push_back({id, next_offset, read_len});
                next_offset += read_len;
                ahead += read_len;
            }
        }
        // Once `ended` is set no new request goes out, so the queue drains and the loop leaves
        // here, with no answer still owed when the handle is closed.
        if (in_flight.empty()) break;
        Pending front = in_flight.front();
        in_flight.pop_front();
        ahead -= front.length;
        Result<SftpReply> reply = co_await sftp->answer(front.id);
        // There are three outcomes: an error, an empty optional for the end of the file, or the
        // bytes.
        auto data = SftpClient::data_of(reply);
        if (!data) co_return err("Failed to download file over SFTP: " + data.error());
        // Answers after the end of the file (it may have grown meanwhile) are dropped: the copy
        // ends where the server first said it ends.
        if (!*data || ended) {
            ended = true;
            // The end of the file explains the short answer, so it teaches nothing about the
            // server's limit.
            short_answer.reset();
            continue;
        }
        // The answer for the rest brought data, so the short one was the server's limit. Asked for
        // 32768 and given 16384, later requests ask for 16384; given 100, they ask for 4096, the
        // floor against very small reads.
        if (short_answer) {
            // The file goes on: the server's limit is below ours, and later requests ask for that.
            read_len = std::max<std::uint32_t>(*short_answer, 4096);
            short_answer.reset();
        }
        std::string_view bytes = **data;
        // More bytes than asked would overlap the next request's range and make the unsigned
        // subtraction for the rest wrap.
        if (bytes.size() > front.length) co_return err("Failed to download file over SFTP: the server sent more than asked");
        if (Status w = local.write(bytes); !w) co_return err("Failed to write local file: " + w.error());
        progress.chunk(bytes.size());
        if (bytes.size() < front.length) {
            // Only a request of the current size says something about the limit. Larger ones sent
            // before read_len was lowered may still come back short; their rest is fetched, but
            // new requests are not held up for it.
            if (front.length == read_len) short_answer = static_cast<std::uint32_t>(bytes.size());
            // Ask for the rest before anything that is already in flight.
            std::uint32_t rest_len = front.length - static_cast<std::uint32_t>(bytes.size());
            // For a request at offset 1000 of 300 bytes answered with 100, this asks for 200 bytes
            // at 1100.
            auto rest = co_await sftp->send_read(*handle, front.offset + bytes.size(), rest_len);
            if (!rest) co_return err("Failed to download file over SFTP: " + rest.error());
            // It must be the next answer taken: whatever is queued behind it belongs further on in
            // the file.
            in_flight.push_front({*rest, front.offset + bytes.size(), rest_len});
            // The whole request was taken off `ahead` above, so what is still missing is added
            // back. `next_offset` stays, as the range was already asked for.
            ahead += rest_len;
        }
    }
    Status closed = co_await sftp->close_handle(*handle);
    if (!closed) co_return err("Failed to finalize SFTP download: " + closed.error());
    sftp->close();
    co_return ok_status();
}

// Plays the receiving side of scp. The two sides take turns: each zero byte sent here releases the
// sender's next step, so leaving one out would leave both waiting.
asio::awaitable<Status> scp_download(SshState& state, const std::string& id, const std::string& remote_path,
                                     LocalTarget& local, Progress& progress) {
    auto channel = co_await open_ssh_channel(state, id);
    if (!channel) co_return err(channel.error());
    std::shared_ptr<sshlib::SshChannel> ch = std::move(*channel);
    // A shell on the server parses the command, so the path is quoted to reach scp as one word. -f
    // makes the remote scp the sender.
    std::string command = "scp -f " + shell_quote(remote_path);
    Status started = co_await ch->send_exec(std::move(command));
    if (!started) co_return err("Failed to start SCP download: " + started.error());
    ScpStream stream(ch);
    // The sender stays silent until this first zero byte.
    if (Status s = co_await stream.write(std::string(1, '\0')); !s) co_return err("Failed to request SCP download: " + s.error());

    ScpHeader header;
    for (;;) {
        Result<std::string> line = co_await read_scp_line(stream);
        if (!line) co_return err(line.error());
        Result<ScpHeader> parsed = parse_scp_header(*line);
        if (!parsed) co_return err(parsed.error());
        // A line with times may come before the file's header. It is acknowledged, as the sender
        // waits for that, but its times are not used.
        if (parsed->kind == ScpHeader::Time) {
            if (Status s = co_await stream.write(std::string(1, '\0')); !s)
                co_return err("Failed to acknowledge SCP time header: " + s.error());
            continue;
        }
        header = *parsed;
        break;
    }
    if (Status s = co_await stream.write(std::string(1, '\0')); !s)
        co_return err("Failed to acknowledge SCP file header: " + s.error());
    if (Status made = local.create(); !made) co_return err("Failed to create local file: " + made.error());
    // A size given by the caller is kept; otherwise the page learns it from the header, in events
    // after the "started" one.
    if (!progress.total) progress.total = header.size;

    // The data has no framing of its own: the header's size alone tells where it stops and the
    // trailer byte begins, so exactly that many bytes are read.
    std::uint64_t remaining = header.size;
    while (remaining > 0) {
        // The minimum is taken in 64 bits and only then narrowed, so a size beyond std::size_t is
        // not cut. The last round asks for just what is left.
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kChunk));
        Result<std::string> bytes = co_await stream.read_exact(want);
        if (!bytes) co_return err("Failed to read SCP data: " + bytes.error());
        if (Status w = local.write(*bytes); !w) co_return err("Failed to write local file: " + w.error());
        remaining -= want;
        progress.chunk(want);
    }
    // After the data the sender gives one status byte, 0 when it read the whole file. The download
    // counts as good only with that byte; a stream that ends instead is an error even though all
    // the data came.
    Result<std::optional<unsigned char>> trailer = co_await stream.read_byte();
    if (!trailer) co_return err("Failed to finalize SCP download: " + trailer.error());
    if (!*trailer) co_return err("Failed to finalize SCP download: " + std::string(kEndOfStream));
    if (**trailer != 0) co_return err("Unexpected SCP trailer byte: " + std::to_string(**trailer));
    if (Status s = co_await stream.write(std::string(1, '\0')); !s)
        co_return err("Failed to acknowledge downloaded file: " + s.error());
    // Ends our direction of the channel, which tells the remote scp that no more requests follow.
    if (Status s = co_await stream.shutdown_write(); !s) co_return err("Failed to close SCP download stream: " + s.error());
    co_return ok_status();
}

// ---- Upload

asio::awaitable<Status> sftp_upload(SshState& state, const std::string& id, const std::string& remote_path,
                                    const std::vector<std::uint8_t>& data, Progress& progress) {
    auto opened = co_await open_sftp_session(state, id);
    if (!opened) co_return err(opened.error());
    std::unique_ptr<SftpClient> sftp = std::move(*opened);
    // Creates the file or empties an old one at once, so empty `data` still leaves an empty file.
    Result<std::string> handle = co_await sftp->open(remote_path, kSftpWrite | kSftpCreate | kSftpTruncate);
    if (!handle) co_return err("Failed to create remote file: " + handle.error());

    // Each lane is an SFTP session with the file open. The server lets one channel have no more
    // than its window on the way, which over a long path bounds an upload; a large one therefore
    // gets further sessions on the same connection, opened once the first has cut the file, and
    // the chunks take turns between them. Those that cannot be had are done without.
    struct Pending {
        SftpClient::RequestId id;
        std::size_t length;
    };
    struct Lane {
        std::unique_ptr<SftpClient> sftp;
        std::string handle;
        // Kept per lane, because a request id can only be answered by the session that sent it.
        std::deque<Pending> in_flight;
    };
    std::vector<Lane> lanes;
    lanes.push_back({std::move(sftp), std::move(*handle), {}});
    // Data below kSftpSecondLaneBytes stays on the one lane.
    while (data.size() >= kSftpSecondLaneBytes && lanes.size() < kSftpUploadLanes) {
        auto more = co_await open_sftp_session(state, id);
        if (!more) break;
        std::unique_ptr<SftpClient> extra = std::move(*more);
        // Opened for writing only, without create or truncate: the first lane has already made and
        // emptied the file.
        Result<std::string> extra_handle = co_await extra->open(remote_path, kSftpWrite);
        if (!extra_handle) {
            extra->close();
            break;
        }
        lanes.push_back({std::move(extra), std::move(*extra_handle), {}});
    }
    // Waits for the lane's oldest write and counts its bytes only when the server has confirmed
    // them. The lane must have a write in flight.
    auto settle_front = [&](Lane& lane) -> asio::awaitable<Status> {
        Pending front = lane.in_flight.front();
        lane.in_flight.pop_front();
        Status st = SftpClient::status_of(co_await lane.sftp->answer(front.id));
        if (!st) co_return err(st.error());
        progress.chunk(front.length);
        co_return ok_status();
    };
    // Works on the lanes, the data and the progress by reference, so it has to finish before this
    // function returns; the await below sees to that.
    auto send_all = [&]() -> asio::awaitable<Status> {
        const char* bytes = reinterpret_cast<const char*>(data.data());
        std::size_t turn = 0;
        // Chunks go round the lanes: with three, chunks 0 and 3 go to the first, 1 and 4 to the
        // second. Each write names its offset, so it does not matter which lane's write lands
        // first.
        for (std::size_t offset = 0; offset < data.size(); offset += kChunk, ++turn) {
            Lane& lane = lanes[turn % lanes.size()];
            std::size_t n = std::min(kChunk, data.size() - offset);
            auto sent = co_await lane.sftp->send_write(lane.handle, offset, std::string_view(bytes + offset, n));
            if (!sent) co_return err("Failed to upload file over SFTP: " + sent.error());
            lane.in_flight.push_back({*sent, n});
            // Bounds each lane on its own: when it reaches kSftpInFlight writes, the oldest is
            // settled before the loop goes on.
            if (lane.in_flight.size() >= kSftpInFlight) {
                auto settling = settle_front(lane);
                if (Status st = co_await std::move(settling); !st) co_return err("Failed to upload file over SFTP: " + st.error());
            }
        }
        // Writes still on their way are settled here. A refusal, say for a full disk, may show up
        // only now, so the upload cannot be called done before.
        for (Lane& lane : lanes) {
            while (!lane.in_flight.empty()) {
                auto settling = settle_front(lane);
                if (Status st = co_await std::move(settling); !st) co_return err("Failed to upload file over SFTP: " + st.error());
            }
        }
        co_return ok_status();
    };
    auto sending = run_on(lanes.front().sftp->executor(), send_all());
    if (Status st = co_await std::move(sending); !st) co_return st;
    // The extra lane's handle is closed first, so that the first session's close is the last word.
    for (std::size_t i = lanes.size(); i-- > 0;) {
        // A failed close fails the upload, since a server may report there that the data was not
        // stored.
        Status closed = co_await lanes[i].sftp->close_handle(lanes[i].handle);
        if (!closed) co_return err("Failed to finalize SFTP upload: " + closed.error());
    }
    // The sessions go only after all handles are closed, so none loses its channel with a close
    // still unanswered.
    for (Lane& lane : lanes) lane.sftp->close();
    co_return ok_status();
}

// Plays the sending side of scp, with an acknowledgement read after the remote's start, after the
// header and after the data. The file name travels in the header, while the command names only the
// folder.
asio::awaitable<Status> scp_upload(SshState& state, const std::string& id, const std::string& remote_dir,
                                   const std::string& name, const std::vector<std::uint8_t>& data, Progress& progress) {
    auto channel = co_await open_ssh_channel(state, id);
    if (!channel) co_return err(channel.error());
    std::shared_ptr<sshlib::SshChannel> ch = std::move(*channel);
    // -d: the target must be a folder, so a missing folder or a file there is the remote side's
    // error instead of the data landing under the folder's name.
    std::string command = "scp -d -t " + shell_quote(remote_dir);
    Status started = co_await ch->send_exec(std::move(command));
    if (!started) co_return err("Failed to start SCP upload: " + started.error());
    ScpStream stream(ch);
    // The receiver speaks first: this acknowledgement says that it runs and accepts the folder.
    if (Status a = co_await read_scp_ack(stream); !a) co_return a;
    // Five bytes for a.txt give "C0644 5 a.txt" and a newline. The newline ends the header, so the
    // name must not hold one; ssh_upload_file refuses such names before it comes here.
    std::string header = "C0644 " + std::to_string(data.size()) + " " + name + "\n";
    if (Status s = co_await stream.write(std::move(header)); !s) co_return err("Failed to write SCP header: " + s.error());
    if (Status a = co_await read_scp_ack(stream); !a) co_return a;
    auto send_all = [&]() -> asio::awaitable<Status> {
        const char* bytes = reinterpret_cast<const char*>(data.data());
        // The receiver sends no acknowledgement between chunks; it takes the number of bytes the
        // header promised.
        for (std::size_t offset = 0; offset < data.size(); offset += kChunk) {
            std::size_t n = std::min(kChunk, data.size() - offset);
            std::string chunk(bytes + offset, n);
            if (Status s = co_await stream.write(std::move(chunk)); !s)
                co_return err("Failed to write SCP data: " + s.error());
            // Counts what the stream has taken, not what the remote side has confirmed as in the
            // SFTP upload; that comes once, at the end.
            progress.chunk(n);
        }
        co_return ok_status();
    };
    auto sending = run_on(ch->executor(), send_all());
    if (Status st = co_await std::move(sending); !st) co_return st;
    // The zero byte after the data says the sender had no error. The acknowledgement that follows
    // carries the receiver's verdict on the file.
    if (Status s = co_await stream.write(std::string(1, '\0')); !s) co_return err("Failed to finalize SCP upload: " + s.error());
    if (Status a = co_await read_scp_ack(stream); !a) co_return a;
    if (Status s = co_await stream.shutdown_write(); !s) co_return err("Failed to close SCP upload stream: " + s.error());
    co_return ok_status();
}

bool has_control_characters(std::string_view name) {
    return std::any_of(name.begin(), name.end(), [](char c) {
        // Where char is signed, the bytes of UTF-8 letters are negative and would count as below
        // 0x20; the cast lets them pass.
        auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

}  // namespace

// Answers the local path of the finished file. The order matters: claim a name, guard it with
// LocalTarget, transfer, commit, and only then report completion.
asio::awaitable<Result<std::string>> ssh_download_file(AppHandle& app, SshState& state, std::string id,
                                                       std::string remote_path, std::optional<std::string> local_dir,
                                                       std::optional<std::uint64_t> expected_size, TransferMode mode) {
    // Only the last component is used for the local name, so the remote folders are not rebuilt on
    // this machine.
    std::optional<std::string> file_name = last_path_component(remote_path);
    if (!file_name) co_return err("Invalid remote path: " + remote_path);
    fs::path dir = resolve_download_dir(local_dir);
    std::error_code ec;
    // A folder that is already there is not an error.
    fs::create_directories(dir, ec);
    if (ec) co_return err("Failed to create download directory: " + ec.message());
    // The name is claimed here by creating it, so two downloads never pick the same one.
    Result<fs::path> claimed = claim_unique_local_path(dir, *file_name);
    if (!claimed) co_return err("Failed to create local file: " + claimed.error());
    // From this line on, each early return removes the claimed name and the hidden file through
    // the destructor.
    LocalTarget local(*claimed);
    std::string local_text = as_text(claimed->string());

    Progress progress(app, id, false, mode, *file_name, remote_path, local_text);
    // An expected size of 0 is treated as unknown, and the events then carry null as the total.
    if (expected_size && *expected_size > 0) progress.total = expected_size;
    // Copied now, because scp_download may fill in `progress.total` later and the final event must
    // tell the two cases apart.
    std::optional<std::uint64_t> known_total = progress.total;
    progress.started();

    // An awaitable does not run until it is awaited. The references it holds point into this
    // coroutine's frame, which outlasts the await.
    auto moving = mode == TransferMode::Sftp ? sftp_download(state, id, remote_path, local, progress)
                                             : scp_download(state, id, remote_path, local, progress);
    if (Status st = co_await std::move(moving); !st) co_return err(st.error());
    // Committed before the completed event, so the file is under its name when the page hears of
    // it.
    if (Status st = local.commit(); !st) co_return err("Failed to write local file: " + st.error());
    // Expecting 1000 bytes and receiving 900 reports 900 of 1000; with no size expected it reports
    // 900 of 900.
    progress.completed(known_total ? *known_total : progress.transferred);
    co_return local_text;
}

// Checks the name and the size before a channel is opened, so a refused upload touches nothing on
// the server and sends no event.
asio::awaitable<Status> ssh_upload_file(AppHandle& app, SshState& state, std::string id, std::string remote_dir,
                                        std::string file_name, std::shared_ptr<const std::vector<std::uint8_t>> data,
                                        TransferMode mode) {
    std::optional<std::string> name = last_path_component(file_name);
    if (!name) co_return err("Invalid file name");
    // SFTP carries the name with its length, so only SCP, whose header is a line of text, needs
    // this check.
    if (mode == TransferMode::Scp && has_control_characters(*name))
        co_return err("Invalid file name: control characters cannot be sent by SCP");
    if (data->size() > kMaxUploadBytes)
        co_return err("File is too large to upload: " + std::to_string(data->size()) + " bytes, at most " +
                      std::to_string(kMaxUploadBytes) + " bytes (256 MiB) at once");
    std::string remote_path = join_remote_path(remote_dir, *name);
    Progress progress(app, id, true, mode, *name, remote_path, std::nullopt);
    // The size is known from the start, so even an empty file is announced with a total, 0, and
    // not null.
    progress.total = data->size();
    progress.started();
    // SFTP gets the full remote path, SCP the folder and the name apart. `data` is kept by this
    // frame until the transfer ends, so passing the bytes by reference is enough.
    auto moving = mode == TransferMode::Sftp ? sftp_upload(state, id, remote_path, *data, progress)
                                             : scp_upload(state, id, remote_dir, *name, *data, progress);
    if (Status st = co_await std::move(moving); !st) co_return err(st.error());
    progress.completed(data->size());
    co_return ok_status();
}

}  // namespace vt::ssh::files
