#pragma once
// Channel<T>: a queue between tasks. Bounded: a send waits (suspending the task) while the queue is
// full. It closes when the last Sender or the Receiver is gone: a receiver then drains what is
// still queued and gets nullopt; a sender gets false. Nothing queued is dropped while the receiver
// lives.
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>

#include "platform/async/parked.hpp"

namespace vt::async {

inline constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

enum class TrySend { Sent, Full, Closed };

template <class T>
class Channel {
    struct Core {
        explicit Core(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
        std::mutex mu;
        std::size_t capacity;
        std::deque<T> items;
        std::size_t senders = 0;
        bool receiver_alive = true;
        std::optional<detail::Parked<std::optional<T>>> receiver_waiting;
        std::deque<std::pair<T, detail::Parked<bool>>> blocked;  // senders waiting for room
    };

public:
    class Sender {
    public:
        Sender() = default;
        explicit Sender(std::shared_ptr<Core> c) : core_(std::move(c)) { attach(); }
        Sender(const Sender& o) : core_(o.core_) { attach(); }
        Sender(Sender&& o) noexcept : core_(std::move(o.core_)) {}
        Sender& operator=(Sender o) noexcept {
            std::swap(core_, o.core_);
            return *this;
        }
        ~Sender() { detach(); }

        explicit operator bool() const { return core_ != nullptr; }

        // Queues `v`, waiting for room; false when the receiver is gone (the value is dropped).
        asio::awaitable<bool> send(T v) {
            if (!core_) co_return false;
            switch (offer(std::move(v))) {
                case TrySend::Sent: co_return true;
                case TrySend::Closed: co_return false;
                case TrySend::Full: break;
            }
            co_return co_await detail::park<bool>([this, &v](detail::Parked<bool> p) {
                // The receiver may have made room since the first look.
                switch (offer(std::move(v), &p)) {
                    case TrySend::Sent: p.resume(true); break;
                    case TrySend::Closed: p.resume(false); break;
                    case TrySend::Full: break;  // `p` now waits in the queue
                }
            });
        }

        // Queues `v` only when that needs no waiting.
        TrySend try_send(T v) { return offer(std::move(v)); }

        // True while the receiver lives.
        bool open() const {
            if (!core_) return false;
            std::lock_guard l(core_->mu);
            return core_->receiver_alive;
        }

    private:
        // With `park`: when full, `v` and `*park` join the blocked senders (the value is kept only
        // then). Without: when full, `v` is left where it is.
        TrySend offer(T&& v, detail::Parked<bool>* park = nullptr) {
            if (!core_) return TrySend::Closed;
            std::unique_lock l(core_->mu);
            if (!core_->receiver_alive) return TrySend::Closed;
            if (core_->receiver_waiting) {
                auto r = std::move(*core_->receiver_waiting);
                core_->receiver_waiting.reset();
                l.unlock();
                r.resume(std::optional<T>(std::move(v)));
                return TrySend::Sent;
            }
            if (core_->blocked.empty() && core_->items.size() < core_->capacity) {
                core_->items.push_back(std::move(v));
                return TrySend::Sent;
            }
            if (park) core_->blocked.emplace_back(std::move(v), std::move(*park));
            return TrySend::Full;
        }

        void attach() {
            if (!core_) return;
            std::lock_guard l(core_->mu);
            ++core_->senders;
        }
        void detach() {
            if (!core_) return;
            std::shared_ptr<Core> core = std::move(core_);
            std::optional<detail::Parked<std::optional<T>>> wake;
            {
                std::lock_guard l(core->mu);
                if (--core->senders == 0 && core->receiver_waiting) {
                    wake = std::move(core->receiver_waiting);
                    core->receiver_waiting.reset();
                }
            }
            // The lock is released before `core` (perhaps the last reference) goes.
            if (wake) wake->resume(std::nullopt);
        }
        std::shared_ptr<Core> core_;
    };

    class Receiver {
    public:
        Receiver() = default;
        explicit Receiver(std::shared_ptr<Core> c) : core_(std::move(c)) {}
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&& o) noexcept {
            if (this != &o) {
                close();
                core_ = std::move(o.core_);
            }
            return *this;
        }
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;
        ~Receiver() { close(); }

        // The next value in send order; nullopt once every sender is gone and the queue is empty.
        // One receive at a time.
        asio::awaitable<std::optional<T>> recv() {
            if (!core_) co_return std::nullopt;
            {
                std::unique_lock l(core_->mu);
                if (auto v = take_locked(l)) co_return v;
                if (core_->senders == 0) co_return std::nullopt;
            }
            co_return co_await detail::park<std::optional<T>>([this](detail::Parked<std::optional<T>> p) {
                std::unique_lock l(core_->mu);
                if (auto v = take_locked(l)) {
                    p.resume(std::move(v));
                } else if (core_->senders == 0) {
                    l.unlock();
                    p.resume(std::nullopt);
                } else {
                    core_->receiver_waiting.emplace(std::move(p));
                }
            });
        }

        // A value if one is queued now.
        std::optional<T> try_recv() {
            if (!core_) return std::nullopt;
            std::unique_lock l(core_->mu);
            return take_locked(l);
        }

        // Refuses further sends and wakes blocked senders with false; queued values are dropped.
        void close() {
            if (!core_) return;
            std::deque<std::pair<T, detail::Parked<bool>>> blocked;
            {
                std::lock_guard l(core_->mu);
                core_->receiver_alive = false;
                core_->items.clear();
                blocked.swap(core_->blocked);
            }
            for (auto& b : blocked) b.second.resume(false);
            core_.reset();
        }

    private:
        // Takes the front value and lets the first blocked sender in. Unlocks `l` when it returns
        // a value.
        std::optional<T> take_locked(std::unique_lock<std::mutex>& l) {
            if (core_->items.empty()) return std::nullopt;
            std::optional<T> v(std::move(core_->items.front()));
            core_->items.pop_front();
            std::optional<detail::Parked<bool>> wake;
            if (!core_->blocked.empty()) {
                core_->items.push_back(std::move(core_->blocked.front().first));
                wake.emplace(std::move(core_->blocked.front().second));
                core_->blocked.pop_front();
            }
            l.unlock();
            if (wake) wake->resume(true);
            return v;
        }
        std::shared_ptr<Core> core_;
    };

    // A new channel holding at most `capacity` values (kUnbounded for no limit).
    static std::pair<Sender, Receiver> open(std::size_t capacity) {
        auto core = std::make_shared<Core>(capacity);
        return {Sender(core), Receiver(core)};
    }
};

}  // namespace vt::async
