/*
 * Turns the first command-line argument into an optional start-up folder and wraps it, with an
 * empty bounds tracker, in the shared application state.
 */
#include "app/startup.hpp"

#include <sys/stat.h>

#include "app/window_bounds.hpp"
#include "platform/text/utf8.hpp"

namespace vt {
std::optional<std::string> startup_dir_from_args(const std::vector<std::string>& argv) {
    if (argv.size() < 2) return std::nullopt;
    const std::string& arg = argv[1];
    // The folder is later put into JSON, whose serialiser throws on invalid UTF-8 by default.
    if (!text::is_valid_utf8(arg)) return std::nullopt;
    if (!arg.empty() && arg[0] == '-') return std::nullopt;
    struct stat st {};
    if (arg.empty() || ::stat(arg.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return arg;
}

std::shared_ptr<AppState> new_app_state(std::optional<std::string> startup_dir) {
    auto state = std::make_shared<AppState>();
    // With no last write recorded, the first bounds claimed are accepted without waiting.
    state->window_bounds_tracker = std::make_shared<PoisonMutex<WindowBoundsTracker>>();
    state->startup_dir = std::make_shared<PoisonMutex<std::optional<std::string>>>(std::move(startup_dir));
    return state;
}

}  // namespace vt
