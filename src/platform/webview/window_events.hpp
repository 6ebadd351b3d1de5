#pragma once
// The events the web-view layer sends the page on its own account: the window's notifications.
// The page's copy of these names is in frontend/src/platform/events.ts with the others.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vt::webview::events {

inline constexpr std::string_view kWindowResized = "window:resized";  // {width, height}
inline constexpr std::string_view kWindowFocus = "window:focus";      // null
inline constexpr std::string_view kWindowBlur = "window:blur";        // null

inline nlohmann::ordered_json window_resized(std::uint32_t width, std::uint32_t height) {
    nlohmann::ordered_json p = nlohmann::ordered_json::object();
    p["width"] = width;
    p["height"] = height;
    return p;
}

}  // namespace vt::webview::events
