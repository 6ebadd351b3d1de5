// Local-shell output throughput: a child writes N bytes (200 MB by default) into its terminal.
// Floor: the same child on a bare pseudo-terminal, read in this process as fast as it can.
// Measured: the same child started through the local-shell session, until its last `pty-output`
// event has been queued (a consumer thread drains the queue, standing in for the window's loop).
// Prints both rates in MB/s, their ratio and the peak memory of this process.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include "platform/pty/pty.hpp"
#include "sessions/output.hpp"
#include "sessions/pty_session.hpp"
#include "event_queue.hpp"

namespace {

using vt::bench::Clock;
using vt::bench::mb_per_s;
using vt::bench::QueueApp;
namespace fs = std::filesystem;

// The child: N bytes of 79-character lines, in large writes.
int emit(std::size_t total) {
    std::string block;
    while (block.size() < 65536) block += std::string(79, 'a') + "\n";
    while (total > 0) {
        std::size_t n = std::min(total, block.size());
        ssize_t w = ::write(1, block.data(), n);
        if (w <= 0) return 1;
        total -= static_cast<std::size_t>(w);
    }
    return 0;
}

long peak_kib() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--emit") == 0) return emit(std::strtoull(argv[2], nullptr, 10));
    std::size_t total = 200'000'000;
    if (argc == 3 && std::strcmp(argv[1], "--bytes") == 0) total = std::strtoull(argv[2], nullptr, 10);

    // The child, as a program without arguments (what the session starts).
    fs::path script = fs::temp_directory_path() / ("vt-pty-bench-" + std::to_string(::getpid()));
    std::ofstream(script) << "#!/bin/sh\nexec '" << fs::canonical("/proc/self/exe").string() << "' --emit " << total << "\n";
    fs::permissions(script, fs::perms::owner_all);

    // Floor: a bare pseudo-terminal.
    std::size_t bare_bytes = 0;
    auto t0 = Clock::now();
    {
        auto pair = vt::pty::open_pty({24, 80});
        if (!pair) return std::fprintf(stderr, "%s\n", pair.error().c_str()), 1;
        auto child = vt::pty::spawn(vt::pty::Command{script.string(), {}, {}, std::nullopt}, *pair);
        if (!child) return std::fprintf(stderr, "%s\n", child.error().c_str()), 1;
        pair->slave.reset();
        char buf[vt::sessions::kReadChunk];
        for (;;) {
            auto r = vt::pty::read_or_wake(pair->master.get(), buf, sizeof buf, -1);
            if (r.kind != vt::pty::ReadResult::Data) break;
            bare_bytes += r.n;
        }
    }
    auto bare_time = Clock::now() - t0;
    long bare_peak = peak_kib();

    // Through the local-shell session.
    QueueApp app;
    vt::sessions::PtySessionMap sessions(vt::sessions::kPtyNotFound);
    auto t1 = Clock::now();
    auto id = vt::sessions::start_pty_session(app, sessions, app.flow, {"bench", {24, 80}, script.string(), std::nullopt});
    if (!id) return std::fprintf(stderr, "%s\n", id.error().c_str()), 1;
    auto [session_bytes, end] = app.wait_exit();
    auto session_time = end - t1;
    long session_peak = peak_kib();
    (void)vt::sessions::close_pty_session(sessions, "bench");
    fs::remove(script);

    double bare = mb_per_s(bare_bytes, bare_time), through = mb_per_s(session_bytes, session_time);
    std::printf("child output:          %zu bytes\n", total);
    std::printf("bare pseudo-terminal:  %8.1f MB/s  (%zu bytes read)\n", bare, bare_bytes);
    std::printf("through start_pty:     %8.1f MB/s  (%zu bytes of text in pty-output)\n", through, session_bytes);
    std::printf("ratio:                 %8.2f  (goal: at least 0.80)\n", through / bare);
    std::printf("peak memory:           %ld KiB after the bare run, %ld KiB after the session run\n", bare_peak,
                session_peak);
    return 0;
}
