/*
 * Probes a fixed list of shells folder by folder through a predicate, which the overload without
 * arguments fills with a check of the real file system.
 */
#include "sessions/shells.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace vt::sessions {

std::vector<KnownShell> find_known_shells(const std::function<bool(const std::string&)>& is_executable) {
    static const char* const kNames[] = {"bash", "zsh", "fish", "sh"};
    static const char* const kFolders[] = {"/bin/", "/usr/bin/", "/usr/local/bin/"};
    std::vector<KnownShell> found;
    for (const char* name : kNames) {
        for (const char* folder : kFolders) {
            std::string path = std::string(folder) + name;
            if (is_executable(path)) {
                found.push_back({name, path});
                // One entry per shell: a bash in both /bin and /usr/bin is listed as /bin/bash.
                break;
            }
        }
    }
    return found;
}

std::vector<KnownShell> find_known_shells() {
    return find_known_shells([](const std::string& path) {
        struct stat st {};
        // stat follows links, so a link to a regular file passes.
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
    });
}

}  // namespace vt::sessions
