#include "store/connection_book.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/json/reader.hpp"
#include "platform/secrets/secret_store.hpp"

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

bool holds_secrets(const std::vector<SavedConnection>& book) {
    return std::any_of(book.begin(), book.end(), [](const SavedConnection& c) { return c.password || c.privateKey; });
}

std::string label_for(const secrets::EntryKey& entry) {
    return "Veltrona saved connection " + entry.first + " (" + entry.second + ")";
}

// The connection to the secret service and what this process last read from it or left in it.
// Reading every entry costs a round trip per entry (their attributes), so the entries are read
// again only when something else may have changed them: when the book on disk is not the version
// they were read or written with (another instance of the program writes its secrets before it
// replaces the book, and removes them only after), or when the service's list of items differs
// (a keyring tool added or removed one). Every change goes to the service before the book is
// replaced, so the service stays what the book is read from; after any failure the copy is
// dropped and the next command reads the service again.
struct KeptSecrets {
    std::mutex mu;
    std::optional<secrets::SecretStore> service;
    std::optional<Secrets> entries;
    std::filesystem::path book;                     // the file they go with
    std::optional<FileStamp> stamp;                 // ... in this version
    std::optional<std::vector<std::string>> items;  // the service's item paths then

    void forget() {
        entries.reset();
        stamp.reset();
        items.reset();
    }
};

KeptSecrets& kept() {
    static KeptSecrets* k = new KeptSecrets;  // book commands may still finish while the program ends
    return *k;
}

// Runs `call` on the kept connection, opening one when there is none. A kept connection may lead
// to a keyring daemon that has stopped or restarted since: when a call fails for that reason, the
// connection is dropped and the call made once more on a new one, whose failure to open is the
// answer when the service is gone. Any other failure (a refused unlock, say) is the answer as it
// stands, asked no second time.
template <class F>
auto with_service(KeptSecrets& k, F&& call) -> decltype(call(*k.service)) {
    bool fresh = false;
    if (!k.service) {
        auto opened = secrets::SecretStore::open();
        if (!opened) return err(opened.error());
        k.service.emplace(std::move(opened).value());
        fresh = true;
    }
    auto result = call(*k.service);
    if (result.ok() || fresh || k.service->same_service()) return result;
    k.service.reset();
    auto opened = secrets::SecretStore::open();
    if (!opened) return err(opened.error());
    k.service.emplace(std::move(opened).value());
    result = call(*k.service);
    if (!result.ok()) k.service.reset();
    return result;
}

// The service's entries, for the book at `path` read in version `stamp`. Called with k.mu held.
Result<Secrets> current_secrets(KeptSecrets& k, const std::filesystem::path& path, const std::optional<FileStamp>& stamp) {
    if (k.entries && stamp && k.stamp == stamp && k.book == path && k.items) {
        auto items = with_service(k, [](secrets::SecretStore& s) { return s.item_paths(); });
        if (items && *items == *k.items) return *k.entries;
        // Changed, locked or unreachable: read afresh, which asks to unlock or reports the failure.
    }
    k.forget();
    std::vector<std::string> items;
    auto all = with_service(k, [&](secrets::SecretStore& s) { return s.load_all(&items); });
    if (!all) return err(all.error());
    k.entries = *all;
    k.book = path;
    k.stamp = stamp;
    k.items = std::move(items);
    return all;
}

void fill_from(std::vector<SavedConnection>& book, const Secrets& stored) {
    for (SavedConnection& c : book) {
        // A plain secret still in the file keeps its value; the next write moves it to the service.
        if (!c.password)
            if (auto it = stored.find({c.id, kPassword}); it != stored.end()) c.password = it->second;
        if (!c.privateKey)
            if (auto it = stored.find({c.id, kPrivateKey}); it != stored.end()) c.privateKey = it->second;
    }
}

// The file form of the book, refused when it holds text that is not UTF-8.
Result<std::string> book_text(const std::vector<SavedConnection>& book) {
    try {
        return saved_connections_to_pretty_json(book);
    } catch (const nlohmann::json::exception&) {
        // Only text that did not come through the reader can get here; it is refused, not written.
        return err(std::string(vt::json::kInvalidUtf8));
    }
}

Status replace_book(const std::filesystem::path& path, const std::string& text, std::optional<FileStamp>* stamp) {
    return replace_store_file(path, text, [](std::string_view old) { return saved_connections_from_text(old).ok(); },
                              stamp);
}

}  // namespace

Result<std::filesystem::path> connections_file_path(AppHandle& app) {
    auto dir = app.app_data_dir();
    if (!dir) return err(dir.error());
    return *dir / "connections.json";
}

Result<std::vector<SavedConnection>> read_saved_connections(AppHandle& app, BookRead* read_by_caller,
                                                            WithSecrets secrets) {
    BookRead own;
    BookRead& read = read_by_caller ? *read_by_caller : own;
    read = BookRead{};
    auto path = connections_file_path(app);
    if (!path) return err(path.error());
    auto content = read_store_file(*path, &read.stamp);
    if (!content) return err(content.error());
    if (!content->has_value()) {
        read.with_secrets = secrets == WithSecrets::Yes;  // an empty book lacks none
        return std::vector<SavedConnection>();
    }
    auto book = saved_connections_from_text(**content);
    if (!book) return err(book.error());
    if (secrets == WithSecrets::No) return book;
    bool needs_secrets = std::any_of(book->begin(), book->end(),
                                     [](const SavedConnection& c) { return !c.password || !c.privateKey; });
    if (needs_secrets) {
        // A secret that cannot be read is not "absent": that would delete it at the next write.
        KeptSecrets& k = kept();
        std::lock_guard lock(k.mu);
        auto stored = current_secrets(k, *path, read.stamp);
        if (!stored) return err(stored.error());
        fill_from(*book, *stored);
        read.stored = std::move(stored).value();
    }
    read.with_secrets = true;
    return book;
}

Status write_saved_connections(AppHandle& app, const std::vector<SavedConnection>& given, BookRead* read_by_caller) {
    BookRead own;
    BookRead& read = read_by_caller ? *read_by_caller : own;
    auto path = connections_file_path(app);
    if (!path) return err(path.error());
    if (Status s = create_folder(path->parent_path()); !s) return s;
    auto text = book_text(given);
    if (!text) return err(text.error());
    KeptSecrets& k = kept();
    const bool with_secrets = !read_by_caller || read.with_secrets;

    if (!with_secrets && !holds_secrets(given)) {
        // The service is not touched: what was kept for the version read goes with the new one.
        std::optional<FileStamp> written;
        if (Status s = replace_book(*path, *text, &written); !s) return s;
        std::lock_guard lock(k.mu);
        if (k.entries && read.stamp && k.stamp == read.stamp && k.book == *path && written) k.stamp = written;
        else k.forget();
        return ok_status();
    }

    std::lock_guard lock(k.mu);
    if (!read.stored) {
        auto stored = current_secrets(k, *path, read.stamp);
        if (!stored) return err(stored.error());
        read.stored = std::move(stored).value();
    }
    const Secrets& stored = *read.stored;
    // A book read without its secrets (a plain one still in the file is there to be moved into
    // the service) keeps the stored ones of the elements that have none.
    std::vector<SavedConnection> filled;
    if (!with_secrets) {
        filled = given;
        fill_from(filled, stored);
    }
    const std::vector<SavedConnection>& book = with_secrets ? given : filled;
    const Secrets wanted = wanted_secrets(book);

    // Secrets first: a file that names a connection never lacks the secret it was saved with.
    std::vector<secrets::EntryKey> changed;
    auto put_back = [&] {
        // The file was not replaced: the secrets return to what the old file goes with.
        for (const secrets::EntryKey& entry : changed) {
            auto old = stored.find(entry);
            if (old != stored.end())
                (void)with_service(k, [&](secrets::SecretStore& s) {
                    return s.store(entry.first, entry.second, old->second, label_for(entry));
                });
            else (void)with_service(k, [&](secrets::SecretStore& s) { return s.remove(entry.first, entry.second); });
        }
        k.forget();
    };
    for (const auto& [entry, value] : wanted) {
        auto it = stored.find(entry);
        if (it != stored.end() && it->second == value) continue;
        Status s = with_service(k, [&](secrets::SecretStore& svc) { return svc.store(entry.first, entry.second, value, label_for(entry)); });
        if (!s) {
            put_back();
            return s;
        }
        changed.push_back(entry);
    }

    std::optional<FileStamp> written;
    if (Status s = replace_book(*path, *text, &written); !s) {
        put_back();
        return s;
    }

    // Only now that the file is safely replaced: drop what no element holds any more.
    bool removed = false;
    for (const auto& [entry, value] : stored) {
        if (wanted.count(entry)) continue;
        Status s = with_service(k, [&](secrets::SecretStore& svc) { return svc.remove(entry.first, entry.second); });
        if (!s) {
            k.forget();
            return s;
        }
        removed = true;
    }

    // The service now holds exactly what the book wants; kept for the version just written.
    if (!written) {
        k.forget();
        return ok_status();
    }
    if (!changed.empty() || removed || !k.items || k.stamp != read.stamp || k.book != *path) {
        auto items = with_service(k, [](secrets::SecretStore& s) { return s.item_paths(); });
        if (!items) {
            k.forget();
            return ok_status();
        }
        k.items = std::move(items).value();
    }
    k.entries = wanted;
    k.book = *path;
    k.stamp = written;
    return ok_status();
}

void read_secrets_ahead(const std::filesystem::path& path) {
    std::optional<FileStamp> stamp;
    auto content = read_store_file(path, &stamp);
    if (!content || !content->has_value() || !stamp) return;
    KeptSecrets& k = kept();
    std::lock_guard lock(k.mu);
    if (!with_service(k, [](secrets::SecretStore& s) { return s.item_paths(); })) return;
    (void)current_secrets(k, path, stamp);
}

void sort_most_recent_first(std::vector<SavedConnection>& book) {
    std::stable_sort(book.begin(), book.end(), [](const SavedConnection& a, const SavedConnection& b) {
        return a.lastUsed.value_or(a.createdAt) > b.lastUsed.value_or(b.createdAt);
    });
}

}  // namespace vt::store
