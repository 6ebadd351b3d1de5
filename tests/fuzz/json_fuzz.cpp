// Feeds arbitrary bytes to the strict JSON reader and to every record reader, and checks that what
// reads also writes and reads back to the same thing.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/json/reader.hpp"
#include "store/connection.hpp"
#include "store/settings.hpp"
#include "store/settings_store.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void settings_round_trip(const nlohmann::json& v) {
    auto s = vt::store::settings_from_value(v);
    if (!s) return;
    for (const std::string& text : {vt::store::settings_to_json(*s), vt::store::settings_to_pretty_json(*s)}) {
        auto again = vt::json::parse(text);
        check(again.ok());
        auto back = vt::store::settings_from_value(*again);
        check(back.ok() && *back == *s);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto v = vt::json::parse(text)) {
        // Every parsed value can be written (its strings are UTF-8) and reads back equal.
        auto again = vt::json::parse(v->dump());
        check(again.ok() && *again == *v);

        settings_round_trip(*v);
        settings_round_trip(vt::store::merge_json_values(
            vt::store::settings_to_json_value(vt::store::default_settings()), *v));
        (void)vt::store::quick_buttons_from_value(*v);
        (void)vt::store::serial_history_items_from_value(*v);
        (void)vt::store::optional_window_bounds_from_value(*v);
        (void)vt::store::terminal_theme_from_value(*v);

        if (auto c = vt::store::saved_connection_from_value(*v)) {
            auto back = vt::store::saved_connection_from_value(*vt::json::parse(vt::store::saved_connection_to_json(*c)));
            check(back.ok() && *back == *c);
        }
    }

    if (auto book = vt::store::saved_connections_from_text(text)) {
        // The file form drops the secrets and nothing else.
        auto back = vt::store::saved_connections_from_text(vt::store::saved_connections_to_pretty_json(*book));
        check(back.ok() && back->size() == book->size());
        for (std::size_t i = 0; i < book->size(); ++i) {
            vt::store::SavedConnection expected = (*book)[i];
            expected.password.reset();
            expected.privateKey.reset();
            check((*back)[i] == expected);
        }
    }
    return 0;
}
