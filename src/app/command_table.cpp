// The command table: every subsystem's rows, assembled here at the top so that the bridge below
// them needs to know none of them.
#include "app/commands.hpp"
#include "bridge/command.hpp"
#include "bridge/version.hpp"
#include "sessions/commands.hpp"
#include "ssh/commands.hpp"
#include "ssh/files/commands.hpp"
#include "store/commands.hpp"

namespace vt::bridge {

const std::vector<CommandEntry>& command_table() {
    static const std::vector<CommandEntry> table = [] {
        std::vector<CommandEntry> t;
        for (auto part : {store_commands(), shell_commands(), bridge_commands(), session_commands(), ssh_commands(),
                          ssh_file_commands()})
            for (auto& e : part) t.push_back(std::move(e));
        return t;
    }();
    return table;
}

}  // namespace vt::bridge
