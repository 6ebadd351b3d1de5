#pragma once
// The setup hook of the main window and the bounds persistence it starts: the saved bounds are
// applied at start, and every move, resize or close request of the window saves them again
// (throttled; see window_bounds.hpp). Everything here runs on the main thread.
#include <chrono>

#include "app/app_state.hpp"
#include "app/window_bounds.hpp"
#include "platform/result.hpp"
#include "platform/webview/app_handle.hpp"
#include "platform/webview/window_host.hpp"
#include "store/settings.hpp"

namespace vt {

inline constexpr const char* kMainWindowLabel = "main";

inline std::chrono::steady_clock::time_point steady_now() { return std::chrono::steady_clock::now(); }

// Called once after the main window opened. Never fails: problems go to standard error as one line
// each and start-up goes on.
void setup_main_window(AppHandle& app, webview::WindowHost& windows, AppState& state,
                       const MonotonicClock& clock = steady_now);

// Moves and sizes the main window to the saved bounds fitted into a work area; the tracker then
// holds the applied bounds, so the window's own echo of them writes nothing.
Status restore_window_bounds(AppHandle& app, webview::WindowHost& windows, AppState& state,
                             const MonotonicClock& clock = steady_now);

// Attaches the handler that saves the bounds on move, resize and close request.
Status watch_window_bounds(AppHandle& app, webview::WindowHost& windows, AppState& state,
                           const MonotonicClock& clock = steady_now);

Result<store::WindowBounds> read_window_bounds(webview::NativeWindow& window);

// Writes `bounds` into settings.json unless the throttle says not now; only `windowBounds` changes.
// `closing`: the window is about to go, so there is no later event to write them: the interval is
// not waited for (bounds equal to the last written are still not written again).
Status save_window_bounds(AppHandle& app, AppState& state, const store::WindowBounds& bounds,
                          std::chrono::steady_clock::time_point now, bool closing = false);

}  // namespace vt
