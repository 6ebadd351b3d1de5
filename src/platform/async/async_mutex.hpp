#pragma once
// An asynchronous lock: waiting for it suspends the task, not the thread. Waiters get the lock in the
// order they asked for it, so tasks that queue in arrival order keep that order through the lock.
#include <deque>
#include <mutex>
#include <utility>

#include <asio/awaitable.hpp>

#include "platform/async/parked.hpp"

namespace vt::async {

class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex* m) : m_(m) {}
        Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
        Guard& operator=(Guard&& o) noexcept {
            if (this != &o) {
                release();
                m_ = std::exchange(o.m_, nullptr);
            }
            return *this;
        }
        ~Guard() { release(); }
        void release() {
            if (m_) std::exchange(m_, nullptr)->unlock();
        }
        bool owns() const { return m_ != nullptr; }

    private:
        AsyncMutex* m_ = nullptr;
    };

    asio::awaitable<Guard> lock() {
        {
            std::lock_guard l(mu_);
            if (!locked_) {
                locked_ = true;
                co_return Guard(this);
            }
        }
        co_await detail::park<bool>([this](detail::Parked<bool> p) {
            std::unique_lock l(mu_);
            if (!locked_) {
                locked_ = true;
                l.unlock();
                p.resume(true);
            } else {
                waiters_.push_back(std::move(p));
            }
        });
        co_return Guard(this);
    }

    // The lock if it is free right now, else an empty guard.
    Guard try_lock() {
        std::lock_guard l(mu_);
        if (locked_) return Guard();
        locked_ = true;
        return Guard(this);
    }

private:
    void unlock() {
        std::unique_lock l(mu_);
        if (waiters_.empty()) {
            locked_ = false;
            return;
        }
        // Hand the lock straight to the first waiter: it stays locked, so nobody can jump the queue.
        detail::Parked<bool> next = std::move(waiters_.front());
        waiters_.pop_front();
        l.unlock();
        next.resume(true);
    }

    std::mutex mu_;
    bool locked_ = false;
    std::deque<detail::Parked<bool>> waiters_;
};

// A value behind an AsyncMutex.
template <class T>
class AsyncLocked {
public:
    class Access {
    public:
        Access(AsyncMutex::Guard g, T& v) : guard_(std::move(g)), v_(&v) {}
        T& operator*() { return *v_; }
        T* operator->() { return v_; }
        void release() { guard_.release(); }

    private:
        AsyncMutex::Guard guard_;
        T* v_;
    };

    AsyncLocked() = default;
    explicit AsyncLocked(T v) : value_(std::move(v)) {}

    asio::awaitable<Access> lock() {
        AsyncMutex::Guard g = co_await mu_.lock();
        co_return Access(std::move(g), value_);
    }

private:
    AsyncMutex mu_;
    T value_{};
};

}  // namespace vt::async
