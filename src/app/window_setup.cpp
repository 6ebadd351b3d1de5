/*
 * Carries the main window's bounds between settings.json and the window. At start the saved
 * rectangle is read, fitted into a work area, applied and noted in the tracker; after that a
 * window event handler reads the current rectangle and passes it to save_window_bounds. Both paths
 * share the tracker in AppState, which decides whether a reported rectangle is written.
 */
#include "app/window_setup.hpp"

#include <cstdio>

#include "platform/poison_mutex.hpp"
#include "store/settings_store.hpp"

namespace vt {
namespace {

store::WindowBounds to_bounds(const webview::Rect& r) { return store::WindowBounds{r.x, r.y, r.width, r.height}; }
webview::Rect to_rect(const store::WindowBounds& b) { return webview::Rect{b.x, b.y, b.width, b.height}; }

}  // namespace

void setup_main_window(AppHandle& app, webview::WindowHost& windows, AppState& state, const MonotonicClock& clock) {
    // Restoring comes first so that the tracker is filled before the handler is attached. A
    // failure here does not keep the bounds from being watched.
    if (Status s = restore_window_bounds(app, windows, state, clock); !s)
        std::fprintf(stderr, "failed to restore saved window bounds: %s\n", s.error().c_str());
    if (Status s = watch_window_bounds(app, windows, state, clock); !s)
        std::fprintf(stderr, "failed to set up window bounds persistence: %s\n", s.error().c_str());
}

Status restore_window_bounds(AppHandle& app, webview::WindowHost& windows, AppState& state, const MonotonicClock& clock) {
    webview::NativeWindow* window = windows.find_window(kMainWindowLabel);
    if (!window) return err("Main window not found");
    auto settings = store::load_settings(app);
    if (!settings) return err(settings.error());
    // Without saved bounds the window stays as it was opened, and the tracker stays empty.
    if (!settings->windowBounds) return ok_status();
    auto areas = windows.work_areas();
    if (!areas) return err(areas.error());
    const webview::Rect saved = to_rect(*settings->windowBounds);
    auto area = choose_work_area(saved, *areas);
    if (!area) return ok_status();
    const webview::Rect fitted = fit_bounds(saved, *area);
    if (Status s = window->set_outer_bounds(fitted); !s) return s;

    auto tracker = state.window_bounds_tracker->lock();
    if (tracker.poisoned()) return err(kPoisonedLockText);
    // The fitted rectangle is recorded, not the saved one, because that is what the window should
    // report back; equal bounds are then not written.
    tracker->last_bounds = to_bounds(fitted);
    tracker->last_saved_at = clock();
    return ok_status();
}

Status watch_window_bounds(AppHandle& app, webview::WindowHost& windows, AppState& state, const MonotonicClock& clock) {
    webview::NativeWindow* window = windows.find_window(kMainWindowLabel);
    if (!window) return err("Main window not found");
    // The handler keeps references to `app` and `state`, so both must live as long as it can be
    // called. The clock is copied.
    window->add_event_handler([window, &app, &state, clock](webview::WindowEvent e) {
        using E = webview::WindowEvent;
        if (e != E::Moved && e != E::Resized && e != E::CloseRequested) return;
        // Failures have no one to answer: they are dropped, and the next event tries again.
        auto bounds = read_window_bounds(*window);
        if (!bounds) return;
        (void)save_window_bounds(app, state, *bounds, clock(), e == E::CloseRequested);
    });
    return ok_status();
}

Result<store::WindowBounds> read_window_bounds(webview::NativeWindow& window) {
    auto r = window.outer_rect();
    if (!r) return err(r.error());
    return to_bounds(*r);
}

Status save_window_bounds(AppHandle& app, AppState& state, const store::WindowBounds& bounds,
                          std::chrono::steady_clock::time_point now, bool closing) {
    {
        auto tracker = state.window_bounds_tracker->lock();
        if (tracker.poisoned()) return err(kPoisonedLockText);
        if (!claim_bounds_write(*tracker, bounds, now, closing)) return ok_status();
    }  // no file work under the lock
    // The settings are loaded again for each write, so that changes made to other settings since
    // start-up are kept. If loading fails, nothing is written over the file.
    auto settings = store::load_settings(app);
    if (!settings) return err(settings.error());
    settings->windowBounds = bounds;
    return store::save_settings(app, *settings);
}

}  // namespace vt
