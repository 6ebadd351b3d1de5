#include "ssh/ssh_state.hpp"

#include <vector>

#include "sessions/output.hpp"

namespace vt::ssh {

std::string_view reconnect_type_name(ReconnectType t) {
    switch (t) {
        case ReconnectType::Manual: return "manual";
        case ReconnectType::Simple: return "simple";
        case ReconnectType::Screen: return "screen";
        case ReconnectType::Tmux: return "tmux";
    }
    return "manual";
}

std::optional<ReconnectType> parse_reconnect_type(std::string_view s) {
    for (ReconnectType t : {ReconnectType::Manual, ReconnectType::Simple, ReconnectType::Screen, ReconnectType::Tmux})
        if (s == reconnect_type_name(t)) return t;
    return std::nullopt;
}

ReconnectType effective_reconnect_type(std::optional<ReconnectType> type, std::optional<bool> auto_reconnect) {
    if (type) return *type;
    return auto_reconnect.value_or(false) ? ReconnectType::Simple : ReconnectType::Manual;
}

std::shared_ptr<SshState> new_ssh_state() { return std::make_shared<SshState>(); }

void SshState::close_all() {
    // Stopped before the shells end, so that no supervisor takes the end of its shell for a lost
    // connection and makes a new one. The entries stay, as with a single close: a shell ending
    // now still finds itself supervised and says nothing.
    std::vector<async::StopSignal> stops;
    {
        auto s = stop_signals.lock();
        for (const auto& [id, stop] : *s) stops.push_back(stop);
    }
    for (auto& stop : stops) stop.stop();
    shells.close_all();
}

asio::awaitable<Status> SshShell::write(std::string data) {
    // (Awaited into a name: GCC 12 destroys the argument twice when the co_await is the condition.)
    bool sent = co_await input_.send(std::move(data));
    if (sent) co_return ok_status();
    // The session's writer has gone: its connection ended.
    emit_status_line(*out_, StatusColour::Error, "SSH connection lost; input was not sent");
    co_return err("SSH connection lost; input was not sent");
}

asio::awaitable<Status> SshShell::resize(pty::PtySize size) {
    co_await resize_to(TermSize{size.cols, size.rows});
    co_return ok_status();
}

asio::awaitable<void> SshShell::resize_to(TermSize size) {
    bool sent = co_await resize_.send(size);
    (void)sent;  // a shell that has ended takes no more sizes
}

void SshShell::close(sessions::Ending) {
    out_->stop(true);
    if (connection_) connection_->close();
}

asio::awaitable<Result<SshHandle>> get_ssh_handle(SshState& state, std::string id) {
    auto shell = state.shells.find(id);
    if (!shell || !*shell) co_return err(std::string(kNotReady));
    co_return (*shell)->connection();
}

namespace {

// Takes the entry out under the lock; the value is dropped after the lock is released.
template <class Map>
asio::awaitable<void> erase_entry(async::AsyncLocked<Map>& map, const std::string& id) {
    std::optional<typename Map::mapped_type> gone;
    {
        auto m = co_await map.lock();
        if (auto it = m->find(id); it != m->end()) {
            gone.emplace(std::move(it->second));
            m->erase(it);
        }
    }
}

}  // namespace

asio::awaitable<void> clear_ssh_session_maps(SshState& state, std::string id) {
    if (auto shell = state.shells.take(id); shell && *shell) (*shell)->close(sessions::Ending::Quiet);
    co_await erase_entry(state.mfa_senders, id);
    co_await erase_entry(state.reconnect_choice_senders, id);
    co_await erase_entry(state.hostkey_answers, id);
}

asio::awaitable<void> remove_ssh_session(SshState& state, std::string id) {
    co_await clear_ssh_session_maps(state, id);
    co_await erase_entry(state.session_records, id);
}

asio::awaitable<void> update_ssh_session_record(SshState& state, std::string id, std::optional<std::string> name,
                                                std::optional<bool> chosen) {
    auto records = co_await state.session_records.lock();
    auto it = records->find(id);
    if (it == records->end()) co_return;
    if (name) it->second.remote_session_name = std::move(*name);
    if (chosen) it->second.session_chosen = *chosen;
}

asio::awaitable<bool> keep_wanted_size(SshState& state, const std::string& id, TermSize size) {
    auto records = co_await state.session_records.lock();
    auto it = records->find(id);
    if (it == records->end()) co_return false;
    it->second.cols = size.cols;
    it->second.rows = size.rows;
    co_return true;
}

asio::awaitable<std::optional<TermSize>> wanted_size(SshState& state, const std::string& id) {
    auto records = co_await state.session_records.lock();
    auto it = records->find(id);
    if (it == records->end()) co_return std::nullopt;
    co_return TermSize{it->second.cols, it->second.rows};
}

std::string status_line(StatusColour colour, std::string_view text) {
    std::string s = "\r\n\x1b";
    s += colour == StatusColour::Error ? "[31m" : "[33m";
    s += "[";
    s += text;
    s += "]\x1b[0m\r\n";
    return s;
}

void emit_status_line(sessions::SessionOutput& out, StatusColour colour, std::string_view text) {
    out.notice(status_line(colour, text));
}

}  // namespace vt::ssh
