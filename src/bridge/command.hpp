#pragma once
// The command bridge: every request of the page names one command of a fixed table; the command's
// arguments are decoded in the table's order, its handler runs, and exactly one answer goes back.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "platform/managed_state.hpp"
#include "platform/result.hpp"
#include "platform/webview/app_handle.hpp"

namespace vt::bridge {

// The answer of a handler: a JSON value (null when there is none) or an error text. Answers keep
// their members in the order the handler wrote them (records answer in declaration order), so the
// value is an ordered_json; a plain nlohmann::json converts on return.
class Answer : public Result<nlohmann::ordered_json> {
public:
    using Result<nlohmann::ordered_json>::Result;
    Answer(const nlohmann::json& value) : Result<nlohmann::ordered_json>(nlohmann::ordered_json(value)) {}
    Answer(Result<nlohmann::ordered_json> r) : Result<nlohmann::ordered_json>(std::move(r)) {}
};

inline Answer answer_null() { return nlohmann::ordered_json(nullptr); }

// Thrown by the argument readers; its text is the complete error answer
// ("invalid args `{key}` for command `{command}`: {cause}", or the state-not-managed text).
class ArgError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the arguments of one request. `args` is the parsed arguments object, or nullopt when the
// request carried a raw byte body. Each reader throws ArgError with the exact answer text.
class Args {
public:
    Args(std::string command, std::optional<nlohmann::json> args);

    const std::string& command() const { return command_; }

    // The member for `key`: throws for a bytes payload, or for a missing key when `required`;
    // answers nullptr for a missing optional key. A null member counts as present.
    const nlohmann::json* lookup(std::string_view key, bool required) const;

    std::string text(std::string_view key) const;
    std::optional<std::string> opt_text(std::string_view key) const;  // null or missing: nullopt
    std::uint8_t u8(std::string_view key) const;
    std::uint16_t u16(std::string_view key) const;
    std::uint32_t u32(std::string_view key) const;
    std::uint64_t u64(std::string_view key) const;
    std::optional<std::uint64_t> opt_u64(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::optional<bool> opt_bool(std::string_view key) const;
    std::vector<std::string> texts(std::string_view key) const;
    std::vector<std::uint8_t> bytes(std::string_view key) const;
    // The same, moving the bytes out of the arguments when the request reader kept them as bytes.
    std::vector<std::uint8_t> take_bytes(std::string_view key);

    // For record arguments: looks the key up (required) and runs `decode` on the member; a decoder
    // failure (Error text without position) becomes the argument error for `key`.
    template <class T>
    T record(std::string_view key, const std::function<Result<T>(const nlohmann::json&)>& decode) const {
        const nlohmann::json* v = lookup(key, true);
        Result<T> r = decode(*v);
        if (!r.ok()) fail(key, r.error());
        return std::move(r).value();
    }

    [[noreturn]] void fail(std::string_view key, std::string_view cause) const;

private:
    std::string command_;
    std::optional<nlohmann::json> args_;
};

// What a handler gets injected besides its JSON arguments.
struct Context {
    AppHandle& app;
    const ManagedStates& states;

    // The registered state object of type T; throws ArgError with the "state not managed" text
    // (naming `key` and the command) when start-up did not register one.
    template <class T>
    T& state(const Args& args, std::string_view key = "state") const {
        if (T* s = states.find<T>()) return *s;
        throw ArgError(state_not_managed_text(key, args.command()));
    }
    static std::string state_not_managed_text(std::string_view key, std::string_view command);
};

enum class Mode { Sync, Async };

using SyncHandler = std::function<Answer(Context, Args&)>;
using AsyncHandler = std::function<asio::awaitable<Answer>(Context, Args)>;

struct CommandEntry {
    std::string_view name;
    Mode mode;
    SyncHandler sync;    // set when mode == Sync
    AsyncHandler async;  // set when mode == Async
    // Async commands that name the same queue run one at a time, in the order they arrived, instead
    // of on their session's strand (commands that read, change and write one file).
    std::string_view queue = {};
};

// The one table, built on first use. Each subsystem lists its own rows in its commands.hpp; the
// program's top layer (src/app/command_table.cpp) assembles them, so the bridge knows no subsystem.
const std::vector<CommandEntry>& command_table();

struct Request {
    std::string name;
    std::optional<nlohmann::json> args;  // nullopt: raw byte body
};

// Answers exactly once through `answer` (for Async commands from a worker thread; the caller posts
// it where it must go). Returns false, without answering, when the name is not in the table: the
// caller then answers "Command {name} not found".
bool dispatch_command(Context ctx, Request request, std::function<void(Answer)> answer);

// How many session ids have asynchronous commands in flight (each holds one strand).
std::size_t command_strands_in_use();

// Waits until every command of `queue` sent so far has answered; false when `limit` passed first.
bool wait_for_queue(std::string_view queue, std::chrono::milliseconds limit);

}  // namespace vt::bridge
