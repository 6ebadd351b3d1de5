#pragma once
// The shape every kind of session shares (local shell, Telnet, serial, SSH): a Session object for
// what the page asks of a live session, a SessionTable per kind for the live sessions by id, all held
// by one SessionRegistry (registry.hpp), and a SessionOutput (output.hpp) for the reader's end. The
// command names, payloads and texts stay per kind; the machinery under them is written once.
//
// Every kind reads and writes as tasks on the run time (async::io()): sockets, pseudo-terminals and
// serial devices alike are Asio objects on a strand of the session, and no session has a thread of
// its own. A reader waits at its flow gate with `co_await out->async_wait_for_room()` before each read.
//
// Adding a kind: one file with its Session (naming its `kKind`), and one row in kKinds below.
//
// A kind's start, in outline:
//     auto out = std::make_shared<SessionOutput>(app, id, flow);      // before the first read
//     auto session = std::make_shared<MyKind>(..., out);
//     if (Status s = table.put(id, session); !s) { session->close(Ending::Quiet); return s; }
//     ...spawn the reader task with `out`...
// and a start that waits for a connection first (Telnet, SSH):
//     async::StopSignal start = table.begin_start(id);  // a close of `id` meanwhile stops it
//     ...connect, giving up when `start` is stopped...
//     if (!table.finish_start(id, start, session)) -> "closed while connecting"
// Input, resize and close commands:  table.find(id) answers the session or the kind's "not found"
// text (table.lookup(id) tells which failure it was); table.take(id) removes it for closing. Nothing
// waits while the table's lock is held: a table may be used from the window's thread and from tasks
// (on any strand) alike.
//
// A kind whose output arrives on an Asio strand (SSH: channel reads on the connection's strand)
// awaits `out->async_wait_for_room()` before asking the channel for more (so the channel's window,
// and with it the server, waits while the page is behind), then `out->output(bytes)` with what was
// read and `out->end(message)` at the end, all on that strand; its own status lines go through
// `out->notice(text)`. A callback-driven reader asks `out->gate().when_open(...)` and posts the next
// read to its strand from there. Its Session's write and resize may await (a bounded channel to the
// I/O loop); its close must not wait for the peer.
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "platform/async/stop_signal.hpp"
#include "platform/poison_mutex.hpp"
#include "platform/pty/pty.hpp"
#include "platform/result.hpp"

namespace vt::sessions {

// The kinds of session. Each has one row in kKinds.
enum class Kind { Local, Telnet, Serial, Ssh };

struct KindRow {
    Kind kind;
    // The answer of a command on an id without a live session of the kind.
    const char* not_found;
};

// In the order every session is closed when all are (close_all_sessions).
inline constexpr KindRow kKinds[] = {
    {Kind::Local, "PTY session not found"},
    {Kind::Telnet, "Telnet session not found"},
    {Kind::Serial, "Serial session not found"},
    {Kind::Ssh, "Connection not found"},
};
inline constexpr std::size_t kKindCount = std::size(kKinds);

constexpr const char* not_found_text(Kind k) {
    for (const KindRow& r : kKinds)
        if (r.kind == k) return r.not_found;
    return "";
}

inline constexpr const char* kPtyNotFound = not_found_text(Kind::Local);
inline constexpr const char* kTelnetNotFound = not_found_text(Kind::Telnet);
inline constexpr const char* kSerialNotFound = not_found_text(Kind::Serial);

// Why a table answered no session.
enum class TableFault { None, NotFound, Poisoned };

// How a session ends when it is closed.
enum class Ending {
    // Nothing more is sent for it: the id has a new session, or the page that owned it is gone.
    Quiet,
    // As its kind reports a close (a local shell's reader says "PTY closed"; Telnet and serial
    // sessions say nothing when closed).
    Reported,
};

class Session {
public:
    virtual ~Session() = default;
    // Input typed by the user, as UTF-8 bytes, in the order of the calls. Answers once the session
    // has taken the input: at once for kinds that queue it, after the write for those that report
    // write errors to the command (serial).
    virtual asio::awaitable<Status> write(std::string data) = 0;
    // A new terminal size; kinds without one take it as a no-op.
    virtual asio::awaitable<Status> resize(pty::PtySize size) { co_return ok_status(); }
    // Ends the session at once, also while its output is paused; never waits for the peer.
    virtual void close(Ending how) = 0;
};

// The common part of every table, through which the registry reaches a session of any kind.
class AnySessionTable {
public:
    virtual ~AnySessionTable() = default;
    // Closes every live session quietly and stops every start in progress.
    virtual void close_all() = 0;
    virtual Result<std::shared_ptr<Session>> find_session(const std::string& id) = 0;
    virtual Result<std::shared_ptr<Session>> take_session(const std::string& id) = 0;
};

template <class S>
class SessionTable final : public AnySessionTable {
public:
    // `not_found` is the kind's answer for an id without a session ("PTY session not found").
    explicit SessionTable(std::string not_found) : not_found_(std::move(not_found)) {}

    // Stores `session` under `id`. A session stored under it before, or a start of it still in
    // progress, ends quietly. Fails only on a poisoned lock (the caller then closes `session`).
    Status put(const std::string& id, std::shared_ptr<S> session) {
        std::shared_ptr<S> old;
        std::optional<async::StopSignal> starting;
        {
            auto t = entries_.lock();
            if (t.poisoned()) return err(kPoisonedLockText);
            old = std::exchange(t->live[id], std::move(session));
            starting = take_start(*t, id);
        }
        if (starting) starting->stop();
        if (old) old->close(Ending::Quiet);
        return ok_status();
    }

    // The session of `id`, or why there is none.
    struct Lookup {
        std::shared_ptr<S> session;
        TableFault fault = TableFault::None;
    };
    Lookup lookup(const std::string& id) {
        auto t = entries_.lock();
        if (t.poisoned()) return {nullptr, TableFault::Poisoned};
        auto it = t->live.find(id);
        if (it == t->live.end()) return {nullptr, TableFault::NotFound};
        return {it->second, TableFault::None};
    }

    // The text of a fault: the kind's "not found" text, or the poisoned lock's.
    const std::string& fault_text(TableFault f) const {
        static const std::string poisoned = kPoisonedLockText;
        return f == TableFault::Poisoned ? poisoned : not_found_;
    }

    // The session of `id`, or the kind's "not found" text.
    Result<std::shared_ptr<S>> find(const std::string& id) {
        Lookup l = lookup(id);
        if (l.fault != TableFault::None) return err(fault_text(l.fault));
        return std::move(l.session);
    }

    Result<std::shared_ptr<Session>> find_session(const std::string& id) override {
        auto found = find(id);
        if (!found) return err(found.error());
        return std::shared_ptr<Session>(std::move(found).value());
    }
    Result<std::shared_ptr<Session>> take_session(const std::string& id) override {
        auto taken = take(id);
        if (!taken) return err(taken.error());
        return std::shared_ptr<Session>(std::move(taken).value());
    }

    // Removes the session of `id` (nullptr when there is none) and stops a start of it in progress;
    // the caller closes what it got.
    Result<std::shared_ptr<S>> take(const std::string& id) {
        std::shared_ptr<S> taken;
        std::optional<async::StopSignal> starting;
        {
            auto t = entries_.lock();
            if (t.poisoned()) return err(kPoisonedLockText);
            if (auto it = t->live.find(id); it != t->live.end()) {
                taken = std::move(it->second);
                t->live.erase(it);
            }
            starting = take_start(*t, id);
        }
        if (starting) starting->stop();
        return taken;
    }

    // Removes `session` from `id` when it is still stored there (a start that failed late).
    void remove(const std::string& id, const std::shared_ptr<S>& session) {
        auto t = entries_.lock();
        if (auto it = t->live.find(id); it != t->live.end() && it->second == session) t->live.erase(it);
    }

    // A start of `id` that has to wait (for a connection): a live session of the id ends quietly
    // now, and a later start, close or close_all stops the returned signal.
    async::StopSignal begin_start(const std::string& id) {
        async::StopSignal start;
        std::shared_ptr<S> old;
        std::optional<async::StopSignal> earlier;
        {
            auto t = entries_.lock();
            if (auto it = t->live.find(id); it != t->live.end()) {
                old = std::move(it->second);
                t->live.erase(it);
            }
            earlier = take_start(*t, id);
            t->starting.emplace(id, start);
        }
        if (earlier) earlier->stop();
        if (old) old->close(Ending::Quiet);
        return start;
    }

    // Ends the start `start` of `id`: stores `session` when the start is still the id's and was not
    // stopped, and answers true; else answers false and the caller closes `session`. With no session
    // (the start failed) it only forgets the start.
    bool finish_start(const std::string& id, const async::StopSignal& start, std::shared_ptr<S> session) {
        auto t = entries_.lock();
        auto it = t->starting.find(id);
        bool ours = it != t->starting.end() && it->second.same_as(start);
        if (ours) t->starting.erase(it);
        if (!ours || start.stopped() || !session || t.poisoned()) return false;
        t->live[id] = std::move(session);
        return true;
    }

    void close_all() override {
        std::map<std::string, std::shared_ptr<S>> live;
        std::map<std::string, async::StopSignal> starting;
        {
            auto t = entries_.lock();
            live.swap(t->live);
            starting.swap(t->starting);
        }
        for (auto& [id, s] : starting) s.stop();
        for (auto& [id, s] : live) s->close(Ending::Quiet);
    }

    bool contains(const std::string& id) {
        auto t = entries_.lock();
        return t->live.count(id) != 0;
    }
    std::size_t size() {
        auto t = entries_.lock();
        return t->live.size();
    }
    // For tests: as if a command had failed while holding the lock.
    void poison() { entries_.poison(); }

private:
    struct Entries {
        std::map<std::string, std::shared_ptr<S>> live;
        std::map<std::string, async::StopSignal> starting;
    };
    static std::optional<async::StopSignal> take_start(Entries& t, const std::string& id) {
        auto it = t.starting.find(id);
        if (it == t.starting.end()) return std::nullopt;
        async::StopSignal s = it->second;
        t.starting.erase(it);
        return s;
    }

    std::string not_found_;
    PoisonMutex<Entries> entries_;
};

}  // namespace vt::sessions
