#pragma once
#include "platform/webview/assets.hpp"

namespace vt {

struct AppMainOptions {
    // The automation build lets WebKitWebDriver drive the window (tests only).
    bool automation = false;
};

// The program's entry: reads the command line, registers the state objects and hooks, builds the
// application context on a thread of its own and runs the window's event loop. Fatal start-up
// failures print a message and end the process with status 101.
int app_main(int argc, char** argv, webview::AssetTable assets, AppMainOptions options = {});

}  // namespace vt
