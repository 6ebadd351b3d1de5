#pragma once
// The rows this subsystem contributes to the command table (src/store/commands.cpp); the table itself is
// assembled at the top, in src/app/command_table.cpp.
#include <vector>

#include "bridge/command.hpp"

namespace vt::bridge {

std::vector<CommandEntry> store_commands();

}  // namespace vt::bridge
