#pragma once
// The waits of sessions that reconnect by themselves. Fixed in the program; tests shorten them,
// also while sessions run.
#include <atomic>
#include <chrono>

namespace vt::ssh {

struct ReconnectTimings {
    // Between a lost connection (or a failed attempt) and the next attempt.
    std::atomic<std::chrono::milliseconds> pause{std::chrono::seconds(5)};
    // How often a live connection is looked for.
    std::atomic<std::chrono::milliseconds> liveness{std::chrono::milliseconds(500)};
    // How long the offer of remote sessions left from earlier runs waits for the user.
    std::atomic<std::chrono::milliseconds> prompt_wait{std::chrono::seconds(120)};
};

}  // namespace vt::ssh
