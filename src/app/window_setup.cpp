#include "app/window_setup.hpp"

namespace vt {

void setup_main_window(AppHandle&, webview::WindowHost&, AppState&) {}

}  // namespace vt
