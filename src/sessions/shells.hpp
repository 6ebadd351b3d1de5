#pragma once
// The shells the settings dialog offers by name, as far as this machine has them.
#include <functional>
#include <string>
#include <vector>

namespace vt::sessions {

struct KnownShell {
    std::string name;  // "bash", "zsh", "fish" or "sh"
    std::string path;  // where it was found, e.g. "/bin/bash"
};

// bash, zsh, fish and sh, in that order, each at the first of /bin, /usr/bin and /usr/local/bin
// where `is_executable` holds; a shell found nowhere is left out.
std::vector<KnownShell> find_known_shells(const std::function<bool(const std::string&)>& is_executable);

// The same on the real file system: a regular file this process may execute.
std::vector<KnownShell> find_known_shells();

}  // namespace vt::sessions
