/*
 * Runs a command on a new channel of an existing connection and gathers its output, while a
 * detached timer task limits the wait. The reading loop and the timer share one flag, and whoever
 * sets it first decides whether a closed channel can count as a timeout. The tool probe is built
 * on this runner and judges by printed text alone.
 */
#include "ssh/remote_command.hpp"

#include <atomic>
#include <memory>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/async/runtime.hpp"
#include "platform/text/utf8.hpp"

namespace vt::ssh {
namespace {

// Frees the channel when the time is up, unless the command has ended first; the read in progress
// then answers Closed.
asio::awaitable<void> close_when_late(std::weak_ptr<sshlib::SshChannel> channel, std::shared_ptr<std::atomic<bool>> finished,
                                      std::chrono::milliseconds timeout) {
    asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
    co_await timer.async_wait(asio::use_awaitable);
    // Test and set are one step, so when the command's end and the timer meet, just one of them
    // finds the flag still false.
    if (finished->exchange(true)) co_return;
    if (auto ch = channel.lock()) ch->close();
}

}  // namespace

asio::awaitable<Result<std::string>> run_remote_command(SshHandle conn, std::string command,
                                                        std::chrono::milliseconds timeout) {
    auto opening = conn->open_session_channel();
    auto channel = co_await std::move(opening);
    if (!channel) co_return err("Failed to open remote command channel");
    std::shared_ptr<sshlib::SshChannel> ch = *channel;
    Status started = co_await ch->request_exec(command);
    if (!started) co_return err("Remote command failed: " + started.error());

    // Set by whichever comes first: the end of the command or the time limit.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto late = close_when_late(ch, finished, timeout);
    asio::co_spawn(async::io(), std::move(late), asio::detached);

    std::string output;
    // One decoder serves all reads, because a multi-byte character may be split between two of
    // them.
    text::Utf8Decoder decoder;
    for (;;) {
        sshlib::ChannelRead r = co_await ch->read();
        if (r.kind != sshlib::ChannelRead::Data) {
            bool timed_out = finished->exchange(true);
            // An Eof that races with the timer still counts as a normal end, and a dead connection
            // is not reported as a slow command.
            if (timed_out && r.kind == sshlib::ChannelRead::Closed && conn->alive()) {
                auto secs = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
                co_return err("Remote command failed: no answer within " + std::to_string(secs) + " s");
            }
            break;
        }
        output += decoder.decode(r.data);
    }
    output += decoder.finish();
    co_return output;
}

asio::awaitable<bool> remote_command_exists(SshHandle conn, std::string name, std::chrono::milliseconds timeout) {
    // The runner does not pass on the exit status, so the marker stands in for it: echo runs only
    // when the lookup succeeds.
    auto running = run_remote_command(std::move(conn), "command -v " + name + " >/dev/null 2>&1 && echo __EXISTS__", timeout);
    Result<std::string> out = co_await std::move(running);
    co_return out && out->find("__EXISTS__") != std::string::npos;
}

std::string shell_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        // No escape works inside single quotes, so the word is closed, a double-quoted ' added,
        // and the word reopened: it's becomes 'it'"'"'s'. Empty text gives ''.
        if (c == '\'')
            out += "'\"'\"'";
        else
            out += c;
    }
    out += "'";
    return out;
}

}  // namespace vt::ssh
