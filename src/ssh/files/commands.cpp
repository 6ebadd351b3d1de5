// The remote file commands of SSH tabs in the command table.
#include "bridge/command.hpp"
#include "platform/json/describe.hpp"
#include "ssh/files/remote_files.hpp"

namespace vt::bridge {
namespace {

using ssh::SshState;
namespace files = ssh::files;

Answer to_answer(const Status& s) {
    if (!s) return err(s.error());
    return answer_null();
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
        {"ssh_list_remote_dir", Mode::Async, {},
         [](Context c, Args a) -> asio::awaitable<Answer> {
             auto& st = c.state<SshState>(a);
             auto id = a.text("id");
             auto path = a.opt_text("path");
             auto listing = co_await files::ssh_list_remote_dir(st, id, path);
             if (!listing) co_return err(listing.error());
             co_return Answer(Result<nlohmann::ordered_json>(files::to_json(*listing)));
         }},
        {"ssh_create_remote_dir", Mode::Async, {},
         [](Context c, Args a) -> asio::awaitable<Answer> {
             auto& st = c.state<SshState>(a);
             auto id = a.text("id");
             auto parent = a.text("parentPath");
             auto name = a.text("name");
             auto made = co_await files::ssh_create_remote_dir(st, id, parent, name);
             if (!made) co_return err(made.error());
             co_return nlohmann::json(*made);
         }},
        {"ssh_remove_remote_entry", Mode::Async, {},
         [](Context c, Args a) -> asio::awaitable<Answer> {
             auto& st = c.state<SshState>(a);
             auto id = a.text("id");
             auto path = a.text("path");
             bool is_dir = a.boolean("isDir");
             co_return to_answer(co_await files::ssh_remove_remote_entry(st, id, path, is_dir));
         }},
        {"ssh_download_file", Mode::Async, {},
         [](Context c, Args a) -> asio::awaitable<Answer> {
             auto& st = c.state<SshState>(a);
             auto id = a.text("id");
             auto remote = a.text("remotePath");
             auto local_dir = a.opt_text("localDir");
             auto expected = a.opt_u64("expectedSize");
             auto mode = mode_arg(a);
             auto path = co_await files::ssh_download_file(c.app, st, id, remote, local_dir, expected, mode);
             if (!path) co_return err(path.error());
             co_return nlohmann::json(*path);
         }},
        {"ssh_upload_file", Mode::Async, {},
         [](Context c, Args a) -> asio::awaitable<Answer> {
             auto& st = c.state<SshState>(a);
             auto id = a.text("id");
             auto dir = a.text("remoteDir");
             auto name = a.text("fileName");
             auto data = std::make_shared<const std::vector<std::uint8_t>>(a.take_bytes("data"));
             auto mode = mode_arg(a);
             co_return to_answer(co_await files::ssh_upload_file(c.app, st, id, dir, name, std::move(data), mode));
         }},
    };
}

}  // namespace vt::bridge
