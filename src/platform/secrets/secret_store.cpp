#include "platform/secrets/secret_store.hpp"

#include <libsecret/secret.h>

#include <cstdlib>
#include <mutex>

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

}  // namespace

struct SecretStore::Impl {
    SecretService* service = nullptr;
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
    return SecretStore(std::move(impl));
}

Result<std::map<EntryKey, std::string>> SecretStore::load_all() {
    GError* error = nullptr;
    Attributes none;
    GList* items = secret_service_search_sync(
        impl_->service, schema(), none.table,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &error);
    if (error) return err("could not read saved passwords from the secret service: " + take_error(error));
    std::map<EntryKey, std::string> out;
    bool locked = false;
    for (GList* l = items; l; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        GHashTable* attrs = secret_item_get_attributes(item);
        auto* id = static_cast<const char*>(g_hash_table_lookup(attrs, "id"));
        auto* key = static_cast<const char*>(g_hash_table_lookup(attrs, "key"));
        SecretValue* value = secret_item_get_secret(item);
        if (id && key) {
            if (value) {
                gsize len = 0;
                const gchar* data = secret_value_get(value, &len);
                out[{id, key}] = std::string(data, len);
            } else {
                // Still locked (the user declined to unlock): its value is unknown, not absent.
                locked = true;
            }
        }
        if (value) secret_value_unref(value);
        g_hash_table_unref(attrs);
    }
    g_list_free_full(items, g_object_unref);
    if (locked) return err("could not read saved passwords from the secret service: the keyring is locked");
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
