#pragma once
// Local shell sessions: a shell on a pseudo-terminal, its input, its size, and a reader task on the
// run time that turns its output into `pty-output` and its end into `pty-exit` ("PTY closed" / "PTY
// read error").
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/pty/pty.hpp"
#include "platform/result.hpp"
#include "platform/webview/app_handle.hpp"
#include "sessions/output.hpp"
#include "sessions/session.hpp"

namespace vt::sessions {

// The shell to run: a `shellPath` that is not blank (Unicode white space aside) is used exactly as
// stored; else `$SHELL` when set and not empty; else "/bin/sh".
std::string choose_shell(const std::optional<std::string>& shell_path, const std::optional<std::string>& env_shell);

struct PtyIo;

// One live local shell: the terminal's controlling side (read and written by tasks on the run time),
// the shell process and the reader's end. Releasing it closes the terminal once its tasks have
// ended; it does not kill the shell by itself.
class PtySession final : public Session {
public:
    static constexpr Kind kKind = Kind::Local;

    PtySession(std::shared_ptr<PtyIo> io, pty::Child child, std::shared_ptr<SessionOutput> output);
    ~PtySession() override;

    // Writes what the terminal takes right now and queues the rest, in order, for a task that
    // writes it as the terminal takes it. Never waits for the shell. A write that failed in the
    // background is answered to the next call.
    Status write_now(std::string_view data);
    Status resize_now(pty::PtySize size);

    asio::awaitable<Status> write(std::string data) override { co_return write_now(data); }
    asio::awaitable<Status> resize(pty::PtySize size) override { co_return resize_now(size); }
    // Kills the shell and ends the reader at once, also while its output is paused; reported, the
    // reader says "PTY closed".
    void close(Ending how) override;

private:
    std::shared_ptr<PtyIo> io_;
    pty::Child child_;
    std::shared_ptr<SessionOutput> output_;
};

// The live local shells by id.
using PtySessionMap = SessionTable<PtySession>;

// The shell start with everything decided: `shell`, and the folder to start in when it exists.
struct PtyStart {
    std::string id;
    pty::PtySize size;
    std::string shell;
    std::optional<std::string> cwd;
};

// Starts the shell and its reader, registers the session under `id` (closing a live session of that
// id first, quietly), and answers the id.
Result<std::string> start_pty_session(AppHandle& app, PtySessionMap& sessions, std::shared_ptr<FlowControl> flow,
                                      const PtyStart& start);
Status write_pty_session(PtySessionMap& sessions, const std::string& id, std::string_view data);
Status resize_pty_session(PtySessionMap& sessions, const std::string& id, pty::PtySize size);
Status close_pty_session(PtySessionMap& sessions, const std::string& id);

}  // namespace vt::sessions
