#include "sessions/pty_session.hpp"

#include <array>
#include <atomic>
#include <optional>
#include <cerrno>
#include <deque>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "platform/async/runtime.hpp"
#include "platform/text/utf8.hpp"
#include "sessions/output.hpp"

namespace vt::sessions {

using pty::UniqueFd;

// The terminal's controlling side as the session's tasks use it. The reader task and the writer
// task (while input waits) run on `strand`, which alone touches `term`; the window's thread writes
// what the terminal takes at once straight to `fd`, and queues the rest under `mu`.
struct PtyIo {
    PtyIo(UniqueFd master, int own_fd) : fd(std::move(master)), strand(asio::make_strand(async::io())), term(strand, own_fd) {}

    UniqueFd fd;  // for resizing and for the caller's immediate writes
    asio::strand<asio::io_context::executor_type> strand;
    asio::posix::stream_descriptor term;  // a second handle on the terminal, for the tasks

    std::atomic<bool> closing{false};

    std::mutex mu;
    std::deque<std::string> pending;  // input the terminal has not taken yet, in order
    bool writing = false;             // a writer task owns `pending`'s front
    std::optional<std::string> failed;  // a background write failure, answered to the next write

    // On the strand: ends whatever the tasks wait for.
    void cancel() {
        std::error_code ignored;
        term.cancel(ignored);
    }
};

namespace {

// The end of a read, as the reader reports it.
enum class ReadEnd { Closed, Error };

// A wait for output that failed: a close of the session cancels it.
ReadEnd read_end(const std::error_code& ec) {
    return ec == asio::error::operation_aborted ? ReadEnd::Closed : ReadEnd::Error;
}

std::string write_error_text(const std::error_code& ec) {
    return ec.category() == asio::error::get_system_category() ? posix::errno_text(ec.value()) : ec.message();
}

// Reads while the terminal has output and waits on the run time when it has none; after a run of
// reads it lets the other tasks of its worker go first, so a flood in one tab holds no worker.
asio::awaitable<void> pty_reader(std::shared_ptr<SessionOutput> out, std::shared_ptr<PtyIo> io) {
    constexpr int kReadsBeforeYielding = 16;
    std::array<char, kReadChunk> buf;
    const int fd = io->term.native_handle();
    ReadEnd end = ReadEnd::Closed;
    int run = 0;
    for (;;) {
        // While the page is behind, the shell's output waits in the terminal, and the shell with it.
        if (out->gate().paused()) co_await out->async_wait_for_room();
        if (io->closing) break;
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n > 0) {
            out->output(std::string_view(buf.data(), static_cast<std::size_t>(n)));
            if (++run == kReadsBeforeYielding) {
                run = 0;
                co_await asio::post(io->strand, asio::use_awaitable);
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            run = 0;
            auto [ec] = co_await io->term.async_wait(asio::posix::stream_descriptor::wait_read, async::use_tuple);
            if (!ec) continue;
            end = read_end(ec);
            break;
        }
        // The end of the child side reads as EIO on Linux.
        end = n == 0 || errno == EIO ? ReadEnd::Closed : ReadEnd::Error;
        break;
    }
    {
        // Input still waiting can go nowhere once the shell's side is gone.
        std::lock_guard l(io->mu);
        if (io->writing && !io->closing) {
            io->failed = posix::errno_text(EIO);
            io->pending.clear();
        }
    }
    io->cancel();
    out->end(end == ReadEnd::Error ? "PTY read error" : "PTY closed");
}

// Writes the queued input as the terminal takes it, in order, then hands writing back to the caller.
asio::awaitable<void> pty_writer(std::shared_ptr<PtyIo> io) {
    for (;;) {
        std::string block;
        {
            std::lock_guard l(io->mu);
            if (io->pending.empty() || io->closing || io->failed) {
                io->pending.clear();
                io->writing = false;
                co_return;
            }
            block = std::move(io->pending.front());
            io->pending.pop_front();
        }
        auto [ec, n] = co_await asio::async_write(io->term, asio::buffer(block), async::use_tuple);
        if (ec) {
            std::lock_guard l(io->mu);
            if (!io->closing && !io->failed && ec != asio::error::operation_aborted) io->failed = write_error_text(ec);
            io->pending.clear();
            io->writing = false;
            co_return;
        }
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

PtySession::PtySession(std::shared_ptr<PtyIo> io, pty::Child child, std::shared_ptr<SessionOutput> output)
    : io_(std::move(io)), child_(std::move(child)), output_(std::move(output)) {}

PtySession::~PtySession() {
    std::lock_guard l(io_->mu);
    io_->pending.clear();
}

Status PtySession::write_now(std::string_view data) {
    PtyIo& io = *io_;
    std::lock_guard l(io.mu);
    if (io.failed) {
        std::string e = std::move(*io.failed);
        io.failed.reset();
        return err(e);
    }
    if (io.writing) {
        io.pending.emplace_back(data);
        return ok_status();
    }
    pty::WriteResult r = pty::write_now(io.fd.get(), data.data(), data.size());
    if (r.error != 0) return err(posix::errno_text(r.error));
    if (r.written == data.size()) return ok_status();
    // The terminal is full (a shell that does not read): the rest goes when it takes more.
    io.pending.emplace_back(data.substr(r.written));
    io.writing = true;
    asio::co_spawn(io.strand, pty_writer(io_), asio::detached);
    return ok_status();
}

Status PtySession::resize_now(pty::PtySize size) { return pty::resize(io_->fd.get(), size); }

void PtySession::close(Ending how) {
    // The reader is let go first, so a quiet close sends nothing even of what was already read.
    output_->stop(how == Ending::Quiet);
    io_->closing = true;
    (void)child_.kill();
    asio::post(io_->strand, [io = io_] { io->cancel(); });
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
    Result<UniqueFd> task_fd = dup_fd(pair.master);
    if (!task_fd) return err(task_fd.error());

    std::shared_ptr<PtyIo> io;
    try {
        io = std::make_shared<PtyIo>(std::move(pair.master), task_fd->get());
        task_fd->release();
    } catch (const std::system_error& e) {
        (void)child->kill();
        return err(std::string("could not start the PTY reader: ") + e.what());
    }

    auto output = std::make_shared<SessionOutput>(app, start.id, std::move(flow));
    auto session = std::make_shared<PtySession>(io, std::move(child).value(), output);
    if (Status put = sessions.put(start.id, session); !put) {
        session->close(Ending::Quiet);
        return err(put.error());
    }
    asio::co_spawn(io->strand, pty_reader(output, io), asio::detached);
    return start.id;
}

Status write_pty_session(PtySessionMap& sessions, const std::string& id, std::string_view data) {
    auto session = sessions.find(id);
    if (!session) return err(session.error());
    return (*session)->write_now(data);
}

Status resize_pty_session(PtySessionMap& sessions, const std::string& id, pty::PtySize size) {
    // A size for a shell that is gone is nothing to report.
    auto found = sessions.lookup(id);
    if (found.fault == TableFault::NotFound) return ok_status();
    if (found.fault != TableFault::None) return err(sessions.fault_text(found.fault));
    return found.session->resize_now(size);
}

Status close_pty_session(PtySessionMap& sessions, const std::string& id) {
    auto session = sessions.take(id);
    if (!session) return err(session.error());
    if (*session) (*session)->close(Ending::Reported);
    return ok_status();
}

}  // namespace vt::sessions
