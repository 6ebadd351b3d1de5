#pragma once
// Protected per-user storage of secrets through the desktop's Secret Service (libsecret). Each entry
// is identified by an owner id and a key name; values are bytes (no text conversion, NULs kept).
//
// Entries live under one schema name, "com.veltrona.desktop.SavedConnection" unless the environment
// variable VELTRONA_SECRET_SCHEMA names another (the tests do, so they never meet a user's entries).
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace vt::secrets {

using EntryKey = std::pair<std::string, std::string>;  // (owner id, key name)

class SecretStore {
public:
    // Connects to the Secret Service; fails with a clear text when there is none.
    static Result<SecretStore> open();

    SecretStore(SecretStore&&) noexcept;
    SecretStore& operator=(SecretStore&&) noexcept;
    ~SecretStore();

    // Every entry of this program's schema with its value. `paths`, when given, receives the
    // service's object paths of the items read (the listing `item_paths` would give now).
    Result<std::map<EntryKey, std::string>> load_all(std::vector<std::string>* paths = nullptr);
    // The object paths of this program's items, in one search; fails when any of them is locked
    // (its value could not be read without asking the user).
    Result<std::vector<std::string>> item_paths();
    // Creates or replaces one entry.
    Status store(const std::string& id, const std::string& key, const std::string& value, const std::string& label);
    // Removes one entry; an entry that is not there is no failure.
    Status remove(const std::string& id, const std::string& key);

    // Whether the service that answered when this connection was opened still does (not stopped or
    // replaced by a restarted one, which would not know this connection's session).
    bool same_service() const;

    // The schema name in use.
    static std::string schema_name();

private:
    struct Impl;
    explicit SecretStore(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vt::secrets
