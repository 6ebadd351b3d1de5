#pragma once
// Keeps an SSH session of a type that reconnects by itself alive: the first connection, noticing a
// lost one, telling the user in the terminal, a pause, and a new connection with what the session's
// record remembers, until the session is closed.
#include <string>

#include <asio/awaitable.hpp>

#include "platform/async/stop_signal.hpp"
#include "platform/webview/app_handle.hpp"
#include "sessions/flow.hpp"
#include "ssh/login.hpp"
#include "ssh/ssh_state.hpp"

namespace vt::ssh {

bool stop_signal_fired(const async::StopSignal& stop);

// Failures that another attempt with the same credentials cannot cure (a refused login, an unreadable
// key, a changed or refused host key): retrying them would only lock the account or ask the same
// question again.
bool ends_supervised_session(AttemptFailure failure);

// The supervisor of the start of generation `gen`, to be spawned on a strand of its own. `app` and
// `state` outlive it.
asio::awaitable<void> supervise_ssh_session(AppHandle& app, SshState& state, std::shared_ptr<sessions::FlowControl> flow,
                                            std::string id, async::StopSignal stop, Generation gen);

}  // namespace vt::ssh
