#pragma once
// Every state object the commands use, registered in one place for the program and the tests alike.
#include <memory>

#include "app/app_state.hpp"
#include "platform/managed_state.hpp"

namespace vt {

// Registers the application's own state and that of every subsystem: the flow control of session
// output, the registry of live sessions and each kind's own state.
void register_states(ManagedStates& states, std::shared_ptr<AppState> app_state);

// Ends every live session of every kind quietly and stops every start in progress: the page that
// owned them is gone (its web process ended and the page is loaded again).
void close_all_sessions(const ManagedStates& states);

// Before the program ends: waits until every session-log chunk sent so far is written, then closes
// the log files.
void finish_logs(const ManagedStates& states);

}  // namespace vt
