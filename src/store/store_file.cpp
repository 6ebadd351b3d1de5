#include "store/store_file.hpp"

#include <fcntl.h>
#include <locale.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>

namespace vt::store {
namespace {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Temporary files are named ".{name}.tmp-{pid}-{n}". Those of this process that are being written
// right now are listed here, so that cleaning up never takes one from under its writer.
std::mutex in_flight_mu;
std::set<std::string> in_flight;

std::string temp_prefix(const std::string& name) { return "." + name + ".tmp-"; }

std::string temp_name_beside(const std::filesystem::path& path) {
    static std::atomic<unsigned> counter{0};
    std::string name = (path.parent_path() / (temp_prefix(path.filename().string()) + std::to_string(::getpid()) +
                                              "-" + std::to_string(counter.fetch_add(1))))
                           .string();
    std::lock_guard lock(in_flight_mu);
    in_flight.insert(name);
    return name;
}

void temp_done(const std::string& name) {
    std::lock_guard lock(in_flight_mu);
    in_flight.erase(name);
}

// Whether the temporary file `entry` (a name that starts with `prefix`) was left by a writer that is
// gone: its process no longer exists, or it is this process and no write of ours is using it. A
// process that exists but is not ours to signal (EPERM) may still be writing: kept. So is any
// name that does not parse.
bool left_by_a_gone_writer(const std::string& full, const std::string& entry, const std::string& prefix) {
    std::string_view rest = std::string_view(entry).substr(prefix.size());
    auto dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos) return false;
    pid_t pid = 0;
    for (char c : rest.substr(0, dash)) {
        if (c < '0' || c > '9' || pid > 100000000) return false;
        pid = pid * 10 + (c - '0');
    }
    if (pid <= 0) return false;
    if (pid == ::getpid()) {
        std::lock_guard lock(in_flight_mu);
        return in_flight.count(full) == 0;
    }
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Removes what writes of `path` that died part-way (a crash, a kill) left beside it: their
// temporary files, and those of the copy kept of a damaged file.
void remove_stale_temp_files(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const std::string prefixes[] = {temp_prefix(name), temp_prefix(name + ".damaged")};
    std::error_code ec;
    for (std::filesystem::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        for (const std::string& prefix : prefixes) {
            if (entry.compare(0, prefix.size(), prefix) != 0) continue;
            const std::string full = it->path().string();
            if (left_by_a_gone_writer(full, entry, prefix)) ::unlink(full.c_str());
            break;
        }
    }
}

Status write_all(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(os_error_text(errno));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return ok_status();
}

FileStamp stamp_of(const struct stat& st) {
    return FileStamp{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
                     static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                     static_cast<long long>(st.st_mtim.tv_nsec)};
}

void sync_folder(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

std::string os_error_text(int errnum) {
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    std::string msg = c_locale ? strerror_l(errnum, c_locale) : "Unknown error";
    return msg + " (os error " + std::to_string(errnum) + ")";
}

Result<std::optional<std::string>> read_store_file(const std::filesystem::path& path, std::optional<FileStamp>* stamp) {
    if (stamp) stamp->reset();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // Only a missing file or folder is "no file"; a file where a folder belongs is an error.
        if (errno == ENOENT) return std::optional<std::string>();
        return err(os_error_text(errno));
    }
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return err(os_error_text(errno));
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(os_error_text(errno));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    if (stamp) {
        struct stat opened {};
        if (::fstat(f.fd, &opened) == 0) *stamp = stamp_of(opened);
    }
    return std::optional<std::string>(std::move(out));
}

Status create_folder(const std::filesystem::path& folder) {
    std::filesystem::path so_far;
    for (const auto& part : folder) {
        so_far /= part;
        if (so_far == so_far.root_path() || part.empty()) continue;
        if (::mkdir(so_far.c_str(), 0777) == 0) continue;
        int e = errno;
        struct stat st {};
        if (e == EEXIST && ::stat(so_far.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return err(os_error_text(e));
    }
    return ok_status();
}

Status replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                               std::optional<FileStamp>* stamp) {
    if (stamp) stamp->reset();
    const std::string tmp = temp_name_beside(path);
    struct Done {
        const std::string& name;
        ~Done() { temp_done(name); }
    } done{tmp};
    mode_t mode = 0666;
    struct stat st {};
    bool keep_mode = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    Fd f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode)};
    if (f.fd < 0) return err(os_error_text(errno));
    auto fail = [&](int e) -> Status {
        ::unlink(tmp.c_str());
        return err(os_error_text(e));
    };
    // The new file keeps the permissions the user gave the old one.
    if (keep_mode) ::fchmod(f.fd, st.st_mode & 07777);
    if (Status s = write_all(f.fd, bytes); !s) {
        ::unlink(tmp.c_str());
        return s;
    }
    if (::fsync(f.fd) != 0) return fail(errno);
    struct stat written {};
    bool stamped = ::fstat(f.fd, &written) == 0;
    int fd = f.fd;
    f.fd = -1;
    if (::close(fd) != 0) return fail(errno);
    if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
    sync_folder(path.parent_path());
    remove_stale_temp_files(path);
    if (stamp && stamped) *stamp = stamp_of(written);
    return ok_status();
}

Status replace_store_file(const std::filesystem::path& given, std::string_view bytes,
                          const std::function<bool(std::string_view content)>& readable,
                          std::optional<FileStamp>* stamp) {
    if (stamp) stamp->reset();
    // A store that is a link (say, into a dotfiles folder) is replaced where the link points.
    std::filesystem::path path = given;
    std::error_code ec;
    if (std::filesystem::is_symlink(given, ec)) {
        auto target = std::filesystem::weakly_canonical(given, ec);
        if (!ec) path = target;
    }
    auto current = read_store_file(path);
    bool damaged = !current.ok() || (current->has_value() && !readable(**current));
    if (damaged) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            // Not a file we could keep (a folder in its place): the write below fails on it.
            if (!current.ok()) return err(current.error());
        } else {
            const std::filesystem::path kept = path.string() + ".damaged";
            // A second name for the same file keeps it whole even when it cannot be read.
            const std::string link_tmp = temp_name_beside(kept);
            bool kept_ok = false;
            if (::link(path.c_str(), link_tmp.c_str()) == 0) {
                if (::rename(link_tmp.c_str(), kept.c_str()) == 0) kept_ok = true;
                else ::unlink(link_tmp.c_str());
            }
            temp_done(link_tmp);
            if (!kept_ok && current.ok() && current->has_value()) kept_ok = replace_file_atomically(kept, **current).ok();
            if (!kept_ok) {
                if (!current.ok()) return err(current.error());
                return err("could not keep the unreadable " + path.filename().string() + " beside as " +
                           kept.filename().string() + "; it was left as it is");
            }
        }
    }
    return replace_file_atomically(path, bytes, stamp);
}

}  // namespace vt::store
