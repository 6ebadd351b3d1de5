// The commands this subsystem contributes to the command table.
#include "bridge/command.hpp"
#include "sessions/flow.hpp"
#include "ssh/login.hpp"
#include "ssh/multiplexer.hpp"
#include "ssh/shell.hpp"
#include "ssh/ssh_state.hpp"

namespace vt::bridge {
namespace {

std::shared_ptr<sessions::FlowControl> flow_of(Context c, const Args& a) {
    c.state<sessions::FlowControl>(a);  // answers the "not managed" text when it is missing
    return c.states.shared<sessions::FlowControl>();
}

Answer to_answer(const Status& s) {
    if (!s) return err(s.error());
    return answer_null();
}

std::optional<ssh::ReconnectType> reconnect_type_arg(const Args& a, std::string_view key) {
    std::optional<std::string> name = a.opt_text(key);
    if (!name) return std::nullopt;
    auto type = ssh::parse_reconnect_type(*name);
    if (!type) a.fail(key, "unknown variant `" + *name + "`, expected one of `manual`, `simple`, `screen`, `tmux`");
    return type;
}

}  // namespace

std::vector<CommandEntry> ssh_commands() {
    return {
        {"start_ssh_pty", Mode::Async, {},
         [](Context c, Args a) -> asio::awaitable<Answer> {
             auto& st = c.state<ssh::SshState>(a);
             auto flow = flow_of(c, a);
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
             co_return to_answer(co_await ssh::start_ssh_pty(c.app, st, std::move(flow), std::move(s)));
         }},
        {"write_ssh_pty_input", Mode::Async, {},
         [](Context c, Args a) -> asio::awaitable<Answer> {
             auto& st = c.state<ssh::SshState>(a);
             auto id = a.text("id");
             auto data = a.text("data");
             co_return to_answer(co_await ssh::write_ssh_pty_input(c.app, st, std::move(id), std::move(data)));
         }},
        {"resize_ssh_pty", Mode::Async, {},
         [](Context c, Args a) -> asio::awaitable<Answer> {
             auto& st = c.state<ssh::SshState>(a);
             auto id = a.text("id");
             ssh::TermSize size;
             size.cols = a.u32("cols");
             size.rows = a.u32("rows");
             co_return to_answer(co_await ssh::resize_ssh_pty(st, std::move(id), size));
         }},
        {"close_ssh_pty", Mode::Async, {},
         [](Context c, Args a) -> asio::awaitable<Answer> {
             auto& st = c.state<ssh::SshState>(a);
             auto id = a.text("id");
             co_await ssh::close_ssh_pty(st, std::move(id));
             co_return answer_null();
         }},
        {"answer_ssh_mfa", Mode::Async, {},
         [](Context c, Args a) -> asio::awaitable<Answer> {
             auto& st = c.state<ssh::SshState>(a);
             auto id = a.text("id");
             auto responses = a.texts("responses");
             co_return to_answer(co_await ssh::answer_ssh_mfa(st, std::move(id), std::move(responses)));
         }},
        {"answer_ssh_hostkey", Mode::Async, {},
         [](Context c, Args a) -> asio::awaitable<Answer> {
             auto& st = c.state<ssh::SshState>(a);
             auto id = a.text("id");
             bool accept = a.boolean("accept");
             co_return to_answer(co_await ssh::answer_ssh_hostkey(st, std::move(id), accept));
         }},
        {"answer_ssh_reconnect_choice", Mode::Async, {},
         [](Context c, Args a) -> asio::awaitable<Answer> {
             auto& st = c.state<ssh::SshState>(a);
             auto id = a.text("id");
             auto name = a.opt_text("sessionName");
             co_return to_answer(co_await ssh::answer_ssh_reconnect_choice(st, std::move(id), std::move(name)));
         }},
    };
}

}  // namespace vt::bridge
