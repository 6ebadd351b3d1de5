// Remote file transfer throughput, through the commands as the page calls them, against OpenSSH's own
// clients on the same files, server and cipher in the same run, on loopback or (with --delay) through
// a relay that holds every piece back that long each way, both clients through the same relay:
//   download of a 1 GiB file by SFTP (against `sftp`) and by SCP (against `scp -O`, the same protocol);
//   upload of a 200 MB file by SFTP and by SCP, timed from the request text arriving (so reading the
//   JSON byte list counts), against `sftp` and `scp -O` uploading the same bytes from a file.
// Each transfer runs `rounds` times, ours and the reference's in turn (which goes first alternates), and
// the best time of each side counts, so a burst of load on a shared machine hurts neither side alone.
// The reference's own start (a process, a key exchange and a login, which ours has already done on
// the tab's connection) is measured as OpenSSH's `ssh` running `true` and taken off its times. An
// empty file's transfer would take off more: the transfer's own round trips (its channel, the
// protocol's acknowledgements), which ours pays on every file too; over a 40 ms round trip that
// excused the reference about a fifth of a second. At the end the
// server's log shows which cipher and compression every connection used.
// Prints MB/s of each, the ratios, and this process's peak memory growth during each of ours.
// Needs root: the test sshd fixture starts its own server and test user.
// Usage: veltrona_bench_files [download MiB = 1024] [upload MB = 200] [rounds = 3] [--delay ms each way]
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <future>
#include <optional>
#include <random>
#include <vector>
#include <algorithm>
#include <string>

#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "bridge/command.hpp"
#include "platform/async/runtime.hpp"
#include "platform/json/reader.hpp"
#include "platform/managed_state.hpp"
#include "sessions/flow.hpp"
#include "sessions/output.hpp"
#include "ssh/login.hpp"
#include "ssh/ssh_state.hpp"
#include "support/ssh_answering_app.hpp"
#include "support/delay_relay.hpp"
#include "support/sshd_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
constexpr const char* kCipher = "aes128-gcm@openssh.com";

// A file of `bytes` bytes that do not compress.
void make_file(const fs::path& p, std::uint64_t bytes) {
    std::string block(1 << 20, '\0');
    std::mt19937_64 gen(42);
    for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
        std::uint64_t v = gen();
        std::memcpy(block.data() + i, &v, 8);
    }
    std::ofstream out(p, std::ios::binary);
    for (std::uint64_t done = 0; done < bytes;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), bytes - done));
        out.write(block.data(), static_cast<std::streamsize>(n));
        done += n;
    }
}

// Resident memory now ("VmRSS:") or at its peak since the last reset ("VmHWM:"), in MiB.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
double memory_mib(std::string_view key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
    return 0;
}

// CPU time of this process (all its threads), user and system.
double cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    auto secs = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return secs(u.ru_utime) + secs(u.ru_stime);
}

double seconds_of(const std::function<bool()>& run) {
    auto t0 = Clock::now();
    if (!run()) return -1;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Setup {
    vt::testing::SshdServer* server;
    fs::path key;
    std::uint16_t port;  // the server's, or the relay's in front of it
    std::string opts() const {
        return "-q -P " + std::to_string(port) + " -i " + key.string() + " -c " + kCipher +
               " -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null";
    }
    std::string target() const { return std::string(vt::testing::SshdServer::user()) + "@127.0.0.1:"; }
    // OpenSSH's client logging in and running `true`: the start that ours does not pay.
    std::string login() const {
        return "ssh -q -p " + std::to_string(port) + " -i " + key.string() + " -c " + kCipher +
               " -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null " +
               std::string(vt::testing::SshdServer::user()) + "@127.0.0.1 true";
    }
    // OpenSSH's client copying `remote` to `local` (down) or `local` to `remote` (up).
    std::string reference(const std::string& mode, bool down, const fs::path& remote, const fs::path& local) const {
        if (mode == "scp")
            return "scp -O " + opts() + " " + (down ? target() + remote.string() + " " + local.string()
                                                    : local.string() + " " + target() + remote.string());
        if (down) return "sftp " + opts() + " " + target() + remote.string() + " " + local.string() + " >/dev/null";
        return "echo 'put " + local.string() + " " + remote.string() + "' | sftp -b - " + opts() + " " +
               target().substr(0, target().size() - 1) + " >/dev/null";
    }
};

// The best times of ours and of the reference over the rounds, and the peak memory growth of ours.
struct Pair {
    double ours = -1, ref = -1, peak = 0, cpu = 0;  // cpu: this process's CPU seconds in ours's best run
    bool ok = true;
    std::vector<double> round_ratios;  // each round's ours / reference, in rates
};

// Runs ours and the reference `rounds` times each, in turns whose order alternates. `ours_done` checks
// and removes what ours wrote; the reference's time is taken less `ref_start`.
Pair run_pair(int rounds, const std::function<bool()>& ours, const std::function<bool()>& ours_done,
              const std::string& ref_cmd, const std::function<void()>& ref_done, double ref_start) {
    Pair out;
    auto keep_best = [](double& best, double t) {
        if (t >= 0 && (best < 0 || t < best)) best = t;
    };
    for (int r = 0; r < rounds; ++r) {
        double round_ours = -1, round_ref = -1;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (r % 2 == 0)) {
                double base = memory_mib("VmRSS:");
                reset_peak();
                double cpu = cpu_seconds();
                double t = seconds_of(ours);
                cpu = cpu_seconds() - cpu;
                out.peak = std::max(out.peak, memory_mib("VmHWM:") - base);
                bool done = ours_done();
                out.ok = out.ok && t >= 0 && done;
                if (t >= 0 && (out.ours < 0 || t < out.ours)) out.cpu = cpu;
                keep_best(out.ours, t);
                round_ours = t;
            } else {
                double t = seconds_of([&] { return std::system(ref_cmd.c_str()) == 0; });
                ref_done();
                out.ok = out.ok && t >= 0;
                if (t >= 0) keep_best(out.ref, std::max(t - ref_start, 1e-6));
                if (t >= 0) round_ref = std::max(t - ref_start, 1e-6);
            }
        }
        if (round_ours > 0 && round_ref > 0) out.round_ratios.push_back(round_ref / round_ours);
    }
    return out;
}

// The best time of a command: the reference's start, which ours does not pay.
double start_of(const std::string& cmd) {
    double best = -1;
    for (int i = 0; i < 3; ++i) {
        double t = seconds_of([&] { return std::system(cmd.c_str()) == 0; });
        if (t >= 0 && (best < 0 || t < best)) best = t;
    }
    return std::max(best, 0.0);
}

void print_row(const std::string& name, std::uint64_t bytes, double ref_start, const Pair& p) {
    auto rate = [bytes](double secs) { return secs > 0 ? bytes / 1e6 / secs : 0.0; };
    double r1 = rate(p.ours), r2 = rate(p.ref);
    std::string spread = "-";
    if (!p.round_ratios.empty()) {
        auto [lo, hi] = std::minmax_element(p.round_ratios.begin(), p.round_ratios.end());
        char b[32];
        std::snprintf(b, sizeof b, "%.2f-%.2f", *lo, *hi);
        spread = b;
    }
    std::printf("%-16s %10.1f %10.1f %8.2f %11s %12.1f %13.0f %9.2f%s\n", name.c_str(), r1, r2, r2 > 0 ? r1 / r2 : 0.0,
                spread.c_str(), p.peak, ref_start * 1000, p.cpu, p.ok ? "" : "  (failed or size differs!)");
}

// Which cipher, MAC and compression the server's log shows for each direction of every connection.
void print_ciphers(const std::string& log) {
    std::map<std::string, int> seen;
    std::istringstream in(log);
    std::string line;
    for (std::string key : {"kex: client->server cipher: ", "kex: server->client cipher: "}) {
        in.clear();
        in.seekg(0);
        while (std::getline(in, line)) {
            auto at = line.find(key);
            if (at == std::string::npos) continue;
            std::string what = line.substr(at + key.size());
            if (auto tail = what.find(" ["); tail != std::string::npos) what.resize(tail);
            ++seen[key.substr(5, 14) + " " + what];
        }
    }
    std::printf("the server's log: ");
    if (seen.empty()) std::printf("no key exchange lines\n");
    for (const auto& [what, n] : seen) std::printf("\n  %3d x %s", n, what.c_str());
    std::printf("\n");
}

// Sends one request text through the command table as the window does, waiting for its answer.
bool run_request(vt::bridge::Context ctx, const std::string& text, std::string* error) {
    auto parsed = vt::json::parse(text, vt::json::kMaxDepth + 1, true);
    if (!parsed) {
        *error = parsed.error();
        return false;
    }
    nlohmann::json req = std::move(*parsed);
    std::promise<vt::bridge::Answer> done;
    auto f = done.get_future();
    vt::bridge::dispatch_command(ctx, vt::bridge::Request{req["cmd"].get<std::string>(), std::move(req["args"])},
                                 [&done](vt::bridge::Answer a) { done.set_value(std::move(a)); });
    req = nullptr;
    auto a = f.get();
    if (!a.ok()) *error = a.error();
    return a.ok();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    int delay_ms = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--delay" && i + 1 < argc) delay_ms = std::max(0, std::stoi(argv[++i]));
        else args.push_back(a);
    }
    std::uint64_t down_bytes = (args.size() > 0 ? std::stoull(args[0]) : 1024) << 20;
    std::uint64_t up_bytes = (args.size() > 1 ? std::stoull(args[1]) : 200) * 1000 * 1000;
    int rounds = args.size() > 2 ? std::max(1, std::stoi(args[2])) : 3;

    // Key exchange lines in the server's log show what every connection negotiated.
    vt::testing::SshdServer server("LogLevel DEBUG1");
    if (!server.ok()) {
        std::fprintf(stderr, "no sshd: %s\n", server.why().c_str());
        return 1;
    }
    passwd* pw = ::getpwnam(vt::testing::SshdServer::user());
    fs::path home = pw->pw_dir;
    fs::path remote = home / "vt-bench";
    fs::remove_all(remote);
    fs::create_directories(remote / "in");
    char tmpl[] = "/tmp/vt-bench-XXXXXX";
    fs::path local = ::mkdtemp(tmpl);
    // Every connection, ours and the reference's, goes through the relay when there is one.
    std::optional<vt::testing::DelayRelay> relay;
    if (delay_ms > 0) relay.emplace(server.port(), std::chrono::milliseconds(delay_ms));
    std::uint16_t port = relay ? relay->port() : server.port();
    Setup s{&server, local / "key", port};
    { std::ofstream(s.key) << server.key(); }
    fs::permissions(s.key, fs::perms::owner_read | fs::perms::owner_write);

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("preparing %.0f MiB to download and %.0f MB to upload...\n", down_bytes / 1048576.0, up_bytes / 1e6);
    make_file(remote / "down.bin", down_bytes);
    make_file(local / "up.bin", up_bytes);
    vt::testing::run_command("chown -R " + std::string(vt::testing::SshdServer::user()) + ": " + remote.string());

    // A logged-in session registered as a running tab's.
    auto state = vt::ssh::new_ssh_state();
    vt::testing::FakeApp app(local / "data");
    vt::testing::SshPageScript page(app, state);  // accepts the host key
    auto login = [](vt::AppHandle* app, vt::ssh::SshState* st, vt::ssh::LoginAttempt a)
        -> asio::awaitable<std::optional<vt::Result<vt::ssh::SshHandle>>> {
        auto [tx, rx] = vt::async::Channel<std::string>::open(4);
        co_return co_await vt::ssh::connect_and_authenticate(*app, *st, std::move(a), rx);
    };
    auto conn = asio::co_spawn(vt::async::io(),
                               login(&app, state.get(),
                                     vt::ssh::LoginAttempt{"tab-1", "127.0.0.1", port, vt::testing::SshdServer::user(),
                                                           std::nullopt, server.key()}),
                               asio::use_future)
                    .get();
    if (!conn || !conn->ok()) {
        std::fprintf(stderr, "login failed: %s\n", conn ? conn->error().c_str() : "no answer");
        return 1;
    }
    // Registered as a running shell registers itself, so the commands find the connection.
    {
        auto [input_tx, input_rx] = vt::async::Channel<std::string>::open(512);
        auto [resize_tx, resize_rx] = vt::async::Channel<vt::ssh::TermSize>::open(32);
        auto out = std::make_shared<vt::sessions::SessionOutput>(app, "tab-1", std::make_shared<vt::sessions::FlowControl>());
        auto put = state->shells.put("tab-1", std::make_shared<vt::ssh::SshShell>(std::move(input_tx), std::move(resize_tx), **conn, out));
        (void)put;
    }
    vt::ManagedStates states;
    states.manage(state);
    vt::bridge::Context ctx{app, states};

    std::string error;
    if (relay) std::printf("through a relay holding each piece %d ms each way (%d ms round trip)\n", delay_ms, 2 * delay_ms);
    else std::printf("on loopback\n");
    std::printf("best of %d rounds each; ref start = the reference's own start (ssh logging in to run `true`), taken off its times\n", rounds);
    std::printf("%-16s %10s %10s %8s %11s %12s %13s %9s\n", "transfer", "ours MB/s", "ref MB/s", "ratio", "per round",
                "peak +MiB", "ref start ms", "ours CPU s");
    bool all_ok = true;
    std::error_code ec;

    for (std::string mode : {"sftp", "scp"}) {
        fs::path dl = local / ("dl-" + mode);
        fs::create_directories(dl);
        nlohmann::json args = {{"id", "tab-1"}, {"remotePath", (remote / "down.bin").string()}, {"localDir", dl.string()},
                               {"expectedSize", down_bytes}, {"mode", mode}};
        std::string text = nlohmann::json{{"cmd", "ssh_download_file"}, {"args", args}}.dump();
        auto ours = [&] {
            bool ok = run_request(ctx, text, &error);
            if (!ok) std::fprintf(stderr, "%s download failed: %s\n", mode.c_str(), error.c_str());
            return ok;
        };
        auto ours_done = [&] {
            bool same = fs::file_size(dl / "down.bin", ec) == down_bytes;
            fs::remove(dl / "down.bin", ec);
            return same;
        };
        auto ref_done = [&] { fs::remove(dl / "ref.bin", ec); };
        double start = start_of(s.login());
        Pair p = run_pair(rounds, ours, ours_done, s.reference(mode, true, remote / "down.bin", dl / "ref.bin"), ref_done, start);
        print_row("download " + mode, down_bytes, start, p);
        all_ok = all_ok && p.ok;
        fs::remove_all(dl);
    }

    // The upload request as the page sends it: the bytes as a JSON list of numbers.
    std::string data;
    {
        std::ifstream in(local / "up.bin", std::ios::binary);
        data.assign(std::istreambuf_iterator<char>(in), {});
    }
    for (std::string mode : {"sftp", "scp"}) {
        std::string text = "{\"cmd\":\"ssh_upload_file\",\"args\":{\"id\":\"tab-1\",\"remoteDir\":\"" + (remote / "in").string() +
                           "\",\"fileName\":\"up.bin\",\"data\":[";
        text.reserve(text.size() + data.size() * 4 + 64);
        for (std::size_t i = 0; i < data.size(); ++i) {
            if (i) text += ',';
            text += std::to_string(static_cast<unsigned char>(data[i]));
        }
        text += "],\"mode\":\"" + mode + "\"}}";
        auto ours = [&] {
            bool ok = run_request(ctx, text, &error);
            if (!ok) std::fprintf(stderr, "%s upload failed: %s\n", mode.c_str(), error.c_str());
            return ok;
        };
        auto ours_done = [&] {
            bool same = fs::file_size(remote / "in" / "up.bin", ec) == up_bytes;
            fs::remove(remote / "in" / "up.bin", ec);
            return same;
        };
        auto ref_done = [&] { fs::remove(remote / "in" / "ref.bin", ec); };
        double start = start_of(s.login());
        Pair p = run_pair(rounds, ours, ours_done, s.reference(mode, false, remote / "in" / "ref.bin", local / "up.bin"), ref_done, start);
        print_row("upload " + mode, up_bytes, start, p);
        all_ok = all_ok && p.ok;
    }
    std::printf("(ratio = ours / OpenSSH's client, same server, files and cipher %s; per round: the lowest and highest of the\n"
                " rounds' own ratios; goal: %s)\n",
                kCipher, relay ? ">= 1.0 each way" : ">= 0.9 down, >= 0.8 up");
    print_ciphers(server.log());

    fs::remove_all(remote);
    fs::remove_all(local);
    return all_ok ? 0 : 1;
}
