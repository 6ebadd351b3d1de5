#pragma once
// A one-shot, sticky stop signal shared by the owner of a session and its tasks or threads. Once
// stopped it stays stopped: a wait or a callback that comes later completes at once. Copies share
// the one signal.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "platform/async/parked.hpp"

namespace vt::async {

class StopSignal {
public:
    StopSignal() : core_(std::make_shared<Core>()) {}

    // Sets the signal (once; later calls do nothing), wakes every waiter and runs every callback
    // on the calling thread.
    void stop() {
        std::vector<detail::Parked<bool>> waiters;
        std::vector<std::function<void()>> callbacks;
        {
            std::lock_guard l(core_->mu);
            if (core_->stopped.exchange(true)) return;
            waiters.swap(core_->waiters);
            callbacks.swap(core_->callbacks);
        }
        for (auto& w : waiters) w.resume(true);
        for (auto& c : callbacks) c();
    }

    bool stopped() const { return core_->stopped.load(); }

    // True when both are copies of one signal.
    bool same_as(const StopSignal& o) const { return core_ == o.core_; }

    // Completes when the signal is set (at once if it already is).
    asio::awaitable<void> wait() const {
        if (stopped()) co_return;
        std::shared_ptr<Core> core = core_;
        // Named, not a temporary inside the co_await: see the note in runtime.hpp.
        auto parked = detail::park<bool>([core](detail::Parked<bool> p) {
            std::unique_lock l(core->mu);
            if (core->stopped.load()) {
                l.unlock();
                p.resume(true);
            } else {
                core->waiters.push_back(std::move(p));
            }
        });
        co_await std::move(parked);
    }

    // Runs `f` when the signal is set: at once, on this thread, if it already is.
    void on_stop(std::function<void()> f) const {
        {
            std::lock_guard l(core_->mu);
            if (!core_->stopped.load()) {
                core_->callbacks.push_back(std::move(f));
                return;
            }
        }
        f();
    }

private:
    struct Core {
        std::atomic<bool> stopped{false};
        std::mutex mu;
        std::vector<detail::Parked<bool>> waiters;
        std::vector<std::function<void()>> callbacks;
    };
    std::shared_ptr<Core> core_;
};

}  // namespace vt::async
