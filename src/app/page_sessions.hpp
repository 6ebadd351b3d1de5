#pragma once
// When the page's web process ends, the tabs it showed are gone with it; the sessions behind them
// must not run on unseen (and must not keep ids the new page will use again).
#include <functional>

#include "platform/managed_state.hpp"

namespace vt {

// Closes every live session of every kind (local shells, Telnet, serial), quietly: no event goes to
// the page for them. `done` is called once all are closed, from a worker thread or the caller's.
void close_all_live_sessions(const ManagedStates& states, std::function<void()> done);

}  // namespace vt
