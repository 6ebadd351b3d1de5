#pragma once
// What the output benchmarks share: an application handle that queues events as the window does
// and drains them on a thread of its own, as the window's main loop would, acknowledging every
// `pty-output` at once to the flow gates, like a page that keeps up; and the rate in MB/s. A page
// that logs its tab hands each chunk to `on_output` first, on the same thread.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "protocol/events.hpp"
#include "platform/text/utf8.hpp"
#include "platform/webview/app_handle.hpp"
#include "sessions/flow.hpp"

namespace vt::bench {

using Clock = std::chrono::steady_clock;

inline double mb_per_s(std::size_t bytes, Clock::duration d) {
    return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(d).count();
}

class QueueApp : public AppHandle {
public:
    // `data`: the folder answered as the program's data folder; without it, asking for one fails.
    explicit QueueApp(std::optional<std::filesystem::path> data = std::nullopt)
        : data_(std::move(data)), drainer_([this] { drain(); }) {}
    ~QueueApp() override {
        {
            std::lock_guard l(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        drainer_.join();
    }

    void emit(std::string_view event, nlohmann::ordered_json payload) override {
        std::lock_guard l(mu_);
        bool wake = queue_.empty();  // like the window: one wake-up until the queue is flushed
        if (event == protocol::events::kPtyOutput) {
            bytes_ += payload["data"].get_ref<const std::string&>().size();
        } else if (event == protocol::events::kPtyExit) {
            exited_ = true;
            end_ = Clock::now();
        }
        queue_.emplace_back(std::string(event), std::move(payload));
        if (wake || exited_) cv_.notify_all();
    }
    Result<std::filesystem::path> app_data_dir() const override {
        if (data_) return *data_;
        return err("none");
    }
    void request_exit(int) override {}

    // Waits for the end of the session; answers the bytes of text in `pty-output` so far and when
    // the `pty-exit` was queued.
    std::pair<std::size_t, Clock::time_point> wait_exit() {
        std::unique_lock l(mu_);
        cv_.wait(l, [&] { return exited_; });
        return {bytes_, end_};
    }
    // The bytes of text in `pty-output` so far.
    std::size_t bytes() {
        std::lock_guard l(mu_);
        return bytes_;
    }

    std::shared_ptr<sessions::FlowControl> flow = std::make_shared<sessions::FlowControl>();
    // Runs on the draining thread for each `pty-output`'s text, before it is acknowledged.
    std::function<void(const std::string&)> on_output;

private:
    void drain() {
        std::unique_lock l(mu_);
        for (;;) {
            cv_.wait(l, [&] { return stop_ || !queue_.empty(); });
            if (queue_.empty() && stop_) return;
            std::vector<std::pair<std::string, nlohmann::ordered_json>> batch;
            batch.swap(queue_);
            l.unlock();
            for (auto& [name, payload] : batch) {
                if (name != protocol::events::kPtyOutput) continue;
                if (on_output) on_output(payload["data"].get_ref<const std::string&>());
                flow->ack(payload["id"].get<std::string>(),
                              text::utf16_length(payload["data"].get_ref<const std::string&>()));
            }
            batch.clear();
            l.lock();
        }
    }

    std::optional<std::filesystem::path> data_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> queue_;
    std::size_t bytes_ = 0;
    bool exited_ = false, stop_ = false;
    Clock::time_point end_;
    std::thread drainer_;
};

}  // namespace vt::bench
