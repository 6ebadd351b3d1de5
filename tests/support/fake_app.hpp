#pragma once
// A stand-in for the window: records emitted events and answers a chosen data folder.
#include <condition_variable>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/webview/app_handle.hpp"

namespace vt::testing {

struct EmittedEvent {
    std::string name;
    nlohmann::ordered_json payload;  // keys in the order they were sent
};

class FakeApp : public AppHandle {
public:
    explicit FakeApp(std::filesystem::path data_dir = {}) : data_dir_(std::move(data_dir)) {}

    // Called with each event as it is sent, on the sender's thread (set it before sessions start);
    // answers whether the event is also recorded.
    std::function<bool(std::string_view, const nlohmann::ordered_json&)> on_emit;

    void emit(std::string_view event, nlohmann::ordered_json payload) override {
        if (on_emit && !on_emit(event, payload)) return;
        {
            std::lock_guard lock(mu_);
            events_.push_back({std::string(event), std::move(payload)});
        }
        cv_.notify_all();
    }

    Result<std::filesystem::path> app_data_dir() const override {
        if (data_dir_.empty()) return err("no data folder in this test");
        return data_dir_;
    }

    void request_exit(int status) override { exit_status_ = status; }

    std::vector<EmittedEvent> events() const {
        std::lock_guard lock(mu_);
        return events_;
    }

    // Waits until `pred(events)` holds or the timeout passes; answers whether it held.
    template <class Pred>
    bool wait_for(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, timeout, [&] { return pred(events_); });
    }

    int exit_status() const { return exit_status_; }

private:
    std::filesystem::path data_dir_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<EmittedEvent> events_;
    int exit_status_ = -1;
};

}  // namespace vt::testing
