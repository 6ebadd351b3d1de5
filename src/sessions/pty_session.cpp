#include "sessions/pty_session.hpp"

#include <atomic>
#include <cerrno>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/text/utf8.hpp"
#include "sessions/output.hpp"

namespace vt::sessions {

using pty::UniqueFd;

// Shared between a session and its reader thread.
struct PtyReaderControl {
    UniqueFd wake;  // an eventfd: readable once the session is closed

    void stop() {
        std::uint64_t one = 1;
        [[maybe_unused]] auto rc = ::write(wake.get(), &one, sizeof one);
    }
};

// The input side. Writes happen on the caller's thread while the terminal takes the bytes; when it
// is full (a shell that does not read), the rest waits in `pending` and a short-lived thread writes
// it out in order, so the window's thread never blocks on a shell.
struct PtyWriter {
    explicit PtyWriter(UniqueFd f) : fd(std::move(f)) {}
    UniqueFd fd;
    std::mutex mu;
    std::deque<std::string> pending;
    bool draining = false;
    bool closed = false;
    std::optional<std::string> failed;  // a background write failure, answered to the next write

    static void drain(std::shared_ptr<PtyWriter> w) {
        std::unique_lock l(w->mu);
        while (!w->closed && !w->pending.empty()) {
            l.unlock();
            pty::wait_writable(w->fd.get(), 200);
            l.lock();
            if (w->closed) break;
            std::string& front = w->pending.front();
            pty::WriteResult r = pty::write_now(w->fd.get(), front.data(), front.size());
            // A terminal whose shell has gone stays "writable" but never takes another byte.
            if (r.error == 0 && r.written == 0 && pty::hung_up(w->fd.get())) r.error = EIO;
            if (r.error != 0) {
                w->failed = posix::errno_text(r.error);
                w->pending.clear();
                break;
            }
            front.erase(0, r.written);
            if (front.empty()) w->pending.pop_front();
        }
        w->draining = false;
    }
};

namespace {

void pty_reader_thread(std::shared_ptr<SessionOutput> out, UniqueFd reader, std::shared_ptr<PtyReaderControl> ctl) {
    char buf[kReadChunk];
    for (;;) {
        // While the page is behind, the shell's output waits in the terminal, and the shell with it.
        out->wait_for_room();
        pty::ReadResult r = pty::read_or_wake(reader.get(), buf, sizeof buf, ctl->wake.get());
        if (r.kind == pty::ReadResult::Data) {
            out->output(std::string_view(buf, r.n));
            continue;
        }
        out->end(r.kind == pty::ReadResult::Error ? "PTY read error" : "PTY closed");
        return;
    }
}

Result<UniqueFd> dup_fd(const UniqueFd& fd) {
    UniqueFd d(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!d) return err("could not use the pseudo-terminal: " + posix::errno_text(errno));
    return d;
}

}  // namespace

std::string choose_shell(const std::optional<std::string>& shell_path, const std::optional<std::string>& env_shell) {
    if (shell_path && !text::is_blank(*shell_path)) return *shell_path;
    if (env_shell && !env_shell->empty()) return *env_shell;
    return "/bin/sh";
}

PtySession::PtySession(UniqueFd master, std::shared_ptr<PtyWriter> writer, pty::Child child,
                       std::shared_ptr<PtyReaderControl> reader, std::shared_ptr<SessionOutput> output)
    : master_(std::move(master)),
      writer_(std::move(writer)),
      child_(std::move(child)),
      reader_(std::move(reader)),
      output_(std::move(output)) {}

PtySession::~PtySession() {
    std::lock_guard l(writer_->mu);
    writer_->closed = true;
}

Status PtySession::write_now(std::string_view data) {
    std::shared_ptr<PtyWriter> w = writer_;
    std::lock_guard l(w->mu);
    if (w->failed) {
        std::string e = std::move(*w->failed);
        w->failed.reset();
        return err(e);
    }
    if (w->draining) {
        w->pending.emplace_back(data);
        return ok_status();
    }
    pty::WriteResult r = pty::write_now(w->fd.get(), data.data(), data.size());
    if (r.error != 0) return err(posix::errno_text(r.error));
    if (r.written == data.size()) return ok_status();
    w->pending.emplace_back(data.substr(r.written));
    w->draining = true;
    try {
        std::thread(&PtyWriter::drain, w).detach();
    } catch (const std::system_error& e) {
        w->pending.clear();
        w->draining = false;
        return err(std::string("could not queue the input: ") + e.what());
    }
    return ok_status();
}

Status PtySession::resize_now(pty::PtySize size) { return pty::resize(master_.get(), size); }

void PtySession::close(Ending how) {
    // The reader is let go first, so a quiet close sends nothing even of what was already read.
    output_->stop(how == Ending::Quiet);
    (void)child_.kill();
    reader_->stop();
}

Result<std::string> start_pty_session(AppHandle& app, PtySessionMap& sessions, std::shared_ptr<FlowControl> flow,
                                      const PtyStart& start) {
    Result<pty::PtyPair> opened = pty::open_pty(start.size);
    if (!opened) return err(opened.error());
    pty::PtyPair pair = std::move(opened).value();

    pty::Command cmd;
    cmd.program = start.shell;
    cmd.env = {{"TERM", "xterm-256color"}};
    cmd.cwd = start.cwd;
    Result<pty::Child> child = pty::spawn(cmd, pair);
    // The text names the program, whose path ($SHELL) need not be UTF-8.
    if (!child) return err(text::decode_lossy(child.error()));

    // Only the shell keeps the subordinate side open, so its end reaches the reader as EIO.
    pair.slave.reset();
    Result<UniqueFd> writer_fd = dup_fd(pair.master);
    if (!writer_fd) return err(writer_fd.error());
    Result<UniqueFd> reader_fd = dup_fd(pair.master);
    if (!reader_fd) return err(reader_fd.error());

    auto control = std::make_shared<PtyReaderControl>();
    control->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!control->wake) return err("could not start the PTY reader: " + posix::errno_text(errno));

    auto output = std::make_shared<SessionOutput>(app, start.id, std::move(flow));
    auto session = std::make_shared<PtySession>(std::move(pair.master),
                                                std::make_shared<PtyWriter>(std::move(writer_fd).value()),
                                                std::move(child).value(), control, output);
    if (Status put = sessions.put(start.id, session); !put) {
        session->close(Ending::Quiet);
        return err(put.error());
    }
    try {
        std::thread(pty_reader_thread, output, std::move(reader_fd).value(), control).detach();
    } catch (const std::system_error& e) {
        sessions.remove(start.id, session);
        session->close(Ending::Quiet);
        return err(std::string("could not start the PTY reader: ") + e.what());
    }
    return start.id;
}

Status write_pty_session(PtySessionMap& sessions, const std::string& id, std::string_view data) {
    auto session = sessions.find(id);
    if (!session) return err(session.error());
    return (*session)->write_now(data);
}

Status resize_pty_session(PtySessionMap& sessions, const std::string& id, pty::PtySize size) {
    auto session = sessions.find(id);
    if (!session) return session.error() == kPtyNotFound ? ok_status() : err(session.error());
    return (*session)->resize_now(size);
}

Status close_pty_session(PtySessionMap& sessions, const std::string& id) {
    auto session = sessions.take(id);
    if (!session) return err(session.error());
    if (*session) (*session)->close(Ending::Reported);
    return ok_status();
}

}  // namespace vt::sessions
