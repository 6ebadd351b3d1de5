#pragma once
// How a JSON value is named inside "invalid type: {}, expected {}" messages, and the typed readers
// that produce those messages for single values.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace vt::json {

// "null", "boolean `true`", "integer `5`", "floating point `80.0`", "string \"x\"", "sequence", "map".
std::string describe_unexpected(const nlohmann::json& v);

// A float as messages print it: the fewest digits that read back to the same number, in plain
// decimal (never an exponent), with ".0" after a whole number ("15.0", "0.5", "10000.0").
std::string format_float(double d);

// "invalid type: {description}, expected {expected}".
std::string invalid_type(const nlohmann::json& v, std::string_view expected);

// Typed reads of one value. Integers must be written without fraction or exponent; out of range is
// "invalid value: integer `{}`, expected {name}".
Result<std::uint64_t> unsigned_from_value(const nlohmann::json& v, std::uint64_t max, std::string_view name);
Result<std::int64_t> signed_from_value(const nlohmann::json& v, std::int64_t min, std::int64_t max,
                                       std::string_view name);
Result<std::string> string_from_value(const nlohmann::json& v);  // expects "a string"
Result<bool> bool_from_value(const nlohmann::json& v);           // expects "a boolean"

}  // namespace vt::json
