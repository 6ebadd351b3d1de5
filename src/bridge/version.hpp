#pragma once
#include <nlohmann/json.hpp>

namespace vt::bridge {

inline constexpr const char* kVersion = "0.1.9";
inline constexpr const char* kBuildTime = "2026-03-11 22:48:10";

// {"version": ..., "build_time": ...}, keys in that order.
nlohmann::ordered_json get_version_info();

}  // namespace vt::bridge
