// The commands this subsystem contributes to the command table: the settings and the saved connections.
#include "bridge/command.hpp"
#include "store/settings_store.hpp"

namespace vt::bridge {
namespace {

using nlohmann::json;

Answer get_settings(Context c, Args&) {
    auto s = store::load_settings(c.app);
    if (!s) return err(s.error());
    return store::settings_to_json_value(*s);
}

Answer save_settings(Context c, Args& a) {
    store::Settings incoming = a.record<store::Settings>("settings", store::settings_from_value);
    // The window's bounds belong to the bounds persistence: the page's copy was read at its start and
    // is stale, so the bounds on file are kept. A file that cannot be loaded has none to keep.
    if (auto on_file = store::load_settings(c.app)) incoming.windowBounds = on_file->windowBounds;
    if (Status s = store::save_settings(c.app, incoming); !s) return err(s.error());
    return answer_null();
}

}  // namespace

std::vector<CommandEntry> store_commands() {
    return {
        {"get_settings", Mode::Sync, get_settings, {}},
        {"save_settings", Mode::Sync, save_settings, {}},
    };
}

}  // namespace vt::bridge
