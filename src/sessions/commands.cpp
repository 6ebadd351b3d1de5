// The commands this subsystem contributes to the command table: local shells, Telnet and serial
// sessions, the serial port list and the session logs.
#include <cstdlib>
#include <filesystem>

#include "sessions/commands.hpp"
#include "bridge/command.hpp"
#include "protocol/commands.hpp"
#include "sessions/command_rows.hpp"
#include "platform/serial/serial_port.hpp"
#include "sessions/flow.hpp"
#include "sessions/logs.hpp"
#include "sessions/pty_session.hpp"
#include "sessions/registry.hpp"
#include "sessions/serial.hpp"
#include "sessions/shells.hpp"
#include "sessions/telnet.hpp"
#include "store/settings.hpp"
#include "store/settings_store.hpp"

namespace vt::bridge {
namespace {

using sessions::Kind;
using sessions::PtySession;
using sessions::SerialState;
using sessions::SessionRegistry;
using sessions::TelnetState;
namespace fs = std::filesystem;

// Copies the value into a string of its own, because the pointer from getenv may stop being valid
// once the environment changes. An unset variable gives nothing, while one set to an empty text
// gives an empty string, so callers can tell the two apart.
std::optional<std::string> env_value(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

// The error_code overload keeps a missing or unreadable path from throwing: any failure simply
// reads as "not a folder".
bool is_folder(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// The shell starts in `cwd` when that is an existing folder, else in the home folder when that
// is one, else where this program runs.
std::optional<std::string> start_folder(const std::optional<std::string>& cwd) {
    // A missing `cwd` and one that names no folder, such as a file or a deleted directory, take
    // the same way on to the home folder.
    if (cwd && is_folder(*cwd)) return cwd;
    if (auto home = env_value("HOME"); home && is_folder(*home)) return home;
    return std::nullopt;
}

// Closing answers nothing, whatever the table said.
asio::awaitable<void> close_session(SessionRegistry& registry, Kind kind, std::string id) {
    (void)registry.close(kind, id);
    // Makes this a coroutine, so the close above runs only when the operation is awaited. That is
    // why `id` is taken by value: it has to live in the coroutine's own frame until then.
    co_return;
}

// Starts a local shell in a fixed order: session table, arguments, settings, shell and folder,
// flow control, and the start itself last. A missing flow control is therefore answered before any
// session is started.
Answer start_pty(Context c, Args& a) {
    auto local = c.state<SessionRegistry>(a).table<PtySession>();
    sessions::PtyStart start;
    start.size.cols = a.u16("cols");
    start.size.rows = a.u16("rows");
    start.id = a.text("id");
    std::optional<std::string> cwd = a.opt_text("cwd");

    Result<store::Settings> settings = store::load_settings(c.app);
    // Settings that fail to load do not fail the command: the default shell path stands in for
    // them, so a terminal can still be opened.
    std::optional<std::string> shell_path = settings ? settings->shellPath : store::default_settings().shellPath;
    start.shell = sessions::choose_shell(shell_path, env_value("SHELL"));
    start.cwd = start_folder(cwd);
    auto flow = session_flow(c, a);
    // The answer is the id this call gives back, not `start.id`.
    Result<std::string> id = sessions::start_pty_session(c.app, *local, flow, start);
    if (!id) return err(id.error());
    return nlohmann::json(*id);
}

}  // namespace

// Builds the rows in the field order name, mode, synchronous handler, asynchronous handler, queue.
// A Sync row leaves the fourth field empty and an Async row the third. Rows made by
// `session_command` look up their state and `id` before the lambda runs, so those lambdas read
// only the remaining arguments.
std::vector<CommandEntry> session_commands() {
    return {
        {protocol::commands::kListSerialPorts, Mode::Sync,
         [](Context, Args&) -> Answer {
             auto ports = serial::list_ports();
             if (!ports) return err(ports.error());
             return sessions::serial_port_infos_from_ports(*ports);
         },
         {}},
        // Which of the named shells the settings dialog may offer.
        {protocol::commands::kListLocalShells, Mode::Sync,
         [](Context, Args&) -> Answer {
             // Made an array explicitly so that finding no shell answers [] and not null, which is
             // what a default-made JSON value would be. The ordered type keeps `name` ahead of
             // `path`.
             nlohmann::ordered_json list = nlohmann::ordered_json::array();
             for (const sessions::KnownShell& s : sessions::find_known_shells())
                 list.push_back(nlohmann::ordered_json{{"name", s.name}, {"path", s.path}});
             return list;
         },
         {}},
        // The page sends one append per chunk of a logged tab's output: they are written on the log
        // queue, in the order sent, into files kept open meanwhile; the answer follows the write.
        {protocol::commands::kAppendToLog, Mode::Async, {},
         [](Context c, Args a) -> asio::awaitable<Answer> {
             // The handler is a coroutine, so it takes `Args` by value and captures nothing:
             // neither may depend on the caller's objects. Its body has no suspension point, so
             // each append is finished before the coroutine gives up its turn.
             auto path = a.text("path");
             auto content = a.text("content");
             auto& logs = c.state<sessions::LogWriter>(a);
             co_return answer_status(logs.append(path, content));
         },
         sessions::kLogQueue},
        {protocol::commands::kSaveTerminalLog, Mode::Async, {},
         [](Context, Args a) -> asio::awaitable<Answer> {
             auto content = a.text("content");
             auto tab_name = a.text("tabName");
             auto path = sessions::save_terminal_log(content, tab_name);
             // The path is answered because the file name is made up during the save, from the
             // current time and the tab name, and the page cannot work it out itself.
             if (!path) co_return err(path.error());
             co_return nlohmann::json(*path);
         },
         sessions::kLogQueue},
        {protocol::commands::kStartPty, Mode::Sync, start_pty, {}},
        // The page has written `length` more UTF-16 units of the session's output into its terminal.
        {protocol::commands::kAckPtyOutput, Mode::Sync,
         [](Context c, Args& a) -> Answer {
             auto& flow = c.state<sessions::FlowControl>(a);
             auto id = a.text("id");
             auto length = a.u64("length");
             // If this takes the backlog below the low mark, the session's waiting callbacks run
             // on this thread, inside the call. An id without a gate changes nothing and is still
             // answered with null.
             flow.ack(id, static_cast<std::size_t>(length));
             return answer_null();
         },
         {}},
        {protocol::commands::kWritePtyInput, Mode::Sync,
         [](Context c, Args& a) -> Answer {
             auto local = c.state<SessionRegistry>(a).table<PtySession>();
             auto id = a.text("id");
             auto data = a.text("data");
             // Input for a local session goes out within this synchronous call, unlike Telnet and
             // serial input, whose writes are operations to be awaited.
             return answer_status(sessions::write_pty_session(*local, id, data));
         },
         {}},
        {protocol::commands::kResizePty, Mode::Sync,
         [](Context c, Args& a) -> Answer {
             auto local = c.state<SessionRegistry>(a).table<PtySession>();
             auto id = a.text("id");
             pty::PtySize size;
             size.cols = a.u16("cols");
             size.rows = a.u16("rows");
             return answer_status(sessions::resize_pty_session(*local, id, size));
         },
         {}},
        {protocol::commands::kClosePty, Mode::Sync,
         [](Context c, Args& a) -> Answer {
             auto& registry = c.state<SessionRegistry>(a);
             auto id = a.text("id");
             // Passes on the registry's status, so a failed close reaches the page as an error.
             // The Telnet and serial rows go through `close_session`, which drops it.
             return answer_status(registry.close(Kind::Local, id));
         },
         {}},
        session_command<TelnetState>(protocol::commands::kStartTelnetSession, [](Context c, TelnetState& st, std::string id, Args& a) {
            // `host` is a local that is gone before the operation begins, so it is moved into the
            // call and not referred to.
            auto host = a.text("host");
            auto port = a.u16("port");
            auto flow = session_flow(c, a);
            return sessions::start_telnet(c.app, st, std::move(flow), std::move(id), std::move(host), port);
        }),
        session_command<SessionRegistry>(protocol::commands::kWriteTelnetInput, [](Context, SessionRegistry& r, std::string id, Args& a) {
            // What this operation yields decides the answer: a Status becomes null or its error
            // text, and an operation without a result becomes null.
            return r.write(Kind::Telnet, std::move(id), a.text("data"));
        }),
        session_command<SessionRegistry>(protocol::commands::kCloseTelnetSession, [](Context, SessionRegistry& r, std::string id, Args&) {
            // Answers null even when the registry reports that the close failed.
            return close_session(r, Kind::Telnet, std::move(id));
        }),
        session_command<SerialState>(protocol::commands::kStartSerialSession, [](Context c, SerialState& st, std::string id, Args& a) {
            // Gathers the line settings into one record that the operation can own. `parity` and
            // `flowControl` stay the page's own words here; this row does not interpret them.
            sessions::SerialStart start;
            start.id = std::move(id);
            start.port_name = a.text("portName");
            start.baud_rate = a.u32("baudRate");
            start.data_bits = a.u8("dataBits");
            start.stop_bits = a.u8("stopBits");
            start.parity = a.text("parity");
            start.flow_control = a.text("flowControl");
            auto flow = session_flow(c, a);
            return sessions::start_serial(c.app, st, std::move(flow), std::move(start));
        }),
        session_command<SessionRegistry>(protocol::commands::kWriteSerialInput, [](Context, SessionRegistry& r, std::string id, Args& a) {
            return r.write(Kind::Serial, std::move(id), a.text("data"));
        }),
        session_command<SessionRegistry>(protocol::commands::kCloseSerialSession, [](Context, SessionRegistry& r, std::string id, Args&) {
            // The kind goes along with the id, so this row closes a serial session while sharing
            // its code with the Telnet one.
            return close_session(r, Kind::Serial, std::move(id));
        }),
    };
}

}  // namespace vt::bridge
