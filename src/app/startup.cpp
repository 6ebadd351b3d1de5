#include "app/startup.hpp"

#include <sys/stat.h>

#include "app/window_bounds.hpp"

namespace vt {
namespace {

bool valid_utf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not Unicode text.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

}  // namespace

std::optional<std::string> startup_dir_from_args(const std::vector<std::string>& argv) {
    if (argv.size() < 2) return std::nullopt;
    const std::string& arg = argv[1];
    if (!valid_utf8(arg)) return std::nullopt;
    if (!arg.empty() && arg[0] == '-') return std::nullopt;
    struct stat st {};
    if (arg.empty() || ::stat(arg.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return arg;
}

std::shared_ptr<AppState> new_app_state(std::optional<std::string> startup_dir) {
    auto state = std::make_shared<AppState>();
    state->pty_sessions = std::make_shared<PoisonMutex<PtySessionMap>>();
    state->window_bounds_tracker = std::make_shared<PoisonMutex<WindowBoundsTracker>>();
    state->startup_dir = std::make_shared<PoisonMutex<std::optional<std::string>>>(std::move(startup_dir));
    return state;
}

}  // namespace vt
