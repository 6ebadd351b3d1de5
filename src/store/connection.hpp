#pragma once
// One saved connection of the user's book, and its JSON forms: the file form (an element of
// connections.json, never holding the secrets) and the result form (command answers).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/reader.hpp"
#include "platform/result.hpp"

namespace vt::store {

std::string default_protocol();        // "ssh"
std::string default_auth_type();       // "password"
std::string default_reconnect_type();  // "manual"

struct SavedConnection {
    std::string id;
    std::string name;
    std::optional<std::string> group;
    std::optional<std::string> logPath;
    std::string protocol = default_protocol();
    std::string host;
    std::uint16_t port = 0;
    std::string user;
    std::string authType = default_auth_type();
    std::optional<std::string> password;    // secret: kept in the secret service, never in the file
    std::optional<std::string> privateKey;  // secret, likewise
    std::optional<std::string> portName;
    std::optional<std::uint32_t> baudRate;
    std::optional<std::uint8_t> dataBits;
    std::optional<std::uint8_t> stopBits;
    std::optional<std::string> parity;
    std::optional<std::string> flowControl;
    std::uint64_t createdAt = 0;
    std::optional<std::uint64_t> lastUsed;
    bool autoReconnect = false;
    std::string reconnectType = default_reconnect_type();
    bool operator==(const SavedConnection&) const = default;
};

// Reads one record at the cursor (an element at `depth` open containers), members in document
// order; a repeated key fails with "duplicate field `{}`". Throws json::ReadError with the position.
SavedConnection saved_connection_from_text(vt::json::Reader& r, int depth);

// The whole text of connections.json: one array of records. Errors carry " at line {} column {}".
Result<std::vector<SavedConnection>> saved_connections_from_text(std::string_view text);

// The command-argument reader: members in key byte order, no position in its errors.
Result<SavedConnection> saved_connection_from_value(const nlohmann::json& v);

// File form: no `password`, no `privateKey`. `depth` is where the record stands in the indented text.
std::string saved_connection_to_pretty_json(const SavedConnection& c, int depth = 1);
// Result form, compact.
std::string saved_connection_to_json(const SavedConnection& c);
// Result form as a value (for command answers).
nlohmann::json saved_connection_to_json_value(const SavedConnection& c);
// The result form as a value whose members keep the record's order (command answers).
nlohmann::ordered_json saved_connection_to_answer(const SavedConnection& c);

// The whole file: "[]" for an empty book, else the elements at depth one.
std::string saved_connections_to_pretty_json(const std::vector<SavedConnection>& book);

}  // namespace vt::store
