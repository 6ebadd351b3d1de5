#pragma once
// A real OpenSSH server on 127.0.0.1 for tests: its own host key, configuration and free port, PAM
// for keyboard-interactive, and a test user (made when missing; the tests run as root on CI) whose
// random password is kept in a root-only file. Nothing of the machine's own sshd is touched.
// Every server gives its logins a tmux and screen world of their own (socket folders in its own
// folder), so a test sees only the remote sessions it made, never those of another test or of
// anything else that logs in as the test user; they end with the server.
#include <cstdint>
#include <filesystem>
#include <string>

#include <sys/types.h>

namespace vt::testing {

class SshdServer {
public:
    // Starts sshd with `extra_config` appended to its configuration. `ok()` is false (and `why()`
    // says why) when it could not be started, for tests to skip.
    explicit SshdServer(const std::string& extra_config = "");
    ~SshdServer();
    SshdServer(const SshdServer&) = delete;
    SshdServer& operator=(const SshdServer&) = delete;

    bool ok() const { return pid_ > 0; }
    const std::string& why() const { return why_; }

    std::uint16_t port() const { return port_; }
    static const char* user() { return "vtsshtest"; }
    const std::string& password() const { return password_; }
    const std::string& key() const { return key_; }                      // accepted, no pass phrase
    const std::string& encrypted_key() const { return encrypted_key_; }  // accepted, pass phrase below
    static const char* passphrase() { return "correct horse"; }
    const std::string& unknown_key() const { return unknown_key_; }  // a valid key the server does not accept
    const std::string& host_key_fingerprint() const { return host_fp_; }  // "SHA256:..."
    // A known_hosts line for this server with some other key (a "changed" host key).
    const std::string& other_host_key_line() const { return other_line_; }
    const std::filesystem::path& dir() const { return dir_; }
    // The socket folders of this server's tmux and screen world (TMUX_TMPDIR and SCREENDIR of its logins).
    std::filesystem::path tmux_dir() const { return dir_ / "tmux"; }
    std::filesystem::path screen_dir() const { return dir_ / "screen"; }
    std::string log() const;

    // Stops the server; connections it has made end.
    void stop();

private:
    void end_remote_sessions();

    std::filesystem::path dir_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
    uid_t uid_ = static_cast<uid_t>(-1);
    std::string why_, password_, key_, encrypted_key_, unknown_key_, host_fp_, other_line_;
};

// Runs a shell command line; answers its standard output, or "" on failure when `ok` is null.
std::string run_command(const std::string& cmd, bool* ok = nullptr);

}  // namespace vt::testing
