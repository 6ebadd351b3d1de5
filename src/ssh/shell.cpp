#include "ssh/shell.hpp"

#include <atomic>
#include <chrono>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>

#include "protocol/events.hpp"
#include "platform/async/runtime.hpp"
#include "sessions/output.hpp"
#include "ssh/multiplexer.hpp"
#include "ssh/remote_command.hpp"
#include "ssh/supervisor.hpp"

namespace vt::ssh {
namespace {

using sshlib::ChannelRead;
using sshlib::SshChannel;

// What the tasks of one live shell share.
struct ShellLife {
    std::atomic<bool> ended{false};
};

// Relays the shell's output to the page until the channel ends; while the page is behind, the
// channel is not read, so its window fills and the server waits. At the end the shell leaves the
// table and, unless it was closed or replaced meanwhile (its output is quiet then) or a supervisor
// carries the session on, the page hears why it ended.
asio::awaitable<void> relay_output(std::shared_ptr<SshState> st, std::string id, std::weak_ptr<SshShell> weak_shell,
                                   std::shared_ptr<sessions::SessionOutput> out, std::shared_ptr<SshChannel> channel,
                                   std::shared_ptr<ShellLife> life) {
    std::string reason;
    for (;;) {
        co_await out->async_wait_for_room();
        // One read at most as large as the gate plans for, so a paused session never holds more
        // than the mark.
        ChannelRead r = co_await channel->read(sessions::kReadChunk);
        if (r.kind == ChannelRead::Data) {
            out->output_owned(std::move(r.data));
            continue;
        }
        reason = r.kind == ChannelRead::Eof ? "SSH connection closed by remote" : "SSH channel closed (None)";
        break;
    }
    life->ended = true;
    channel.reset();

    std::shared_ptr<SshShell> shell = weak_shell.lock();
    if (shell) st->shells.remove(id, shell);
    bool supervised = st->sessions.find(id, [&](SshSession* s) {
        if (!s) return false;
        if (s->record && !out->quiet()) s->record->last_disconnect_reason = reason;
        return s->supervisor.has_value();
    });
    if (supervised)
        out->stop(true);
    else
        out->end(reason);  // says nothing when the session was closed or replaced
    // Its connection goes with it.
    if (shell) shell->connection()->close();
}

// Writes typed input to the channel in the order it was queued.
asio::awaitable<void> relay_input(std::shared_ptr<sessions::SessionOutput> out, std::shared_ptr<SshChannel> channel,
                                  TextReceiver input, std::shared_ptr<ShellLife> life) {
    std::optional<std::chrono::steady_clock::time_point> last_notice;
    for (;;) {
        std::optional<std::string> text = co_await input.recv();
        // After the end, the receiver goes: a later send fails and its command says so.
        if (!text || life->ended) break;
        Status written = co_await channel->write(std::move(*text));
        if (written) continue;
        auto now = std::chrono::steady_clock::now();
        if (!last_notice || std::chrono::duration_cast<std::chrono::seconds>(now - *last_notice).count() > 1) {
            last_notice = now;
            emit_status_line(*out, StatusColour::Notice, "SSH write failed: " + written.error() + "; input dropped");
        }
    }
    input.close();
}

// The record already holds each size (resize_ssh_pty keeps it before it gets here), so a size this
// shell ends before sending still reaches the next one.
asio::awaitable<void> relay_resizes(std::shared_ptr<SshChannel> channel, SizeReceiver sizes, std::shared_ptr<ShellLife> life) {
    for (;;) {
        std::optional<TermSize> size = co_await sizes.recv();
        if (!size || life->ended) break;
        Status changed = co_await channel->window_change(size->cols, size->rows);
        (void)changed;  // a size the server did not take changes nothing here
    }
    sizes.close();
}

}  // namespace

asio::awaitable<AttemptResult<Unit>> start_shell_session(AppHandle& app, SshState& state, std::shared_ptr<sessions::FlowControl> flow,
                                            LoginAttempt attempt, TextReceiver& answers, TermSize size,
                                            async::StopSignal start, std::optional<MultiplexerStart> mux) {
    const std::string id = attempt.id;
    progress("Connecting to " + attempt.host + ":" + std::to_string(attempt.port) + "...\n");
    attempt.abort = start;
    auto logging_in = connect_and_authenticate(app, state, attempt, answers);
    AttemptResult<SshHandle> conn = co_await std::move(logging_in);
    if (!conn) co_return conn.failure();
    progress("Requesting PTY and shell...\n");

    std::string remote_name;
    if (mux) {
        remote_name = mux->remote_session_name.empty() ? default_remote_session_name(id) : mux->remote_session_name;
        if (mux->ask_for_session) {
            auto choosing = choose_remote_session(*conn, mux->tool, remote_name, app, state, id, attempt.gen);
            Result<std::string> chosen = co_await std::move(choosing);
            if (!chosen) co_return err(chosen.error());
            remote_name = std::move(*chosen);
        }
    }

    auto opening = (*conn)->open_session_channel();
    auto channel = co_await std::move(opening);
    if (!channel) co_return err("Channel error: " + channel.error());
    std::shared_ptr<SshChannel> ch = *channel;
    // (Arguments of co_await calls are named first: GCC 12 may destroy a temporary there twice.)
    std::string term = "xterm-256color";
    // The page may have resized the tab while this attempt logged in or waited for the user's choice.
    std::optional<TermSize> wanted = wanted_size(state, id);
    if (wanted) size = *wanted;
    if (Status pty = co_await ch->request_pty(term, size.cols, size.rows); !pty)
        co_return err("PTY request failed: " + pty.error());
    bool plain_shell = true;
    if (mux) {
        const std::string tool(multiplexer_tool(mux->tool));
        auto probing = remote_command_exists(*conn, tool, state.remote_command_timeout);
        bool present = co_await std::move(probing);
        plain_shell = !present;
        if (!plain_shell) {
            std::string command = multiplexer_attach_command(mux->tool, remote_name);
            if (Status exec = co_await ch->request_exec(command); !exec)
                co_return err("Failed to start " + tool + ": " + exec.error());
        }
    }
    // A shell the server refuses is a failed start, not a session that silently shows nothing.
    if (plain_shell) {
        if (Status shell = co_await ch->request_shell(); !shell) co_return err("Shell request failed: " + shell.error());
    }
    if (mux) update_ssh_session_record(state, id, remote_name, std::nullopt);

    auto [input_tx, input_rx] = async::Channel<std::string>::open(512);
    auto [resize_tx, resize_rx] = async::Channel<TermSize>::open(32);
    auto out = std::make_shared<sessions::SessionOutput>(app, id, std::move(flow));
    auto shell = std::make_shared<SshShell>(std::move(input_tx), std::move(resize_tx), *conn, out);
    // A close (or a newer start) of the id while this one was connecting has stopped `start`: the
    // session is no longer wanted and must not live on unseen.
    if (!state.shells.finish_start(id, start, shell)) {
        shell->close(sessions::Ending::Quiet);
        co_return err("SSH session closed while connecting");
    }
    // A resize that came after the pty was asked for found no shell to take it and only kept its
    // size; now that the shell is in the table, later ones reach it, and this one follows here.
    wanted = wanted_size(state, id);
    if (wanted && !(*wanted == size)) co_await shell->resize_to(*wanted);

    app.emit(protocol::events::kSshConnected, protocol::events::ssh_connected(id));
    if (mux && plain_shell)
        emit_status_line(*out, StatusColour::Notice,
                         "Reconnect mode: " + std::string(multiplexer_tool(mux->tool)) + " not found on remote host, using plain shell");

    auto life = std::make_shared<ShellLife>();
    auto output = relay_output(state.shared_from_this(), id, shell, out, ch, life);
    auto input = relay_input(out, ch, std::move(input_rx), life);
    auto resizes = relay_resizes(ch, std::move(resize_rx), life);
    // The output relay runs on the connection's own strand, so its reads need no hand-over.
    asio::co_spawn(ch->executor(), std::move(output), asio::detached);
    asio::co_spawn(async::io(), std::move(input), asio::detached);
    asio::co_spawn(async::io(), std::move(resizes), asio::detached);
    co_return Unit{};
}

asio::awaitable<Status> start_ssh_pty(AppHandle& app, SshState& state, std::shared_ptr<sessions::FlowControl> flow,
                                      SshStart start) {
    const std::string id = start.id;
    progress("Starting SSH connection to " + start.user + "@" + start.host + ":" + std::to_string(start.port) + "\n");

    // An earlier session under this id ends first: its supervisor is stopped, its entries go (and
    // with them its connection).
    Generation gen = state.new_generation();
    if (std::optional<async::StopSignal> earlier = state.sessions.claim(id, gen)) earlier->stop();
    remove_ssh_session(state, id);

    ReconnectType type = effective_reconnect_type(start.reconnect_type, start.auto_reconnect);
    if (is_automatic(type)) {
        // The supervisor makes every connection, the first one included, and reports in the terminal.
        async::StopSignal stop;
        SshSessionRecord record;
        record.host = start.host;
        record.user = start.user;
        record.remote_session_name = default_remote_session_name(id);
        record.password = std::move(start.password);
        record.private_key = std::move(start.private_key);
        record.cols = start.cols;
        record.rows = start.rows;
        record.port = start.port;
        record.reconnect_type = type;
        bool own = state.sessions.with_own(id, gen, [&](SshSession& s) {
            s.supervisor = stop;
            s.record = std::move(record);
        });
        // A newer start of the id has taken over meanwhile: this one is replaced before it began.
        if (!own) co_return ok_status();
        auto supervising = supervise_ssh_session(app, state, std::move(flow), id, stop, gen);
        state.supervisors_running.fetch_add(1);
        asio::co_spawn(asio::make_strand(async::io()), std::move(supervising),
                       [st = state.shared_from_this()](std::exception_ptr) { st->supervisors_running.fetch_sub(1); });
        co_return ok_status();
    }

    async::StopSignal attempt_start = state.shells.begin_start(id);
    auto [answer_tx, answer_rx] = async::Channel<std::string>::open(4);
    if (!state.sessions.open_attempt(id, gen, MfaEntry{std::move(answer_tx)})) {
        state.shells.finish_start(id, attempt_start, nullptr);
        co_return err("SSH session closed while connecting");
    }
    // Closing the tab (or a newer start) stops the attempt: its open questions go with it.
    attempt_start.on_stop([st = state.shared_from_this(), id, gen] { st->sessions.close_attempt(id, gen); });

    LoginAttempt attempt{id, start.host, start.port, start.user, std::move(start.password), std::move(start.private_key), gen, {}};
    auto starting = start_shell_session(app, state, std::move(flow), std::move(attempt), answer_rx,
                                        TermSize{start.cols, start.rows}, attempt_start);
    AttemptResult<Unit> started = co_await std::move(starting);
    // Answers sent from now on are not delivered: the receiver goes with this frame.
    if (!started) {
        state.shells.finish_start(id, attempt_start, nullptr);
        state.sessions.close_attempt(id, gen);
        co_return err(started.error());
    }
    co_return ok_status();
}

asio::awaitable<Status> write_ssh_pty_input(AppHandle& app, SshState& state, std::string id, std::string data) {
    auto shell = state.shells.find(id);
    if (!shell) co_return err(shell.error());
    co_return co_await (*shell)->write(std::move(data));
}

asio::awaitable<Status> resize_ssh_pty(SshState& state, std::string id, TermSize size) {
    // A session that reconnects by itself keeps the size first, live shell or not: its next shell
    // starts at it, also when there is none now (connecting, cut, between attempts) or the live one
    // ends before it takes the size. A shell start reads it after entering the table, so a resize
    // racing with the start reaches the new shell one way or the other.
    keep_wanted_size(state, id, size);
    auto shell = state.shells.find(id);
    if (!shell) co_return err(shell.error());
    co_await (*shell)->resize_to(size);
    co_return ok_status();
}

asio::awaitable<void> close_ssh_pty(SshState& state, std::string id) {
    // The supervisor stops first, so that the end of the shell which the kill brings about is not
    // taken for a lost connection; the signal's entry stays until the kill is over, so the shell's
    // own end is not reported either.
    std::optional<SshSessionRecord> record;
    std::optional<async::StopSignal> stop;
    state.sessions.find(id, [&](SshSession* s) {
        if (!s) return;
        record = s->record;
        stop = s->supervisor;
    });
    if (stop) stop->stop();
    // The remote multiplexer session ends with the tab; the kill command's wait is bounded, so a
    // silent host delays the close by at most that long.
    if (record && (record->reconnect_type == ReconnectType::Screen || record->reconnect_type == ReconnectType::Tmux)) {
        Result<SshHandle> conn = co_await get_ssh_handle(state, id);
        if (conn) {
            std::string kill = multiplexer_kill_command(record->reconnect_type, record->remote_session_name);
            auto killing = run_remote_command(*conn, std::move(kill), state.remote_command_timeout);
            Result<std::string> killed = co_await std::move(killing);
            (void)killed;
        }
    }
    std::optional<async::StopSignal> gone;
    state.sessions.find(id, [&](SshSession* s) {
        if (s && s->supervisor && stop && s->supervisor->same_as(*stop)) gone = std::exchange(s->supervisor, std::nullopt);
    });
    // The live shell ends at once with its connection (its tasks then go without a word), or a start
    // still connecting is stopped.
    remove_ssh_session(state, id);
}

}  // namespace vt::ssh
