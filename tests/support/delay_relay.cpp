#include "support/delay_relay.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>

#include "support/loopback_connect.hpp"

namespace vt::testing {

using Clock = std::chrono::steady_clock;

// One relayed connection: a thread for each direction, each with its own queue of held pieces.
struct DelayRelay::Link {
    int client = -1, server = -1;
    std::thread up, down;
    ~Link() {
        if (up.joinable()) up.join();
        if (down.joinable()) down.join();
        ::close(client);
        ::close(server);
    }
};

namespace {

struct Piece {
    Clock::time_point due;
    std::string bytes;
    std::size_t sent = 0;
};

// Moves bytes from `from` to `to`, each piece `delay` after it was read. Ends when `from` has ended
// and everything held has gone out (then `to` is shut for writing), when either side fails (then
// both are shut, as a broken path would do), or when `stop` is raised.
void pump(int from, int to, std::chrono::microseconds delay, const std::atomic<bool>& stop, int wake) {
    std::deque<Piece> held;
    std::size_t held_bytes = 0;
    bool ended = false;
    std::string buf(256 * 1024, '\0');
    while (!stop) {
        auto now = Clock::now();
        // Send everything that is due.
        bool broken = false;
        while (!held.empty() && held.front().due <= now) {
            Piece& p = held.front();
            ssize_t n = ::send(to, p.bytes.data() + p.sent, p.bytes.size() - p.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
                broken = true;
                break;
            }
            p.sent += static_cast<std::size_t>(n);
            held_bytes -= static_cast<std::size_t>(n);
            if (p.sent < p.bytes.size()) break;  // the receiver's buffer is full
            held.pop_front();
        }
        if (broken) break;
        if (ended && held.empty()) {
            ::shutdown(to, SHUT_WR);
            return;
        }
        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = {wake, POLLIN, 0};
        int read_at = -1, write_at = -1;
        if (!ended && held_bytes < DelayRelay::kMaxHeld) {
            read_at = static_cast<int>(count);
            fds[count++] = {from, POLLIN, 0};
        }
        timespec wait{0, 100'000'000};  // looks at `stop` now and then
        if (!held.empty()) {
            if (held.front().due <= now) {
                write_at = static_cast<int>(count);
                fds[count++] = {to, POLLOUT, 0};
            } else {
                auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(held.front().due - now).count();
                if (left < 100'000'000) wait = {0, static_cast<long>(left)};
            }
        }
        int r = ::ppoll(fds, count, &wait, nullptr);
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        if (fds[0].revents) break;  // the relay is going away
        if (write_at >= 0 && (fds[write_at].revents & (POLLERR | POLLHUP)) && !(fds[write_at].revents & POLLOUT)) break;
        if (read_at >= 0 && fds[read_at].revents) {
            ssize_t n = ::recv(from, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n > 0) {
                held.push_back({Clock::now() + delay, std::string(buf.data(), static_cast<std::size_t>(n)), 0});
                held_bytes += static_cast<std::size_t>(n);
            } else if (n == 0) {
                ended = true;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                break;
            }
        }
    }
    ::shutdown(from, SHUT_RDWR);
    ::shutdown(to, SHUT_RDWR);
}

void no_delay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

DelayRelay::DelayRelay(std::uint16_t target_port, std::chrono::microseconds delay) : target_(target_port), delay_(delay) {
    listener_ = listen_loopback(port_);
    ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK);
    acceptor_ = std::thread([this] { accept_loop(); });
}

DelayRelay::~DelayRelay() {
    stop_ = true;
    char c = 0;
    (void)::write(wake_[1], &c, 1);  // the pipe stays readable: every thread sees it
    acceptor_.join();
    links_.clear();  // joins every pump
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void DelayRelay::accept_loop() {
    while (!stop_) {
        pollfd fds[2] = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        if (::poll(fds, 2, 200) <= 0) continue;
        if (fds[0].revents) return;
        if (!(fds[1].revents & POLLIN)) continue;
        int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        int t = connect_loopback(target_);
        if (t < 0) {
            ::close(c);
            continue;
        }
        no_delay(c);
        no_delay(t);
        auto link = std::make_shared<Link>();
        link->client = c;
        link->server = t;
        link->up = std::thread([this, c, t] { pump(c, t, delay_, stop_, wake_[0]); });
        link->down = std::thread([this, c, t] { pump(t, c, delay_, stop_, wake_[0]); });
        std::lock_guard l(mu_);
        links_.push_back(std::move(link));
    }
}

}  // namespace vt::testing
