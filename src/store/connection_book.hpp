#pragma once
// connections.json: the user's book of saved connections in the per-user data folder. Nothing is kept
// in memory; each operation reads the whole file. `password` and `privateKey` live in the secret
// service, one entry per connection id and key name, never in the file.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/secrets/secret_store.hpp"

#include "platform/result.hpp"
#include "platform/webview/app_handle.hpp"
#include "store/connection.hpp"

namespace vt::store {

Result<std::filesystem::path> connections_file_path(AppHandle& app);

// The book in file order, with the secrets filled in. No file: an empty book. Any other failure to
// read the file, to parse it or to read the secrets is the error (so no write follows it).
// `seen`, when given, keeps the secret service's connection and the entries read, so that a write
// in the same command asks the service no second time.
struct SecretsSeen {
    std::optional<secrets::SecretStore> store;
    std::optional<std::map<secrets::EntryKey, std::string>> entries;
};
Result<std::vector<SavedConnection>> read_saved_connections(AppHandle& app, SecretsSeen* seen = nullptr);

// Stores the secrets, replaces the file atomically (keeping an unloadable one beside as
// connections.json.damaged), and only then removes the secrets no element holds any more.
Status write_saved_connections(AppHandle& app, const std::vector<SavedConnection>& book, SecretsSeen* seen = nullptr);

// Most recently used first: `lastUsed` when present, else `createdAt`, larger first; a stable sort.
void sort_most_recent_first(std::vector<SavedConnection>& book);

}  // namespace vt::store
