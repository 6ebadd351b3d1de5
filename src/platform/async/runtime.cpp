#include "platform/async/runtime.hpp"

#include <algorithm>
#include <csignal>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>

namespace vt::async {
namespace {

struct Runtime {
    asio::io_context ctx;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    std::vector<std::thread> workers;
    std::mutex mu;
};

Runtime& rt() {
    static Runtime* r = new Runtime;  // never destroyed: detached tasks may outlive main()
    return *r;
}

}  // namespace

asio::io_context& io() {
    start_runtime();
    return rt().ctx;
}

void start_runtime(unsigned workers) {
    Runtime& r = rt();
    std::lock_guard lock(r.mu);
    if (!r.workers.empty()) return;
    // A write to a peer that has gone (socket, pipe) must fail with EPIPE, not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    if (workers == 0) workers = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    if (r.ctx.stopped()) r.ctx.restart();
    r.guard.emplace(r.ctx.get_executor());
    for (unsigned i = 0; i < workers; ++i) r.workers.emplace_back([&r] { r.ctx.run(); });
}

void stop_runtime() {
    Runtime& r = rt();
    std::vector<std::thread> joined;
    {
        std::lock_guard lock(r.mu);
        r.guard.reset();
        r.ctx.stop();
        joined.swap(r.workers);
    }
    for (auto& t : joined) t.join();
}

}  // namespace vt::async
