#pragma once
// connections.json: the user's book of saved connections in the per-user data folder. Each operation
// reads the whole file. `password` and `privateKey` live in the secret service, one entry per
// connection id and key name, never in the file.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/secrets/secret_store.hpp"

#include "platform/result.hpp"
#include "platform/webview/app_handle.hpp"
#include "store/connection.hpp"
#include "store/store_file.hpp"

namespace vt::store {

Result<std::filesystem::path> connections_file_path(AppHandle& app);

// What a command learnt when it read the book, for the write that may follow in the same command.
struct BookRead {
    std::optional<FileStamp> stamp;  // the version of the file read (none: there was no file)
    bool with_secrets = false;       // the book's secrets were filled in
    // The secret service's entries the secrets were filled in from; none while they were not.
    std::optional<std::map<secrets::EntryKey, std::string>> stored;
};

enum class WithSecrets { Yes, No };

// The book in file order, with the secrets filled in (unless `secrets` is No: then an element holds
// only a plain secret still in the file). No file: an empty book. Any other failure to read the
// file, to parse it or to read the secrets is the error (so no write follows it).
Result<std::vector<SavedConnection>> read_saved_connections(AppHandle& app, BookRead* read = nullptr,
                                                            WithSecrets secrets = WithSecrets::Yes);

// Stores the secrets, replaces the file atomically (keeping an unloadable one beside as
// connections.json.damaged), and only then removes the secrets no element holds any more. `read`
// is what the same command read (none: the book holds every secret). A book read without its
// secrets gets the stored ones for the elements without one; when no element holds a plain
// secret, only the file is written and the secret service is not asked at all.
Status write_saved_connections(AppHandle& app, const std::vector<SavedConnection>& book, BookRead* read = nullptr);

// Reads the secret service's entries for the book at `path` ahead of the first command that needs
// them, which then finds them read. Does nothing when there is no book or when the service would
// have to ask the user first (a locked keyring: that is left to the command), and drops any failure:
// the command meets it again and reports it.
void read_secrets_ahead(const std::filesystem::path& path);

// Most recently used first: `lastUsed` when present, else `createdAt`, larger first; a stable sort.
void sort_most_recent_first(std::vector<SavedConnection>& book);

}  // namespace vt::store
