/*
 * Path and name helpers for remote file work: they join and split slash-separated remote paths,
 * turn mode bits into a kind and a permission string, and order names without regard to case. For
 * the local side, they reduce a path to its final name, choose the download folder and reserve a
 * file there. Only the reservation touches the disk, and no state is kept between calls.
 */
#include "ssh/files/remote_path.hpp"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "platform/text/utf8.hpp"
#include "sessions/logs.hpp"

namespace vt::ssh::files {

namespace fs = std::filesystem;

// Slashes around the name and at the end of the base are dropped, so "/srv/" and "/a/" give
// "/srv/a". An empty base acts like the root: "a" becomes "/a".
std::string join_remote_path(std::string_view base, std::string_view name) {
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    if (base == "/") return "/" + std::string(name);
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return std::string(base) + "/" + std::string(name);
}

// Trailing slashes go first, so "/a/b/" gives "/a" and "/a" gives "/". The root and a bare
// relative name have no parent.
std::optional<std::string> remote_parent_path(std::string_view path) {
    if (path == "/") return std::nullopt;
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    if (slash == 0) return std::string("/");
    return std::string(path.substr(0, slash));
}

std::string_view entry_kind(std::optional<std::uint32_t> permissions) {
    if (!permissions) return "other";
    // The mask keeps only the file type bits of a POSIX mode, so permission bits cannot disturb
    // the match.
    switch (*permissions & 0170000u) {
        case 0040000u: return "directory";
        case 0120000u: return "symlink";
        case 0100000u: return "file";
        default: return "other";
    }
}

std::string permission_text(std::optional<std::uint32_t> permissions) {
    std::string out(9, '-');
    if (!permissions) return out;
    static constexpr char kLetters[] = "rwxrwxrwx";
    // Bit 0400 shifts right once per letter, owner first: 0644 gives "rw-r--r--". Setuid, setgid
    // and sticky bits are not shown.
    for (int i = 0; i < 9; ++i)
        if (*permissions & (0400u >> i)) out[static_cast<std::size_t>(i)] = kLetters[i];
    return out;
}

std::string lower_case_name(std::string_view name) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    // The root locale applies the full default mapping, final sigma included, and no language rules.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// A strict ordering, as std::sort needs: equal keys give false both ways. Both names must already
// be lower-cased.
bool sorts_before(bool a_is_dir, std::string_view a_lower, bool b_is_dir, std::string_view b_lower) {
    if (a_is_dir != b_is_dir) return a_is_dir;
    // string_view compares through char_traits<char>, which compares as unsigned char.
    return a_lower < b_lower;
}

std::optional<std::string> last_path_component(std::string_view path) {
    // A drive prefix ("C:") or a network share prefix ("\\server\share") is not a component.
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
        path.remove_prefix(2);
    } else if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
        std::string_view rest = path.substr(2);
        // Skips server and share: "\\srv\share\f" leaves "f", while "\\srv\share" leaves nothing
        // and so yields no name.
        for (int parts = 0; parts < 2 && !rest.empty(); ++parts) {
            auto sep = rest.find_first_of("/\\");
            rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
        }
        path = rest;
    }
    std::optional<std::string> last;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto sep = path.find_first_of("/\\", start);
        std::string_view part = path.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
        // Empty and "." parts leave the earlier name standing, so "a/b/." gives "b".
        if (!part.empty() && part != ".") last = std::string(part);
        if (sep == std::string_view::npos) break;
        start = sep + 1;
    }
    // A final ".." names no file, and as a file name it would lead out of the target folder.
    if (!last || *last == "..") return std::nullopt;
    return last;
}

fs::path resolve_download_dir(const std::optional<std::string>& local_dir) {
    fs::path fallback = sessions::user_home_dir() / "Veltrona" / "downloads";
    if (!local_dir) return fallback;
    std::string trimmed(text::trim_unicode_space(*local_dir));
    if (trimmed.empty()) return fallback;
    if (trimmed == "~") return sessions::user_home_dir();
    // Only "~" and "~/" expand; "~bob" stays a literal relative path.
    if (trimmed.rfind("~/", 0) == 0) return sessions::user_home_dir() / trimmed.substr(2);
    return fs::path(trimmed);
}

std::string numbered_name(const std::string& name, std::uint64_t n) {
    std::string stem = name, ext_part;
    auto dot = name.rfind('.');
    // A leading dot starts no extension: ".profile" becomes ".profile (1)", while "a.tar.gz"
    // becomes "a.tar (1).gz".
    if (dot != std::string::npos && dot != 0) {
        stem = name.substr(0, dot);
        ext_part = name.substr(dot);  // "." alone when the name ends with '.'
    }
    if (stem.empty()) stem = "download";
    return stem + " (" + std::to_string(n) + ")" + ext_part;
}

Result<fs::path> claim_unique_local_path(const fs::path& dir, const std::string& name) {
    for (std::uint64_t n = 0;; ++n) {
        fs::path candidate = dir / (n == 0 ? name : numbered_name(name, n));
        // O_EXCL makes the check and the creation one step, so two downloads cannot claim the same
        // name. The empty file stays behind as the claim.
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        // Only a taken name moves on to the next number; another error, such as a missing folder,
        // would recur for each candidate and loop without end.
        if (errno != EEXIST) return err(std::strerror(errno));
    }
}

}  // namespace vt::ssh::files
