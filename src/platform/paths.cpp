/*
 * Works out the per-user data folder from environment variables alone.
 */
#include "platform/paths.hpp"

#include <cstdlib>
#include <string>

namespace vt::platform {

Result<std::filesystem::path> app_data_dir_from_env() {
    std::filesystem::path base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative or empty value counts as unset, so "data" falls through to HOME.
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] == '\0') return err("unknown path");
        base = std::filesystem::path(home) / ".local" / "share";
    }
    return base / "com.veltrona.desktop";
}

}  // namespace vt::platform
