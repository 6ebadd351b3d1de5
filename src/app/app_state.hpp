#pragma once
// The application's own state object: the live local shells, the window-bounds save tracker and the
// start-up folder, each behind its own blocking lock. Every use of it runs on the main thread.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/poison_mutex.hpp"

namespace vt {

namespace sessions {
class PtySession;  // sessions/pty_session.hpp
}
struct WindowBoundsTracker;  // app/window_bounds.hpp

using PtySessionMap = std::map<std::string, std::shared_ptr<sessions::PtySession>>;

struct AppState {
    std::shared_ptr<PoisonMutex<PtySessionMap>> pty_sessions;
    std::shared_ptr<PoisonMutex<WindowBoundsTracker>> window_bounds_tracker;
    std::shared_ptr<PoisonMutex<std::optional<std::string>>> startup_dir;
};

}  // namespace vt
