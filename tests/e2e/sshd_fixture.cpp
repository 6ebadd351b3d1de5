// The test sshd as a program, for the window tests: starts the server, prints one JSON line with its
// port, user, password, host-key fingerprint and the file of a client key it accepts, and keeps it
// running until standard input closes or a termination signal comes (so it also ends when the test
// process dies). Exits 77 with the reason when it cannot start.
//
//   --relay            also starts a TCP relay to the server ("relayPort" in the JSON line) that the
//                      test steers with lines on standard input: cut, freeze, thaw, refuse, accept;
//                      each is answered with "ok <line>" once it has taken effect.
// Its logins have a tmux and screen world of their own that ends with it.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include "support/sshd_server.hpp"
#include "support/tcp_relay.hpp"

namespace {
void wake(int) {}

// Applies one steering line; answers "ok <line>" once it has taken effect, or why not.
std::string steer(vt::testing::TcpRelay& relay, const std::string& line) {
    using namespace std::chrono_literals;
    if (line == "cut") {
        relay.cut();
        for (int i = 0; i < 250 && relay.live() > 0; ++i) std::this_thread::sleep_for(20ms);
        if (relay.live() > 0) return "failed cut: " + std::to_string(relay.live()) + " connections still open";
    } else if (line == "freeze") {
        relay.freeze(true);
    } else if (line == "thaw") {
        relay.freeze(false);
    } else if (line == "refuse") {
        relay.refuse(true);
    } else if (line == "accept") {
        relay.refuse(false);
    } else {
        return "unknown " + line;
    }
    return "ok " + line;
}
}  // namespace

int main(int argc, char** argv) {
    bool with_relay = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--relay") == 0)
            with_relay = true;
        else
            return std::cerr << "unknown argument " << argv[i] << '\n', 2;
    }
    // A termination signal only interrupts the wait below, so the server is still stopped and its
    // folder removed on the way out.
    struct sigaction sa {};
    sa.sa_handler = wake;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
    vt::testing::SshdServer sshd;
    if (!sshd.ok()) {
        std::cerr << sshd.why() << '\n';
        return 77;
    }
    std::unique_ptr<vt::testing::TcpRelay> relay;
    if (with_relay) relay = std::make_unique<vt::testing::TcpRelay>(sshd.port());
    // The password is a random one made for the throwaway test user; it only goes to the test's pipe.
    std::cout << "{\"port\":" << sshd.port() << ",\"user\":\"" << vt::testing::SshdServer::user()
              << "\",\"password\":\"" << sshd.password() << "\",\"fingerprint\":\"" << sshd.host_key_fingerprint()
              << "\",\"keyFile\":\"" << (sshd.dir() / "client_key").string() << "\"";
    if (relay) std::cout << ",\"relayPort\":" << relay->port();
    std::cout << "}" << std::endl;

    std::string pending;
    char buf[256];
    ssize_t n;
    while ((n = ::read(0, buf, sizeof buf)) > 0) {
        pending.append(buf, static_cast<std::size_t>(n));
        for (auto eol = pending.find('\n'); eol != std::string::npos; eol = pending.find('\n')) {
            std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            std::cout << (relay ? steer(*relay, line) : "unknown " + line) << std::endl;
        }
    }
    return 0;
}
