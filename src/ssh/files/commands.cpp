// The remote file commands of SSH tabs in the command table.
#include "ssh/files/commands.hpp"
#include "bridge/command.hpp"
#include "protocol/commands.hpp"
#include "platform/json/describe.hpp"
#include "ssh/files/remote_files.hpp"

namespace vt::bridge {
namespace {

using ssh::SshState;
namespace files = ssh::files;

// What a command's result answers: null for a plain success, else the value as JSON.
nlohmann::ordered_json answer_value(const Unit&) { return nullptr; }
nlohmann::ordered_json answer_value(const std::string& s) { return s; }
nlohmann::ordered_json answer_value(const files::RemoteDirListing& l) { return files::to_json(l); }

template <class T>
Answer to_answer(const Result<T>& r) {
    if (!r) return err(r.error());
    return Answer(Result<nlohmann::ordered_json>(answer_value(*r)));
}

// Every remote file command is decoded alike up to the tab: the SSH state, then `id`; `Body` (a
// lambda without captures) decodes the rest of its arguments and starts the operation.
template <class Body>
CommandEntry remote_file_command(std::string_view name, Body) {
    return {name, Mode::Async, {}, [](Context c, Args a) -> asio::awaitable<Answer> {
                auto& st = c.state<SshState>(a);
                auto id = a.text("id");
                auto running = Body{}(c, a, st, std::move(id));
                co_return to_answer(co_await std::move(running));
            }};
}

// "sftp" or "scp", exactly; anything else refuses the request before the command runs.
files::TransferMode mode_arg(const Args& a) {
    const nlohmann::json& v = *a.lookup("mode", true);
    if (v.is_string()) {
        std::string s = v.get<std::string>();
        if (auto m = files::parse_transfer_mode(s)) return *m;
        a.fail("mode", "unknown variant `" + s + "`, expected `sftp` or `scp`");
    }
    a.fail("mode", "invalid type: " + vt::json::describe_unexpected(v) + ", expected `sftp` or `scp`");
}

}  // namespace

std::vector<CommandEntry> ssh_file_commands() {
    return {
        remote_file_command(protocol::commands::kSshListRemoteDir, [](Context, Args& a, SshState& st, std::string id) {
            auto path = a.opt_text("path");
            return files::ssh_list_remote_dir(st, std::move(id), std::move(path));
        }),
        remote_file_command(protocol::commands::kSshCreateRemoteDir, [](Context, Args& a, SshState& st, std::string id) {
            auto parent = a.text("parentPath");
            auto name = a.text("name");
            return files::ssh_create_remote_dir(st, std::move(id), std::move(parent), std::move(name));
        }),
        remote_file_command(protocol::commands::kSshRemoveRemoteEntry, [](Context, Args& a, SshState& st, std::string id) {
            auto path = a.text("path");
            bool is_dir = a.boolean("isDir");
            return files::ssh_remove_remote_entry(st, std::move(id), std::move(path), is_dir);
        }),
        remote_file_command(protocol::commands::kSshDownloadFile, [](Context c, Args& a, SshState& st, std::string id) {
            auto remote = a.text("remotePath");
            auto local_dir = a.opt_text("localDir");
            auto expected = a.opt_u64("expectedSize");
            auto mode = mode_arg(a);
            return files::ssh_download_file(c.app, st, std::move(id), std::move(remote), std::move(local_dir), expected, mode);
        }),
        remote_file_command(protocol::commands::kSshUploadFile, [](Context c, Args& a, SshState& st, std::string id) {
            auto dir = a.text("remoteDir");
            auto name = a.text("fileName");
            auto data = std::make_shared<const std::vector<std::uint8_t>>(a.take_bytes("data"));
            auto mode = mode_arg(a);
            return files::ssh_upload_file(c.app, st, std::move(id), std::move(dir), std::move(name), std::move(data), mode);
        }),
    };
}

}  // namespace vt::bridge
