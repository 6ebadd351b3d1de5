#pragma once
// A logged-in SSH session registered under "tab-1" against a real sshd, the way a running tab holds
// it, for the remote file commands; and helpers to lay out files on the server's side.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include <pwd.h>
#include <unistd.h>

#include "ssh/files/remote_files.hpp"
#include "sessions/flow.hpp"
#include "sessions/output.hpp"
#include "ssh/login.hpp"
#include "support/run_async.hpp"
#include "support/ssh_answering_app.hpp"
#include "support/sshd_fixture.hpp"

namespace vt::ssh::files::testing_support {

namespace fs = std::filesystem;

inline std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary);
    out << data;
}

// The run time's spawn wants results it can make empty; Result has no empty state.
template <class T>
asio::awaitable<std::optional<T>> as_optional(asio::awaitable<T> a) {
    co_return co_await std::move(a);
}
template <class T>
T run(asio::awaitable<T> a, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return *vt::testing::run_async(as_optional(std::move(a)), limit);
}

// A session on `server` whose connection is registered as a shell start registers it.
class FilesSession {
public:
    // `port`: where to reach the server when not straight (a relay in front of it).
    FilesSession(vt::testing::SshdServer& server, const fs::path& data_dir, std::optional<std::uint16_t> port = std::nullopt) {
        state = new_ssh_state();
        app = std::make_unique<vt::testing::FakeApp>(data_dir);
        page = std::make_unique<vt::testing::SshPageScript>(*app, state);
        auto r = vt::testing::log_in_with_password(*app, *state, server, port);
        if (!r.ok()) {
            error = r.error();
            return;
        }
        conn = *r;
        // Registered as a running shell registers itself, so get_ssh_handle finds the connection.
        auto [input_tx, input_rx] = async::Channel<std::string>::open(512);
        auto [resize_tx, resize_rx] = async::Channel<TermSize>::open(32);
        auto out = std::make_shared<sessions::SessionOutput>(*app, "tab-1", std::make_shared<sessions::FlowControl>());
        auto put = state->shells.put("tab-1", std::make_shared<SshShell>(std::move(input_tx), std::move(resize_tx), conn, out));
        if (!put) error = put.error();
    }

    std::shared_ptr<SshState> state;
    std::unique_ptr<vt::testing::FakeApp> app;
    std::unique_ptr<vt::testing::SshPageScript> page;  // accepts the host key
    SshHandle conn;
    std::string error;
};

// The transfer events of the session, as compact JSON texts without the fixed keys.
inline std::vector<nlohmann::ordered_json> transfer_events(const vt::testing::FakeApp& app) {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& e : app.events())
        if (e.name == "ssh-transfer-progress") out.push_back(e.payload);
    return out;
}

inline uid_t test_uid() {
    passwd* pw = ::getpwnam(vt::testing::SshdServer::user());
    return pw ? pw->pw_uid : 0;
}
inline gid_t test_gid() {
    passwd* pw = ::getpwnam(vt::testing::SshdServer::user());
    return pw ? pw->pw_gid : 0;
}
inline fs::path test_home() {
    passwd* pw = ::getpwnam(vt::testing::SshdServer::user());
    return pw ? fs::path(pw->pw_dir) : fs::path();
}

// Hands a path (and what it holds) to the test user.
inline void give_to_user(const fs::path& p) {
    vt::testing::run_command("chown -R " + std::string(vt::testing::SshdServer::user()) + ": '" + p.string() + "'");
}

}  // namespace vt::ssh::files::testing_support
