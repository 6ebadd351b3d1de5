#include "sessions/logs.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include "platform/pty/unique_fd.hpp"
#include "platform/text/utf8.hpp"
#include "sessions/output.hpp"

namespace vt::sessions {
namespace {

namespace fs = std::filesystem;

const char* env(const char* name) { return std::getenv(name); }

Status create_parent(const fs::path& file) {
    fs::path parent = file.parent_path();
    if (parent.empty()) return ok_status();
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return err(ec.message());
    return ok_status();
}

Status write_all(int fd, const std::string& content) {
    std::size_t done = 0;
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
        if (*drive && rest.has_root_directory()) rest = rest.relative_path();
        return fs::path(drive) / rest;
    }
    return fs::path(".");
}

fs::path expand_home(const std::string& path) {
    if (path == "~") return user_home_dir();
    if (path.rfind("~/", 0) == 0) return user_home_dir() / path.substr(2);
    return fs::path(path);
}

std::string sanitize_tab_name(const std::string& name) {
    std::string out;
    std::size_t i = 0;
    while (i < name.size()) {
        std::size_t start = i;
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

Status append_to_log(const std::string& path, const std::string& content) {
    fs::path file = expand_home(path);
    if (Status s = create_parent(file); !s) return s;
    posix::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!fd) return err(posix::errno_text(errno));
    return write_all(fd.get(), content);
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
    return text::decode_lossy(file.string());
}

}  // namespace vt::sessions
