#pragma once
// Telnet sessions: a raw TCP byte stream (no option negotiation), a reader task that reports what
// the host sends, and a writer task that sends queued input with a bound on each write.
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "platform/async/async_mutex.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/stop_signal.hpp"
#include "platform/result.hpp"
#include "platform/webview/app_handle.hpp"

namespace vt::sessions {

struct TelnetSession {
    async::Channel<std::string>::Sender input;  // the writer task holds the receiving end
    async::StopSignal abort;                     // ends both tasks without an event
};

struct TelnetSessions {
    std::map<std::string, TelnetSession> live;
    // Starts still connecting; closing the tab (or a new start) stops them.
    std::map<std::string, async::StopSignal> connecting;
};

struct TelnetState {
    async::AsyncLocked<TelnetSessions> sessions;
    // How long one block of input may take to be written before the session gives up.
    std::chrono::milliseconds write_timeout{std::chrono::seconds(10)};
};

std::shared_ptr<TelnetState> new_telnet_state();

asio::awaitable<Status> start_telnet(AppHandle& app, TelnetState& state, std::string id, std::string host,
                                     std::uint16_t port);
asio::awaitable<Status> write_telnet(TelnetState& state, std::string id, std::string data);
asio::awaitable<void> close_telnet(TelnetState& state, std::string id);

}  // namespace vt::sessions
