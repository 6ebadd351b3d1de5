#pragma once
// Short commands the program runs on the remote host itself (tool probes, session listings, kill
// commands), each on a channel of its own, and the one quoting rule for names and paths put into a
// remote command line.
#include <chrono>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "platform/result.hpp"
#include "ssh/ssh_state.hpp"

namespace vt::ssh {

// Runs `command` and answers everything it printed (standard output and error, in arrival order),
// whatever its exit status. Waits at most `timeout` for the command to end: a host that never ends
// the channel gives "Remote command failed: no answer within {} s".
asio::awaitable<Result<std::string>> run_remote_command(SshHandle conn, std::string command,
                                                        std::chrono::milliseconds timeout);

// Whether `name` (a fixed tool name, put in unquoted) is installed on the remote host; any failure
// counts as "no".
asio::awaitable<bool> remote_command_exists(SshHandle conn, std::string name, std::chrono::milliseconds timeout);

// One POSIX shell word that stands for exactly `text`.
std::string shell_quote(std::string_view text);

}  // namespace vt::ssh
