// Output flow control of every session kind, with the test standing in for a page that acknowledges
// slowly or not at all, against real peers: a shell on a pseudo-terminal, a TCP server on loopback and
// a pseudo-terminal playing a serial device.
#include "sessions/flow.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "platform/async/runtime.hpp"
#include "support/loopback_server.hpp"
#include "support/session_harness.hpp"

namespace vt::sessions {
namespace {

using namespace std::chrono_literals;
using testing::answer_text;
using testing::LoopbackServer;
using testing::SessionHarness;

// Polls p on the calling thread every 5 ms until it holds or t has passed. p is tested before the
// clock, so it runs at least once, and it may run many times, which matters when it stores
// something.
template <class Pred>
bool eventually(Pred p, std::chrono::milliseconds t = 10s) {
    auto end = std::chrono::steady_clock::now() + t;
    while (!p()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(FlowGate, PausesAtTheHighMarkResumesBelowTheLowAndOpensForGoodWhenClosed) {
    // Unacknowledged output goes 10000, 18000, 6000, 4000. The gap between the marks keeps the
    // gate from flapping: 6000 is far below the 20000 that pauses, yet it does not resume until
    // under 5000.
    FlowGate gate(20000, 5000);
    gate.sent(10000);
    EXPECT_FALSE(gate.paused());
    gate.sent(8000);  // one more read could pass the mark
    EXPECT_TRUE(gate.paused());
    gate.acked(12000);  // 6000 left: still above the low mark
    EXPECT_TRUE(gate.paused());

    // A coroutine on a strand and a callback both wait, and both go on below the low mark.
    auto strand = asio::make_strand(async::io());
    auto coroutine = asio::co_spawn(strand, [&]() -> asio::awaitable<bool> {
        bool open = co_await gate.async_wait();
        EXPECT_TRUE(strand.running_in_this_thread()) << "resumed on its own strand";
        co_return open;
    }, asio::use_future);
    // The flag passed to a waiter is true when acknowledgements opened the gate; a closed gate
    // gives false, as the last wait below shows.
    bool called = false;
    gate.when_open([&](bool open) { called = open; });
    // Time for a waiter let through by mistake to run; checked at once, the two expectations below
    // would prove little.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(coroutine.wait_for(0s), std::future_status::timeout);
    EXPECT_FALSE(called);
    gate.acked(2000);
    EXPECT_TRUE(coroutine.get());
    EXPECT_TRUE(called);
    EXPECT_EQ(gate.unacked(), 4000u);

    // More acknowledged than sent (a replaced session's late answer) counts as all of it.
    gate.acked(100000);
    // The count is unsigned: 4000 - 100000 without a floor at zero would wrap to a huge number and
    // hold the gate shut.
    EXPECT_EQ(gate.unacked(), 0u);

    gate.sent(30000);
    ASSERT_TRUE(gate.paused());
    // Closing opens the gate although 30000 are still unacknowledged, since no page may ever
    // answer for them.
    gate.close();
    EXPECT_FALSE(gate.paused());
    auto after_close = asio::co_spawn(strand, gate.async_wait(), asio::use_future);
    ASSERT_EQ(after_close.wait_for(10s), std::future_status::ready) << "a closed gate never holds a reader";
    EXPECT_FALSE(after_close.get());
}

// A page that acknowledges slowly: takes each `pty-output` of one id on another thread, checks it,
// and acknowledges it a while later.
class SlowPage {
public:
    SlowPage(SessionHarness& h, std::string id, std::function<void(const std::string&)> check)
        : h_(h), id_(std::move(id)), check_(std::move(check)), worker_([this] { run(); }) {
        // From here on the worker's acknowledgements are meant to be the only ones; automatic ones
        // would make the page fast.
        h.auto_ack = false;
        h.app.on_emit = [this](std::string_view name, const nlohmann::ordered_json& p) {
            if (name != protocol::events::kPtyOutput || p["id"] != id_) return true;
            // Sampled before the chunk is queued, so the worker cannot have acknowledged this
            // chunk yet. An id without a gate is not sampled.
            if (auto gate = h_.flow->find(id_)) most_ = std::max(most_.load(), gate->unacked());
            std::lock_guard l(mu_);
            queue_.push_back(p["data"].get<std::string>());
            cv_.notify_one();
            return false;  // 200 MB are checked here, not kept
        };
    }
    ~SlowPage() {
        {
            // Set under the mutex, so the worker cannot miss it between testing its condition and
            // going to sleep. The join then has to come before the queue and the mutex are
            // destroyed.
            std::lock_guard l(mu_);
            stop_ = true;
        }
        cv_.notify_one();
        worker_.join();
        h_.app.on_emit = nullptr;
    }
    std::size_t most_unacked() const { return most_; }

private:
    void run() {
        std::size_t since_pause = 0;
        for (;;) {
            std::string data;
            {
                std::unique_lock l(mu_);
                cv_.wait(l, [&] { return stop_ || !queue_.empty(); });
                // Stopping wins over queued chunks: what is left is neither checked nor
                // acknowledged.
                if (stop_) return;
                // Taken out under the lock but checked after it is released, so a slow check does
                // not hold up the thread that emits.
                data = std::move(queue_.front());
                queue_.pop_front();
            }
            check_(data);
            // Acknowledged in UTF-16 units, the way a page's script measures a string, not in
            // bytes: an accented e is two bytes but one unit, an emoji four bytes and two units.
            std::size_t units = text::utf16_length(data);
            since_pause += units;
            // 262144 units for each pause of at least 2 ms caps the page at roughly 131 million
            // units a second.
            if (since_pause > 256 * 1024) {  // slower than the shell can write
                std::this_thread::sleep_for(2ms);
                since_pause = 0;
            }
            // Comes after the check and the pause, so a slow page really leaves output
            // unacknowledged.
            h_.flow->ack(id_, units);
        }
    }

    SessionHarness& h_;
    std::string id_;
    std::function<void(const std::string&)> check_;
    // Written by the thread that emits and read by the test's own.
    std::atomic<std::size_t> most_{0};
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::string> queue_;
    bool stop_ = false;
    // Declared last because members are initialised in this order: the thread starts in run() at
    // once and needs the mutex, the queue and stop_ ready.
    std::thread worker_;
};

TEST(FlowControl, AShellWriting200MBToASlowPageStaysUnderTheMarkAndInOrder) {
    auto dir = std::filesystem::temp_directory_path() / ("vt-flow-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "data");
    // The shell prints the numbers 1..N (about 200 MB with the terminal's CR LF), then waits.
    const long n = 25'000'000;
    // The final exec keeps the session alive after DONE, so it is close_pty that ends it and not
    // the shell running out.
    std::ofstream(dir / "counter") << "#!/bin/sh\nstty -echo\nseq 1 " << n << "\necho DONE\nexec sleep 600\n";
    std::filesystem::permissions(dir / "counter", std::filesystem::perms::owner_all);
    // Names the script as the shell, which is how start_pty comes to run it.
    std::ofstream(dir / "data/settings.json") << nlohmann::json{{"shellPath", (dir / "counter").string()}}.dump();

    SessionHarness h(dir / "data");
    // Lives outside the callback because a chunk may end inside a line: 12 at the end of one and 3
    // at the start of the next must make 123.
    std::string line;
    long expected = 1;
    bool in_order = true, done = false;
    std::size_t bytes = 0;
    // Declared after the harness and the variables it captures, so it is destroyed first and its
    // worker has ended before they go.
    SlowPage page(h, "tab-1", [&](const std::string& data) {
        bytes += data.size();
        for (char c : data) {
            if (c == '\r') continue;
            if (c != '\n') {
                line.push_back(c);
                continue;
            }
            // expected moves on with each comparison and stops after the first mismatch, because
            // in_order is tested first; the failure message can therefore point near the break.
            if (line == "DONE") done = true;
            else if (in_order && line != std::to_string(expected++)) in_order = false;
            line.clear();
        }
    });
    ASSERT_EQ(answer_text(h.call("start_pty", {{"cols", 80}, {"rows", 24}, {"id", "tab-1"}, {"cwd", nullptr}})), "\"tab-1\"");
    ASSERT_TRUE(eventually([&] { return done; }, 300s)) << "received " << bytes << " bytes";
    EXPECT_TRUE(in_order) << "a line out of order or lost near " << expected;
    // The last match, line N, leaves expected one past it: 25000001.
    EXPECT_EQ(expected, n + 1);
    EXPECT_LE(page.most_unacked(), kFlowHighWater);

    ASSERT_EQ(answer_text(h.call("close_pty", {{"id", "tab-1"}})), "null");
    EXPECT_TRUE(eventually([&] { return h.flow->open_count() == 0; }, 2s)) << "the reader has ended";
    std::filesystem::remove_all(dir);
}

TEST(FlowControl, EveryKindPausesAtTheMarkWithoutAPageAndClosesAtOnceWhilePaused) {
    struct Case {
        const char* kind;
        const char* start;
        const char* close;
        std::function<nlohmann::json()> start_args;
        std::function<void()> flood;  // after the start: make the peer send without end
        std::function<void()> stop;   // after the test: end the peer
    };

    // Telnet: a host that sends as fast as loopback takes it.
    LoopbackServer server;
    // These outlive the single lambdas because flood starts the thread and stop, a separate
    // lambda, ends it.
    posix::UniqueFd host;
    std::atomic<bool> hosting{true};
    std::thread host_thread;
    // Serial: a device on the other side of a pseudo-terminal.
    posix::UniqueFd device(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ::grantpt(device.get());
    ::unlockpt(device.get());
    // The serial session opens the other side by this name, which works only once it has been
    // unlocked.
    char device_name[128];
    ::ptsname_r(device.get(), device_name, sizeof device_name);
    std::atomic<bool> sending{true};
    std::thread device_thread;
    auto pump = [](int fd, std::atomic<bool>& on) {
        std::string block(65536, 'y');
        for (std::size_t i = 0; i < block.size(); i += 2) block[i] = '\n';
        while (on) {
            pollfd p{fd, POLLOUT, 0};
            // The 50 ms limit lets the loop look at its flag while a paused reader leaves no room;
            // otherwise the join in stop could wait without end.
            if (::poll(&p, 1, 50) <= 0) continue;
            // The descriptor is non-blocking, so a full buffer gives EAGAIN and is tried again,
            // while another error ends the pump. Short writes do no harm, as the content is not
            // checked.
            if (::write(fd, block.data(), block.size()) < 0 && errno != EAGAIN) return;
        }
    };
    ::fcntl(device.get(), F_SETFL, O_NONBLOCK);

    // The local shell needs no flood or stop: the script written below as its shell prints without
    // end from the start.
    const std::vector<Case> cases = {
        {"local shell", "start_pty", "close_pty",
         [] { return nlohmann::json{{"cols", 80}, {"rows", 24}, {"id", "flood"}, {"cwd", nullptr}}; }, [] {}, [] {}},
        {"telnet", "start_telnet_session", "close_telnet_session",
         [&] { return nlohmann::json{{"id", "flood"}, {"host", "127.0.0.1"}, {"port", server.port()}}; },
         [&] {
             host = server.accept();
             ::fcntl(host.get(), F_SETFL, O_NONBLOCK);
             // std::ref is needed because std::thread copies its arguments, and the pump must see
             // the same flag that stop clears.
             host_thread = std::thread(pump, host.get(), std::ref(hosting));
         },
         [&] {
             hosting = false;
             host_thread.join();
         }},
        {"serial", "start_serial_session", "close_serial_session",
         [&] {
             return nlohmann::json{{"id", "flood"}, {"portName", device_name}, {"baudRate", 115200}, {"dataBits", 8},
                                   {"stopBits", 1}, {"parity", "none"}, {"flowControl", "none"}};
         },
         [&] { device_thread = std::thread(pump, device.get(), std::ref(sending)); },
         [&] {
             sending = false;
             device_thread.join();
         }},
    };

    auto dir = std::filesystem::temp_directory_path() / ("vt-flood-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "data");
    std::ofstream(dir / "yes") << "#!/bin/sh\nexec yes\n";
    std::filesystem::permissions(dir / "yes", std::filesystem::perms::owner_all);
    std::ofstream(dir / "data/settings.json") << nlohmann::json{{"shellPath", (dir / "yes").string()}}.dump();

    for (const auto& c : cases) {
        // A new harness for each kind lets the id flood be used again and makes open_count speak
        // of this session alone.
        SessionHarness h(dir / "data");
        h.auto_ack = false;  // no page takes anything
        ASSERT_TRUE(h.call(c.start, c.start_args()).ok()) << c.kind;
        c.flood();
        std::shared_ptr<FlowGate> gate;
        // The predicate also stores the gate, which may not be there on the first tries. Holding
        // the pointer keeps the gate readable after the session closes.
        ASSERT_TRUE(eventually([&] { return (gate = h.flow->find("flood")) && gate->paused(); })) << c.kind;
        std::size_t at_pause = gate->unacked();
        EXPECT_LE(at_pause, kFlowHighWater) << c.kind;
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(gate->unacked(), at_pause) << c.kind << ": nothing more is read while paused";

        // The page catches up: reading goes on.
        h.flow->ack("flood", at_pause);
        // Everything outstanding was just acknowledged, leaving 0, so a count above that can only
        // come from new reading.
        EXPECT_TRUE(eventually([&] { return gate->unacked() > 0; })) << c.kind;

        // Waits for a second pause so that the close meets a reader held at the gate, which only
        // closing can release here.
        ASSERT_TRUE(eventually([&] { return gate->paused(); })) << c.kind;
        auto closed_at = std::chrono::steady_clock::now();
        EXPECT_EQ(answer_text(h.call(c.close, {{"id", "flood"}})), "null") << c.kind;
        EXPECT_TRUE(eventually([&] { return h.flow->open_count() == 0; }, 2s)) << c.kind << ": the reader ended";
        // Stricter than the 2 s allowed above: it covers the close command and the reader's end
        // together.
        EXPECT_LT(std::chrono::steady_clock::now() - closed_at, 1s) << c.kind;
        // The peer is stopped only now, so the close above had to work while the peer was still
        // sending.
        c.stop();
    }
    std::filesystem::remove_all(dir);
}

TEST(CloseAllSessions, EndsALiveSessionOfEveryKindQuietly) {
    auto dir = std::filesystem::temp_directory_path() / ("vt-close-all-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "data");
    std::ofstream(dir / "data/settings.json") << nlohmann::json{{"shellPath", "/bin/sh"}}.dump();
    LoopbackServer server;
    posix::UniqueFd device(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ::grantpt(device.get());
    ::unlockpt(device.get());
    char device_name[128];
    ::ptsname_r(device.get(), device_name, sizeof device_name);

    SessionHarness h(dir / "data");
    ASSERT_TRUE(h.call("start_pty", {{"cols", 80}, {"rows", 24}, {"id", "local"}, {"cwd", nullptr}}).ok());
    ASSERT_TRUE(h.call("start_telnet_session", {{"id", "telnet"}, {"host", "127.0.0.1"}, {"port", server.port()}}).ok());
    auto host = server.accept();
    ASSERT_TRUE(h.call("start_serial_session", {{"id", "serial"}, {"portName", device_name}, {"baudRate", 9600}, {"dataBits", 8},
                                                {"stopBits", 1}, {"parity", "none"}, {"flowControl", "none"}})
                    .ok());
    // One gate for each of the three sessions, so the drop to 0 below means that all of them
    // ended.
    EXPECT_EQ(h.flow->open_count(), 3u);

    close_all_sessions(h.states);
    EXPECT_TRUE(eventually([&] { return h.flow->open_count() == 0; }, 2s)) << "every reader has ended";
    // The peer sees the connection end, so the socket was closed and not merely forgotten.
    EXPECT_TRUE(LoopbackServer::sees_end(host.get()));
    // Quietly means that no exit is reported for a session ended this way.
    for (const char* id : {"local", "telnet", "serial"}) EXPECT_TRUE(h.exits_of(id).empty()) << id;
    // An error comes back as bare text, whereas a returned string such as tab-1 above keeps its
    // JSON quotes.
    EXPECT_EQ(answer_text(h.call("write_pty_input", {{"id", "local"}, {"data", "x"}})), "PTY session not found");
    EXPECT_EQ(answer_text(h.call("write_telnet_input", {{"id", "telnet"}, {"data", "x"}})), "Telnet session not found");
    EXPECT_EQ(answer_text(h.call("write_serial_input", {{"id", "serial"}, {"data", "x"}})), "Serial session not found");
    std::filesystem::remove_all(dir);
}

TEST(CommandStrands, AreDroppedOnceTheirSessionHasNoCommandInFlight) {
    // Twenty different ids with no session behind them: even a command that finds nothing to close
    // must not leave a strand behind.
    SessionHarness h;
    for (int i = 0; i < 20; ++i)
        h.call("close_telnet_session", {{"id", "gone-" + std::to_string(i)}});
    EXPECT_TRUE(eventually([] { return bridge::command_strands_in_use() == 0; }, 2s));
}

}  // namespace
}  // namespace vt::sessions
