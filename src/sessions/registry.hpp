#pragma once
// The one registry of live sessions: a table per kind (by id; the command names and "not found"
// texts stay per kind), reached by type for a kind's own start, and by kind through the common
// Session interface for input, size changes and closing. A state object of its own, registered at
// start-up; closing every session of every kind goes through it.
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <asio/awaitable.hpp>

#include "platform/result.hpp"
#include "sessions/session.hpp"

namespace vt::sessions {

class SessionRegistry {
public:
    // The table of the kind `S` (S::kKind), made on first use.
    template <class S>
    std::shared_ptr<SessionTable<S>> table() {
        std::lock_guard l(mu_);
        Slot& slot = slots_[index(S::kKind)];
        if (!slot.table) slot.table = std::make_shared<SessionTable<S>>(not_found_text(S::kKind));
        return std::static_pointer_cast<SessionTable<S>>(slot.table);
    }

    // A table its kind keeps itself (SSH's, in its state) joins the registry, with what ending every
    // session of the kind takes when that is more than closing the table (empty: close the table).
    void adopt(Kind kind, std::shared_ptr<AnySessionTable> table, std::function<void()> close_all = {}) {
        std::lock_guard l(mu_);
        slots_[index(kind)] = Slot{std::move(table), std::move(close_all)};
    }

    // The live session of `id` of `kind`, or the kind's "not found" text.
    Result<std::shared_ptr<Session>> find(Kind kind, const std::string& id) {
        std::shared_ptr<AnySessionTable> t = slot(kind).table;
        if (!t) return err(not_found_text(kind));
        return t->find_session(id);
    }

    asio::awaitable<Status> write(Kind kind, std::string id, std::string data) {
        auto session = find(kind, id);
        if (!session) co_return err(session.error());
        co_return co_await (*session)->write(std::move(data));
    }

    // Takes the session of `id` of `kind` out and closes it as the kind reports a close; a start of
    // it in progress stops. No session is no error.
    Status close(Kind kind, const std::string& id) {
        std::shared_ptr<AnySessionTable> t = slot(kind).table;
        if (!t) return ok_status();
        auto taken = t->take_session(id);
        if (!taken) return err(taken.error());
        if (*taken) (*taken)->close(Ending::Reported);
        return ok_status();
    }

    // Every live session of every kind ends quietly and every start in progress stops, kind by kind
    // in the order of kKinds.
    void close_all() {
        std::array<Slot, kKindCount> slots;
        {
            std::lock_guard l(mu_);
            slots = slots_;
        }
        for (Slot& s : slots) {
            if (s.close_all) s.close_all();
            else if (s.table) s.table->close_all();
        }
    }

private:
    struct Slot {
        std::shared_ptr<AnySessionTable> table;
        std::function<void()> close_all;
    };
    static constexpr std::size_t index(Kind k) {
        for (std::size_t i = 0; i < kKindCount; ++i)
            if (kKinds[i].kind == k) return i;
        return 0;
    }
    Slot slot(Kind kind) {
        std::lock_guard l(mu_);
        return slots_[index(kind)];
    }

    std::mutex mu_;
    std::array<Slot, kKindCount> slots_;
};

}  // namespace vt::sessions
