/*
 * Counts the output units sent to the page but not yet acknowledged, and holds readers back while
 * there are too many. Sending raises a gate's count and may pause it; acknowledging lowers it and,
 * below the low mark, wakes the waiters; closing wakes them for good. `FlowControl` maps session
 * ids to shared gates, so an acknowledgement that carries only an id finds its gate. Waiters are
 * resumed after the gate's mutex is released.
 */
#include "sessions/flow.hpp"

namespace vt::sessions {

void FlowGate::sent(std::size_t units) {
    std::lock_guard l(mu_);
    unacked_ += units;
    // Pauses one read early: with the default marks, above 2097152 - 4100 = 2093052 units, so one
    // more full read still stays within the mark.
    if (unacked_ + kFlowReadUnits > high_) paused_ = true;
}

void FlowGate::acked(std::size_t units) {
    std::unique_lock l(mu_);
    // Clamped because the count is unsigned: 300 acknowledged with 100 outstanding gives 0, not a
    // huge number.
    unacked_ -= std::min(units, unacked_);
    if (paused_ && unacked_ < low_) {
        paused_ = false;
        release_locked(l);
    }
}

void FlowGate::close() {
    std::unique_lock l(mu_);
    if (closed_) return;
    closed_ = true;
    release_locked(l);
}

// Wakes every kind of waiter; called with `l` held, returns with it released.
void FlowGate::release_locked(std::unique_lock<std::mutex>& l) {
    bool open = !closed_;
    // The waiters are moved out and run unlocked, since one may call straight back into this gate
    // and the mutex is not recursive.
    auto parked = std::move(parked_);
    auto callbacks = std::move(callbacks_);
    parked_.clear();
    callbacks_.clear();
    l.unlock();
    for (auto& p : parked) p.resume(open);
    for (auto& c : callbacks) c(open);
}

bool FlowGate::paused() const {
    std::lock_guard l(mu_);
    return paused_ && !closed_;
}

bool FlowGate::closed() const {
    std::lock_guard l(mu_);
    return closed_;
}

std::size_t FlowGate::unacked() const {
    std::lock_guard l(mu_);
    return unacked_;
}

asio::awaitable<bool> FlowGate::async_wait() {
    {
        std::lock_guard l(mu_);
        if (closed_) co_return false;
        if (!paused_) co_return true;
    }
    // Named, not a temporary inside the co_await (see runtime.hpp).
    auto parked = async::detail::park<bool>([this](async::detail::Parked<bool> p) {
        // Checked again under the lock: the gate may have opened since the first check, and a
        // waiter parked after that would miss its wake-up.
        std::unique_lock l(mu_);
        if (paused_ && !closed_) {
            parked_.push_back(std::move(p));
            return;
        }
        bool open = !closed_;
        l.unlock();
        p.resume(open);
    });
    co_return co_await std::move(parked);
}

void FlowGate::when_open(std::function<void(bool)> f) {
    std::unique_lock l(mu_);
    if (paused_ && !closed_) {
        callbacks_.push_back(std::move(f));
        return;
    }
    bool open = !closed_;
    l.unlock();
    f(open);
}

std::shared_ptr<FlowGate> FlowControl::open(const std::string& id) {
    auto gate = std::make_shared<FlowGate>();
    std::lock_guard l(mu_);
    gates_[id] = gate;
    ++open_count_;
    return gate;
}

void FlowControl::release(const std::string& id, const std::shared_ptr<FlowGate>& gate) {
    std::lock_guard l(mu_);
    // Counted down even when the id already belongs to a newer gate, because `open` counted both.
    --open_count_;
    if (auto it = gates_.find(id); it != gates_.end() && it->second == gate) gates_.erase(it);
}

std::size_t FlowControl::open_count() const {
    std::lock_guard l(mu_);
    return open_count_;
}

void FlowControl::ack(const std::string& id, std::size_t units) {
    if (auto gate = find(id)) gate->acked(units);
}

std::shared_ptr<FlowGate> FlowControl::find(const std::string& id) const {
    std::lock_guard l(mu_);
    auto it = gates_.find(id);
    return it == gates_.end() ? nullptr : it->second;
}

}  // namespace vt::sessions
