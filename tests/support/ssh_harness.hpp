#pragma once
// Drives the SSH commands through the real dispatcher with the state objects start-up registers; the
// page stand-in acknowledges output and answers host-key and keyboard-interactive questions.
#include "ssh/ssh_state.hpp"
#include "support/session_harness.hpp"
#include "support/ssh_answering_app.hpp"

namespace vt::testing {

class SshHarness : public SessionHarness {
public:
    explicit SshHarness(std::filesystem::path data_dir)
        : SessionHarness(std::move(data_dir)), state(states.shared<ssh::SshState>()), page(app, state) {}

    // The error text of the answer, or its JSON.
    std::string call_text(std::string name, nlohmann::json args) { return answer_text(call(std::move(name), std::move(args))); }

    std::shared_ptr<ssh::SshState> state;
    SshPageScript page;
};

}  // namespace vt::testing
