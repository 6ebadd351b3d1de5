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

// Takes out what this start's attempts registered, never the entries of a newer start.
asio::awaitable<void> clear_own(SshState& state, const std::string& id, Generation gen) {
    co_await remove_own(state.mfa_senders, id, gen);
    co_await remove_own(state.hostkey_answers, id, gen);
}

asio::awaitable<bool> still_latest(SshState& state, const std::string& id, Generation gen) {
    auto m = co_await state.latest_start.lock();
    auto it = m->find(id);
    co_return it != m->end() && it->second == gen;
}

// The end of the session: its entries go and the page hears of it, unless a newer start of the id
// has taken over, whose entries and tab are not this run's to end.
asio::awaitable<void> end_session(AppHandle& app, SshState& state, const std::string& id, Generation gen,
                                  std::string message) {
    bool latest = co_await still_latest(state, id, gen);
    if (!latest) {
        co_await clear_own(state, id, gen);
        co_return;
    }
    co_await remove_ssh_session(state, id);
    sessions::emit_exit(app, id, message);
}

}  // namespace

bool stop_signal_fired(const async::StopSignal& stop) { return stop.stopped(); }

bool ends_supervised_session(std::string_view error) {
    auto starts = [&](std::string_view p) { return error.substr(0, p.size()) == p; };
    auto ends = [&](std::string_view p) { return error.size() >= p.size() && error.substr(error.size() - p.size()) == p; };
    return error == "Authentication failed" || error == "Private key authentication failed" ||
           starts("Private key parse error: ") || starts("Connection error: WARNING: the host key of ") ||
           (starts("Connection error: the host key of ") && ends(" was not accepted"));
}

asio::awaitable<void> supervise_ssh_session(AppHandle& app, SshState& state, std::shared_ptr<sessions::FlowControl> flow,
                                            std::string id, async::StopSignal stop, Generation gen) {
    auto strand = co_await asio::this_coro::executor;
    StopWaiter waiter(strand, stop);
    bool first = true;
    for (;;) {
        if (stop_signal_fired(stop)) break;
        if (!first) {
            std::optional<std::string> reason;
            {
                auto records = co_await state.session_records.lock();
                if (auto it = records->find(id); it != records->end()) reason = std::exchange(it->second.last_disconnect_reason, std::nullopt);
            }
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

        std::optional<SshSessionRecord> record;
        {
            auto records = co_await state.session_records.lock();
            if (auto it = records->find(id); it != records->end()) record = it->second;
        }
        if (!record) break;

        // A close of the id (or a newer start) stops this attempt in the session table.
        async::StopSignal attempt_start = state.shells.begin_start(id);
        if (stop_signal_fired(stop)) {
            state.shells.finish_start(id, attempt_start, nullptr);
            break;
        }
        auto [answer_tx, answer_rx] = async::Channel<std::string>::open(4);
        {
            std::optional<MfaEntry> replaced;
            MfaEntry entry{std::move(answer_tx), std::make_shared<async::AsyncMutex>(), gen};
            auto m = co_await state.mfa_senders.lock();
            if (auto it = m->find(id); it != m->end()) replaced.emplace(std::move(it->second));
            (*m)[id] = std::move(entry);
            m.release();
        }
        LoginAttempt attempt{id, record->host, record->port, record->user, record->password, record->private_key, gen, {}};
        std::optional<MultiplexerStart> mux;
        if (record->reconnect_type == ReconnectType::Screen || record->reconnect_type == ReconnectType::Tmux)
            mux = MultiplexerStart{record->reconnect_type, record->remote_session_name, !record->session_chosen};
        auto starting = start_shell_session(app, state, flow, std::move(attempt), answer_rx,
                                            TermSize{record->cols, record->rows}, attempt_start, std::move(mux));
        Status started = co_await std::move(starting);
        if (!started) {
            state.shells.finish_start(id, attempt_start, nullptr);
            co_await clear_own(state, id, gen);
            if (ends_supervised_session(started.error()) && !stop_signal_fired(stop)) {
                auto ending = end_session(app, state, id, gen, started.error());
                co_await std::move(ending);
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
    auto ending = end_session(app, state, id, gen, "SSH session ended");
    co_await std::move(ending);
}

}  // namespace vt::ssh
