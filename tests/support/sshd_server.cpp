/*
 * Runs a real OpenSSH server on a loopback port, with its keys, configuration and log in a
 * temporary folder. The constructor works through the set-up in order; when a step fails it leaves
 * the reason in why_ and returns instead of throwing, so the destructor still runs and removes
 * what was made. The test user and its password belong to the machine and are reused by later
 * servers, while the keys and the tmux and screen socket folders belong to one server. At the end
 * sshd stops first, then the tmux and screen sessions, and the folder that leads to them goes
 * last.
 */
#include "support/sshd_server.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/loopback_connect.hpp"

extern char** environ;

namespace vt::testing {
namespace fs = std::filesystem;

// Runs `cmd` through the shell and returns its standard output; callers that want error text as
// well add 2>&1. `ok` may be null, and turns false when the shell cannot be started, a signal ends
// it or the exit code is not 0.
std::string run_command(const std::string& cmd, bool* ok) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) {
        if (ok) *ok = false;
        return out;
    }
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = ::pclose(p);
    bool good = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (ok) *ok = good;
    return out;
}

namespace {

// A file that cannot be opened reads as an empty string; the /proc lookup in end_remote_sessions
// relies on this for processes that are gone.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const fs::path& p, const std::string& s, mode_t mode) {
    {
        // The inner scope closes the stream, so the content is on file before the mode is set.
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << s;
    }
    ::chmod(p.c_str(), mode);
}

std::uint16_t free_port() {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which asks the kernel to pick a free one; getsockname then tells which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

bool accepts(std::uint16_t port) {
    int s = connect_loopback(port);
    if (s < 0) return false;
    ::close(s);
    return true;
}

std::string random_password() {
    // No quotes, colons or percent signs: the password is placed inside single quotes in a shell
    // command and after the colon in chpasswd's "user:password" line.
    static const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device rd;
    std::string s = "vt-";
    // The -1 leaves out the array's closing null character. With the prefix the result has 3 + 24
    // = 27 characters.
    for (int i = 0; i < 24; ++i) s += alphabet[rd() % (sizeof alphabet - 1)];
    return s;
}

// The test user and its password, made once per machine; several test processes may ask at once.
std::string ensure_user(std::string& why) {
    const fs::path state = "/var/lib/veltrona-tests";
    fs::create_directories(state);
    ::chmod(state.c_str(), 0700);
    // The lock covers everything from the user check to the written password file. Without it two
    // processes could both find the user missing, or set different passwords.
    int lock = ::open((state / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ::flock(lock, LOCK_EX);
    std::string password;
    const fs::path pw_file = state / "password";
    bool exists = ::getpwnam(SshdServer::user()) != nullptr;
    // Both must exist for the password to be reused. If only the user is there, useradd is skipped
    // and a new password is set.
    if (exists && fs::exists(pw_file)) {
        password = read_file(pw_file);
    } else {
        bool ok = true;
        if (!exists) run_command(std::string("useradd -m -s /bin/bash ") + SshdServer::user() + " 2>&1", &ok);
        if (!ok) {
            why = "could not create the test user";
        } else {
            password = random_password();
            run_command("printf '%s:%s\\n' " + std::string(SshdServer::user()) + " '" + password + "' | chpasswd 2>&1", &ok);
            if (!ok) {
                why = "could not set the test user's password";
                password.clear();
            } else {
                // Written only after chpasswd succeeded, so the file does not hold a password the
                // account never got.
                write_file(pw_file, password, 0600);
            }
        }
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return password;
}

pid_t spawn_sshd(const fs::path& dir, std::uint16_t port) {
    std::string log = (dir / "sshd.log").string();
    std::string config = (dir / "sshd_config").string();
    std::string port_text = std::to_string(port);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Standard output and error are opened separately on the same file; O_APPEND keeps them from
    // overwriting each other.
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // -D keeps sshd in the foreground, so the pid is the listening server's own. -e sends its log
    // to standard error, which is the log file here.
    const char* argv[] = {"/usr/sbin/sshd", "-D", "-e", "-f", config.c_str(), "-p", port_text.c_str(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

}  // namespace

SshdServer::SshdServer(const std::string& extra_config) {
    if (::geteuid() != 0) {
        why_ = "the sshd fixture needs root (to make its test user)";
        return;
    }
    if (!fs::exists("/usr/sbin/sshd")) {
        why_ = "/usr/sbin/sshd is not installed";
        return;
    }
    char tmpl[] = "/tmp/vt-sshd-XXXXXX";
    if (!::mkdtemp(tmpl)) {
        why_ = "no temporary folder";
        return;
    }
    // Set only once the folder exists; an empty dir_ tells the destructor there is nothing to
    // remove.
    dir_ = tmpl;
    ::chmod(dir_.c_str(), 0755);  // the user's side of sshd reads authorized_keys from here
    password_ = ensure_user(why_);
    if (password_.empty()) return;
    passwd* pw = ::getpwnam(user());
    if (!pw) {
        why_ = "the test user is missing";
        return;
    }
    // From here on the destructor also looks for tmux and screen sessions.
    uid_ = pw->pw_uid;
    // tmux and screen refuse socket folders that are not the user's own and closed to others.
    for (const auto& d : {tmux_dir(), screen_dir()}) {
        if (::mkdir(d.c_str(), 0700) != 0 || ::chown(d.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
            why_ = "could not make " + d.string();
            return;
        }
    }

    bool ok = true;
    auto keygen = [&](const std::string& name, const std::string& pass) {
        // run_command overwrites its flag on each call, so every key gets a fresh one and `ok`
        // keeps an earlier failure.
        bool good = true;
        run_command("ssh-keygen -q -t ed25519 -N '" + pass + "' -C vt-test -f " + (dir_ / name).string() + " 2>&1", &good);
        ok = ok && good;
    };
    keygen("host_key", "");
    keygen("other_host_key", "");
    keygen("client_key", "");
    keygen("client_key_enc", passphrase());
    keygen("unknown_key", "");
    if (!ok) {
        why_ = "ssh-keygen failed";
        return;
    }
    key_ = read_file(dir_ / "client_key");
    encrypted_key_ = read_file(dir_ / "client_key_enc");
    unknown_key_ = read_file(dir_ / "unknown_key");
    // Both client keys may log in, the plain and the encrypted one. unknown_key is left out, so
    // the server refuses it.
    write_file(dir_ / "authorized_keys",
               read_file(dir_ / "client_key.pub") + read_file(dir_ / "client_key_enc.pub"), 0644);
    std::string fp = run_command("ssh-keygen -l -E sha256 -f " + (dir_ / "host_key.pub").string());
    // ssh-keygen prints a line like "256 SHA256:abc vt-test (ED25519)"; the part up to the next
    // space, "SHA256:abc", is kept.
    if (auto a = fp.find("SHA256:"); a != std::string::npos) host_fp_ = fp.substr(a, fp.find(' ', a) - a);

    // sshd refuses to start without its privilege-separation folder.
    fs::create_directories("/run/sshd");
    ::chmod("/run/sshd", 0755);

    // The port must be known before other_line_ is built, since that line names it.
    port_ = free_port();
    std::string other = read_file(dir_ / "other_host_key.pub");
    // Cuts off the comment given to keygen: "ssh-ed25519 AAAA vt-test" becomes "ssh-ed25519 AAAA".
    other = other.substr(0, other.find(" vt-test"));
    // A known_hosts line in the form used for ports other than 22. It pairs this server's address
    // with a key the server does not hold, as if the host key had changed.
    other_line_ = "[127.0.0.1]:" + std::to_string(port_) + " " + other + "\n";

    // extra_config comes last, and sshd keeps the first value it reads for most keywords, so it
    // can add settings but rarely replace one given here.
    std::string config =
        "ListenAddress 127.0.0.1\n"
        "HostKey " + (dir_ / "host_key").string() + "\n"
        "PidFile none\n"
        "UsePAM yes\n"
        "KbdInteractiveAuthentication yes\n"
        "PasswordAuthentication yes\n"
        "PubkeyAuthentication yes\n"
        "AuthorizedKeysFile " + (dir_ / "authorized_keys").string() + "\n"
        "StrictModes no\n"
        "AllowUsers " + std::string(user()) + "\n"
        "PermitRootLogin no\n"
        "MaxAuthTries 30\n"
        "MaxSessions 50\n"
        "LoginGraceTime 60\n"
        "PrintMotd no\n"
        "PrintLastLog no\n"
        "Subsystem sftp internal-sftp\n"
        // Shells, exec requests and subsystems alike start with these, so every tmux or screen
        // command of a login lands in this server's world.
        "SetEnv TMUX_TMPDIR=" + tmux_dir().string() + " SCREENDIR=" + screen_dir().string() + "\n" +
        extra_config + "\n";
    write_file(dir_ / "sshd_config", config, 0600);

    pid_ = spawn_sshd(dir_, port_);
    if (pid_ <= 0) {
        why_ = "could not start sshd";
        return;
    }
    // Polls for at least 4 s (200 times 20 ms) before giving up. The check after the loop tells a
    // started server from a timeout.
    for (int i = 0; i < 200 && !accepts(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!accepts(port_)) {
        why_ = "sshd did not start: " + log();
        stop();
    }
}

void SshdServer::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status;
        ::waitpid(pid_, &status, 0);
        // Makes a second call harmless: the constructor may already have stopped the server when
        // the destructor does so again.
        pid_ = -1;
    }
}

void SshdServer::end_remote_sessions() {
    // tmux keeps one server per world, found by its socket folder; asking it to stop ends its sessions.
    std::error_code ec;
    // tmux names its folder after the uid, "tmux-1001" for uid 1001. Without that folder no tmux
    // server was started here, and there is nothing to ask.
    if (fs::exists(tmux_dir() / ("tmux-" + std::to_string(uid_)), ec))
        run_command("runuser -u " + std::string(user()) + " -- env TMUX_TMPDIR=" + tmux_dir().string() +
                    " tmux kill-server >/dev/null 2>&1");
    // A screen session's socket is named "<pid of its screen process>.<name>".
    for (const auto& e : fs::directory_iterator(screen_dir(), ec)) {
        std::string name = e.path().filename().string();
        // strtol stops at the dot, so "4711.main" gives 4711. A name without a leading number
        // gives 0 and is skipped.
        pid_t pid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
        if (pid <= 0) continue;
        // A socket can outlast its process and the pid can pass to another program, so the process
        // name is checked before the signal is sent.
        std::string comm = read_file("/proc/" + std::to_string(pid) + "/comm");
        if (comm.rfind("screen", 0) == 0 || comm.rfind("SCREEN", 0) == 0) ::kill(pid, SIGTERM);
    }
}

SshdServer::~SshdServer() {
    // With sshd gone no new login can start a session while the remaining ones are being ended.
    stop();
    if (uid_ != static_cast<uid_t>(-1)) end_remote_sessions();
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
}

std::string SshdServer::log() const { return read_file(dir_ / "sshd.log"); }

}  // namespace vt::testing
