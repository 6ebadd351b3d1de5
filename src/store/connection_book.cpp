#include "store/connection_book.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "platform/json/reader.hpp"
#include "platform/secrets/secret_store.hpp"
#include "store/store_file.hpp"

namespace vt::store {
namespace {

constexpr const char* kPassword = "password";
constexpr const char* kPrivateKey = "privateKey";

using Secrets = std::map<secrets::EntryKey, std::string>;

// What the secret service should hold for this book: for each id and key, the first present value
// among the elements with that id (a present secret wins over an absent one).
Secrets wanted_secrets(const std::vector<SavedConnection>& book) {
    Secrets out;
    for (const SavedConnection& c : book) {
        if (c.password) out.emplace(secrets::EntryKey{c.id, kPassword}, *c.password);
        if (c.privateKey) out.emplace(secrets::EntryKey{c.id, kPrivateKey}, *c.privateKey);
    }
    return out;
}

std::string label_for(const secrets::EntryKey& entry) {
    return "Veltrona saved connection " + entry.first + " (" + entry.second + ")";
}

// The service's entries, read once per command: in one search of the service.
Status load_secrets(SecretsSeen& seen) {
    if (seen.entries) return ok_status();
    if (!seen.store) {
        auto store = secrets::SecretStore::open();
        if (!store) return err(store.error());
        seen.store.emplace(std::move(store).value());
    }
    auto stored = seen.store->load_all();
    if (!stored) return err(stored.error());
    seen.entries = std::move(stored).value();
    return ok_status();
}

}  // namespace

Result<std::filesystem::path> connections_file_path(AppHandle& app) {
    auto dir = app.app_data_dir();
    if (!dir) return err(dir.error());
    return *dir / "connections.json";
}

Result<std::vector<SavedConnection>> read_saved_connections(AppHandle& app, SecretsSeen* seen_by_caller) {
    auto path = connections_file_path(app);
    if (!path) return err(path.error());
    auto content = read_store_file(*path);
    if (!content) return err(content.error());
    if (!content->has_value()) return std::vector<SavedConnection>();
    auto book = saved_connections_from_text(**content);
    if (!book) return err(book.error());

    bool needs_secrets = std::any_of(book->begin(), book->end(),
                                     [](const SavedConnection& c) { return !c.password || !c.privateKey; });
    if (!needs_secrets) return book;
    // A secret that cannot be read is not "absent": that would delete it at the next write.
    SecretsSeen own;
    SecretsSeen& seen = seen_by_caller ? *seen_by_caller : own;
    if (Status s = load_secrets(seen); !s) return err(s.error());
    const auto& stored = seen.entries;
    for (SavedConnection& c : *book) {
        // A plain secret still in the file keeps its value; the next write moves it to the service.
        if (!c.password)
            if (auto it = stored->find({c.id, kPassword}); it != stored->end()) c.password = it->second;
        if (!c.privateKey)
            if (auto it = stored->find({c.id, kPrivateKey}); it != stored->end()) c.privateKey = it->second;
    }
    return book;
}

Status write_saved_connections(AppHandle& app, const std::vector<SavedConnection>& book, SecretsSeen* seen_by_caller) {
    auto path = connections_file_path(app);
    if (!path) return err(path.error());
    if (Status s = create_folder(path->parent_path()); !s) return s;

    SecretsSeen own;
    SecretsSeen& seen = seen_by_caller ? *seen_by_caller : own;
    if (Status s = load_secrets(seen); !s) return s;
    auto& store = seen.store;
    auto& stored = seen.entries;
    const Secrets wanted = wanted_secrets(book);

    std::string text;
    try {
        text = saved_connections_to_pretty_json(book);
    } catch (const nlohmann::json::exception&) {
        // Only text that did not come through the reader can get here; it is refused, not written.
        return err(std::string(vt::json::kInvalidUtf8));
    }

    // Secrets first: a file that names a connection never lacks the secret it was saved with.
    std::vector<secrets::EntryKey> changed;
    auto put_back = [&] {
        // The file was not replaced: the secrets return to what the old file goes with.
        for (const secrets::EntryKey& entry : changed) {
            auto old = stored->find(entry);
            if (old != stored->end()) (void)store->store(entry.first, entry.second, old->second, label_for(entry));
            else (void)store->remove(entry.first, entry.second);
        }
    };
    for (const auto& [entry, value] : wanted) {
        auto it = stored->find(entry);
        if (it != stored->end() && it->second == value) continue;
        if (Status s = store->store(entry.first, entry.second, value, label_for(entry)); !s) {
            put_back();
            return s;
        }
        changed.push_back(entry);
    }

    Status written = replace_store_file(*path, text, [](std::string_view old) {
        return saved_connections_from_text(old).ok();
    });
    if (!written) {
        put_back();
        return written;
    }

    // Only now that the file is safely replaced: drop what no element holds any more.
    for (const auto& [entry, value] : *stored) {
        if (wanted.count(entry)) continue;
        if (Status s = store->remove(entry.first, entry.second); !s) return s;
    }
    return ok_status();
}

void sort_most_recent_first(std::vector<SavedConnection>& book) {
    std::stable_sort(book.begin(), book.end(), [](const SavedConnection& a, const SavedConnection& b) {
        return a.lastUsed.value_or(a.createdAt) > b.lastUsed.value_or(b.createdAt);
    });
}

}  // namespace vt::store
