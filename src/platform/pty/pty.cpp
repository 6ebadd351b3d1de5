/*
 * Opens pseudo-terminals, starts programs on them and carries bytes to and from them. open_pty
 * yields a pair with a non-blocking master; spawn has the child reopen the other side by its path,
 * then gives the new process both to a background watcher, which collects its exit status and
 * drops it, and to the returned Child, which can kill it. read_or_wake and write_now rely on the
 * master being non-blocking: the first answers EAGAIN by polling, the second by returning a short
 * count.
 */
#include "platform/pty/pty.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
extern "C" {
#include <sys/pidfd.h>  // this header lacks its own C linkage block
}
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <asio/posix/stream_descriptor.hpp>

#include "platform/async/runtime.hpp"
#include "platform/own_environment.hpp"

extern char** environ;

namespace vt::pty {
namespace {

using posix::errno_text;

// Takes the errno as an argument because building the text could change the global one.
Error sys_error(std::string_view what, int e) { return err(std::string(what) + ": " + errno_text(e)); }

// Waits for the child to end and collects its status, without a thread of its own where the
// system allows it (pidfd), so no zombie outlives it.
void reap_in_background(pid_t pid, const UniqueFd& pidfd) {
    // The watcher needs a descriptor of its own: the caller's moves into Child, which may be
    // destroyed while the process still runs.
    int watch = pidfd ? ::fcntl(pidfd.get(), F_DUPFD_CLOEXEC, 0) : -1;
    if (watch < 0) {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return;
    }
    // The handler's copy of the shared pointer keeps the descriptor open until the wait completes.
    // A pidfd turns readable when its process ends, so waitpid then does not hold up the thread
    // running async::io().
    auto d = std::make_shared<asio::posix::stream_descriptor>(async::io(), watch);
    d->async_wait(asio::posix::stream_descriptor::wait_read, [d, pid](const std::error_code&) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        std::error_code ignored;
        d->close(ignored);
    });
}

struct SpawnActions {
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    SpawnActions() {
        posix_spawn_file_actions_init(&fa);
        posix_spawnattr_init(&attr);
    }
    ~SpawnActions() {
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
    }
};

}  // namespace

Result<PtyPair> open_pty(PtySize size) {
    UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master) return sys_error("could not open a pseudo-terminal", errno);
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0)
        return sys_error("could not open a pseudo-terminal", errno);
    char name[128];
    if (int e = ::ptsname_r(master.get(), name, sizeof name); e != 0)
        return sys_error("could not open a pseudo-terminal", e);
    UniqueFd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave) return sys_error("could not open a pseudo-terminal", errno);
    int flags = ::fcntl(master.get(), F_GETFL);
    if (flags < 0 || ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) < 0)
        return sys_error("could not open a pseudo-terminal", errno);
    PtyPair pair{std::move(master), std::move(slave), name};
    if (Status s = resize(pair.master.get(), size); !s) return err(s.error());
    return pair;
}

// When the size changes, the kernel sends SIGWINCH to the terminal's foreground process group.
Status resize(int master_fd, PtySize size) {
    struct winsize ws {};
    ws.ws_row = size.rows;
    ws.ws_col = size.cols;
    if (::ioctl(master_fd, TIOCSWINSZ, &ws) != 0) return sys_error("could not resize the pseudo-terminal", errno);
    return ok_status();
}

Result<Child> spawn(const Command& cmd, const PtyPair& pty) {
    // Everything the child needs is built here, before it exists.
    std::vector<std::string> env_store;
    for (char** e = environ; e && *e; ++e) {
        std::string_view kv(*e);
        // What the program set to tune its own libraries is not the user's environment.
        if (platform::is_own_variable(kv.substr(0, kv.find('=')))) continue;
        // An override must match the whole name: with PATH in cmd.env, "PATH=/bin" is dropped, but
        // "PATHS=1" stays because the character after the fourth is not '='.
        bool overridden = false;
        for (const auto& [k, v] : cmd.env)
            if (kv.size() > k.size() && kv.substr(0, k.size()) == k && kv[k.size()] == '=') overridden = true;
        if (!overridden) env_store.emplace_back(kv);
    }
    for (const auto& [k, v] : cmd.env) env_store.push_back(k + "=" + v);
    // The pointers go into env_store's strings, so they are taken only once it has stopped
    // growing; a later push_back could move them.
    std::vector<char*> envp;
    for (auto& s : env_store) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string program = cmd.program;
    std::vector<std::string> arg_store{program};
    for (const auto& a : cmd.args) arg_store.push_back(a);
    std::vector<char*> argv;
    for (auto& s : arg_store) argv.push_back(s.data());
    argv.push_back(nullptr);

    SpawnActions sa;
    // Opening the terminal in the new session, without O_NOCTTY, makes it the controlling terminal.
    posix_spawn_file_actions_addopen(&sa.fa, 0, pty.slave_path.c_str(), O_RDWR, 0);
    // File actions run in the order added: the terminal lands on 0, is copied to 1 and 2, and only
    // then is everything from 3 up closed.
    posix_spawn_file_actions_adddup2(&sa.fa, 0, 1);
    posix_spawn_file_actions_adddup2(&sa.fa, 0, 2);
    posix_spawn_file_actions_addclosefrom_np(&sa.fa, 3);
    if (cmd.cwd) posix_spawn_file_actions_addchdir_np(&sa.fa, cmd.cwd->c_str());

    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The dispositions of SIGKILL and SIGSTOP cannot be changed, so they are left out of the set
    // to reset.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    // Without an empty mask the child would inherit the signals blocked in the calling thread.
    posix_spawnattr_setsigmask(&sa.attr, &none);
    // Signals this process ignores (SIGPIPE) must not stay ignored in the shell.
    posix_spawnattr_setsigdefault(&sa.attr, &all);
    posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    if (int e = ::posix_spawnp(&pid, program.c_str(), &sa.fa, &sa.attr, argv.data(), envp.data()); e != 0)
        return err("could not start " + program + ": " + errno_text(e));

    // This comes before the reaper starts, which could otherwise collect a short-lived child and
    // free its pid for another process.
    UniqueFd pidfd(::pidfd_open(pid, 0));
    if (pidfd) ::fcntl(pidfd.get(), F_SETFD, FD_CLOEXEC);
    reap_in_background(pid, pidfd);
    return Child(pid, std::move(pidfd));
}

Status Child::kill() {
    // A default Child holds -1, and kill(-1) would signal every process this user may signal.
    if (pid_ <= 0) return ok_status();
    int rc = pidfd_ ? ::pidfd_send_signal(pidfd_.get(), SIGKILL, nullptr, 0) : -1;
    // Without a pidfd the pid is still ours: the child is reaped only after it has ended.
    if (!pidfd_) rc = ::kill(pid_, SIGKILL);
    if (rc != 0 && errno != ESRCH) return sys_error("could not kill the process", errno);
    return ok_status();
}

ReadResult read_or_wake(int fd, char* buf, std::size_t cap, int wake_fd) {
    // Reading comes first, so output already waiting is returned before a wake-up is looked at. If
    // both turn up during the poll, Woken wins and the data stays for the next call. Nothing here
    // drains wake_fd, so that is left to the caller.
    for (;;) {
        ssize_t n = ::read(fd, buf, cap);
        if (n > 0) return {ReadResult::Data, static_cast<std::size_t>(n), 0};
        if (n == 0) return {ReadResult::End, 0, 0};
        int e = errno;
        if (e == EINTR) continue;
        if (e == EIO) return {ReadResult::End, 0, 0};  // the child side is gone
        if (e != EAGAIN) return {ReadResult::Error, 0, e};
        struct pollfd p[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        int rc = ::poll(p, wake_fd >= 0 ? 2 : 1, -1);
        if (rc < 0 && errno != EINTR) return {ReadResult::Error, 0, errno};
        if (wake_fd >= 0 && (p[1].revents & POLLIN)) return {ReadResult::Woken, 0, 0};
    }
}

// A full terminal is not an error: if 60 of 100 bytes fit, the answer is written 60, error 0, and
// the caller resumes at offset 60. After a real error, written still counts what went out before
// it.
WriteResult write_now(int fd, const char* data, std::size_t n) {
    WriteResult r;
    while (r.written < n) {
        ssize_t w = ::write(fd, data + r.written, n - r.written);
        if (w > 0) {
            r.written += static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) break;
        r.error = w < 0 ? errno : EIO;
        break;
    }
    return r;
}

}  // namespace vt::pty
