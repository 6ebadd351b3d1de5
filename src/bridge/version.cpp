#include "bridge/version.hpp"

#include "bridge/command.hpp"

namespace vt::bridge {

nlohmann::ordered_json get_version_info() {
    nlohmann::ordered_json v;
    v["version"] = kVersion;
    v["build_time"] = kBuildTime;
    return v;
}

std::vector<CommandEntry> bridge_commands() {
    return {
        {"get_version_info", Mode::Sync,
         [](Context, Args&) -> Answer { return get_version_info(); }, {}},
    };
}

}  // namespace vt::bridge
