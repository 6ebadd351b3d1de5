/*
 * Decides where a saved window rectangle goes on the present monitors, and when new bounds may be
 * written. For a restore, choose_work_area picks the area and fit_bounds then fits each axis into
 * it on its own. claim_bounds_write updates the tracker without locking it, so the caller must
 * hold its lock.
 */
#include "app/window_bounds.hpp"

#include <algorithm>
#include <limits>

namespace vt {
namespace {

bool overlaps(const BoundsRect& a, const BoundsRect& s) {
    // Widened to 64 bits because a 32-bit position plus a size can overflow.
    const std::int64_t wx = a.x, wy = a.y, ww = a.width, wh = a.height;
    const std::int64_t x = s.x, y = s.y, w = s.width, h = s.height;
    return wy < y + h && wx < x + w && x < wx + ww && y < wy + wh;
}

struct Axis {
    std::int32_t pos;
    std::uint32_t size;
};

// With origin 0 and extent 1920, position 1800 and size 1000 leave room 920, so the window moves
// to 920. With extent 150, size 500 becomes 200 and room 0: the window starts at the origin and
// sticks out at the far end.
Axis fit_axis(std::int32_t pos, std::uint32_t size, std::int32_t origin, std::uint32_t extent) {
    std::uint32_t s = size < kMinRestoredWindowEdge ? kMinRestoredWindowEdge
                                                     : std::min(size, std::max(extent, kMinRestoredWindowEdge));
    std::int64_t room = s >= extent ? 0 : std::int64_t(extent) - std::int64_t(s);
    std::int64_t highest = std::clamp<std::int64_t>(std::int64_t(origin) + room, std::numeric_limits<std::int32_t>::min(),
                                                    std::numeric_limits<std::int32_t>::max());
    std::int32_t p = pos < origin ? origin : static_cast<std::int32_t>(std::min<std::int64_t>(pos, highest));
    return {p, s};
}

}  // namespace

std::optional<BoundsRect> choose_work_area(const BoundsRect& saved, const std::vector<BoundsRect>& areas) {
    if (areas.empty()) return std::nullopt;
    for (const BoundsRect& a : areas)
        if (overlaps(a, saved)) return a;
    return areas.front();
}

BoundsRect fit_bounds(const BoundsRect& saved, const BoundsRect& area) {
    Axis h = fit_axis(saved.x, saved.width, area.x, area.width);
    Axis v = fit_axis(saved.y, saved.height, area.y, area.height);
    return BoundsRect{h.pos, v.pos, h.size, v.size};
}

bool claim_bounds_write(WindowBoundsTracker& tracker, const store::WindowBounds& bounds,
                        std::chrono::steady_clock::time_point now, bool closing) {
    if (tracker.last_bounds && *tracker.last_bounds == bounds) return false;
    // After a write at 1000 ms, different bounds are refused at 1100 ms and accepted at 1250 ms. A
    // refusal leaves the tracker unchanged, so the interval runs from the last accepted bounds.
    if (tracker.last_saved_at && !closing) {
        // A clock that reads earlier than the last write counts as no time elapsed.
        auto elapsed = now > *tracker.last_saved_at ? now - *tracker.last_saved_at : std::chrono::steady_clock::duration(0);
        if (elapsed < kBoundsSaveMinInterval) return false;
    }
    tracker.last_bounds = bounds;
    tracker.last_saved_at = now;
    return true;
}

}  // namespace vt
