// Remote file transfer throughput on loopback, through the commands as the page calls them, against
// OpenSSH's own clients on the same files, server and cipher in the same run:
//   download of a 1 GiB file by SFTP (against `sftp`) and by SCP (against `scp -O`, the same protocol);
//   upload of a 200 MB file by SFTP and by SCP, timed from the request text arriving (so reading the
//   JSON byte list counts), against `sftp` and `scp -O` uploading the same bytes from a file.
// Prints MB/s of each, the ratios, and this process's peak memory growth during each of ours.
// Needs root: the test sshd fixture starts its own server and test user.
// Usage: veltrona_bench_files [download MiB = 1024] [upload MB = 200]
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>

#include <pwd.h>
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

// Peak resident memory since the last reset, in MiB.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peak_mib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}
double rss_mib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

double seconds_of(const std::function<bool()>& run) {
    auto t0 = Clock::now();
    if (!run()) return -1;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Setup {
    vt::testing::SshdServer* server;
    fs::path key;
    std::string opts() const {
        return "-q -P " + std::to_string(server->port()) + " -i " + key.string() + " -c " + kCipher +
               " -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null";
    }
    std::string target() const { return std::string(vt::testing::SshdServer::user()) + "@127.0.0.1:"; }
};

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
    std::uint64_t down_bytes = (argc > 1 ? std::stoull(argv[1]) : 1024) << 20;
    std::uint64_t up_bytes = (argc > 2 ? std::stoull(argv[2]) : 200) * 1000 * 1000;

    vt::testing::SshdServer server;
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
    Setup s{&server, local / "key"};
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
                                     vt::ssh::LoginAttempt{"tab-1", "127.0.0.1", server.port(), vt::testing::SshdServer::user(),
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

    auto rate = [](std::uint64_t bytes, double secs) { return secs > 0 ? bytes / 1e6 / secs : 0.0; };
    std::string error;
    std::printf("%-22s %10s %10s %8s %12s\n", "transfer", "ours MB/s", "ref MB/s", "ratio", "peak +MiB");
    bool all_ok = true;

    for (const char* mode : {"sftp", "scp"}) {
        fs::path dl = local / (std::string("dl-") + mode);
        fs::create_directories(dl);
        nlohmann::json args = {{"id", "tab-1"}, {"remotePath", (remote / "down.bin").string()}, {"localDir", dl.string()},
                               {"expectedSize", down_bytes}, {"mode", mode}};
        std::string text = nlohmann::json{{"cmd", "ssh_download_file"}, {"args", args}}.dump();
        double base = rss_mib();
        reset_peak();
        double ours = seconds_of([&] { return run_request(ctx, text, &error); });
        double peak = peak_mib() - base;
        if (ours < 0) std::fprintf(stderr, "%s download failed: %s\n", mode, error.c_str());
        bool same = fs::file_size(dl / "down.bin") == down_bytes;
        fs::remove(dl / "down.bin");
        std::string ref_cmd = std::string(mode) == "sftp"
                                  ? "sftp " + s.opts() + " " + s.target() + (remote / "down.bin").string() + " " + dl.string() + "/ref.bin >/dev/null"
                                  : "scp -O " + s.opts() + " " + s.target() + (remote / "down.bin").string() + " " + dl.string() + "/ref.bin";
        double ref = seconds_of([&] { return std::system(ref_cmd.c_str()) == 0; });
        fs::remove_all(dl);
        double r1 = rate(down_bytes, ours), r2 = rate(down_bytes, ref);
        std::printf("%-22s %10.1f %10.1f %8.2f %12.1f%s\n", (std::string("download ") + mode).c_str(), r1, r2,
                    r2 > 0 ? r1 / r2 : 0.0, peak, same ? "" : "  (size differs!)");
        all_ok = all_ok && ours > 0 && ref > 0 && same;
    }

    // The upload request as the page sends it: the bytes as a JSON list of numbers.
    std::string data;
    {
        std::ifstream in(local / "up.bin", std::ios::binary);
        data.assign(std::istreambuf_iterator<char>(in), {});
    }
    for (const char* mode : {"sftp", "scp"}) {
        std::string text = "{\"cmd\":\"ssh_upload_file\",\"args\":{\"id\":\"tab-1\",\"remoteDir\":\"" + (remote / "in").string() +
                           "\",\"fileName\":\"up.bin\",\"data\":[";
        text.reserve(text.size() + data.size() * 4 + 64);
        for (std::size_t i = 0; i < data.size(); ++i) {
            if (i) text += ',';
            text += std::to_string(static_cast<unsigned char>(data[i]));
        }
        text += "],\"mode\":\"" + std::string(mode) + "\"}}";
        double base = rss_mib();
        reset_peak();
        double ours = seconds_of([&] { return run_request(ctx, text, &error); });
        double peak = peak_mib() - base;
        if (ours < 0) std::fprintf(stderr, "%s upload failed: %s\n", mode, error.c_str());
        text = std::string();
        std::error_code ec;
        bool same = fs::file_size(remote / "in" / "up.bin", ec) == up_bytes;
        fs::remove(remote / "in" / "up.bin", ec);
        std::string ref_cmd = std::string(mode) == "sftp"
                                  ? "echo 'put " + (local / "up.bin").string() + " " + (remote / "in" / "ref.bin").string() +
                                        "' | sftp -b - " + s.opts() + " " + s.target().substr(0, s.target().size() - 1) + " >/dev/null"
                                  : "scp -O " + s.opts() + " " + (local / "up.bin").string() + " " + s.target() + (remote / "in").string() + "/ref.bin";
        double ref = seconds_of([&] { return std::system(ref_cmd.c_str()) == 0; });
        fs::remove(remote / "in" / "ref.bin", ec);
        double r1 = rate(up_bytes, ours), r2 = rate(up_bytes, ref);
        std::printf("%-22s %10.1f %10.1f %8.2f %12.1f%s\n", (std::string("upload ") + mode).c_str(), r1, r2,
                    r2 > 0 ? r1 / r2 : 0.0, peak, same ? "" : "  (size differs!)");
        all_ok = all_ok && ours > 0 && ref > 0 && same;
    }
    std::printf("(ratio = ours / OpenSSH's client, same server and cipher %s; goal: >= 1.0 down, >= 0.8 up)\n", kCipher);

    fs::remove_all(remote);
    fs::remove_all(local);
    return all_ok ? 0 : 1;
}
