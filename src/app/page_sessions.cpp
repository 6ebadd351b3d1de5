/*
 * Ends running sessions in two stages: local shells at once on the calling thread, then Telnet and
 * serial sessions one by one in a coroutine on the I/O runtime, which calls `done` last. Each
 * helper gathers what to close under the lock and releases it before closing. A kind whose state
 * is not registered is skipped.
 */
#include "app/page_sessions.hpp"

#include <memory>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "app/app_state.hpp"
#include "platform/async/runtime.hpp"
#include "sessions/pty_session.hpp"
#include "sessions/serial.hpp"
#include "sessions/telnet.hpp"

namespace vt {
namespace {

void close_local_shells(AppState& app) {
    std::vector<std::shared_ptr<sessions::PtySession>> gone;
    {
        // A poisoned map is still taken over: its sessions are as real as any.
        auto map = app.pty_sessions->lock();
        for (auto& [id, session] : *map) gone.push_back(std::move(session));
        // Cleared under the same lock, so that the next user of the map finds no moved-out, null
        // pointers.
        map->clear();
    }
    for (auto& s : gone) s->close_quietly();
}

asio::awaitable<void> close_telnet_sessions(sessions::TelnetState& state) {
    std::vector<std::string> ids;
    {
        auto s = co_await state.sessions.lock();
        for (const auto& [id, _] : s->live) ids.push_back(id);
        // Attempts still connecting have ids too and are closed with the live sessions.
        for (const auto& [id, _] : s->connecting) ids.push_back(id);
    }
    for (const std::string& id : ids) co_await sessions::close_telnet(state, id);
}

asio::awaitable<void> close_serial_sessions(sessions::SerialState& state) {
    std::vector<std::string> ids;
    {
        auto s = co_await state.sessions.lock();
        for (const auto& [id, _] : *s) ids.push_back(id);
    }
    for (const std::string& id : ids) co_await sessions::close_serial(state, id);
}

}  // namespace

void close_all_live_sessions(const ManagedStates& states, std::function<void()> done) {
    if (AppState* app = states.find<AppState>()) close_local_shells(*app);
    auto* telnet = states.find<sessions::TelnetState>();
    auto* serial = states.find<sessions::SerialState>();
    // The coroutine holds plain pointers to the states, which must outlive it.
    asio::co_spawn(
        async::io(),
        [telnet, serial, done = std::move(done)]() -> asio::awaitable<void> {
            if (telnet) co_await close_telnet_sessions(*telnet);
            if (serial) co_await close_serial_sessions(*serial);
            done();
        },
        asio::detached);
}

}  // namespace vt
