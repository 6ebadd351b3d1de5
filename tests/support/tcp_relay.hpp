#pragma once
// A TCP relay on 127.0.0.1 between a client and a target port, for fault cases: it passes bytes both
// ways, and on request cuts every connection (both sides closed at once), freezes them (holds every
// byte, sends nothing, keeps the sockets open) or refuses new connections.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace vt::testing {

class TcpRelay {
public:
    explicit TcpRelay(std::uint16_t target_port);
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    std::uint16_t port() const { return port_; }

    void cut();                  // closes every relayed connection, both sides
    void freeze(bool frozen);    // while frozen, nothing passes either way
    void refuse(bool refusing);  // while refusing, new connections are closed at once
    int live() const { return live_.load(); }  // relayed connections open now

private:
    void run();

    std::uint16_t target_;
    std::uint16_t port_ = 0;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false}, frozen_{false}, refusing_{false}, cut_{false};
    std::atomic<int> live_{0};
    std::thread thread_;
};

}  // namespace vt::testing
