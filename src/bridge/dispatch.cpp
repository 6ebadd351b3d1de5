#include <array>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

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
// next one of its session start. A strand is kept only while a command of its id is in flight: once
// a session's last command is done (its close, at the latest) nothing of it stays behind, and a
// later command of the id has nothing left to keep its order with.
struct IdStrands {
    struct Entry {
        asio::strand<asio::io_context::executor_type> strand;
        std::size_t in_flight = 0;
    };
    std::mutex mu;
    std::map<std::string, Entry> by_id;
};

IdStrands& id_strands() {
    static IdStrands* strands = new IdStrands;  // commands may still finish while the program ends
    return *strands;
}

std::optional<std::string> id_of(const std::optional<nlohmann::json>& args) {
    if (!args || !args->is_object()) return std::nullopt;
    auto it = args->find("id");
    if (it == args->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

asio::any_io_executor enter_strand(const std::string& id) {
    IdStrands& s = id_strands();
    std::lock_guard lock(s.mu);
    auto [pos, added] = s.by_id.try_emplace(id, IdStrands::Entry{asio::make_strand(async::io()), 0});
    ++pos->second.in_flight;
    return pos->second.strand;
}

void leave_strand(const std::string& id) {
    IdStrands& s = id_strands();
    std::lock_guard lock(s.mu);
    auto it = s.by_id.find(id);
    if (it != s.by_id.end() && --it->second.in_flight == 0) s.by_id.erase(it);
}

// The named queues, each with the number of its commands sent and not yet answered.
struct Queues {
    struct Entry {
        asio::strand<asio::io_context::executor_type> strand;
        std::size_t in_flight = 0;
    };
    std::mutex mu;
    std::condition_variable idle;
    std::map<std::string, Entry, std::less<>> by_name;
};

Queues& queues() {
    static Queues* q = new Queues;  // commands may still finish while the program ends
    return *q;
}

asio::any_io_executor enter_queue(std::string_view queue) {
    Queues& q = queues();
    std::lock_guard lock(q.mu);
    auto it = q.by_name.find(queue);
    if (it == q.by_name.end()) it = q.by_name.emplace(std::string(queue), Queues::Entry{asio::make_strand(async::io()), 0}).first;
    ++it->second.in_flight;
    return it->second.strand;
}

void leave_queue(std::string_view queue) {
    Queues& q = queues();
    {
        std::lock_guard lock(q.mu);
        auto it = q.by_name.find(queue);
        if (it == q.by_name.end() || --it->second.in_flight > 0) return;
    }
    q.idle.notify_all();
}

}  // namespace

std::size_t command_strands_in_use() {
    IdStrands& s = id_strands();
    std::lock_guard lock(s.mu);
    return s.by_id.size();
}

bool wait_for_queue(std::string_view queue, std::chrono::milliseconds limit) {
    Queues& q = queues();
    std::unique_lock lock(q.mu);
    return q.idle.wait_for(lock, limit, [&] {
        auto it = q.by_name.find(queue);
        return it == q.by_name.end() || it->second.in_flight == 0;
    });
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

    // Commands of one queue run one at a time in the order sent; the others run in order per session id.
    std::optional<std::string> id;
    asio::any_io_executor executor;
    if (!entry->queue.empty()) {
        executor = enter_queue(entry->queue);
    } else {
        id = id_of(request.args);
        executor = id ? enter_strand(*id) : async::io().get_executor();
    }
    auto body = [entry, ctx, id, request = std::move(request), answer = std::move(answer)]() mutable -> asio::awaitable<void> {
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
        if (id) leave_strand(*id);
        if (!entry->queue.empty()) leave_queue(entry->queue);
    };
    asio::co_spawn(executor, std::move(body), asio::detached);
    return true;
}

}  // namespace vt::bridge
