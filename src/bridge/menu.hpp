#pragma once
// Native menu choices: "exit" ends the program, "about" and the eleven menu ids become page events.
#include <string_view>

#include "platform/webview/app_handle.hpp"

namespace vt::bridge {

// Runs on the main thread once for each menu choice. Never fails visibly: an unknown id does
// nothing, and a failed emit is dropped.
void handle_menu_event(AppHandle& app, std::string_view menu_id);

}  // namespace vt::bridge
