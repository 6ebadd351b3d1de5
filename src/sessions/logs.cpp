/*
 * Writes terminal output to log files in two ways: `LogWriter` appends chunks to files it keeps
 * open, and `save_terminal_log` writes one whole text to a time-stamped file. An append finds or
 * opens the descriptor for its path, writes the chunk in full, notes the time and arms a timer
 * that closes idle files. The open files and the timer sit in a shared `Files` record under one
 * mutex. The timer's handler holds that record only weakly, so it may run after the writer is
 * gone.
 */
#include "sessions/logs.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/steady_timer.hpp>

#include "platform/async/runtime.hpp"
#include "platform/pty/unique_fd.hpp"
#include "platform/text/utf8.hpp"
#include "sessions/output.hpp"

namespace vt::sessions {
namespace {

namespace fs = std::filesystem;

const char* env(const char* name) { return std::getenv(name); }

Status create_parent(const fs::path& file) {
    fs::path parent = file.parent_path();
    // A bare name such as "out.log" has no parent, so there is nothing to create.
    if (parent.empty()) return ok_status();
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return err(ec.message());
    return ok_status();
}

Status write_all(int fd, const std::string& content) {
    std::size_t done = 0;
    // A write may take only part of the data, so the loop goes on from `done`. An interrupted call
    // is repeated, and a call that writes nothing ends in an error because it would otherwise loop
    // forever. Empty content succeeds without a write.
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return err(posix::errno_text(errno));
        if (n == 0) return err("failed to write whole buffer");
        done += static_cast<std::size_t>(n);
    }
    return ok_status();
}

}  // namespace

fs::path user_home_dir() {
    if (const char* h = env("HOME")) return fs::path(h);
    if (const char* p = env("USERPROFILE")) return fs::path(p);
    const char* drive = env("HOMEDRIVE");
    const char* hp = env("HOMEPATH");
    if (drive && hp) {
        // HOMEPATH starts at the drive's root: a leading separator must not discard the drive.
        fs::path rest(hp);
        // With "C:" and "/Users/me" the rest becomes "Users/me" and the result "C:/Users/me". An
        // empty drive leaves the path rooted.
        if (*drive && rest.has_root_directory()) rest = rest.relative_path();
        return fs::path(drive) / rest;
    }
    return fs::path(".");
}

fs::path expand_home(const std::string& path) {
    if (path == "~") return user_home_dir();
    // Both characters are cut off, because joining a path that starts with "/" would replace the
    // home folder. A name like "~bob/x" does not match and stays as it is.
    if (path.rfind("~/", 0) == 0) return user_home_dir() / path.substr(2);
    return fs::path(path);
}

std::string sanitize_tab_name(const std::string& name) {
    std::string out;
    std::size_t i = 0;
    while (i < name.size()) {
        std::size_t start = i;
        // Goes by code point, not by byte, so a multi-byte letter is kept whole and a multi-byte
        // symbol becomes a single "_": "a b/ç" gives "a_b_ç".
        auto [c, length] = text::code_point_at(name, i);
        i += length;
        bool keep = c == '-' || c == '.' || c == '@' || c == '_' ||
                    (c < 0x80 ? std::isalnum(static_cast<int>(c)) != 0 : g_unichar_isalnum(static_cast<gunichar>(c)));
        if (keep)
            out.append(name, start, i - start);
        else
            out.push_back('_');
    }
    return out;
}

std::string utc_timestamp(std::int64_t seconds) {
    if (seconds < 0) seconds = 0;
    // For 5101261 the time of day is 01:01:01 and `days` is 59. No full year fits, then January
    // (31) and February (28) are taken off, leaving month index 2 and day 0, printed as
    // "19700301_010101". Negative input counts as 0.
    std::int64_t s = seconds % 60, m = (seconds / 60) % 60, h = (seconds / 3600) % 24, days = seconds / 86400;
    auto leap = [](std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    std::int64_t year = 1970;
    while (days >= (leap(year) ? 366 : 365)) days -= leap(year) ? 366 : 365, ++year;
    const int lengths[] = {31, leap(year) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int month = 0;
    while (days >= lengths[month]) days -= lengths[month++];
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04lld%02d%02lld_%02lld%02lld%02lld", static_cast<long long>(year), month + 1,
                  static_cast<long long>(days + 1), static_cast<long long>(h), static_cast<long long>(m),
                  static_cast<long long>(s));
    return buf;
}

struct LogWriter::Files {
    // Device and inode identify the file that was really opened, so a later append can tell
    // whether the path still leads to it.
    struct Open {
        posix::UniqueFd fd;
        dev_t device = 0;
        ino_t inode = 0;
        std::chrono::steady_clock::time_point last_used;
    };

    explicit Files(std::chrono::milliseconds idle) : idle_close(idle) {}

    const std::chrono::milliseconds idle_close;
    mutable std::mutex mu;
    std::map<std::string, Open> by_path;  // keyed by the path as the page names it
    std::optional<asio::steady_timer> timer;  // made on first use, so an unused writer starts nothing
    bool timer_armed = false;

    // Under `mu`. Closes, in a while, the files that are not written to meanwhile.
    void arm_timer(const std::shared_ptr<Files>& self) {
        // Later appends do not push a running timer back; `last_used` decides when it fires. With
        // 5 s of idle time, a timer armed at 0 s and a last write at 3 s, the file is kept at 5 s,
        // the timer is armed again, and the file is closed at 10 s.
        if (timer_armed) return;
        timer_armed = true;
        if (!timer) timer.emplace(async::io());
        timer->expires_after(idle_close);
        timer->async_wait([weak = std::weak_ptr<Files>(self)](std::error_code ec) {
            auto files = weak.lock();
            if (!files || ec) return;
            std::lock_guard lock(files->mu);
            files->timer_armed = false;
            auto now = std::chrono::steady_clock::now();
            std::erase_if(files->by_path, [&](const auto& entry) { return now - entry.second.last_used >= files->idle_close; });
            if (!files->by_path.empty()) files->arm_timer(files);
        });
    }
};

namespace {

// The open file for `path` when it is still the file the path names; otherwise it is opened (again).
Result<int> open_for_append(std::map<std::string, LogWriter::Files::Open>& open, const std::string& path) {
    fs::path file = expand_home(path);
    auto it = open.find(path);
    if (it != open.end()) {
        struct stat now {};
        // A path that is gone or leads to another file fails this test, and the old entry is
        // dropped before the path is opened again.
        if (::stat(file.c_str(), &now) == 0 && now.st_dev == it->second.device && now.st_ino == it->second.inode)
            return it->second.fd.get();
        open.erase(it);
    }
    if (Status s = create_parent(file); !s) return err(s.error());
    // O_APPEND puts each write at the current end of the file, even if another program has added
    // to it. O_CLOEXEC keeps the descriptor out of the programs started from here.
    posix::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!fd) return err(posix::errno_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return err(posix::errno_text(errno));
    int raw = fd.get();
    // The map takes over the descriptor, so `raw` stays usable only while the entry exists. The
    // empty time is filled in by `append`, which holds the mutex throughout, so the timer cannot
    // see it.
    open.emplace(path, LogWriter::Files::Open{std::move(fd), st.st_dev, st.st_ino, {}});
    return raw;
}

}  // namespace

LogWriter::LogWriter(std::chrono::milliseconds idle_close) : files_(std::make_shared<Files>(idle_close)) {}

LogWriter::~LogWriter() {
    std::lock_guard lock(files_->mu);
    if (files_->timer) files_->timer->cancel();
    files_->by_path.clear();
}

Status LogWriter::append(const std::string& path, const std::string& content) {
    std::lock_guard lock(files_->mu);
    auto fd = open_for_append(files_->by_path, path);
    if (!fd) return err(fd.error());
    Status written = write_all(*fd, content);
    // Found in either case, since a successful open leaves an entry under exactly this path.
    auto it = files_->by_path.find(path);
    // A file that failed a write is opened afresh for the next chunk.
    if (!written) files_->by_path.erase(it);
    else it->second.last_used = std::chrono::steady_clock::now();
    if (!files_->by_path.empty()) files_->arm_timer(files_);
    return written;
}

void LogWriter::close_all() {
    std::lock_guard lock(files_->mu);
    files_->by_path.clear();
}

std::size_t LogWriter::open_count() const {
    std::lock_guard lock(files_->mu);
    return files_->by_path.size();
}

Result<std::string> save_terminal_log(const std::string& content, const std::string& tab_name) {
    fs::path folder = user_home_dir() / "Veltrona" / "logs";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return err(ec.message());
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    fs::path file = folder / (utc_timestamp(now.count()) + "_" + sanitize_tab_name(tab_name) + ".log");
    posix::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0666));
    if (!fd) return err(posix::errno_text(errno));
    if (Status s = write_all(fd.get(), content); !s) return err(s.error());
    // The name goes into a JSON answer, which must be valid UTF-8, while a file path may hold any
    // bytes.
    return text::decode_lossy(file.string());
}

}  // namespace vt::sessions
