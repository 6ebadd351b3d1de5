#include "support/tcp_relay.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include "support/loopback_connect.hpp"

namespace vt::testing {

TcpRelay::TcpRelay(std::uint16_t target_port) : target_(target_port) {
    listener_ = listen_loopback(port_);
    ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK);
    thread_ = std::thread([this] { run(); });
}

TcpRelay::~TcpRelay() {
    stop_ = true;
    char c = 0;
    (void)::write(wake_[1], &c, 1);
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void TcpRelay::cut() {
    cut_ = true;
    char c = 0;
    (void)::write(wake_[1], &c, 1);
}

void TcpRelay::freeze(bool frozen) {
    frozen_ = frozen;
    char c = 0;
    (void)::write(wake_[1], &c, 1);
}

void TcpRelay::refuse(bool refusing) { refusing_ = refusing; }

void TcpRelay::run() {
    std::map<int, int> peer;  // each side of each relayed connection, to the other side
    auto drop = [&](int fd) {
        int other = peer[fd];
        peer.erase(fd);
        peer.erase(other);
        ::close(fd);
        ::close(other);
        live_ = static_cast<int>(peer.size() / 2);
    };
    char buf[65536];
    while (!stop_) {
        if (cut_.exchange(false)) {
            for (auto& [fd, other] : peer) {
                linger l{1, 0};  // a reset, as when a network path dies loudly
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                ::close(fd);
            }
            peer.clear();
            live_ = 0;
        }
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        if (!frozen_)
            for (auto& [fd, other] : peer) fds.push_back({fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 200) <= 0) continue;
        if (fds[0].revents) {
            while (::read(wake_[0], buf, sizeof buf) > 0) {
            }
            continue;
        }
        if (fds[1].revents & POLLIN) {
            int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                int t = refusing_ ? -1 : connect_loopback(target_);
                if (t < 0) {
                    ::close(c);
                } else {
                    peer[c] = t;
                    peer[t] = c;
                    live_ = static_cast<int>(peer.size() / 2);
                }
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents || !peer.count(fds[i].fd)) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                drop(fds[i].fd);
                continue;
            }
            int to = peer[fds[i].fd];
            ssize_t done = 0;
            while (done < n) {
                ssize_t w = ::send(to, buf + done, static_cast<std::size_t>(n - done), MSG_NOSIGNAL);
                if (w <= 0) break;
                done += w;
            }
        }
    }
    for (auto& [fd, other] : peer) ::close(fd);
}

}  // namespace vt::testing
