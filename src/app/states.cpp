#include "app/states.hpp"

#include "bridge/command.hpp"
#include "sessions/flow.hpp"
#include "sessions/logs.hpp"
#include "sessions/serial.hpp"
#include "sessions/telnet.hpp"
#include "ssh/ssh_state.hpp"

namespace vt {

void register_states(ManagedStates& states, std::shared_ptr<AppState> app_state) {
    states.manage(std::move(app_state));
    states.manage(std::make_shared<sessions::FlowControl>());
    states.manage(std::make_shared<sessions::LogWriter>());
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

void finish_logs(const ManagedStates& states) {
    // Every chunk the page sent is written before its file is closed. A file system that hangs
    // does not keep the program from ending for ever.
    (void)bridge::wait_for_queue(sessions::kLogQueue, std::chrono::seconds(30));
    if (auto* logs = states.find<sessions::LogWriter>()) logs->close_all();
}

}  // namespace vt
