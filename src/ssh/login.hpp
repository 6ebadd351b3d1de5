#pragma once
// One connection attempt of an SSH session: connect, check the host key (asking the user about a
// key met for the first time), log in by key, password or keyboard-interactive questions.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "platform/coded_result.hpp"
#include "platform/result.hpp"
#include "platform/webview/app_handle.hpp"
#include "ssh/ssh_state.hpp"

namespace vt::ssh {

struct LoginAttempt {
    std::string id;  // the session id, carried by every question to the page
    std::string host;
    std::uint16_t port = 22;
    std::string user;
    std::optional<std::string> password;     // also the private key's pass phrase
    std::optional<std::string> private_key;  // key text
    Generation gen = 0;                        // of the start: marks the attempt's entries
    std::optional<async::StopSignal> abort;    // given when the session is closed meanwhile
};

// Why a connection attempt failed, where that decides what happens next: the failures that another
// attempt with the same credentials cannot cure (it would only lock the account or ask the same
// question again), and anything else.
enum class AttemptFailure {
    Other,
    LoginRefused,        // the server turned the credentials down
    KeyUnreadable,       // the private key (or its pass phrase) could not be read
    HostKeyChanged,      // the host shows another key than the one stored for it
    HostKeyNotAccepted,  // the user did not accept the host's unknown key
};
template <class T>
using AttemptResult = CodedResult<T, AttemptFailure>;

// Which login method runs, by the credentials given.
enum class LoginMethod { PublicKey, PasswordThenKeyboardInteractive, KeyboardInteractive };
LoginMethod choose_login_method(const std::optional<std::string>& password, const std::optional<std::string>& private_key);

// Connects and logs in; the error texts are the ones the page shows. `answers` receives the user's
// keyboard-interactive answers for this attempt.
asio::awaitable<AttemptResult<SshHandle>> connect_and_authenticate(AppHandle& app, SshState& state, LoginAttempt attempt,
                                                            TextReceiver& answers);

// Progress of a connection, on standard output. Never with a secret in it.
void progress(const std::string& line);

// Puts one information request to the page (`ssh-mfa-prompt`) and takes one answer per prompt. A
// request without prompts is answered at once with no answers, without asking.
asio::awaitable<Result<std::vector<std::string>>> collect_mfa_answers(AppHandle& app, const std::string& id,
                                                                      const sshlib::KbdintRequest& request,
                                                                      TextReceiver& answers);

// The page's answers to the keyboard-interactive questions of a session, in prompt order.
asio::awaitable<Status> answer_ssh_mfa(SshState& state, std::string id, std::vector<std::string> responses);

// The page's answer to the host-key question of a session.
asio::awaitable<Status> answer_ssh_hostkey(SshState& state, std::string id, bool accept);

}  // namespace vt::ssh
