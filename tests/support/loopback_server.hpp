/*
 * Pairs a listener, closed with the object, with static helpers that work on any connected
 * descriptor. A test connects its client to port(), takes the other end from accept() and passes
 * that descriptor to the helpers. The waits for input are bounded by a timeout, so a silent peer
 * yields an empty or short result instead of a hang.
 */
#pragma once
// A TCP server on 127.0.0.1 for tests: accepts connections and reads or writes on request.
#include <cerrno>
#include <chrono>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/pty/unique_fd.hpp"
#include "support/loopback_connect.hpp"

namespace vt::testing {

class LoopbackServer {
public:
    explicit LoopbackServer(int backlog = 16) {
        listener_.reset(listen_loopback(port_, backlog));
    }

    std::uint16_t port() const { return port_; }

    // The next connection, or an invalid descriptor after `timeout`.
    posix::UniqueFd accept(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        pollfd p{listener_.get(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return posix::UniqueFd();
        return posix::UniqueFd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }

    // Loops because send may take only part of the data. An error ends it silently, and
    // MSG_NOSIGNAL keeps a closed peer from killing the test process with SIGPIPE.
    static void send_all(int fd, const std::string& s) {
        std::size_t done = 0;
        while (done < s.size()) {
            ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

    // Reads until `want` bytes have arrived, the peer closes, or `timeout` passes.
    static std::string read_n(int fd, std::size_t want, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::string got;
        // A fixed deadline: each pass waits only for what is left, so a peer that trickles bytes
        // can't extend the timeout.
        auto end = std::chrono::steady_clock::now() + timeout;
        char buf[65536];
        while (got.size() < want) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            // Reads whatever is there, not just the missing part: with want 10 and 100 bytes
            // waiting, the result holds 100. Callers can get more than want as well as less.
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

    // True when the peer closes its sending side within `timeout`.
    static bool sees_end(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto end = std::chrono::steady_clock::now() + timeout;
        char buf[4096];
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            ssize_t n = ::read(fd, buf, sizeof buf);
            // Data that arrives before the end is dropped, and a read error such as a reset counts
            // as the end too.
            if (n <= 0) return true;
        }
    }

private:
    posix::UniqueFd listener_;
    std::uint16_t port_ = 0;
};

}  // namespace vt::testing
