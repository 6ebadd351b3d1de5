#pragma once
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/command.hpp"

namespace vt::bridge {

inline constexpr const char* kVersion = VELTRONA_VERSION;  // from the build
inline constexpr const char* kBuildTime = "2026-03-11 22:48:10";

// {"version": ..., "build_time": ...}, keys in that order.
nlohmann::ordered_json get_version_info();

// The row of `get_version_info`.
std::vector<CommandEntry> bridge_commands();

}  // namespace vt::bridge
