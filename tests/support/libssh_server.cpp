/*
 * Runs one SSH server thread that takes a client through a scripted login and shell start. The
 * constructor binds a free loopback port and starts run(), which accepts one client at a time,
 * does the key exchange and hands the session to serve(). There a message loop answers each
 * request according to behaviour_. The test's thread shares stop_, live_fd_ and, under mu_,
 * answers_ with it; the destructor uses the first two to end a blocked session before joining.
 */
#include "support/libssh_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <libssh/libssh.h>
#include <libssh/server.h>

namespace vt::testing {
namespace {

struct Round {
    const char* name;
    const char* instruction;
    std::vector<std::pair<const char*, bool>> prompts;  // text, echo
};

// Both tables are static, so the reference and the string pointers inside stay valid for the whole
// session. Every behaviour but KeyboardInteractiveRounds gets the single round, though only
// PartialPassword reaches it.
const std::vector<Round>& rounds_for(LibsshServer::Behaviour b) {
    static const std::vector<Round> three = {
        {"Second factor", "Enter your code", {{"Code: ", true}, {"PIN: ", false}}},
        {"", "Nothing to answer", {}},
        {"More", "", {{"a: ", false}, {"b: ", false}, {"c: ", false}, {"d: ", false}, {"e: ", true}}},
    };
    static const std::vector<Round> one = {{"", "", {{"Verification code: ", false}}}};
    return b == LibsshServer::Behaviour::KeyboardInteractiveRounds ? three : one;
}

}  // namespace

// Matches the three-round table by position: two answers, none, then five. serve() doesn't compare
// against it; it only records what came in.
std::vector<std::vector<std::string>> LibsshServer::expected_rounds() {
    return {{"123456", "4321"}, {}, {"1", "2", "3", "4", "5"}};
}

// On failure it returns before port_ and bind_ are set and before the thread starts, so ok() is
// false and the destructor has nothing to join or free.
LibsshServer::LibsshServer(Behaviour b) : behaviour_(b) {
    ssh_init();
    ssh_bind bind = ssh_bind_new();
    ssh_key key = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) return;
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, key);
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDADDR, "127.0.0.1");
    // Port 0 lets the kernel pick a free one; getsockname below finds out which.
    unsigned int port = 0;
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDPORT, &port);
    if (ssh_bind_listen(bind) != SSH_OK) {
        ssh_bind_free(bind);
        return;
    }
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(ssh_bind_get_fd(bind), reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    bind_ = bind;
    thread_ = std::thread([this] { run(); });
}

// stop_ goes up first, so that run() doesn't go on to another client once the shutdown has ended
// the current one. The bind is freed after the join because run() polls it until then.
LibsshServer::~LibsshServer() {
    stop_ = true;
    if (int fd = live_fd_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (bind_) ssh_bind_free(static_cast<ssh_bind>(bind_));
}

std::vector<std::vector<std::string>> LibsshServer::answers() const {
    std::lock_guard l(mu_);
    return answers_;
}

void LibsshServer::run() {
    auto bind = static_cast<ssh_bind>(bind_);
    while (!stop_) {
        pollfd p{ssh_bind_get_fd(bind), POLLIN, 0};
        // The 100 ms limit bounds how long an idle server takes to notice stop_.
        if (::poll(&p, 1, 100) <= 0) continue;
        ssh_session session = ssh_new();
        if (ssh_bind_accept(bind, session) == SSH_OK && ssh_handle_key_exchange(session) == SSH_OK) serve(session);
        // Cleared before the session closes its socket, so the destructor finds no descriptor
        // number here that may since belong to something else.
        live_fd_ = -1;
        ssh_disconnect(session);
        ssh_free(session);
    }
}

void LibsshServer::serve(void* raw) {
    auto session = static_cast<ssh_session>(raw);
    const auto& rounds = rounds_for(behaviour_);
    // Login progress is local, so each connection starts again at round 0, while answers_ keeps
    // growing across connections.
    std::size_t round = 0;
    bool authenticated = false, password_done = false;
    ssh_channel channel = nullptr;
    ssh_set_blocking(session, 1);
    live_fd_ = ssh_get_fd(session);
    while (!stop_) {
        // Blocks; the destructor shuts the socket down to end it.
        ssh_message msg = ssh_message_get(session);
        if (!msg) return;
        int type = ssh_message_type(msg), subtype = ssh_message_subtype(msg);
        if (type == SSH_REQUEST_AUTH && subtype == SSH_AUTH_METHOD_PASSWORD) {
            bool good = std::string(ssh_message_auth_password(msg)) == "pw";
            if (good && behaviour_ == Behaviour::PartialPassword) {
                password_done = true;
                ssh_message_auth_set_methods(msg, SSH_AUTH_METHOD_INTERACTIVE);
                // The 1 marks a partial success: the client is told to continue with the method
                // set above, and password_done opens the interactive branch to it.
                ssh_message_auth_reply_success(msg, 1);
            } else if (good && behaviour_ != Behaviour::KeyboardInteractiveRounds) {
                authenticated = true;
                ssh_message_auth_reply_success(msg, 0);
            } else {
                // Also taken for the right password under KeyboardInteractiveRounds, which forces
                // the client into the rounds.
                ssh_message_auth_set_methods(msg, SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE);
                ssh_message_reply_default(msg);
            }
        } else if (type == SSH_REQUEST_AUTH && subtype == SSH_AUTH_METHOD_INTERACTIVE &&
                   (behaviour_ == Behaviour::KeyboardInteractiveRounds || password_done)) {
            // The opening request carries no answers, so it skips this block and gets round 0.
            // Each response is stored and moves on by one: with three rounds, the third response
            // makes round 3, equal to the size, and the login succeeds whatever the answers were.
            if (ssh_message_auth_kbdint_is_response(msg)) {
                std::vector<std::string> got;
                int n = ssh_userauth_kbdint_getnanswers(session);
                for (int i = 0; i < n; ++i) got.emplace_back(ssh_userauth_kbdint_getanswer(session, static_cast<unsigned>(i)));
                {
                    std::lock_guard l(mu_);
                    answers_.push_back(got);
                }
                ++round;
            }
            if (round < rounds.size()) {
                const Round& r = rounds[round];
                std::vector<const char*> texts;
                // Chars rather than bools, since libssh takes a char array and vector<bool> has no
                // data().
                std::vector<char> echo;
                for (auto& [t, e] : r.prompts) {
                    texts.push_back(t);
                    echo.push_back(e ? 1 : 0);
                }
                ssh_message_auth_interactive_request(msg, r.name, r.instruction, static_cast<unsigned>(texts.size()),
                                                     texts.data(), echo.data());
            } else {
                authenticated = true;
                ssh_message_auth_reply_success(msg, 0);
            }
        } else if (type == SSH_REQUEST_AUTH) {
            ssh_message_auth_set_methods(msg, SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE);
            // The default reply refuses the attempt and names the methods set above, so a client
            // that first tries "none" or a key learns what to use.
            ssh_message_reply_default(msg);
        } else if (authenticated && type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_SESSION && !channel) {
            // One channel per connection: a second open request fails the !channel test and is
            // refused at the end of the chain.
            channel = ssh_message_channel_request_open_reply_accept(msg);
        } else if (authenticated && type == SSH_REQUEST_CHANNEL && subtype == SSH_CHANNEL_REQUEST_PTY) {
            ssh_message_channel_request_reply_success(msg);
        } else if (authenticated && type == SSH_REQUEST_CHANNEL && subtype == SSH_CHANNEL_REQUEST_SHELL) {
            if (behaviour_ == Behaviour::RefuseShell) {
                ssh_message_reply_default(msg);
            } else {
                ssh_message_channel_request_reply_success(msg);
                // 26 visible characters and spaces plus CR and LF make the 28 bytes.
                ssh_channel_write(channel, "hello from the test server\r\n", 28);
                if (behaviour_ == Behaviour::SilentAfterShell) {
                    // Gone quiet: nothing is read or answered any more until the test ends.
                    while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    // This return skips the free at the end of the loop, so the message is
                    // released here.
                    ssh_message_free(msg);
                    return;
                }
            }
        } else {
            ssh_message_reply_default(msg);
        }
        ssh_message_free(msg);
    }
}

}  // namespace vt::testing
