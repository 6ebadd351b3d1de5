#include "platform/secrets/secret_store.hpp"

#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <gio/gio.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

namespace vt::secrets {
namespace {

const SecretSchema* schema() {
    static std::string name;
    static SecretSchema s{};
    static std::once_flag once;
    std::call_once(once, [] {
        const char* env = std::getenv("VELTRONA_SECRET_SCHEMA");
        name = (env && *env) ? env : "com.veltrona.desktop.SavedConnection";
        s.name = name.c_str();
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"id", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    });
    return &s;
}

std::string take_error(GError* e) {
    std::string text = e && e->message ? e->message : "unknown error";
    if (e) g_error_free(e);
    return text;
}

struct Attributes {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    Attributes() = default;
    Attributes(const std::string& id, const std::string& key) {
        g_hash_table_insert(table, g_strdup("id"), g_strdup(id.c_str()));
        g_hash_table_insert(table, g_strdup("key"), g_strdup(key.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

// The unique bus name that owns the service's well-known name now; empty when nobody does.
std::string owner_of(SecretService* service) {
    GDBusProxy* proxy = G_DBUS_PROXY(service);
    GVariant* reply = g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(proxy), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetNameOwner", g_variant_new("(s)", g_dbus_proxy_get_name(proxy)), G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!reply) return {};
    const char* name = nullptr;
    g_variant_get(reply, "(&s)", &name);
    std::string out = name ? name : "";
    g_variant_unref(reply);
    return out;
}

}  // namespace

struct SecretStore::Impl {
    SecretService* service = nullptr;
    std::string owner;  // the unique bus name of the service when opened
    // The `id` and `key` of the items read through this connection, by object path (none: not one
    // of ours). The service does not give an item's path to another item while it runs, and an
    // item's attributes do not change, so only items not seen before are asked for theirs. A
    // restarted service would not know this connection's session and fail the value request, and a
    // failed connection is replaced with a new one that starts with nothing seen.
    std::map<std::string, std::optional<EntryKey>> seen;
    ~Impl() {
        if (service) g_object_unref(service);
    }
};

SecretStore::SecretStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SecretStore::SecretStore(SecretStore&&) noexcept = default;
SecretStore& SecretStore::operator=(SecretStore&&) noexcept = default;
SecretStore::~SecretStore() = default;

std::string SecretStore::schema_name() { return schema()->name; }

Result<SecretStore> SecretStore::open() {
    GError* error = nullptr;
    // A service object of our own for each use, not the process-wide shared one, so a restarted
    // keyring daemon is found again.
    SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                      SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) return err("the secret service is not available: " + take_error(error));
    auto impl = std::make_unique<Impl>();
    impl->service = service;
    impl->owner = owner_of(service);
    return SecretStore(std::move(impl));
}

bool SecretStore::same_service() const {
    std::string now = owner_of(impl_->service);
    return !now.empty() && now == impl_->owner;
}

namespace {

// The `Attributes` of many items at once: every request is sent before the first answer is
// awaited, so the whole set costs about one round trip to the service, not one per item (which is
// what a proxy object per item costs, with its signal subscription on the bus besides).
struct AttributeReads {
    GMainContext* context = g_main_context_new();
    std::vector<GVariant*> answers;
    std::size_t pending = 0;
    std::string failure;

    ~AttributeReads() {
        for (GVariant* v : answers)
            if (v) g_variant_unref(v);
        g_main_context_unref(context);
    }

    struct Call {
        AttributeReads* reads;
        std::size_t index;
    };

    static void answered(GObject* source, GAsyncResult* result, gpointer data) {
        auto* call = static_cast<Call*>(data);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) call->reads->answers[call->index] = reply;
        else if (call->reads->failure.empty()) call->reads->failure = take_error(error);
        else g_clear_error(&error);
        --call->reads->pending;
        delete call;
    }

    // A bus caps the replies one connection may await (128 on a bus with the stock limits).
    static constexpr std::size_t kInFlight = 64;

    bool run(GDBusConnection* bus, const char* service_name, const std::vector<const char*>& paths) {
        answers.assign(paths.size(), nullptr);
        g_main_context_push_thread_default(context);
        std::size_t next = 0;
        while (next < paths.size() || pending > 0) {
            for (; next < paths.size() && pending < kInFlight; ++next) {
                ++pending;
                g_dbus_connection_call(bus, service_name, paths[next], "org.freedesktop.DBus.Properties", "Get",
                                       g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Attributes"),
                                       G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, answered,
                                       new Call{this, next});
            }
            g_main_context_iteration(context, TRUE);
        }
        g_main_context_pop_thread_default(context);
        return failure.empty();
    }

    // The `id` and `key` attributes of item `i`, when it has both.
    std::optional<EntryKey> entry(std::size_t i) const {
        if (!answers[i]) return std::nullopt;
        GVariant* boxed = nullptr;
        g_variant_get(answers[i], "(v)", &boxed);
        std::optional<std::string> id, key;
        if (boxed && g_variant_is_of_type(boxed, G_VARIANT_TYPE("a{ss}"))) {
            const char* id_value = nullptr;
            const char* key_value = nullptr;
            if (g_variant_lookup(boxed, "id", "&s", &id_value)) id = id_value;
            if (g_variant_lookup(boxed, "key", "&s", &key_value)) key = key_value;
        }
        if (boxed) g_variant_unref(boxed);
        if (!id || !key) return std::nullopt;
        return EntryKey{*id, *key};
    }
};

// The object paths of every item of the schema, in one search: unlocked ones and locked ones.
struct ItemPaths {
    std::vector<std::string> unlocked;
    std::vector<std::string> locked;
};

Result<ItemPaths> search_items(SecretService* service) {
    GError* error = nullptr;
    Attributes none;
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    if (!secret_service_search_for_dbus_paths_sync(service, schema(), none.table, nullptr, &unlocked, &locked, &error))
        return err(take_error(error));
    ItemPaths found;
    for (gchar** p = unlocked; p && *p; ++p) found.unlocked.emplace_back(*p);
    for (gchar** p = locked; p && *p; ++p) found.locked.emplace_back(*p);
    g_strfreev(unlocked);
    g_strfreev(locked);
    return found;
}

const std::string kReadFailed = "could not read saved passwords from the secret service: ";

}  // namespace

Result<std::vector<std::string>> SecretStore::item_paths() {
    auto found = search_items(impl_->service);
    if (!found) return err(kReadFailed + found.error());
    if (!found->locked.empty()) return err(kReadFailed + "the keyring is locked");
    std::sort(found->unlocked.begin(), found->unlocked.end());
    return std::move(found->unlocked);
}

Result<std::map<EntryKey, std::string>> SecretStore::load_all(std::vector<std::string>* paths_read) {
    auto found = search_items(impl_->service);
    if (!found) return err(kReadFailed + found.error());
    std::vector<std::string> paths = std::move(found->unlocked);
    if (!found->locked.empty()) {
        // Asks the user where the keyring is locked. Still locked afterwards: the value is unknown,
        // not absent.
        std::vector<const char*> to_unlock;
        for (const std::string& p : found->locked) to_unlock.push_back(p.c_str());
        to_unlock.push_back(nullptr);
        GError* error = nullptr;
        gchar** opened = nullptr;
        gint n = secret_service_unlock_dbus_paths_sync(impl_->service, to_unlock.data(), nullptr, &opened, &error);
        if (error) {
            g_strfreev(opened);
            return err(kReadFailed + take_error(error));
        }
        for (gchar** p = opened; p && *p; ++p) paths.emplace_back(*p);
        g_strfreev(opened);
        if (static_cast<std::size_t>(n) < found->locked.size()) return err(kReadFailed + "the keyring is locked");
    }

    std::sort(paths.begin(), paths.end());
    if (paths_read) *paths_read = paths;
    std::map<EntryKey, std::string> out;
    if (paths.empty()) return out;
    std::vector<const char*> path_list;
    for (const std::string& p : paths) path_list.push_back(p.c_str());
    std::vector<const char*> unseen;
    std::vector<std::size_t> unseen_index(paths.size(), SIZE_MAX);
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (!impl_->seen.count(paths[i])) {
            unseen_index[i] = unseen.size();
            unseen.push_back(path_list[i]);
        }

    // The attributes of the items not seen before and every value, asked for together.
    AttributeReads reads;
    GHashTable* values = nullptr;
    GError* values_error = nullptr;
    bool values_done = false;
    struct ValuesCall {
        GHashTable** values;
        GError** error;
        bool* done;
    } values_call{&values, &values_error, &values_done};
    path_list.push_back(nullptr);
    g_main_context_push_thread_default(reads.context);
    secret_service_get_secrets_for_dbus_paths(
        impl_->service, path_list.data(), nullptr,
        [](GObject* service, GAsyncResult* result, gpointer data) {
            auto* call = static_cast<ValuesCall*>(data);
            *call->values = secret_service_get_secrets_for_dbus_paths_finish(SECRET_SERVICE(service), result, call->error);
            *call->done = true;
        },
        &values_call);
    g_main_context_pop_thread_default(reads.context);
    path_list.pop_back();
    bool attributes_read = reads.run(g_dbus_proxy_get_connection(G_DBUS_PROXY(impl_->service)),
                                     g_dbus_proxy_get_name(G_DBUS_PROXY(impl_->service)), unseen);
    while (!values_done) g_main_context_iteration(reads.context, TRUE);
    if (!attributes_read) {
        if (values) g_hash_table_unref(values);
        g_clear_error(&values_error);
        return err(kReadFailed + reads.failure);
    }
    if (!values) return err(kReadFailed + take_error(values_error));
    bool missing = false;
    std::map<std::string, std::optional<EntryKey>> seen;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        auto key = unseen_index[i] == SIZE_MAX ? impl_->seen[paths[i]] : reads.entry(unseen_index[i]);
        seen.emplace(paths[i], key);
        if (!key) continue;  // not one of ours after all
        auto* value = static_cast<SecretValue*>(g_hash_table_lookup(values, paths[i].c_str()));
        if (!value) {
            missing = true;
            continue;
        }
        gsize len = 0;
        const gchar* data = secret_value_get(value, &len);
        out[*key] = std::string(data, len);
    }
    g_hash_table_unref(values);
    impl_->seen = std::move(seen);
    // An entry the service listed but would not give: its value is unknown, not absent.
    if (missing) return err(kReadFailed + "the keyring is locked");
    return out;
}

Status SecretStore::store(const std::string& id, const std::string& key, const std::string& value,
                          const std::string& label) {
    Attributes attrs(id, key);
    SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    GError* error = nullptr;
    gboolean ok = secret_service_store_sync(impl_->service, schema(), attrs.table, SECRET_COLLECTION_DEFAULT,
                                            label.c_str(), secret, nullptr, &error);
    secret_value_unref(secret);
    if (!ok) return err("could not store a password in the secret service: " + take_error(error));
    return ok_status();
}

Status SecretStore::remove(const std::string& id, const std::string& key) {
    Attributes attrs(id, key);
    GError* error = nullptr;
    secret_service_clear_sync(impl_->service, schema(), attrs.table, nullptr, &error);
    if (error) return err("could not remove a password from the secret service: " + take_error(error));
    return ok_status();
}

}  // namespace vt::secrets
