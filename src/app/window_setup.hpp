#pragma once
// The setup hook of the main window: restores its saved bounds and starts keeping them.
#include "app/app_state.hpp"
#include "platform/webview/app_handle.hpp"
#include "platform/webview/window_host.hpp"

namespace vt {

// Called once on the main thread after the main window opened. Never fails: problems are reported
// on standard error and start-up goes on.
void setup_main_window(AppHandle& app, webview::WindowHost& windows, AppState& state);

}  // namespace vt
