#pragma once
// settings.json: the user's one settings record in the per-user data folder. Nothing is kept in
// memory; every load reads the file, every save replaces it whole.
#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"
#include "platform/webview/app_handle.hpp"
#include "store/settings.hpp"

namespace vt::store {

Result<std::filesystem::path> settings_file_path(AppHandle& app);

// The stored settings laid over the defaults key by key; the defaults when there is no file (nothing
// is created). Fails with the read, parse or conversion text.
Result<Settings> load_settings(AppHandle& app);

// Objects merge member by member (recursively); anything else: the overlay wins whole.
nlohmann::json merge_json_values(nlohmann::json base, nlohmann::json overlay);

// Writes the record whole, `windowBounds` included (the bounds persistence saves through this).
// Creates the folder; replaces the file atomically; a file that could not be loaded is kept beside as
// settings.json.damaged first.
Status save_settings(AppHandle& app, const Settings& settings);

}  // namespace vt::store
