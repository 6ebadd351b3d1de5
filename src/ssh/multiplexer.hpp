#pragma once
// Remote shells kept in a screen or tmux session on the remote host, so that they survive a dropped
// connection: naming, listing the program's own sessions left over from earlier runs, offering them
// to the user, and the command lines that attach to, create or end such a session.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "platform/result.hpp"
#include "platform/webview/app_handle.hpp"
#include "ssh/ssh_state.hpp"

namespace vt::ssh {

// Only remote sessions whose names begin with this are the program's own.
inline constexpr std::string_view kRemoteSessionPrefix = "zq-";

// The remote session name a session starts with.
std::string default_remote_session_name(std::string_view id);

// The tool of a multiplexer type ("screen" or "tmux"), which is also its program name.
std::string_view multiplexer_tool(ReconnectType tool);

// The command that lists the tool's sessions; it always succeeds and prints nothing on errors.
std::string listing_command(ReconnectType tool);

// Names of detached sessions of the program's own in a listing, as printed by the listing command.
std::vector<std::string> parse_screen_sessions(std::string_view listing);
std::vector<std::string> parse_tmux_sessions(std::string_view listing);
// The names to offer: the tool's parser, then sorted by bytes without repeats.
std::vector<std::string> offered_sessions(ReconnectType tool, std::string_view listing);

// Attaches to the named session, creating it when missing. Every name is quoted as one word, and
// tmux targets name the session exactly (a tmux target otherwise also matches by prefix or pattern,
// so zq-tab-1 could attach to zq-tab-10). tmux's mouse scrolling is switched on as part of the
// attach, so that it holds while the user is attached.
std::string multiplexer_attach_command(ReconnectType tool, std::string_view name);

// Ends the named session; always succeeds.
std::string multiplexer_kill_command(ReconnectType tool, std::string_view name);

// Settles the remote session name of a session's first connection: when the tool is there and
// detached sessions of the program's own exist, offers them to the page
// (`ssh-reconnect-session-prompt`) and waits a bounded time for the choice. Marks the session's
// record as settled. Fails when the listing command fails, and when the attempt of generation `gen`
// is no longer the session's (closed or started anew meanwhile).
asio::awaitable<Result<std::string>> choose_remote_session(SshHandle conn, ReconnectType tool, std::string name,
                                                           AppHandle& app, SshState& state, std::string id,
                                                           Generation gen);

// The page's answer to the offer: a listed name, or null (or a blank text) for a new session.
asio::awaitable<Status> answer_ssh_reconnect_choice(SshState& state, std::string id,
                                                    std::optional<std::string> session_name);

}  // namespace vt::ssh
