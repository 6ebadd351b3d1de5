// The commands this subsystem contributes to the command table.
#include "ssh/commands.hpp"
#include "bridge/command.hpp"
#include "protocol/commands.hpp"
#include "sessions/command_rows.hpp"
#include "ssh/login.hpp"
#include "ssh/multiplexer.hpp"
#include "ssh/shell.hpp"
#include "ssh/ssh_state.hpp"

namespace vt::bridge {
namespace {

using ssh::SshState;

// An absent argument is no error and gives nullopt; a name that parse_reconnect_type does not know
// fails the request under `key`.
std::optional<ssh::ReconnectType> reconnect_type_arg(const Args& a, std::string_view key) {
    std::optional<std::string> name = a.opt_text(key);
    if (!name) return std::nullopt;
    auto type = ssh::parse_reconnect_type(*name);
    // The accepted names are spelled out by hand here, so a type added to parse_reconnect_type has
    // to be added to this text too.
    if (!type) a.fail(key, "unknown variant `" + *name + "`, expected one of `manual`, `simple`, `screen`, `tmux`");
    return type;
}

}  // namespace

// The start row decodes its arguments itself, as it also needs the flow from session_flow. The
// other rows get the state and the id from session_command and decode only what is left.
std::vector<CommandEntry> ssh_commands() {
    return {
        {protocol::commands::kStartSshPty, Mode::Async, {},
         [](Context c, Args a) -> asio::awaitable<Answer> {
             // All arguments are read before the co_await below, so a bad one is refused before a
             // connection is tried.
             auto& st = c.state<SshState>(a);
             auto flow = session_flow(c, a);
             ssh::SshStart s;
             s.id = a.text("id");
             s.host = a.text("host");
             s.port = a.u16("port");
             s.user = a.text("user");
             s.password = a.opt_text("password");
             s.private_key = a.opt_text("privateKey");
             s.cols = a.u32("cols");
             s.rows = a.u32("rows");
             s.auto_reconnect = a.opt_bool("autoReconnect");
             s.reconnect_type = reconnect_type_arg(a, "reconnectType");
             // `c` and `a` live in this coroutine's frame, which stays until the start has
             // answered, so references into them hold that long.
             co_return answer_status(co_await ssh::start_ssh_pty(c.app, st, std::move(flow), std::move(s)));
         }},
        session_command<SshState>(protocol::commands::kWriteSshPtyInput, [](Context c, SshState& st, std::string id, Args& a) {
            return ssh::write_ssh_pty_input(c.app, st, std::move(id), a.text("data"));
        }),
        session_command<SshState>(protocol::commands::kResizeSshPty, [](Context, SshState& st, std::string id, Args& a) {
            ssh::TermSize size;
            size.cols = a.u32("cols");
            size.rows = a.u32("rows");
            return ssh::resize_ssh_pty(st, std::move(id), size);
        }),
        session_command<SshState>(protocol::commands::kCloseSshPty, [](Context, SshState& st, std::string id, Args&) {
            return ssh::close_ssh_pty(st, std::move(id));
        }),
        session_command<SshState>(protocol::commands::kAnswerSshMfa, [](Context, SshState& st, std::string id, Args& a) {
            return ssh::answer_ssh_mfa(st, std::move(id), a.texts("responses"));
        }),
        session_command<SshState>(protocol::commands::kAnswerSshHostkey, [](Context, SshState& st, std::string id, Args& a) {
            return ssh::answer_ssh_hostkey(st, std::move(id), a.boolean("accept"));
        }),
        session_command<SshState>(protocol::commands::kAnswerSshReconnectChoice, [](Context, SshState& st, std::string id, Args& a) {
            // A missing session name is a valid answer and is passed on as an empty optional.
            return ssh::answer_ssh_reconnect_choice(st, std::move(id), a.opt_text("sessionName"));
        }),
    };
}

}  // namespace vt::bridge
