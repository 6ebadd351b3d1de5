#pragma once
// SSH tabs: the start of a session's remote shell, the tasks that carry it while it lives, and the
// session commands of the page.
#include <cstdint>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "platform/result.hpp"
#include "platform/webview/app_handle.hpp"
#include "sessions/flow.hpp"
#include "ssh/login.hpp"
#include "ssh/ssh_state.hpp"

namespace vt::ssh {

struct SshStart {
    std::string id;
    std::string host;
    std::uint16_t port = 22;
    std::string user;
    std::optional<std::string> password;
    std::optional<std::string> private_key;
    std::uint32_t cols = 80;
    std::uint32_t rows = 24;
    std::optional<bool> auto_reconnect;
    std::optional<ReconnectType> reconnect_type;
};

// Where the shell of a session of the screen or tmux type lives on the remote host.
struct MultiplexerStart {
    ReconnectType tool = ReconnectType::Tmux;  // Screen or Tmux
    std::string remote_session_name;           // empty: "zq-" and the id
    bool ask_for_session = false;              // offer leftover sessions before attaching
};

// One attempt: connect and log in, open the shell channel with a pseudo-terminal, store the live
// shell in the session table (the start `start` begun there), tell the page, and start the tasks
// that carry the shell. `answers` is lent to the login for its keyboard-interactive questions.
// With `mux`, the shell is the remote multiplexer's session, or a plain shell when the tool is missing.
asio::awaitable<AttemptResult<Unit>> start_shell_session(AppHandle& app, SshState& state, std::shared_ptr<sessions::FlowControl> flow,
                                            LoginAttempt attempt, TextReceiver& answers, TermSize size,
                                            async::StopSignal start, std::optional<MultiplexerStart> mux = std::nullopt);

// The page's commands.
asio::awaitable<Status> start_ssh_pty(AppHandle& app, SshState& state, std::shared_ptr<sessions::FlowControl> flow,
                                      SshStart start);
asio::awaitable<Status> write_ssh_pty_input(AppHandle& app, SshState& state, std::string id, std::string data);
asio::awaitable<Status> resize_ssh_pty(SshState& state, std::string id, TermSize size);
asio::awaitable<void> close_ssh_pty(SshState& state, std::string id);

}  // namespace vt::ssh
