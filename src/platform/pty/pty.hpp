#pragma once
// Pseudo-terminals: open one at a size, start a program on its subordinate side as the leader of a
// new session with the terminal as its controlling terminal, then read, write, resize and kill.
// Every descriptor is close-on-exec and children see only their three standard streams. Started
// children are reaped in the background, so none is left a zombie.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "platform/pty/unique_fd.hpp"
#include "platform/result.hpp"

namespace vt::pty {

using posix::UniqueFd;

struct PtySize {
    std::uint16_t rows = 24;
    std::uint16_t cols = 80;
};

struct PtyPair {
    UniqueFd master;  // non-blocking
    UniqueFd slave;
    std::string slave_path;
};

// A new pseudo-terminal of the given size (pixel sizes 0).
Result<PtyPair> open_pty(PtySize size);

struct Command {
    std::string program;  // a path, or a bare name looked up in PATH
    std::vector<std::string> args;  // after argv[0], which is `program`
    // Set in the child's environment on top of this process's environment.
    std::vector<std::pair<std::string, std::string>> env;
    std::optional<std::string> cwd;  // none: the child starts in this process's current folder
};

class Child {
public:
    Child() = default;
    Child(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
    pid_t pid() const { return pid_; }
    // Sends SIGKILL. The child is reaped in the background either way.
    Status kill();

private:
    pid_t pid_ = -1;
    UniqueFd pidfd_;
};

// Starts `cmd` on the subordinate side of `pty`: a new session whose controlling terminal is the
// pty, with stdin, stdout and stderr on it and every other descriptor closed.
Result<Child> spawn(const Command& cmd, const PtyPair& pty);

Status resize(int master_fd, PtySize size);

// A read that waits until data, the end of the terminal or a wake-up.
struct ReadResult {
    enum Kind { Data, End, Woken, Error } kind;
    std::size_t n = 0;
    int error = 0;
};
// Reads up to `cap` bytes from the non-blocking `fd`. The end of the child side (EIO on Linux) is
// End. When `wake_fd` >= 0 becomes readable first, answers Woken.
ReadResult read_or_wake(int fd, char* buf, std::size_t cap, int wake_fd);

// Writes as much of `data` as the terminal takes now; answers the count, or an errno.
struct WriteResult {
    std::size_t written = 0;
    int error = 0;  // 0, or the errno that stopped the write (never EAGAIN)
};
WriteResult write_now(int fd, const char* data, std::size_t n);

}  // namespace vt::pty
