/*
 * Compares the chosen id with two fixed names first, then with the relay table.
 */
#include "bridge/menu.hpp"

#include <algorithm>

#include "protocol/events.hpp"

namespace vt::bridge {

void handle_menu_event(AppHandle& app, std::string_view menu_id) {
    if (menu_id == "exit") {
        app.request_exit(0);
        return;
    }
    if (menu_id == "about") {
        app.emit(protocol::events::kShowAbout, nullptr);
        return;
    }
    // The id doubles as the event name, so only listed ids may reach emit.
    if (std::find(protocol::events::kMenuEvents.begin(), protocol::events::kMenuEvents.end(), menu_id) != protocol::events::kMenuEvents.end())
        app.emit(menu_id, nullptr);
}

}  // namespace vt::bridge
