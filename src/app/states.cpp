#include "app/states.hpp"

#include "bridge/command.hpp"
#include "sessions/flow.hpp"
#include "sessions/logs.hpp"
#include "sessions/registry.hpp"
#include "sessions/serial.hpp"
#include "sessions/telnet.hpp"
#include "ssh/ssh_state.hpp"

namespace vt {

void register_states(ManagedStates& states, std::shared_ptr<AppState> app_state) {
    states.manage(std::move(app_state));
    states.manage(std::make_shared<sessions::FlowControl>());
    states.manage(std::make_shared<sessions::LogWriter>());
    auto registry = std::make_shared<sessions::SessionRegistry>();
    states.manage(sessions::new_telnet_state(*registry));
    states.manage(sessions::new_serial_state(*registry));
    auto ssh = ssh::new_ssh_state();
    // SSH keeps its table in its state; ending all its sessions stops the reconnecting ones first.
    std::weak_ptr<ssh::SshState> weak = ssh;
    registry->adopt(sessions::Kind::Ssh, std::shared_ptr<sessions::AnySessionTable>(ssh, &ssh->shells), [weak] {
        if (auto s = weak.lock()) s->close_all();
    });
    states.manage(std::move(ssh));
    states.manage(std::move(registry));
}

void close_all_sessions(const ManagedStates& states) {
    if (auto* registry = states.find<sessions::SessionRegistry>()) registry->close_all();
}

void finish_logs(const ManagedStates& states) {
    // Every chunk the page sent is written before its file is closed. A file system that hangs
    // does not keep the program from ending for ever.
    (void)bridge::wait_for_queue(sessions::kLogQueue, std::chrono::seconds(30));
    if (auto* logs = states.find<sessions::LogWriter>()) logs->close_all();
}

}  // namespace vt
