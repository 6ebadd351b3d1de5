// SSH output throughput: `cat` of N bytes (200 MB by default) on a loopback OpenSSH server.
// Reference: OpenSSH's own client reading the same file from the same server (`ssh -T ... cat`), its
// connection set-up (`ssh -T ... true`) taken off. Measured: the same file through an SSH session
// (`exec cat` typed into its shell), from the keystroke until the last `pty-output` event has been
// queued (a consumer thread drains the queue and acknowledges it, standing in for the window's loop
// and a page that keeps up). Prints both rates in MB/s and their ratio. Needs root (the fixture
// makes its test user), like the tests.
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

    // Reference: OpenSSH's client.
    fs::path key = server.dir() / "client_key";
    std::string ssh = "ssh -T -q -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -i " +
                      key.string() + " -p " + std::to_string(server.port()) + " " + vt::testing::SshdServer::user() +
                      "@127.0.0.1 ";
    auto t0 = Clock::now();
    vt::testing::run_command(ssh + "true");
    auto setup = Clock::now() - t0;
    t0 = Clock::now();
    vt::testing::run_command(ssh + "cat " + blob.string() + " >/dev/null");
    auto reference = (Clock::now() - t0) - setup;
    // The same through a pseudo-terminal on the server, as every SSH tab has one.
    t0 = Clock::now();
    vt::testing::run_command("ssh -tt" + ssh.substr(6) + "cat " + blob.string() + " >/dev/null");
    auto reference_tty = (Clock::now() - t0) - setup;

    fs::path data = server.dir() / "client-data";
    fs::create_directories(data);
    std::string host_key = read_file(server.dir() / "host_key.pub");
    std::ofstream(data / "known_hosts") << "[127.0.0.1]:" << server.port() << " " << host_key;

    // Our connection layer alone: `cat` on an exec channel, read until its end, no page events.
    std::size_t channel_bytes = 0;
    Clock::duration channel_time{};
    {
        auto body = [&]() -> asio::awaitable<std::optional<vt::Status>> {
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
            auto t = Clock::now();
            vt::Status st = co_await (*ch)->request_exec(command);
            if (!st) co_return st;
            for (;;) {
                auto r = co_await (*ch)->read();
                if (r.kind != vt::sshlib::ChannelRead::Data) break;
                channel_bytes += r.data.size();
            }
            channel_time = Clock::now() - t;
            co_return vt::ok_status();
        };
        auto st = *asio::co_spawn(vt::async::io(), body(), asio::use_future).get();
        if (!st) return std::fprintf(stderr, "channel: %s\n", st.error().c_str()), 1;
    }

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
    double channel = mb_per_s(channel_bytes, channel_time), through = mb_per_s(after - before, session_time);
    std::printf("file:                         %zu bytes\n", size);
    std::printf("ssh -T cat (OpenSSH):         %8.1f MB/s  (set-up of %.0f ms taken off)\n", ref,
                std::chrono::duration<double, std::milli>(setup).count());
    std::printf("ssh -tt cat (OpenSSH, pty):   %8.1f MB/s\n", ref_tty);
    std::printf("our exec channel, no pty:     %8.1f MB/s  ratio to ssh -T:  %.2f\n", channel, channel / ref);
    std::printf("through start_ssh_pty (pty):  %8.1f MB/s  ratio to ssh -T:  %.2f (goal: at least 0.80),"
                " to ssh -tt: %.2f\n",
                through, through / ref, through / ref_tty);
    std::fflush(stdout);
    std::_Exit(0);  // the session's tasks need no orderly end here
}
