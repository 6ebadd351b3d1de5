#include "bridge/menu.hpp"

#include <algorithm>

#include "bridge/events.hpp"

namespace vt::bridge {

void handle_menu_event(AppHandle& app, std::string_view menu_id) {
    if (menu_id == "exit") {
        app.request_exit(0);
        return;
    }
    if (menu_id == "about") {
        app.emit(events::kShowAbout, nullptr);
        return;
    }
    if (std::find(events::kMenuEvents.begin(), events::kMenuEvents.end(), menu_id) != events::kMenuEvents.end())
        app.emit(menu_id, nullptr);
}

}  // namespace vt::bridge
