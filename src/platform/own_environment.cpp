/*
 * Sets environment variables that are still unset and remembers their names, so later code can
 * tell them from inherited ones. Both functions share one process-wide list guarded by a mutex.
 */
#include "platform/own_environment.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <glib.h>

namespace vt::platform {
namespace {

struct OwnNames {
    std::mutex mu;
    std::vector<std::string> names;

    // The caller must hold mu.
    bool contains(std::string_view name) const {
        return std::find(names.begin(), names.end(), name) != names.end();
    }
};

OwnNames& own() {
    static OwnNames names;
    return names;
}

}  // namespace

void set_own_variable(const char* name, const char* value) {
    // An existing variable, even an empty one, keeps its value and is not recorded.
    if (g_getenv(name)) return;
    g_setenv(name, value, TRUE);
    auto& o = own();
    std::lock_guard lock(o.mu);
    if (!o.contains(name)) o.names.emplace_back(name);
}

bool is_own_variable(std::string_view name) {
    auto& o = own();
    std::lock_guard lock(o.mu);
    return o.contains(name);
}

}  // namespace vt::platform
