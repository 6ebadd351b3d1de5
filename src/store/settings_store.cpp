/*
 * Turns settings.json into a record and back. Loading parses the text, lays it over the defaults'
 * JSON value and converts the merged value, so keys the file lacks keep their defaults. Saving
 * puts the same conversion to use as its test of the file already there, so what counts as damaged
 * is exactly what a load would refuse.
 */
#include "store/settings_store.hpp"

#include "platform/json/reader.hpp"
#include "store/store_file.hpp"

namespace vt::store {
namespace {

// Everything but the file access: the text of settings.json to the record.
Result<Settings> settings_from_file_text(std::string_view text) {
    auto parsed = vt::json::parse(text);
    if (!parsed) return err(parsed.error());
    nlohmann::json merged = merge_json_values(settings_to_json_value(default_settings()), std::move(parsed).value());
    return settings_from_value(merged);
}

}  // namespace

Result<std::filesystem::path> settings_file_path(AppHandle& app) {
    auto dir = app.app_data_dir();
    if (!dir) return err(dir.error());
    return *dir / "settings.json";
}

nlohmann::json merge_json_values(nlohmann::json base, nlohmann::json overlay) {
    if (!base.is_object() || !overlay.is_object()) return overlay;
    for (auto it = overlay.begin(); it != overlay.end(); ++it) {
        nlohmann::json inner;
        // A key the base lacks leaves `inner` null, which is not an object, so the overlay's value
        // is taken whole. Base {"a":{"x":1,"y":2}} with overlay {"a":{"y":3}} gives
        // {"a":{"x":1,"y":3}}; an overlay null also replaces the base value.
        if (auto found = base.find(it.key()); found != base.end()) {
            inner = std::move(*found);
            base.erase(found);
        }
        base[it.key()] = merge_json_values(std::move(inner), std::move(it.value()));
    }
    return base;
}

Result<Settings> load_settings(AppHandle& app) {
    auto path = settings_file_path(app);
    if (!path) return err(path.error());
    auto content = read_store_file(*path);
    if (!content) return err(content.error());
    if (!content->has_value()) return default_settings();
    return settings_from_file_text(**content);
}

Status save_settings(AppHandle& app, const Settings& settings) {
    auto path = settings_file_path(app);
    if (!path) return err(path.error());
    // Must come before the write, whose temporary file is created in this same folder.
    if (Status s = create_folder(path->parent_path()); !s) return s;
    std::string text;
    try {
        text = settings_to_pretty_json(settings);
    } catch (const nlohmann::json::exception&) {
        // Only text that did not come through the reader can get here; it is refused, not written.
        return err(std::string(vt::json::kInvalidUtf8));
    }
    return replace_store_file(*path, text, [](std::string_view old) { return settings_from_file_text(old).ok(); });
}

}  // namespace vt::store
