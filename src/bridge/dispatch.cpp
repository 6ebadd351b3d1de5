#include <array>
#include <exception>
#include <map>
#include <memory>
#include <mutex>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>

#include "bridge/command.hpp"
#include "platform/async/runtime.hpp"

namespace vt::bridge {
namespace {

constexpr std::size_t kMinName = 9;
constexpr std::size_t kMaxName = 27;

// Names grouped by length, so a request is compared only with names of its own length.
struct NameIndex {
    std::array<std::vector<const CommandEntry*>, kMaxName + 1> by_length;
};

const NameIndex& name_index() {
    static const NameIndex index = [] {
        NameIndex idx;
        for (const CommandEntry& e : command_table())
            if (e.name.size() >= kMinName && e.name.size() <= kMaxName) idx.by_length[e.name.size()].push_back(&e);
        return idx;
    }();
    return index;
}

const CommandEntry* find_command(std::string_view name) {
    if (name.size() < kMinName || name.size() > kMaxName) return nullptr;
    for (const CommandEntry* e : name_index().by_length[name.size()])
        if (e->name == name) return e;
    return nullptr;
}

// Asynchronous commands of one session (the same `id`) start on that session's strand, in the order
// they arrived, so that input typed in one order is not sent in another. They still run
// concurrently with every other session's commands, and a command waiting for something lets the
// next one of its session start.
asio::any_io_executor executor_for(const std::optional<nlohmann::json>& args) {
    if (!args || !args->is_object()) return async::io().get_executor();
    auto it = args->find("id");
    if (it == args->end() || !it->is_string()) return async::io().get_executor();
    static std::mutex mu;
    static std::map<std::string, asio::strand<asio::io_context::executor_type>> strands;
    std::lock_guard lock(mu);
    auto [pos, added] = strands.try_emplace(it->get<std::string>(), asio::make_strand(async::io()));
    return pos->second;
}

asio::any_io_executor queue_executor(std::string_view queue) {
    static std::mutex mu;
    static std::map<std::string, asio::strand<asio::io_context::executor_type>, std::less<>> queues;
    std::lock_guard lock(mu);
    auto it = queues.find(queue);
    if (it == queues.end()) it = queues.emplace(std::string(queue), asio::make_strand(async::io())).first;
    return it->second;
}

}  // namespace

const std::vector<CommandEntry>& command_table() {
    static const std::vector<CommandEntry> table = [] {
        std::vector<CommandEntry> t;
        for (auto part : {store_commands(), shell_commands(), bridge_commands(), session_commands(), ssh_commands()})
            for (auto& e : part) t.push_back(std::move(e));
        return t;
    }();
    return table;
}

bool dispatch_command(Context ctx, Request request, std::function<void(Answer)> answer) {
    const CommandEntry* entry = find_command(request.name);
    if (!entry) return false;

    if (entry->mode == Mode::Sync) {
        Args args(std::move(request.name), std::move(request.args));
        // A handler that fails by throwing (and so poisons any lock it held) still answers once.
        Answer result = err("");
        try {
            result = entry->sync(ctx, args);
        } catch (const ArgError& e) {
            result = err(e.what());
        } catch (const std::exception& e) {
            result = err(e.what());
        }
        answer(std::move(result));
        return true;
    }

    asio::any_io_executor executor = entry->queue.empty() ? executor_for(request.args) : queue_executor(entry->queue);
    auto body = [entry, ctx, request = std::move(request), answer = std::move(answer)]() mutable -> asio::awaitable<void> {
        Answer result = err("");
        try {
            Args args(std::move(request.name), std::move(request.args));
            result = co_await entry->async(ctx, std::move(args));
        } catch (const ArgError& e) {
            result = err(e.what());
        } catch (const std::exception& e) {
            result = err(e.what());
        }
        answer(std::move(result));
    };
    asio::co_spawn(executor, std::move(body), asio::detached);
    return true;
}

}  // namespace vt::bridge
