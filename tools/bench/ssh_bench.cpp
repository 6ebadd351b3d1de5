// SSH output throughput: `cat` of N bytes (200 MB by default) on a loopback OpenSSH server, every
// client on the same cipher (aes128-gcm@openssh.com, the one ours prefers). Each of ours is set
// against OpenSSH's own client measured in the same run, like against like:
// - without a pseudo-terminal: our exec channel, read until its end, against `ssh -T ... cat`; once
//   as bare reads (the connection layer alone), once through the SSH session's reader ending (4 KiB
//   pieces, UTF-8 decoding, the flow gate, `pty-output` events);
// - with one: the file through an SSH session (`exec cat` typed into its shell), from the keystroke
//   until the last `pty-output` event has been queued, against `ssh -tt ... cat`.
// A consumer thread drains the events and acknowledges them, standing in for the window's loop and
// a page that keeps up. OpenSSH's connection set-up (`ssh ... true`) is taken off its times. Prints
// MB/s and ratios. Needs root (the fixture makes its test user), like the tests.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "platform/async/runtime.hpp"
#include "platform/ssh/ssh_connection.hpp"
#include "sessions/output.hpp"
#include "ssh/shell.hpp"
#include "support/sshd_server.hpp"
#include "event_queue.hpp"

namespace {

using vt::bench::Clock;
using vt::bench::mb_per_s;
using vt::bench::QueueApp;
namespace fs = std::filesystem;

asio::awaitable<std::optional<vt::Status>> as_optional(asio::awaitable<vt::Status> a) { co_return co_await std::move(a); }

vt::Status run(asio::awaitable<vt::Status> a) {
    return *asio::co_spawn(vt::async::io(), as_optional(std::move(a)), asio::use_future).get();
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t total = 200'000'000;
    if (argc == 3 && std::strcmp(argv[1], "--bytes") == 0) total = std::strtoull(argv[2], nullptr, 10);

    vt::testing::SshdServer server;
    if (!server.ok()) return std::fprintf(stderr, "sshd: %s\n", server.why().c_str()), 1;
    fs::path blob = server.dir() / "blob";
    // Text lines, so the terminal's CR LF doubling stays small and nothing is replaced.
    vt::testing::run_command("head -c " + std::to_string(total * 3 / 4) + " /dev/urandom | base64 -w 99 > " +
                             blob.string() + " && chmod 644 " + blob.string());
    std::size_t size = fs::file_size(blob);

    fs::path data = server.dir() / "client-data";
    fs::create_directories(data);
    std::string host_key = read_file(server.dir() / "host_key.pub");
    std::ofstream(data / "known_hosts") << "[127.0.0.1]:" << server.port() << " " << host_key;

    // Reference: OpenSSH's client, without and with a pseudo-terminal on the server.
    fs::path key = server.dir() / "client_key";
    std::string ssh = " -q -c aes128-gcm@openssh.com -o BatchMode=yes -o StrictHostKeyChecking=no"
                      " -o UserKnownHostsFile=/dev/null -i " + key.string() + " -p " + std::to_string(server.port()) +
                      " " + vt::testing::SshdServer::user() + "@127.0.0.1 ";
    auto openssh = [&](const char* mode, const std::string& command) {
        auto t0 = Clock::now();
        vt::testing::run_command(std::string("ssh ") + mode + ssh + command);
        return Clock::now() - t0;
    };
    auto setup = openssh("-T", "true");
    auto reference = openssh("-T", "cat " + blob.string() + " >/dev/null") - setup;
    auto reference_tty = openssh("-tt", "cat " + blob.string() + " >/dev/null") - setup;

    // Ours without a pseudo-terminal: `cat` on an exec channel, read until its end on the connection's
    // strand, as bare reads or through the reader ending of a session.
    QueueApp exec_app(data);
    auto exec_cat = [&](bool as_session, std::size_t& bytes, Clock::duration& time) -> vt::Status {
        auto body = [&]() -> asio::awaitable<vt::Status> {
            vt::sshlib::ConnectOptions o;
            o.host = "127.0.0.1";
            o.port = server.port();
            o.known_hosts = data / "known_hosts";
            auto conn = co_await vt::sshlib::SshConnection::connect(o);
            if (!conn) co_return vt::err(conn.error());
            auto key = vt::sshlib::PrivateKey::parse(server.key(), std::nullopt);
            if (!key) co_return vt::err(key.error());
            std::string user = vt::testing::SshdServer::user();
            auto shared_key = std::make_shared<vt::sshlib::PrivateKey>(std::move(*key));
            auto auth = co_await (*conn)->auth_publickey(user, shared_key);
            if (auth.outcome != vt::sshlib::AuthOutcome::Success) co_return vt::err("login: " + auth.error);
            auto ch = co_await (*conn)->open_session_channel();
            if (!ch) co_return vt::err(ch.error());
            std::string command = "cat " + blob.string();
            auto reading = [&](std::shared_ptr<vt::sshlib::SshChannel> ch) -> asio::awaitable<vt::Status> {
                std::shared_ptr<vt::sessions::SessionOutput> out;
                if (as_session) out = std::make_shared<vt::sessions::SessionOutput>(exec_app, "exec", exec_app.flow);
                std::size_t before = exec_app.bytes();
                auto t = Clock::now();
                vt::Status st = co_await ch->request_exec(command);
                if (!st) co_return st;
                for (;;) {
                    if (out) co_await out->async_wait_for_room();
                    auto r = co_await ch->read(out ? vt::sessions::kReadChunk : 65536);
                    if (r.kind != vt::sshlib::ChannelRead::Data) break;
                    if (out)
                        out->output_owned(std::move(r.data));
                    else
                        bytes += r.data.size();
                }
                if (out) {
                    out->end("done");
                    bytes = exec_app.wait_exit().first - before;
                }
                time = Clock::now() - t;
                co_return vt::ok_status();
            };
            auto executor = (*ch)->executor();
            auto done = co_await asio::co_spawn(executor, as_optional(reading(*ch)), asio::use_awaitable);
            co_return std::move(*done);
        };
        return run(body());
    };
    std::size_t channel_bytes = 0, exec_session_bytes = 0;
    Clock::duration channel_time{}, exec_session_time{};
    if (auto st = exec_cat(false, channel_bytes, channel_time); !st)
        return std::fprintf(stderr, "channel: %s\n", st.error().c_str()), 1;
    if (auto st = exec_cat(true, exec_session_bytes, exec_session_time); !st)
        return std::fprintf(stderr, "channel: %s\n", st.error().c_str()), 1;

    // Through an SSH session.
    QueueApp app(data);
    auto state = vt::ssh::new_ssh_state();
    vt::ssh::SshStart start;
    start.id = "bench";
    start.host = "127.0.0.1";
    start.port = server.port();
    start.user = vt::testing::SshdServer::user();
    start.private_key = server.key();
    start.cols = 200;
    start.rows = 50;
    auto started = run(vt::ssh::start_ssh_pty(app, *state, app.flow, start));
    if (!started) return std::fprintf(stderr, "start: %s\n", started.error().c_str()), 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the prompt has arrived
    std::size_t before = app.bytes();
    auto t1 = Clock::now();
    auto typed = run(vt::ssh::write_ssh_pty_input(app, *state, "bench", "stty -echo; exec cat " + blob.string() + "\r"));
    if (!typed) return std::fprintf(stderr, "input: %s\n", typed.error().c_str()), 1;
    auto [after, end] = app.wait_exit();
    auto session_time = end - t1;

    double ref = mb_per_s(size, reference), ref_tty = mb_per_s(size, reference_tty);
    double channel = mb_per_s(channel_bytes, channel_time);
    double exec_session = mb_per_s(exec_session_bytes, exec_session_time);
    double through = mb_per_s(after - before, session_time);
    std::printf("file:                                 %zu bytes, cipher aes128-gcm@openssh.com\n", size);
    std::printf("no pseudo-terminal\n");
    std::printf("  ssh -T cat (OpenSSH):               %8.1f MB/s  (set-up of %.0f ms taken off)\n", ref,
                std::chrono::duration<double, std::milli>(setup).count());
    std::printf("  our exec channel, bare reads:       %8.1f MB/s  ratio: %.2f\n", channel, channel / ref);
    std::printf("  our exec channel, session's ending: %8.1f MB/s  ratio: %.2f (goal: at least 0.80)\n",
                exec_session, exec_session / ref);
    std::printf("with a pseudo-terminal on the server\n");
    std::printf("  ssh -tt cat (OpenSSH):              %8.1f MB/s\n", ref_tty);
    std::printf("  through start_ssh_pty:              %8.1f MB/s  ratio: %.2f (goal: at least 0.80)\n", through,
                through / ref_tty);
    std::fflush(stdout);
    std::_Exit(0);  // the session's tasks need no orderly end here
}
