#pragma once
// Local shell sessions: a shell on a pseudo-terminal, its input, its size, and a reader thread that
// turns its output into `pty-output` and its end into `pty-exit` ("PTY closed" / "PTY read error").
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "platform/pty/pty.hpp"
#include "platform/result.hpp"
#include "platform/webview/app_handle.hpp"

namespace vt::sessions {

// The shell to run: a `shellPath` that is not blank (Unicode white space aside) is used exactly as
// stored; else `$SHELL` when set and not empty; else "/bin/sh".
std::string choose_shell(const std::optional<std::string>& shell_path, const std::optional<std::string>& env_shell);

// True when `text` is empty or only Unicode white space.
bool is_blank(std::string_view text);

struct PtyReaderControl;
struct PtyWriter;

// One live local shell: the terminal's controlling side, the way its input goes in, and the shell
// process. Releasing it closes its descriptors; it does not kill the shell by itself.
class PtySession {
public:
    PtySession(pty::UniqueFd master, std::shared_ptr<PtyWriter> writer, pty::Child child,
               std::shared_ptr<PtyReaderControl> reader);
    ~PtySession();

    // Queues `data` for the shell and writes what the terminal takes right now. Never waits for
    // the shell: what it does not take yet is written in the background, in order.
    Status write(std::string_view data);
    Status resize(pty::PtySize size);
    // Kills the shell and ends the reader, which reports "PTY closed".
    void close();
    // As close(), and the reader goes without another event (the id has a new session).
    void close_quietly();

private:
    pty::UniqueFd master_;
    std::shared_ptr<PtyWriter> writer_;
    pty::Child child_;
    std::shared_ptr<PtyReaderControl> reader_;
};

// The shell start with everything decided: `shell`, and the folder to start in when it exists.
struct PtyStart {
    std::string id;
    pty::PtySize size;
    std::string shell;
    std::optional<std::string> cwd;
};

// Starts the shell and its reader, registers the session under `id` (closing a live session of that
// id first), and answers the id.
Result<std::string> start_pty_session(AppHandle& app, PoisonMutex<PtySessionMap>& sessions, const PtyStart& start);
Status write_pty_session(PoisonMutex<PtySessionMap>& sessions, const std::string& id, std::string_view data);
Status resize_pty_session(PoisonMutex<PtySessionMap>& sessions, const std::string& id, pty::PtySize size);
Status close_pty_session(PoisonMutex<PtySessionMap>& sessions, const std::string& id);

}  // namespace vt::sessions
