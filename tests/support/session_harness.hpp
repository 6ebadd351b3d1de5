#pragma once
// Drives session commands through the real dispatcher, with a recording app and the state objects
// that start-up registers. It stands in for the page, too: each `pty-output` is acknowledged as soon
// as it is sent, unless a test turns `auto_ack` off to play a slow page itself.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/startup.hpp"
#include "app/states.hpp"
#include "bridge/command.hpp"
#include "protocol/events.hpp"
#include "platform/text/utf8.hpp"
#include "sessions/flow.hpp"
#include "sessions/pty_session.hpp"
#include "sessions/registry.hpp"
#include "sessions/serial.hpp"
#include "sessions/telnet.hpp"
#include "ssh/ssh_state.hpp"
#include "support/fake_app.hpp"

namespace vt::testing {

class SessionHarness {
public:
    explicit SessionHarness(std::filesystem::path data_dir = {}) : app(std::move(data_dir)) {
        app_state = new_app_state(std::nullopt);
        register_states(states, app_state);
        telnet = states.shared<sessions::TelnetState>();
        serial = states.shared<sessions::SerialState>();
        flow = states.shared<sessions::FlowControl>();
        registry = states.shared<sessions::SessionRegistry>();
        app.on_emit = [this](std::string_view name, const nlohmann::ordered_json& payload) {
            if (name != protocol::events::kPtyOutput || !auto_ack) return true;
            flow->ack(payload["id"].get<std::string>(), text::utf16_length(payload["data"].get_ref<const std::string&>()));
            return true;
        };
    }

    // Ends what the test left running and waits until no reader, command, log write or SSH
    // supervisor refers to the app.
    ~SessionHarness() {
        close_all_sessions(states);
        finish_logs(states);
        auto busy = [this] {
            auto* ssh = states.find<ssh::SshState>();
            return flow->open_count() > 0 || bridge::command_strands_in_use() > 0 ||
                   (ssh && ssh->supervisors_running.load() > 0);
        };
        for (int i = 0; i < 1000 && busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // Sends the request and answers what the dispatcher answered.
    std::future<bridge::Answer> send(std::string name, nlohmann::json args) {
        auto promise = std::make_shared<std::promise<bridge::Answer>>();
        auto future = promise->get_future();
        bool handled = bridge::dispatch_command(bridge::Context{app, states}, bridge::Request{std::move(name), std::move(args)},
                                                [promise](bridge::Answer a) { promise->set_value(std::move(a)); });
        if (!handled) promise->set_value(err("not handled"));
        return future;
    }

    bridge::Answer call(std::string name, nlohmann::json args) {
        auto f = send(std::move(name), std::move(args));
        if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return err("no answer in time");
        return f.get();
    }

    // The live local shells.
    std::shared_ptr<sessions::PtySessionMap> local() const { return registry->table<sessions::PtySession>(); }

    // The text of every `pty-output` of `id`, joined.
    std::string output_of(const std::string& id) const { return joined_output(app.events(), id); }

    static std::string joined_output(const std::vector<EmittedEvent>& events, const std::string& id) {
        std::string all;
        for (const auto& e : events)
            if (e.name == protocol::events::kPtyOutput && e.payload.value("id", "") == id) all += e.payload.value("data", "");
        return all;
    }

    // Waits until the output of `id` contains `text`. Each event is looked at once, keeping only the
    // tail that a match could still start in: a flood of many MB would otherwise be joined and searched
    // again for every event, under the lock that emitting needs.
    bool wait_output(const std::string& id, const std::string& text, std::chrono::milliseconds t = std::chrono::seconds(10)) {
        std::size_t seen = 0;
        std::string tail;
        return app.wait_for(
            [&](const std::vector<EmittedEvent>& ev) {
                for (; seen < ev.size(); ++seen) {
                    const auto& e = ev[seen];
                    if (e.name != protocol::events::kPtyOutput || e.payload.value("id", "") != id) continue;
                    tail += e.payload.value("data", "");
                    if (tail.find(text) != std::string::npos) return true;
                    if (tail.size() >= text.size()) tail.erase(0, tail.size() - text.size() + 1);
                }
                return false;
            },
            t);
    }

    // The messages of every `pty-exit` of `id`.
    std::vector<std::string> exits_of(const std::string& id) const {
        std::vector<std::string> out;
        for (const auto& e : app.events())
            if (e.name == protocol::events::kPtyExit && e.payload.value("id", "") == id) out.push_back(e.payload.value("message", ""));
        return out;
    }

    bool wait_exit(const std::string& id, std::chrono::milliseconds t = std::chrono::seconds(10)) {
        std::size_t seen = 0;
        return app.wait_for(
            [&](const std::vector<EmittedEvent>& ev) {
                for (; seen < ev.size(); ++seen)
                    if (ev[seen].name == protocol::events::kPtyExit && ev[seen].payload.value("id", "") == id) return true;
                return false;
            },
            t);
    }

    FakeApp app;
    ManagedStates states;
    std::shared_ptr<AppState> app_state;
    std::shared_ptr<sessions::TelnetState> telnet;
    std::shared_ptr<sessions::SerialState> serial;
    std::shared_ptr<sessions::FlowControl> flow;
    std::shared_ptr<sessions::SessionRegistry> registry;
    std::atomic<bool> auto_ack{true};
};

// The text an answer holds, for comparisons: its error text, or its JSON.
inline std::string answer_text(const bridge::Answer& a) { return a.ok() ? a.value().dump() : a.error(); }

}  // namespace vt::testing
