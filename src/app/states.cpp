#include "app/states.hpp"

#include "sessions/flow.hpp"
#include "sessions/serial.hpp"
#include "sessions/telnet.hpp"
#include "ssh/ssh_state.hpp"

namespace vt {

void register_states(ManagedStates& states, std::shared_ptr<AppState> app_state) {
    states.manage(std::move(app_state));
    states.manage(std::make_shared<sessions::FlowControl>());
    states.manage(sessions::new_telnet_state());
    states.manage(sessions::new_serial_state());
    states.manage(ssh::new_ssh_state());
}

void close_all_sessions(const ManagedStates& states) {
    if (auto* app = states.find<AppState>(); app && app->pty_sessions) app->pty_sessions->close_all();
    if (auto* telnet = states.find<sessions::TelnetState>()) telnet->sessions.close_all();
    if (auto* serial = states.find<sessions::SerialState>()) serial->sessions.close_all();
    if (auto* ssh = states.find<ssh::SshState>()) ssh->close_all();
}

}  // namespace vt
