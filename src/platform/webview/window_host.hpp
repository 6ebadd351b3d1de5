#pragma once
// The window system as the application shell sees it: windows found by label, their outer geometry
// in physical pixels, the monitors' work areas, and the events of one window. The real web view
// implements it; tests use a fake, so the bounds logic needs no display.
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace vt::webview {

struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

enum class WindowEvent { Moved, Resized, CloseRequested, Focused, Blurred, Destroyed };

class NativeWindow {
public:
    virtual ~NativeWindow() = default;
    // The outer rectangle (the whole window, any border included), physical pixels.
    virtual Result<Rect> outer_rect() = 0;
    // Sizes the window so that its outer size becomes width × height physical pixels.
    virtual Status set_outer_size(std::uint32_t width, std::uint32_t height) = 0;
    virtual Status set_outer_position(std::int32_t x, std::int32_t y) = 0;
    // Size and position together. A window system that can apply both in one step should: done one
    // after the other, the window passes through a rectangle that was never asked for, and whoever
    // watches its moves sees it.
    virtual Status set_outer_bounds(const Rect& r) {
        if (Status s = set_outer_size(r.width, r.height); !s) return s;
        return set_outer_position(r.x, r.y);
    }
    // Called on the main thread for every event of this window; a close request goes on after the
    // handlers have run.
    virtual void add_event_handler(std::function<void(WindowEvent)> handler) = 0;
};

class WindowHost {
public:
    virtual ~WindowHost() = default;
    virtual NativeWindow* find_window(std::string_view label) = 0;
    // Work areas of the monitors (the monitor less its panels), physical pixels, in the platform's order.
    virtual Result<std::vector<Rect>> work_areas() = 0;
};

}  // namespace vt::webview
