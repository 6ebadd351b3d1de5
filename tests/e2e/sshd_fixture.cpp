// The test sshd as a program, for the window tests: starts the server, prints one JSON line with its
// port, user, password and host-key fingerprint, and keeps it running until standard input closes
// or a termination signal comes (so it also ends when the test process dies). Exits 77 with the reason when it cannot start.
#include <cstdio>
#include <iostream>
#include <string>

#include <signal.h>
#include <unistd.h>

#include "support/sshd_server.hpp"

namespace {
void wake(int) {}
}  // namespace

int main() {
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
    // The password is a random one made for the throwaway test user; it only goes to the test's pipe.
    std::cout << "{\"port\":" << sshd.port() << ",\"user\":\"" << vt::testing::SshdServer::user()
              << "\",\"password\":\"" << sshd.password() << "\",\"fingerprint\":\"" << sshd.host_key_fingerprint()
              << "\"}" << std::endl;
    char buf[256];
    while (::read(0, buf, sizeof buf) > 0) {
    }
    return 0;
}
