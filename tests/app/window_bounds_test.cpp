/*
 * Tests the arithmetic behind remembering the window's place, without a window or a file. One test
 * picks a work area for saved bounds and fits them into it; the other feeds timed bounds to a
 * tracker and checks which of them may be written.
 */
#include <gtest/gtest.h>

#include "app/window_bounds.hpp"

using vt::BoundsRect;
using namespace std::chrono_literals;

namespace {
std::string show(const std::optional<BoundsRect>& r) {
    if (!r) return "none";
    return "(" + std::to_string(r->x) + ", " + std::to_string(r->y) + ", " + std::to_string(r->width) + ", " +
           std::to_string(r->height) + ")";
}
}  // namespace

TEST(WindowBounds, RestoreFitsIntoTheChosenWorkArea) {
    struct Case {
        const char* name;
        std::vector<BoundsRect> areas;
        BoundsRect saved;
        std::optional<BoundsRect> expected;
    };
    const BoundsRect screen{0, 0, 1920, 1040};
    // The size is cut to the area, then raised to at least 200, so an area 150 wide still gives
    // width 200. The position then moves only as far as needed: 1920 - 800 = 1120 and 1040 - 600 =
    // 440. In the touching case the saved right edge is 1120 + 800 = 1920, just where the first
    // area starts, so the second is chosen. The last area ends at 2147484000, beyond a signed
    // 32-bit value, so edges need wider arithmetic.
    const std::vector<Case> cases = {
        {"sticks out bottom right", {screen}, {1800, 900, 800, 600}, BoundsRect{1120, 440, 800, 600}},
        {"monitor gone: first area", {screen}, {3000, 200, 800, 600}, BoundsRect{1120, 200, 800, 600}},
        {"larger than the area", {screen}, {100, 100, 5000, 3000}, BoundsRect{0, 0, 1920, 1040}},
        {"too small", {screen}, {10, 10, 100, 50}, BoundsRect{10, 10, 200, 200}},
        {"area narrower than 200", {{0, 0, 150, 1040}}, {20, 0, 300, 300}, BoundsRect{0, 0, 200, 300}},
        {"negative coordinates", {screen, {-1920, 0, 1920, 1040}}, {-1500, 100, 800, 600}, BoundsRect{-1500, 100, 800, 600}},
        {"touching is no overlap", {{1920, 0, 1920, 1040}, screen}, {1120, 100, 800, 600}, BoundsRect{1120, 100, 800, 600}},
        {"above and left of the area", {{100, 100, 1000, 1000}}, {-50, -60, 400, 300}, BoundsRect{100, 100, 400, 300}},
        {"extreme values do not wrap", {screen}, {2147483647, 2147483647, 4294967295u, 4294967295u}, BoundsRect{0, 0, 1920, 1040}},
        {"area at the end of the range", {{2147483000, 0, 1000, 1000}}, {2147483600, 0, 300, 300}, BoundsRect{2147483600, 0, 300, 300}},
        {"no monitor", {}, {10, 10, 800, 600}, std::nullopt},
    };
    for (const Case& c : cases) {
        // No area means nothing to fit, and `got` stays empty, as the case without monitors
        // expects.
        auto area = vt::choose_work_area(c.saved, c.areas);
        std::optional<BoundsRect> got;
        if (area) got = vt::fit_bounds(c.saved, *area);
        EXPECT_EQ(got, c.expected) << c.name << ": got " << show(got) << ", expected " << show(c.expected);
    }
}

TEST(WindowBounds, ThrottleWritesAtMostEvery250msAndNeverTheSameBounds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point t0{};
    const vt::store::WindowBounds a{10, 10, 800, 600}, b{20, 10, 800, 600}, c{30, 10, 800, 600};
    struct Step {
        std::chrono::milliseconds at;
        vt::store::WindowBounds bounds;
        bool writes;
    };
    // A fresh tracker: the first event writes at once; then a drag with events every 16 ms.
    const std::vector<Step> steps = {
        {0ms, a, true},       {16ms, b, false},   {249ms, c, false}, {250ms, c, true},  {266ms, a, false},
        {10000ms, c, false},  // the bounds last written, however much later
        {10001ms, a, true},   {10100ms, b, false}, {10351ms, b, true},
        {10000ms, c, false},  // a clock reading earlier than the last write counts as no time elapsed
    };
    // One tracker serves all steps, so their order matters. A refused step must not restart the
    // interval: the one at 249 ms is refused, yet 250 ms passes, counted from the write at 0. At
    // 10351 ms, b passes because 350 ms have gone by since the write at 10001.
    vt::WindowBoundsTracker tracker;
    for (const Step& s : steps) {
        EXPECT_EQ(vt::claim_bounds_write(tracker, s.bounds, t0 + s.at), s.writes) << "at " << s.at.count() << " ms";
        // A granted claim records its bounds and time at once, before any file is written.
        if (s.writes) {
            EXPECT_EQ(tracker.last_bounds, s.bounds);
            EXPECT_EQ(tracker.last_saved_at, t0 + s.at);
        }
    }
}
