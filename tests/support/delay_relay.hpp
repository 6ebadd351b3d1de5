#pragma once
// A TCP relay on 127.0.0.1 that behaves like a long network path: every piece it reads is passed on
// `delay` after it arrived, in order, each way. It is a delay line, not a bandwidth cap: it reads as
// fast as the sender writes (up to a generous bound of bytes held per direction, as a router's
// queue would be) and releases each piece on time, however many are on their way at once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vt::testing {

class DelayRelay {
public:
    DelayRelay(std::uint16_t target_port, std::chrono::microseconds delay);
    ~DelayRelay();
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    std::uint16_t port() const { return port_; }
    std::chrono::microseconds delay() const { return delay_; }

    // The most bytes one direction holds back before it stops reading from its sender.
    static constexpr std::size_t kMaxHeld = 64u << 20;

private:
    struct Link;
    void accept_loop();

    std::uint16_t target_;
    std::chrono::microseconds delay_;
    std::uint16_t port_ = 0;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::mutex mu_;
    std::vector<std::shared_ptr<Link>> links_;
};

}  // namespace vt::testing
