#pragma once
// How a JSON value is named inside "invalid type: {}, expected {}" messages.
#include <string>

#include <nlohmann/json.hpp>

namespace vt::json {

// "null", "boolean `true`", "integer `5`", "floating point `80.0`", "string \"x\"", "sequence", "map".
std::string describe_unexpected(const nlohmann::json& v);

// A float as messages print it: always with a fraction part or an exponent ("15.0", "0.5", "1e300").
std::string format_float(double d);

}  // namespace vt::json
