#pragma once
// The application's own state object: the window-bounds save tracker and the start-up folder, each
// behind its own blocking lock. Every command that uses it runs on the main
// thread.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/poison_mutex.hpp"

namespace vt {

struct WindowBoundsTracker;  // app/window_bounds.hpp

struct AppState {
    std::shared_ptr<PoisonMutex<WindowBoundsTracker>> window_bounds_tracker;
    std::shared_ptr<PoisonMutex<std::optional<std::string>>> startup_dir;
};

}  // namespace vt
