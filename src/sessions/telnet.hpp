#pragma once
// Telnet sessions: a raw TCP byte stream (no option negotiation), a reader task that reports what
// the host sends, and a writer task that sends queued input with a bound on each write.
#include <chrono>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "platform/async/channel.hpp"
#include "platform/async/stop_signal.hpp"
#include "platform/result.hpp"
#include "platform/webview/app_handle.hpp"
#include "sessions/flow.hpp"
#include "sessions/registry.hpp"
#include "sessions/session.hpp"

namespace vt::sessions {

// One live connection. Its reader and writer tasks own the socket; the session keeps what ends them.
class TelnetSession final : public Session {
public:
    static constexpr Kind kKind = Kind::Telnet;

    TelnetSession(async::Channel<std::string>::Sender input, async::StopSignal abort)
        : input_(std::move(input)), abort_(std::move(abort)) {}

    // Queues the bytes for the writer task; never waits for the host.
    asio::awaitable<Status> write(std::string data) override;
    // Closes the socket on its strand; both tasks end without an event. Dropping the session drops
    // the input's sender, which ends the writer too.
    void close(Ending how) override;

private:
    async::Channel<std::string>::Sender input_;  // the writer task holds the receiving end
    async::StopSignal abort_;                     // ends both tasks without an event
};

struct TelnetState {
    // The live sessions, and the starts still connecting (closing the tab or a new start stops them):
    // the registry's table of the kind.
    std::shared_ptr<SessionTable<TelnetSession>> sessions;
    // How long one block of input may take to be written before the session gives up.
    std::chrono::milliseconds write_timeout{std::chrono::seconds(10)};
};

std::shared_ptr<TelnetState> new_telnet_state(SessionRegistry& registry);

asio::awaitable<Status> start_telnet(AppHandle& app, TelnetState& state, std::shared_ptr<FlowControl> flow,
                                     std::string id, std::string host, std::uint16_t port);

}  // namespace vt::sessions
