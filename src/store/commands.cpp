// The commands this subsystem contributes to the command table.
#include "bridge/command.hpp"

namespace vt::bridge {

std::vector<CommandEntry> store_commands() {
    return {};
}

}  // namespace vt::bridge
