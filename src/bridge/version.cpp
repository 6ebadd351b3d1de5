/*
 * Builds the version answer from compile-time constants and offers it as one synchronous table
 * row.
 */
#include "bridge/version.hpp"

#include "bridge/command.hpp"
#include "protocol/commands.hpp"

namespace vt::bridge {

nlohmann::ordered_json get_version_info() {
    // Insertion order is kept, so version stays ahead of build_time.
    nlohmann::ordered_json v;
    v["version"] = kVersion;
    v["build_time"] = kBuildTime;
    return v;
}

std::vector<CommandEntry> bridge_commands() {
    return {
        {protocol::commands::kGetVersionInfo, Mode::Sync,
         [](Context, Args&) -> Answer { return get_version_info(); }, {}},
    };
}

}  // namespace vt::bridge
