// Local-shell output throughput: a child writes N bytes (200 MB by default) into its terminal.
// Floor: the same child on a bare pseudo-terminal, read in this process as fast as it can.
// Measured: the same child started through the local-shell session, until its last `pty-output`
// event has been queued (a consumer thread drains the queue, standing in for the window's loop).
// The two take turns, three times by default (bare first, then session first, ...), so that a busy
// machine's ups and downs fall on both alike; each round gives a ratio, and the run's figure is the
// median of the rounds' ratios, printed with their spread and the peak memory of this process.
//
//   veltrona_bench_pty [--bytes N] [--rounds R]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

struct Run {
    std::size_t bytes = 0;
    Clock::duration time{};
    double mbps() const { return mb_per_s(bytes, time); }
};

// The child on a bare pseudo-terminal, read in 4096-byte reads as the session reads it.
Run bare_run(const fs::path& script) {
    Run run;
    auto t0 = Clock::now();
    auto pair = vt::pty::open_pty({24, 80});
    if (!pair) std::fprintf(stderr, "%s\n", pair.error().c_str()), std::exit(1);
    auto child = vt::pty::spawn(vt::pty::Command{script.string(), {}, {}, std::nullopt}, *pair);
    if (!child) std::fprintf(stderr, "%s\n", child.error().c_str()), std::exit(1);
    pair->slave.reset();
    char buf[vt::sessions::kReadChunk];
    for (;;) {
        auto r = vt::pty::read_or_wake(pair->master.get(), buf, sizeof buf, -1);
        if (r.kind != vt::pty::ReadResult::Data) break;
        run.bytes += r.n;
    }
    run.time = Clock::now() - t0;
    return run;
}

// The same child through the local-shell session.
Run session_run(const fs::path& script) {
    QueueApp app;
    vt::sessions::PtySessionMap sessions(vt::sessions::kPtyNotFound);
    auto t0 = Clock::now();
    auto id = vt::sessions::start_pty_session(app, sessions, app.flow, {"bench", {24, 80}, script.string(), std::nullopt});
    if (!id) std::fprintf(stderr, "%s\n", id.error().c_str()), std::exit(1);
    auto [bytes, end] = app.wait_exit();
    (void)vt::sessions::close_pty_session(sessions, "bench");
    return {bytes, end - t0};
}

double median(std::vector<double> xs) {
    std::sort(xs.begin(), xs.end());
    return xs[xs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--emit") == 0) return emit(std::strtoull(argv[2], nullptr, 10));
    std::size_t total = 200'000'000;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--bytes") == 0) total = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    }

    // The child, as a program without arguments (what the session starts).
    fs::path script = fs::temp_directory_path() / ("vt-pty-bench-" + std::to_string(::getpid()));
    std::ofstream(script) << "#!/bin/sh\nexec '" << fs::canonical("/proc/self/exe").string() << "' --emit " << total << "\n";
    fs::permissions(script, fs::perms::owner_all);

    std::printf("child output:          %zu bytes, %d round(s)\n", total, rounds);
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        Run bare, through;
        if (round % 2 == 0) {
            bare = bare_run(script);
            through = session_run(script);
        } else {
            through = session_run(script);
            bare = bare_run(script);
        }
        ratios.push_back(through.mbps() / bare.mbps());
        std::printf("round %d: bare pseudo-terminal %8.1f MB/s (%zu bytes read), through start_pty %8.1f MB/s "
                    "(%zu bytes of text in pty-output), ratio %.2f\n",
                    round + 1, bare.mbps(), bare.bytes, through.mbps(), through.bytes, ratios.back());
    }
    fs::remove(script);

    auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("ratio:                 %8.2f  median of the rounds, %.2f-%.2f  (goal: at least 0.80)\n", median(ratios),
                *lo, *hi);
    std::printf("peak memory:           %ld KiB\n", peak_kib());
    return 0;
}
