#pragma once
// A small SSH server on libssh's server API for the protocol cases OpenSSH does not produce on
// demand: several keyboard-interactive rounds (one of them without prompts, one with more prompts
// than the answer channel holds), a password accepted as a partial success, a server that goes
// silent after the login, and one that refuses the shell. One connection at a time, on a thread of
// its own.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vt::testing {

class LibsshServer {
public:
    enum class Behaviour {
        KeyboardInteractiveRounds,  // three rounds: 2 prompts (echo on, off), none, 5 prompts
        PartialPassword,            // password "pw" is a partial success; then one kbdint round
        SilentAfterShell,           // logs in (password "pw"), starts the shell, then reads nothing
        RefuseShell,                // logs in (password "pw"), refuses the shell request
    };

    explicit LibsshServer(Behaviour b);
    ~LibsshServer();
    LibsshServer(const LibsshServer&) = delete;
    LibsshServer& operator=(const LibsshServer&) = delete;

    bool ok() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }

    // The keyboard-interactive answers received, one list per round.
    std::vector<std::vector<std::string>> answers() const;

    // The answers the rounds accept.
    static std::vector<std::vector<std::string>> expected_rounds();

private:
    void run();
    void serve(void* session);

    Behaviour behaviour_;
    void* bind_ = nullptr;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> live_fd_{-1};
    mutable std::mutex mu_;
    std::vector<std::vector<std::string>> answers_;
    std::thread thread_;
};

}  // namespace vt::testing
