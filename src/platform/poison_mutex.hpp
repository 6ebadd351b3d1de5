#pragma once
// A blocking lock around a value that remembers a failure: when an exception escapes while the lock
// is held, the lock is poisoned for the rest of the run. Later holders still get exclusive access,
// and learn that an earlier holder failed inside.
#include <exception>
#include <mutex>
#include <utility>

namespace vt {

inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

template <class T>
class PoisonMutex {
public:
    PoisonMutex() = default;
    explicit PoisonMutex(T value) : value_(std::move(value)) {}

    class Guard {
    public:
        explicit Guard(PoisonMutex& m) : m_(m), lock_(m.mu_), exceptions_(std::uncaught_exceptions()) {}
        ~Guard() {
            if (std::uncaught_exceptions() > exceptions_) m_.poisoned_ = true;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

        bool poisoned() const { return m_.poisoned_; }
        T& operator*() { return m_.value_; }
        T* operator->() { return &m_.value_; }

    private:
        PoisonMutex& m_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    Guard lock() { return Guard(*this); }

    // For tests: mark the lock as if a holder had failed.
    void poison() {
        std::lock_guard l(mu_);
        poisoned_ = true;
    }

private:
    std::mutex mu_;
    bool poisoned_ = false;
    T value_{};
};

}  // namespace vt
