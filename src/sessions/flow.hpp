#pragma once
// Output flow control. The page acknowledges the session output it has written into its terminal
// widget, counted in UTF-16 code units of the `data` it received (a JavaScript string's length). A
// session's reader stops reading while more than the high-water mark of its output is unacknowledged
// and goes on once the page has caught up below the low-water mark; the kernel's pseudo-terminal
// buffer, the TCP window, the serial port's buffers (or the SSH channel window) then hold the sender
// back, and nothing between the peer and the widget grows without bound.
//
// One gate per session. Readers wait at it before each read; nothing blocks a thread at it:
//   - from a coroutine:   co_await gate.async_wait();   (resumes on the coroutine's own executor, so
//                         a coroutine on a strand stays on its strand)
//   - from callback code: gate.when_open([](bool closed) { ...start the next read... });
// Closing the gate (the session ends) releases every waiter at once, also while paused.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "platform/async/parked.hpp"

namespace vt::sessions {

// At most this many unacknowledged UTF-16 units of one session's output: a reader does not start a
// read that could take it past the mark (one read gives at most kFlowReadUnits)...
inline constexpr std::size_t kFlowHighWater = 2 * 1024 * 1024;
// ...and resumes once fewer than this many are left. The high mark bounds what a Ctrl+C has to wait
// behind. The marks are sized for the page: a frame drawn with software GL holds the page for 60 ms
// and more, during which neither acknowledgements nor output move, and a terminal parses about
// 20 MB/s; with half a megabyte the widget ran dry after every such frame and a `cat` went at a third
// of the page's speed. The low mark is close to the high one so that the reader refills as soon as
// acknowledgements arrive, while the widget still holds several such frames' worth of output.
inline constexpr std::size_t kFlowLowWater = 1536 * 1024;

// The most one read of kReadChunk bytes can add: a unit per byte, and a few for bytes held over.
inline constexpr std::size_t kFlowReadUnits = 4096 + 4;

class FlowGate {
public:
    explicit FlowGate(std::size_t high = kFlowHighWater, std::size_t low = kFlowLowWater) : high_(high), low_(low) {}
    FlowGate(const FlowGate&) = delete;
    FlowGate& operator=(const FlowGate&) = delete;

    // `units` more of the session's output went to the page.
    void sent(std::size_t units);
    // The page has written `units` more into its widget. More than is outstanding counts as all of it
    // (an acknowledgement of a replaced session's output may arrive late).
    void acked(std::size_t units);
    // Releases every waiter for good; waits after this return at once.
    void close();

    bool paused() const;
    bool closed() const;
    std::size_t unacked() const;

    // Completes when the gate is open (at once if it is); false once it is closed.
    asio::awaitable<bool> async_wait();
    // Runs `f(open)` once the gate is open or closed: at once on this thread if it is not paused,
    // else on the thread that opens or closes it (keep `f` short: post to your own strand).
    void when_open(std::function<void(bool open)> f);

private:
    void release_locked(std::unique_lock<std::mutex>& l);

    const std::size_t high_, low_;
    mutable std::mutex mu_;
    std::size_t unacked_ = 0;
    bool paused_ = false;
    bool closed_ = false;
    std::vector<async::detail::Parked<bool>> parked_;
    std::vector<std::function<void(bool)>> callbacks_;
};

// The gates of the live sessions by id, whatever their kind: the acknowledgement command finds its
// session's gate here. A state object of its own, registered at start-up.
class FlowControl {
public:
    // A new gate for the session starting under `id`; a gate of an earlier session of the id stays
    // with that session but no longer receives acknowledgements.
    std::shared_ptr<FlowGate> open(const std::string& id);
    // Forgets `gate` when it is still the one of `id`.
    void release(const std::string& id, const std::shared_ptr<FlowGate>& gate);
    // The page has written `units` of the output of `id`; an unknown id is ignored.
    void ack(const std::string& id, std::size_t units);
    std::shared_ptr<FlowGate> find(const std::string& id) const;
    // Gates opened and not yet released: sessions whose output may still be read.
    std::size_t open_count() const;

private:
    mutable std::mutex mu_;
    std::map<std::string, std::shared_ptr<FlowGate>> gates_;
    std::size_t open_count_ = 0;
};

}  // namespace vt::sessions
