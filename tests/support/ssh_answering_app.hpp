#pragma once
// A stand-in for the page's SSH dialogs, attached to a FakeApp: it answers the host-key and
// keyboard-interactive questions of a session the way a user would, from a script.
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "protocol/events.hpp"
#include "platform/async/runtime.hpp"
#include "ssh/login.hpp"
#include "support/fake_app.hpp"

namespace vt::testing {

class SshPageScript {
public:
    // Answers the questions `app` carries; whatever `app.on_emit` did before still happens.
    SshPageScript(FakeApp& app, std::shared_ptr<ssh::SshState> state) : app_(app), state_(std::move(state)) {
        auto before = app.on_emit;
        app.on_emit = [this, before](std::string_view name, const nlohmann::ordered_json& payload) {
            react(name, payload);
            return before ? before(name, payload) : true;
        };
    }

    // The answer to every host-key question.
    void accept_host_keys(bool accept) {
        std::lock_guard l(mu_);
        accept_ = accept;
    }
    // While off, host-key questions stay open: the user has not decided yet.
    void answer_host_keys(bool answer) {
        std::lock_guard l(mu_);
        answer_keys_ = answer;
    }
    // One list of answers per question, in order; questions beyond the script get empty answers.
    void script_mfa(std::vector<std::vector<std::string>> rounds) {
        std::lock_guard l(mu_);
        rounds_.assign(rounds.begin(), rounds.end());
    }

    std::vector<nlohmann::ordered_json> payloads_of(std::string_view name) const {
        std::vector<nlohmann::ordered_json> out;
        for (const auto& e : app_.events())
            if (e.name == name) out.push_back(e.payload);
        return out;
    }

private:
    void react(std::string_view event, const nlohmann::ordered_json& payload) {
        std::string id = payload.is_object() ? payload.value("id", "") : "";
        if (event == protocol::events::kSshHostkeyPrompt) {
            bool accept, now;
            {
                std::lock_guard l(mu_);
                accept = accept_;
                now = answer_keys_;
            }
            if (now) answer(ssh::answer_ssh_hostkey(*state_, id, accept));
        } else if (event == protocol::events::kSshMfaPrompt) {
            std::vector<std::string> answers;
            {
                std::lock_guard l(mu_);
                if (!rounds_.empty()) {
                    answers = rounds_.front();
                    rounds_.pop_front();
                } else {
                    answers.assign(payload["prompts"].size(), "");
                }
            }
            answer(ssh::answer_ssh_mfa(*state_, id, std::move(answers)));
        }
    }

    static asio::awaitable<void> drop(asio::awaitable<Status> a) {
        Status ignored = co_await std::move(a);
        (void)ignored;
    }
    static void answer(asio::awaitable<Status> a) { asio::co_spawn(async::io(), drop(std::move(a)), asio::detached); }

    FakeApp& app_;
    std::shared_ptr<ssh::SshState> state_;
    std::mutex mu_;
    bool accept_ = true;
    bool answer_keys_ = true;
    std::deque<std::vector<std::string>> rounds_;
};

}  // namespace vt::testing
