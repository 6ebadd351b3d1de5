#include "ssh/supervisor.hpp"

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "sessions/output.hpp"
#include "ssh/multiplexer.hpp"
#include "ssh/shell.hpp"

namespace vt::ssh {
namespace {

// The supervisor's waits, each ended early by the stop signal. One timer for the whole run, on the
// supervisor's strand: the stop cancels it there, so a stop between the look at the signal and the
// start of a wait still ends that wait.
class StopWaiter {
public:
    StopWaiter(asio::any_io_executor strand, async::StopSignal stop)
        : stop_(std::move(stop)), timer_(std::make_shared<asio::steady_timer>(std::move(strand))) {
        stop_.on_stop([t = timer_] { asio::post(t->get_executor(), [t] { t->cancel(); }); });
    }
    // Answers whether the signal came.
    asio::awaitable<bool> wait(std::chrono::milliseconds d) {
        if (stop_.stopped()) co_return true;
        timer_->expires_after(d);
        std::error_code ec;
        co_await timer_->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        co_return stop_.stopped();
    }

private:
    async::StopSignal stop_;
    std::shared_ptr<asio::steady_timer> timer_;
};

// The connection lives while its shell is in the table: the shell's output task takes it out at the end.
bool shell_present(SshState& state, const std::string& id) {
    auto shell = state.shells.find(id);
    return shell && *shell;
}

// The end of the session: its entries go and the page hears of it, unless a newer start of the id
// has taken over, whose entries and tab are not this run's to end.
void end_session(AppHandle& app, SshState& state, const std::string& id, Generation gen, const std::string& message) {
    if (!state.sessions.owned_by(id, gen)) return;
    remove_ssh_session(state, id);
    sessions::emit_exit(app, id, message);
}

}  // namespace

bool stop_signal_fired(const async::StopSignal& stop) { return stop.stopped(); }

bool ends_supervised_session(AttemptFailure failure) {
    switch (failure) {
        case AttemptFailure::LoginRefused:
        case AttemptFailure::KeyUnreadable:
        case AttemptFailure::HostKeyChanged:
        case AttemptFailure::HostKeyNotAccepted: return true;
        case AttemptFailure::Other: break;
    }
    return false;
}

asio::awaitable<void> supervise_ssh_session(AppHandle& app, SshState& state, std::shared_ptr<sessions::FlowControl> flow,
                                            std::string id, async::StopSignal stop, Generation gen) {
    auto strand = co_await asio::this_coro::executor;
    StopWaiter waiter(strand, stop);
    bool first = true;
    for (;;) {
        if (stop_signal_fired(stop)) break;
        if (!first) {
            std::optional<std::string> reason = state.sessions.find(id, [](SshSession* s) {
                return s && s->record ? std::exchange(s->record->last_disconnect_reason, std::nullopt) : std::nullopt;
            });
            if (reason)
                // One text: the yellow line follows the red one's closing CR LF without one of its own.
                sessions::emit_output(app, id, status_line(StatusColour::Error, "Disconnected: " + *reason) +
                                                    status_line(StatusColour::Notice, "Reconnecting in 5 s...").substr(2));
            else
                sessions::emit_output(app, id, status_line(StatusColour::Notice, "Disconnected; reconnecting in 5 s..."));
            bool stopped = co_await waiter.wait(state.reconnect.pause);
            if (stopped) break;
            if (stop_signal_fired(stop)) break;
        }
        first = false;

        std::optional<SshSessionRecord> record = ssh_session_record(state, id);
        if (!record) break;

        // A close of the id (or a newer start) stops this attempt in the session table.
        async::StopSignal attempt_start = state.shells.begin_start(id);
        if (stop_signal_fired(stop)) {
            state.shells.finish_start(id, attempt_start, nullptr);
            break;
        }
        auto [answer_tx, answer_rx] = async::Channel<std::string>::open(4);
        // A newer start of the id owns it now: this run has nothing left to connect.
        if (!state.sessions.open_attempt(id, gen, MfaEntry{std::move(answer_tx)})) {
            state.shells.finish_start(id, attempt_start, nullptr);
            break;
        }
        LoginAttempt attempt{id, record->host, record->port, record->user, record->password, record->private_key, gen, {}};
        std::optional<MultiplexerStart> mux;
        if (record->reconnect_type == ReconnectType::Screen || record->reconnect_type == ReconnectType::Tmux)
            mux = MultiplexerStart{record->reconnect_type, record->remote_session_name, !record->session_chosen};
        auto starting = start_shell_session(app, state, flow, std::move(attempt), answer_rx,
                                            TermSize{record->cols, record->rows}, attempt_start, std::move(mux));
        AttemptResult<Unit> started = co_await std::move(starting);
        if (!started) {
            state.shells.finish_start(id, attempt_start, nullptr);
            state.sessions.close_attempt(id, gen);
            if (ends_supervised_session(started.code()) && !stop_signal_fired(stop)) {
                end_session(app, state, id, gen, started.error());
                co_return;
            }
            if (stop_signal_fired(stop)) break;
            sessions::emit_output(app, id, status_line(StatusColour::Error, "Reconnect failed: " + started.error()));
            continue;
        }
        record.reset();

        // Watching: the connection lives while its handle is registered.
        for (;;) {
            bool stopped = co_await waiter.wait(state.reconnect.liveness);
            if (stopped) co_return;
            bool live = shell_present(state, id);
            if (!live) break;
        }
    }
    end_session(app, state, id, gen, "SSH session ended");
}

}  // namespace vt::ssh
