// The commands this subsystem contributes to the command table.
#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "bridge/command.hpp"
#include "protocol/commands.hpp"

namespace vt::bridge {

std::vector<CommandEntry> shell_commands() {
    return {
        // The start-up folder as typed on the command line, or null; never an error (a poisoned
        // lock answers null too).
        {protocol::commands::kGetStartupDir, Mode::Sync,
         [](Context c, Args& a) -> Answer {
             AppState& st = c.state<AppState>(a);
             auto guard = st.startup_dir->lock();
             if (guard.poisoned() || !guard->has_value()) return answer_null();
             return nlohmann::ordered_json(**guard);
         },
         {}},
    };
}

}  // namespace vt::bridge
