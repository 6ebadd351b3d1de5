// Local-shell output throughput: a child writes N bytes (200 MB by default) into its terminal.
// Floor: the same child on a bare pseudo-terminal, read in this process as fast as it can.
// Measured: the same child started through the local-shell session, until its last `pty-output`
// event has been queued (a consumer thread drains the queue, standing in for the window's loop).
// The two take turns, three times by default (bare first, then session first, ...), so that a busy
// machine's ups and downs fall on both alike; each round gives a ratio, and the run's figure is the
// median of the rounds' ratios, printed with their spread and the peak memory of this process.
// With --log, the tab is logged as the page logs it: every chunk is sent as an `append_to_log`
// command from the thread that stands in for the window's loop, and the time that thread spends
// handing the chunks over is printed too.
//
//   veltrona_bench_pty [--bytes N] [--rounds R] [--log]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "app/startup.hpp"
#include "app/states.hpp"
#include "bridge/command.hpp"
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
    Clock::duration handing_over{};  // the loop's time in `append_to_log`
    std::size_t appends = 0;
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

// The same child through the local-shell session; with `log`, each chunk is appended to that file
// through the command the page sends, and the run ends once the log holds every byte.
Run session_run(const fs::path& script, const std::optional<fs::path>& log) {
    QueueApp app;
    vt::ManagedStates states;
    vt::register_states(states, vt::new_app_state(std::nullopt));
    std::atomic<std::size_t> answered{0}, failed{0}, appends{0};
    std::atomic<Clock::rep> handing_over{0};
    Run run;
    if (log) {
        fs::remove(*log);
        app.on_output = [&](const std::string& data) {
            auto t = Clock::now();
            ++appends;
            vt::bridge::dispatch_command(vt::bridge::Context{app, states},
                                         vt::bridge::Request{"append_to_log", nlohmann::json{{"path", log->string()}, {"content", data}}},
                                         [&](vt::bridge::Answer a) {
                                             if (!a.ok()) ++failed;
                                             ++answered;
                                         });
            handing_over += (Clock::now() - t).count();
        };
    }
    vt::sessions::PtySessionMap sessions(vt::sessions::kPtyNotFound);
    auto t0 = Clock::now();
    auto id = vt::sessions::start_pty_session(app, sessions, app.flow, {"bench", {24, 80}, script.string(), std::nullopt});
    if (!id) std::fprintf(stderr, "%s\n", id.error().c_str()), std::exit(1);
    auto [bytes, end] = app.wait_exit();
    (void)vt::sessions::close_pty_session(sessions, "bench");
    run.bytes = bytes;
    if (log) {
        // The chunks still being written count: the log has to hold everything.
        for (;;) {
            std::error_code ec;
            if (fs::file_size(*log, ec) >= bytes && answered.load() == appends.load()) break;
            if (failed.load()) std::fprintf(stderr, "appending to the log failed\n"), std::exit(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        end = std::max(end, Clock::now());
        fs::remove(*log);
        run.appends = appends.load();
        run.handing_over = Clock::duration(handing_over.load());
    }
    run.time = end - t0;
    return run;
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
    std::optional<fs::path> log;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--log") == 0) log = fs::temp_directory_path() / ("vt-pty-bench-" + std::to_string(::getpid()) + ".log");
        else if (i + 1 < argc && std::strcmp(argv[i], "--bytes") == 0) total = std::strtoull(argv[++i], nullptr, 10);
        else if (i + 1 < argc && std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[++i]));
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
            through = session_run(script, log);
        } else {
            through = session_run(script, log);
            bare = bare_run(script);
        }
        ratios.push_back(through.mbps() / bare.mbps());
        std::printf("round %d: bare pseudo-terminal %8.1f MB/s (%zu bytes read), through start_pty %8.1f MB/s "
                    "(%zu bytes of text in pty-output), ratio %.2f\n",
                    round + 1, bare.mbps(), bare.bytes, through.mbps(), through.bytes, ratios.back());
        if (log)
            std::printf("         logged in %zu appends; the loop spent %.1f ms handing them over (%.2f us each)\n",
                        through.appends, std::chrono::duration<double, std::milli>(through.handing_over).count(),
                        std::chrono::duration<double, std::micro>(through.handing_over).count() /
                            static_cast<double>(std::max<std::size_t>(1, through.appends)));
    }
    fs::remove(script);

    auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("ratio:                 %8.2f  median of the rounds, %.2f-%.2f  (goal: at least 0.80)\n", median(ratios),
                *lo, *hi);
    std::printf("peak memory:           %ld KiB\n", peak_kib());
    return 0;
}
