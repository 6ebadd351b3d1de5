#pragma once
// The main window reopens where the user left it: its outer bounds are kept in settings.json under
// `windowBounds`, restored at start fitted into a monitor's work area, and saved again when the
// window moves, resizes or is asked to close, at most once per 250 ms.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/webview/window_host.hpp"
#include "store/settings.hpp"

namespace vt {

using BoundsRect = webview::Rect;
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr std::chrono::milliseconds kBoundsSaveMinInterval{250};
inline constexpr std::uint32_t kMinRestoredWindowEdge = 200;

// The save throttle's memory: when bounds were last written (or restored) and which ones. Both are
// absent until the first restore or write, and always set together.
struct WindowBoundsTracker {
    std::optional<std::chrono::steady_clock::time_point> last_saved_at;
    std::optional<store::WindowBounds> last_bounds;
};

// The work area to fit into: the first one that overlaps `saved` (touching is not overlapping),
// else the first one; none when the list is empty.
std::optional<BoundsRect> choose_work_area(const BoundsRect& saved, const std::vector<BoundsRect>& areas);

// `saved` fitted into `area`: each edge at least 200, no larger than the area (unless the area is
// smaller than 200), moved back inside the area where it sticks out.
BoundsRect fit_bounds(const BoundsRect& saved, const BoundsRect& area);

// The throttle's decision for bounds just reported: true when they must be written now, in which
// case the tracker already records them. Equal bounds are never written; different ones only once
// 250 ms have passed since the last write or restore, or at once when `closing` (the last chance).
bool claim_bounds_write(WindowBoundsTracker& tracker, const store::WindowBounds& bounds,
                        std::chrono::steady_clock::time_point now, bool closing = false);

}  // namespace vt
