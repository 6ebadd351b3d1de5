#include "ssh/multiplexer.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "protocol/events.hpp"
#include "platform/text/utf8.hpp"
#include "platform/async/runtime.hpp"
#include "ssh/login.hpp"
#include "ssh/remote_command.hpp"

namespace vt::ssh {
namespace {

using Choice = std::optional<std::string>;
using ChoiceChannel = async::Channel<Choice>;

std::vector<std::string_view> tokens(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    while (i < line.size()) {
        while (i < line.size() && space(line[i])) ++i;
        std::size_t start = i;
        while (i < line.size() && !space(line[i])) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

template <class F>
void each_line(std::string_view text, F f) {
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        f(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

bool own(std::string_view name) { return name.substr(0, kRemoteSessionPrefix.size()) == kRemoteSessionPrefix; }

// Ends the offer's wait with "no choice" when its time is up. A close or a new start of the session
// ends it at once from the other side: the record's copy of the sender goes with "no choice".
asio::awaitable<void> bound_offer(std::shared_ptr<asio::steady_timer> timer, ChoiceChannel::Sender sender) {
    auto [ec] = co_await timer->async_wait(async::use_tuple);
    if (!ec) (void)sender.try_send(std::nullopt);
}

// Shows the names to the page and waits (bounded) for the user's choice; none keeps the name.
asio::awaitable<Choice> offer(ReconnectType tool, std::vector<std::string> names, AppHandle& app, SshState& state,
                              const std::string& id, Generation gen) {
    auto [sender, receiver] = ChoiceChannel::open(1);
    bool open = false;
    {
        std::optional<ChoiceSender> replaced;
        state.sessions.with_own(id, gen, [&](SshSession& s) {
            if (!s.mfa) return;  // the attempt was closed
            open = true;
            replaced = std::exchange(s.reconnect_choice, sender);
        });
    }
    // Closed or started anew before the question could be put: nobody is left to answer it.
    if (!open) co_return std::nullopt;
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["id"] = id;
    payload["tool"] = std::string(multiplexer_tool(tool));
    payload["sessions"] = names;
    app.emit(protocol::events::kSshReconnectSessionPrompt, std::move(payload));

    auto strand = asio::make_strand(async::io());
    auto timer = std::make_shared<asio::steady_timer>(strand, state.reconnect.prompt_wait.load());
    auto bound = bound_offer(timer, std::move(sender));
    asio::co_spawn(strand, std::move(bound), asio::detached);
    std::optional<Choice> got = co_await receiver.recv();
    asio::post(strand, [timer] { timer->cancel(); });
    // Our receiver is closed first, so the entry to take out is the one whose receiver is gone; a
    // newer offer's entry stays.
    receiver.close();
    {
        std::optional<ChoiceSender> gone;
        state.sessions.find(id, [&](SshSession* s) {
            if (s && s->reconnect_choice && !s->reconnect_choice->open()) gone = std::exchange(s->reconnect_choice, std::nullopt);
        });
    }
    co_return got ? std::move(*got) : std::nullopt;
}

}  // namespace

std::string default_remote_session_name(std::string_view id) { return std::string(kRemoteSessionPrefix) + std::string(id); }

std::string_view multiplexer_tool(ReconnectType tool) { return tool == ReconnectType::Screen ? "screen" : "tmux"; }

std::string listing_command(ReconnectType tool) {
    if (tool == ReconnectType::Screen) return "screen -ls 2>/dev/null || true";
    return "tmux list-sessions -F '#{session_name} #{?session_attached,1,0}' 2>/dev/null || true";
}

std::vector<std::string> parse_screen_sessions(std::string_view listing) {
    std::vector<std::string> out;
    each_line(listing, [&](std::string_view line) {
        if (line.find("Detached") == std::string_view::npos) return;
        auto t = tokens(line);
        if (t.empty()) return;
        std::size_t dot = t[0].find('.');
        if (dot == std::string_view::npos) return;
        std::string_view name = t[0].substr(dot + 1);
        if (own(name)) out.emplace_back(name);
    });
    return out;
}

std::vector<std::string> parse_tmux_sessions(std::string_view listing) {
    std::vector<std::string> out;
    each_line(listing, [&](std::string_view line) {
        auto t = tokens(line);
        if (t.size() < 2 || t[1] != "0") return;
        if (own(t[0])) out.emplace_back(t[0]);
    });
    return out;
}

std::vector<std::string> offered_sessions(ReconnectType tool, std::string_view listing) {
    auto names = tool == ReconnectType::Screen ? parse_screen_sessions(listing) : parse_tmux_sessions(listing);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

namespace {

// Succeeds when a screen session of exactly this name exists. screen picks a session by the start of
// its name when none matches whole, so zq-tab-1 would otherwise resume or end zq-tab-10.
std::string screen_has_exactly(const std::string& quoted) {
    return "screen -ls 2>/dev/null | N=" + quoted +
           " awk '{ i = index($1, \".\"); if (i && substr($1, i + 1) == ENVIRON[\"N\"]) f = 1 } END { exit !f }'";
}

}  // namespace

std::string multiplexer_attach_command(ReconnectType tool, std::string_view name) {
    const std::string q = shell_quote(name);
    if (tool == ReconnectType::Screen)
        return "if " + screen_has_exactly(q) + "; then screen -dr " + q + " 2>/dev/null || screen -S " + q +
               "; else screen -S " + q + "; fi";
    // "=" makes the target an exact session name. Switching the mouse on in the same command
    // sequence as the attach applies it to the session the user is now in.
    const std::string target = shell_quote("=" + std::string(name));
    const std::string mouse = " \\; set -g mouse on";
    return "tmux new-session -A -s " + q + mouse + " 2>/dev/null || tmux attach-session -t " + target + mouse +
           " 2>/dev/null || tmux new-session -s " + q + mouse + "; tmux set -g mouse on 2>/dev/null; true";
}

std::string multiplexer_kill_command(ReconnectType tool, std::string_view name) {
    if (tool == ReconnectType::Screen) {
        const std::string q = shell_quote(name);
        return screen_has_exactly(q) + " && screen -S " + q + " -X quit 2>/dev/null; exit 0";
    }
    return "tmux kill-session -t " + shell_quote("=" + std::string(name)) + " 2>/dev/null; exit 0";
}

asio::awaitable<Result<std::string>> choose_remote_session(SshHandle conn, ReconnectType tool, std::string name,
                                                           AppHandle& app, SshState& state, std::string id,
                                                           Generation gen) {
    const std::string program(multiplexer_tool(tool));
    auto probing = remote_command_exists(conn, program, state.remote_command_timeout);
    bool present = co_await std::move(probing);
    if (present) {
        auto listing = run_remote_command(conn, listing_command(tool), state.remote_command_timeout);
        Result<std::string> out = co_await std::move(listing);
        if (!out) co_return err(out.error());
        std::vector<std::string> names = offered_sessions(tool, *out);
        if (!names.empty()) {
            auto asking = offer(tool, std::move(names), app, state, id, gen);
            Choice choice = co_await std::move(asking);
            if (choice) name = std::move(*choice);
        }
    }
    // A session closed or started anew while this attempt listed or asked is not to be settled by it.
    if (!state.sessions.attempt_open(id, gen)) co_return err("SSH session closed while connecting");
    update_ssh_session_record(state, id, name, true);
    co_return name;
}

asio::awaitable<Status> answer_ssh_reconnect_choice(SshState& state, std::string id, std::optional<std::string> session_name) {
    std::optional<ChoiceSender> found =
        state.sessions.find(id, [](SshSession* s) { return s ? s->reconnect_choice : std::nullopt; });
    if (!found) co_return err("Reconnect prompt channel not found");
    ChoiceSender sender = std::move(*found);
    Choice choice;
    if (session_name && !text::is_blank(*session_name)) choice = std::move(session_name);
    bool sent = co_await sender.send(std::move(choice));
    if (!sent) co_return err("Failed to send reconnect choice");
    co_return ok_status();
}

}  // namespace vt::ssh
