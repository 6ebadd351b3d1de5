// Reliability of an SSH tab that keeps its shell in tmux: 100 cuts in a row (by default) of a live
// session through a TCP relay, each at a random moment: while the remote side prints, while the
// user types, or while a reconnect is being made. After every cut the tab must be attached again to
// the same remote session (the same pane, still running the program it ran, and no second session),
// and every key that arrives must arrive in the order it was typed. The program's threads, open
// descriptors and resident memory are taken after the first connection (the reference), after half
// the cuts and at the end, and printed with their ratios to the reference; descriptors and threads
// must come back to the reference, and memory must not grow from the middle to the end.
//
// Commands go through the real dispatcher, as the page sends them (input without waiting for the
// answer); the waits between connections are shortened. Needs root (the fixture makes its test user).
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/runtime.hpp"
#include "ssh/multiplexer.hpp"
#include "ssh/remote_command.hpp"
#include "support/ssh_harness.hpp"
#include "support/sshd_server.hpp"
#include "support/tcp_relay.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vt::testing::SshdServer;

const std::string kId = "bench";

// The figures go to the standard output the bench was started with; the program's own progress
// lines (one set per connection) are sent to /dev/null.
FILE* g_report = stdout;

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(g_report, format, args);
    va_end(args);
    std::fflush(g_report);
}
const std::string kRemoteName = "zq-bench";

struct Figures {
    long threads = 0;
    long fds = 0;
    long rss_kb = 0;
};

Figures take_figures() {
    Figures f;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) f.threads = std::stol(line.substr(8));
        if (line.rfind("VmRSS:", 0) == 0) f.rss_kb = std::stol(line.substr(6));
    }
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++f.fds;
    }
    return f;
}

// What the page would see of the session, without keeping it: counts of connections and notices.
struct Watch {
    std::mutex mu;
    std::size_t connects = 0, disconnects = 0, failed_attempts = 0, exits = 0, prompts = 0;
    std::string last_failure;

    void see(std::string_view name, const nlohmann::ordered_json& payload) {
        if (!payload.is_object() || payload.value("id", "") != kId) return;
        std::lock_guard l(mu);
        if (name == vt::protocol::events::kSshConnected) {
            ++connects;
        } else if (name == vt::protocol::events::kPtyExit) {
            ++exits;
        } else if (name == vt::protocol::events::kSshReconnectSessionPrompt) {
            ++prompts;
        } else if (name == vt::protocol::events::kPtyOutput) {
            const auto& data = payload["data"].get_ref<const std::string&>();
            if (data.find("\x1b[31m[Disconnected") != std::string::npos) ++disconnects;
            if (auto p = data.find("\x1b[31m[Reconnect failed: "); p != std::string::npos) {
                ++failed_attempts;
                last_failure = data.substr(p + 5);
            }
        }
    }
    std::size_t connected() {
        std::lock_guard l(mu);
        return connects;
    }
    std::size_t disconnected() {
        std::lock_guard l(mu);
        return disconnects;
    }
};

class Bench {
public:
    Bench(SshdServer& server, fs::path data) : server_(server), h_(std::move(data)), relay_(server.port()) {
        h_.state->reconnect.pause = 300ms;
        h_.state->reconnect.liveness = 100ms;
        h_.state->reconnect.prompt_wait = 1s;
        auto before = h_.app.on_emit;
        // Nothing is recorded: the bench runs long, and its own memory must not grow with the events.
        h_.app.on_emit = [this, before](std::string_view name, const nlohmann::ordered_json& payload) {
            if (before) before(name, payload);
            watch_.see(name, payload);
            return false;
        };
    }

    // A command as the test user, on a connection of its own, straight to the server.
    std::string remote(const std::string& command) {
        return vt::testing::run_command("ssh -i " + (server_.dir() / "client_key").string() +
                                        " -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null"
                                        " -o LogLevel=ERROR -p " + std::to_string(server_.port()) + " " + SshdServer::user() +
                                        "@127.0.0.1 " + vt::ssh::shell_quote(command) + " 2>/dev/null");
    }

    bool run(int cuts, unsigned seed) {
        std::mt19937 rng(seed);
        if (!prepare()) return false;
        Figures start = take_figures(), middle{};
        say("after the first connection: %ld threads, %ld descriptors, %ld KiB resident\n", start.threads, start.fds,
                    start.rss_kb);
        int kinds[3] = {0, 0, 0};
        const char* kind_names[3] = {"during output", "during typing", "during a reconnect"};
        bool good = true;
        for (int cut = 1; cut <= cuts && good; ++cut) {
            int kind = static_cast<int>(rng() % 3);
            ++kinds[kind];
            std::size_t connects = watch_.connected();
            std::size_t disconnects = watch_.disconnected();
            if (kind == 0) {
                // The pane prints all the time; any moment is during output.
                std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 300));
                relay_.cut();
            } else if (kind == 1) {
                // Keys go out one by one, as typed; the cut comes in the middle of them and they go on
                // through the outage.
                auto cut_after = std::chrono::milliseconds(20 + rng() % 200);
                auto typing_end = Clock::now() + cut_after + std::chrono::milliseconds(rng() % 400);
                auto cut_at = Clock::now() + cut_after;
                bool done_cut = false;
                while (Clock::now() < typing_end || !done_cut) {
                    type_token();
                    if (!done_cut && Clock::now() >= cut_at) {
                        relay_.cut();
                        done_cut = true;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(2 + rng() % 6));
                }
            } else {
                // A cut of the connection, and then another one at a random moment of the attempt
                // that follows (or of the fresh connection it made).
                relay_.cut();
                if (!wait([&] { return watch_.disconnected() > disconnects; }, 10s)) {
                    say("cut %d: the lost connection was not noticed\n", cut);
                    good = false;
                    break;
                }
                std::this_thread::sleep_for(h_.state->reconnect.pause.load() + std::chrono::milliseconds(rng() % 150));
                relay_.cut();
            }
            if (!wait([&] { return watch_.connected() > connects; }, 30s)) {
                say("cut %d (%s): no reconnect within 30 s\n", cut, kind_names[kind]);
                good = false;
                break;
            }
            // Attached again, and to the same pane: a key typed now reaches the program that has
            // recorded every key since the start.
            if (!round_trip()) {
                say("cut %d (%s): keys typed after the reconnect did not reach the pane\n", cut, kind_names[kind]);
                good = false;
                break;
            }
            if (!same_session(cut, kind_names[kind])) {
                good = false;
                break;
            }
            if (!in_order(cut)) {
                good = false;
                break;
            }
            if (cut == cuts / 2) {
                settle();
                middle = take_figures();
                say("after %d cuts: %ld threads, %ld descriptors, %ld KiB resident\n", cut, middle.threads, middle.fds,
                            middle.rss_kb);
            }
        }
        settle();
        Figures end = take_figures();
        say("after %d cuts: %ld threads, %ld descriptors, %ld KiB resident\n", cuts, end.threads, end.fds, end.rss_kb);
        say("cuts of a live connection: %d (%s: %d, %s: %d, and %d more followed by a cut %s)\n", cuts, kind_names[0],
            kinds[0], kind_names[1], kinds[1], kinds[2], kind_names[2]);
        {
            std::lock_guard l(watch_.mu);
            say("connections made: %zu; reconnects that failed (cut while being made): %zu; offers of sessions: %zu; "
                        "tab ends: %zu\n",
                        watch_.connects, watch_.failed_attempts, watch_.prompts, watch_.exits);
            if (watch_.exits > 0 || watch_.prompts > 0) good = false;
        }
        say("keys typed: %zu; answered as sent: %zu; refused (no connection at the time): %zu; arrived: %zu, "
                    "all in the order typed: %s\n",
                    typed_, accepted_, refused_, arrived_, order_ok_ ? "yes" : "NO");
        auto ratio = [](long a, long b) { return b > 0 ? static_cast<double>(a) / static_cast<double>(b) : 0.0; };
        say("ratios to the figures after the first connection: threads %.3f (middle %.3f), descriptors %.3f "
                    "(middle %.3f), resident memory %.3f (middle %.3f)\n",
                    ratio(end.threads, start.threads), ratio(middle.threads, start.threads), ratio(end.fds, start.fds),
                    ratio(middle.fds, start.fds), ratio(end.rss_kb, start.rss_kb), ratio(middle.rss_kb, start.rss_kb));
        say("resident memory from the middle to the end: %+ld KiB over %d cuts (%.3f of the reference)\n",
                    end.rss_kb - middle.rss_kb, cuts - cuts / 2, ratio(end.rss_kb - middle.rss_kb, start.rss_kb));
        if (good && (end.threads > start.threads || end.fds > start.fds)) {
            say("FAIL: threads or descriptors grew\n");
            good = false;
        }
        // A few pages of allocator slack are no growth; a leak of one connection per cut is.
        if (good && end.rss_kb - middle.rss_kb > 2048) {
            say("FAIL: resident memory grew from the middle to the end\n");
            good = false;
        }
        if (good && !order_ok_) good = false;
        h_.call_text("close_ssh_pty", {{"id", kId}});
        say("%s\n", good ? "PASS" : "FAIL");
        return good;
    }

private:
    template <class F>
    static bool wait(F f, std::chrono::milliseconds limit) {
        auto end = Clock::now() + limit;
        while (!f()) {
            if (Clock::now() > end) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    // A remote session of its own, a pane that prints all the time and records every key it gets.
    bool prepare() {
        remote("for s in $(tmux list-sessions -F '#{session_name}' 2>/dev/null | grep '^zq-'); do "
               "tmux kill-session -t \"=$s\"; done; true");
        char tmpl[] = "/tmp/vt-reconnect-bench-XXXXXX";
        if (!::mkdtemp(tmpl)) return false;
        dir_ = tmpl;
        typed_file_ = dir_ / "typed";
        {
            std::ofstream script(dir_ / "pane.sh");
            script << "stty raw -echo\n"
                      "(while :; do echo \"tick $(date +%s.%N)\"; sleep 0.02; done) &\n"
                      "exec cat > \"$1\"\n";
        }
        if (passwd* pw = ::getpwnam(SshdServer::user())) ::chown(dir_.c_str(), pw->pw_uid, pw->pw_gid);
        ::chmod(dir_.c_str(), 0755);
        ::chmod((dir_ / "pane.sh").c_str(), 0644);

        nlohmann::json args = {{"id", kId},           {"host", "127.0.0.1"}, {"port", relay_.port()},
                               {"user", SshdServer::user()}, {"password", nullptr}, {"privateKey", server_.key()},
                               {"cols", 100},         {"rows", 30},          {"autoReconnect", true},
                               {"reconnectType", "tmux"}};
        if (h_.call_text("start_ssh_pty", args) != "null") return say("%s\n", "the start failed"), false;
        if (!wait([&] { return watch_.connected() >= 1; }, 20s)) return say("%s\n", "no first connection"), false;
        // The shell in the new pane may not read its first keys yet: type until the program runs.
        for (int i = 0; i < 20 && !fs::exists(typed_file_); ++i) {
            h_.call_text("write_ssh_pty_input", {{"id", kId}, {"data", "exec sh " + (dir_ / "pane.sh").string() + " " +
                                                                         typed_file_.string() + "\r"}});
            wait([&] { return fs::exists(typed_file_); }, 1s);
        }
        if (!fs::exists(typed_file_)) return say("%s\n", "the recording program did not start"), false;
        pane_ = remote("tmux display-message -p -t '=" + kRemoteName + ":' '#{pane_pid}'");
        if (pane_.empty()) return say("%s\n", "no pane"), false;
        if (!round_trip()) return say("%s\n", "the first keys did not reach the pane"), false;
        return true;
    }

    // One key of the sequence, sent as the page sends input: without waiting for the answer.
    void type_token() {
        ++typed_;
        pending_.push_back(h_.send("write_ssh_pty_input", {{"id", kId}, {"data", std::to_string(++seq_) + ","}}));
        collect(false);
    }

    void collect(bool all) {
        while (!pending_.empty() && (all || pending_.front().wait_for(0s) == std::future_status::ready)) {
            auto answer = pending_.front().get();
            pending_.pop_front();
            if (answer.ok())
                ++accepted_;
            else
                ++refused_;
        }
    }

    // Types keys until one of them shows in the pane's record.
    bool round_trip() {
        for (int i = 0; i < 50; ++i) {
            type_token();
            std::string want = std::to_string(seq_) + ",";
            if (wait([&] { return ends_with_token(want); }, 300ms)) {
                collect(true);
                return true;
            }
        }
        collect(true);
        return false;
    }

    bool ends_with_token(const std::string& token) {
        std::ifstream in(typed_file_);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return all.size() >= token.size() + 1 ? all.compare(all.size() - token.size(), token.size(), token) == 0 &&
                                                     all[all.size() - token.size() - 1] == ','
                                              : all == token;
    }

    // The pane is still the first one and no other session of the program's was made.
    bool same_session(int cut, const char* kind) {
        std::string now = remote("tmux display-message -p -t '=" + kRemoteName + ":' '#{pane_pid}'; "
                                 "tmux list-sessions -F '#{session_name}' | grep -c '^zq-'");
        if (now != pane_ + "1\n") {
            say("cut %d (%s): not the same remote session: pane and sessions now %s, at the start %s\n", cut, kind,
                        now.c_str(), pane_.c_str());
            return false;
        }
        return true;
    }

    // Every key that arrived came after the one before it.
    bool in_order(int cut) {
        std::ifstream in(typed_file_);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::size_t last = 0, count = 0;
        std::stringstream ss(all);
        for (std::string token; std::getline(ss, token, ',');) {
            if (token.empty()) continue;
            if (token.find_first_not_of("0123456789") != std::string::npos) {
                say("cut %d: the pane got something that was not typed: %s\n", cut, token.c_str());
                order_ok_ = false;
                return false;
            }
            std::size_t n = std::stoul(token);
            if (n <= last) {
                say("cut %d: key %zu arrived after key %zu\n", cut, n, last);
                order_ok_ = false;
                return false;
            }
            last = n;
            ++count;
        }
        arrived_ = count;
        return true;
    }

    // Connections that were cut are let go of in the background; give them a moment.
    void settle() { std::this_thread::sleep_for(1500ms); }

    // First, so that it outlives the sessions that the harness ends on its way out.
    Watch watch_;
    SshdServer& server_;
    vt::testing::SshHarness h_;
    vt::testing::TcpRelay relay_;
    fs::path dir_, typed_file_;
    std::string pane_;
    std::deque<std::future<vt::bridge::Answer>> pending_;
    std::size_t seq_ = 0, typed_ = 0, accepted_ = 0, refused_ = 0, arrived_ = 0;
    bool order_ok_ = true;
};

}  // namespace

int main(int argc, char** argv) {
    if (int kept = ::dup(1); kept >= 0) {
        g_report = ::fdopen(kept, "w");
        if (int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) ::dup2(null, 1), ::close(null);
    }
    int cuts = argc > 1 ? std::atoi(argv[1]) : 100;
    unsigned seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : std::random_device{}();
    say("%d cuts of a tmux session through a relay, seed %u\n", cuts, seed);
    SshdServer server;
    if (!server.ok()) return std::fprintf(stderr, "sshd: %s\n", server.why().c_str()), 1;
    fs::path data = server.dir() / "client-data";
    fs::create_directories(data);
    bool good;
    {
        Bench bench(server, data);
        good = bench.run(cuts, seed);
    }
    vt::async::stop_runtime();
    return good ? 0 : 1;
}
