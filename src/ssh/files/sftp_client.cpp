/*
 * Speaks version 3 of SFTP over one SSH channel, with many requests in flight at once. Each
 * request gets an id and a slot in Core before it is written; a single read loop cuts the incoming
 * bytes into packets and delivers each answer to its slot, and wait collects it from there, in
 * whatever order answers arrive. A watchdog fails requests that are overdue, and fail_all ends all
 * of them when the session dies. The public methods build a payload, send it and decode the reply
 * with Cursor, which checks lengths before it reads.
 */
#include "ssh/files/sftp_client.hpp"

#include <atomic>
#include <map>
#include <mutex>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/async/parked.hpp"
#include "platform/async/runtime.hpp"

namespace vt::ssh::files {

namespace {

// The packet type is the first byte after the length. Values below 100 here are sent by the
// client, apart from FXP_VERSION; those above are answers.
enum : std::uint8_t {
    FXP_INIT = 1, FXP_VERSION = 2, FXP_OPEN = 3, FXP_CLOSE = 4, FXP_READ = 5, FXP_WRITE = 6, FXP_FSTAT = 8,
    FXP_OPENDIR = 11, FXP_READDIR = 12, FXP_REMOVE = 13, FXP_MKDIR = 14, FXP_RMDIR = 15, FXP_REALPATH = 16,
    FXP_STATUS = 101, FXP_HANDLE = 102, FXP_DATA = 103, FXP_NAME = 104, FXP_ATTRS = 105,
};
// FX_EOF is the normal end for data_of and readdir, which test for it first; status_error treats
// it as an error like the other nonzero codes.
enum : std::uint32_t { FX_OK = 0, FX_EOF = 1 };
// Bits of the flags word that opens an attribute block; each says that its field follows.
enum : std::uint32_t { ATTR_SIZE = 0x1, ATTR_UIDGID = 0x2, ATTR_PERMISSIONS = 0x4, ATTR_ACMODTIME = 0x8, ATTR_EXTENDED = 0x80000000u };

// The largest packet accepted from a server; OpenSSH's own limit is 256 KiB.
constexpr std::uint32_t kMaxPacket = 1u << 20;
// The key under which VERSION is delivered (request ids start at 1).
constexpr std::uint32_t kVersionKey = 0;

// Big-endian, as SFTP wants it: 0x01020304 becomes the bytes 1, 2, 3, 4.
void put_u32(std::string& out, std::uint32_t v) {
    char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
    out.append(b, 4);
}
void put_u64(std::string& out, std::uint64_t v) {
    put_u32(out, static_cast<std::uint32_t>(v >> 32));
    put_u32(out, static_cast<std::uint32_t>(v));
}
// The length goes first and there is no terminator, so any bytes may be in the text: "abc" is
// written as 0, 0, 0, 3 and then the three letters.
void put_string(std::string& out, std::string_view s) {
    put_u32(out, static_cast<std::uint32_t>(s.size()));
    out.append(s);
}

// A reader over one packet body; every getter fails softly by setting `bad`.
struct Cursor {
    std::string_view s;
    bool bad = false;
    // A short read consumes nothing and returns 0, so callers can read several fields in a row and
    // check `bad` once at the end.
    std::uint32_t u32() {
        if (s.size() < 4) {
            bad = true;
            return 0;
        }
        auto b = reinterpret_cast<const unsigned char*>(s.data());
        std::uint32_t v = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
        s.remove_prefix(4);
        return v;
    }
    std::uint64_t u64() {
        std::uint64_t hi = u32();
        return (hi << 32) | u32();
    }
    // The result is a view into the packet, not a copy, and lives only as long as the bytes behind
    // the cursor.
    std::string_view string() {
        std::uint32_t n = u32();
        // `bad` is tested as well because a missing length reads as 0, which would otherwise pass
        // for a valid empty string.
        if (bad || s.size() < n) {
            bad = true;
            return {};
        }
        std::string_view v = s.substr(0, n);
        s.remove_prefix(n);
        return v;
    }
    // Fields have no tags of their own, so they must be read in exactly this order, and even the
    // unused ones must be consumed or everything after them would shift.
    SftpAttrs attrs() {
        SftpAttrs a;
        std::uint32_t flags = u32();
        if (flags & ATTR_SIZE) a.size = u64();
        if (flags & ATTR_UIDGID) {
            u32();
            u32();
        }
        if (flags & ATTR_PERMISSIONS) a.permissions = u32();
        if (flags & ATTR_ACMODTIME) {
            a.atime = u32();
            a.mtime = u32();
        }
        if (flags & ATTR_EXTENDED) {
            std::uint32_t n = u32();
            // The count comes from the server; stopping at the first failed read keeps a huge
            // count in a short packet from spinning through billions of turns.
            for (std::uint32_t i = 0; i < n && !bad; ++i) {
                string();
                string();
            }
        }
        return a;
    }
};

// The server's own message wins; the fixed texts serve only when it sent an empty one.
std::string status_text(std::uint32_t code, std::string_view message) {
    if (!message.empty()) return std::string(message);
    switch (code) {
        case 1: return "end of file";
        case 2: return "No such file";
        case 3: return "Permission denied";
        case 4: return "Failure";
        case 5: return "Bad message";
        case 6: return "No connection";
        case 7: return "Connection lost";
        case 8: return "Operation unsupported";
        default: return "SFTP status " + std::to_string(code);
    }
}

Error unexpected(const SftpReply& r) { return err("unexpected SFTP answer of type " + std::to_string(r.type)); }

// A STATUS answer as an error (or nullopt for OK).
std::optional<Error> status_error(const SftpReply& r) {
    Cursor c{r.body};
    std::uint32_t code = c.u32();
    std::string_view message = c.string();
    if (c.bad) return err("malformed SFTP status answer");
    if (code == FX_OK) return std::nullopt;
    return err(status_text(code, c.bad ? std::string_view() : message));
}

}  // namespace

// The state shared by the client, its two background coroutines and the requests being awaited.
// The read loop holds a strong reference, so Core can outlive the SftpClient until that loop ends.
struct SftpClient::Core : std::enable_shared_from_this<Core> {
    // One request in flight. With neither optional set, the answer is still to come; `ready` holds
    // an answer that came before anyone waited, and `waiter` a coroutine that waited before the
    // answer came. The slot is erased when the two meet.
    struct Slot {
        std::chrono::steady_clock::time_point deadline;
        std::optional<Result<SftpReply>> ready;
        std::optional<async::detail::Parked<Result<SftpReply>>> waiter;
    };

    std::shared_ptr<sshlib::SshChannel> channel;
    std::chrono::milliseconds timeout;
    // Atomic because it is read outside `mu`; a new value takes effect at the loop's next read.
    std::atomic<std::size_t> read_window{256 * 1024};
    // Guards slots, next_id, dead and dead_reason. It is not held across a co_await.
    std::mutex mu;
    std::map<std::uint32_t, Slot> slots;
    std::uint32_t next_id = 1;
    bool dead = false;
    std::string dead_reason;

    // Under `mu`: delivers `r` to the slot `id` (dropped when nobody asked for it any more).
    void deliver_locked(std::uint32_t id, Result<SftpReply> r) {
        auto it = slots.find(id);
        // An answer already stored is kept, so once a request has timed out, the real answer
        // arriving late cannot replace the error.
        if (it == slots.end() || it->second.ready) return;
        if (it->second.waiter) {
            // Moved out first, since erasing the slot destroys what it holds.
            auto w = std::move(*it->second.waiter);
            slots.erase(it);
            w.resume(std::move(r));
        } else {
            it->second.ready = std::move(r);
        }
    }

    void fail_all(std::string reason) {
        std::lock_guard l(mu);
        // The first reason sticks. After a close by the client, the read loop's own end does not
        // change what callers are told.
        if (!dead) {
            dead = true;
            dead_reason = std::move(reason);
        }
        // The ids are copied because deliver_locked erases slots, which would invalidate the
        // iterator of a loop over the map.
        std::vector<std::uint32_t> ids;
        for (auto& [id, slot] : slots) ids.push_back(id);
        for (auto id : ids) deliver_locked(id, err(dead_reason));
    }

    // Why a write failed. A closed channel means the server ended the session (a close of our own has
    // already marked the client dead); the read loop says the same once it sees the end, but a write
    // can find the channel closed first.
    std::string write_error_locked(const Status& st) const {
        if (dead) return dead_reason;
        return st.error() == sshlib::kChannelClosed ? std::string("the server ended the SFTP session") : st.error();
    }

    // Whole seconds are shown as such: 30000 gives "30 s", 1500 gives "1500 ms".
    std::string timeout_text() const {
        auto ms = timeout.count();
        return ms % 1000 == 0 ? "no answer from the server within " + std::to_string(ms / 1000) + " s"
                              : "no answer from the server within " + std::to_string(ms) + " ms";
    }

    // Takes packets off the stream and hands each answer to its request.
    static asio::awaitable<void> read_loop(std::shared_ptr<Core> self) {
        // `buf` holds raw stream bytes and `used` counts those already parsed. Reads and packets
        // need not line up: one read may bring several packets or only a part of one.
        std::string buf;
        std::size_t used = 0;
        for (;;) {
            sshlib::ChannelRead r = co_await self->channel->read_stdout(self->read_window.load());
            if (r.kind != sshlib::ChannelRead::Data) {
                self->fail_all(r.kind == sshlib::ChannelRead::Eof || r.error.empty()
                                   ? "the server ended the SFTP session"
                                   : "the connection ended: " + r.error);
                co_return;
            }
            // Most reads find the buffer empty: their bytes are taken over, not copied.
            if (used == buf.size()) {
                buf = std::move(r.data);
                used = 0;
            } else {
                buf.append(r.data);
            }
            std::optional<std::string> broken;
            {
                std::lock_guard l(self->mu);
                for (;;) {
                    std::string_view rest(buf.data() + used, buf.size() - used);
                    if (rest.size() < 4) break;
                    Cursor head{rest};
                    std::uint32_t len = head.u32();
                    // The length counts the type byte, so 0 is impossible. A length out of range
                    // means that packet borders can no longer be found, which is why the whole
                    // session is given up instead of one request.
                    if (len < 1 || len > kMaxPacket) {
                        broken = "malformed SFTP packet of length " + std::to_string(len);
                        break;
                    }
                    // The packet is incomplete; `used` stays at its length field, and parsing
                    // resumes there after the next read.
                    if (rest.size() < 4 + std::size_t(len)) break;
                    std::string_view packet = rest.substr(4, len);
                    used += 4 + len;
                    SftpReply reply;
                    reply.type = static_cast<std::uint8_t>(packet[0]);
                    packet.remove_prefix(1);
                    std::uint32_t id = kVersionKey;
                    // VERSION is the one answer without a request id; the bytes after its type are
                    // the version number, and it goes to the reserved key.
                    if (reply.type != FXP_VERSION) {
                        Cursor c{packet};
                        id = c.u32();
                        // Too short to hold an id, so there is no request to give it to. `used` is
                        // already past it and the next packet is parsed as usual.
                        if (c.bad) continue;
                        packet = c.s;
                    }
                    reply.body.assign(packet);
                    self->deliver_locked(id, std::move(reply));
                }
            }
            if (broken) {
                // Done after the lock above is released, as fail_all takes `mu` itself.
                self->fail_all(*broken);
                self->channel->close();
                co_return;
            }
            if (used == buf.size()) {
                buf.clear();
                used = 0;
            } else if (used > buf.size() / 2) {
                // Parsed bytes are cut off only once they are more than half, so each cut moves
                // fewer bytes than it drops: with 60 of 100 used, 40 are moved.
                buf.erase(0, used);
                used = 0;
            }
        }
    }

    // Gives up requests whose answer is late; ends with the session.
    static asio::awaitable<void> watchdog(std::weak_ptr<Core> weak) {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        for (;;) {
            timer.expires_after(std::chrono::milliseconds(100));
            co_await timer.async_wait(asio::use_awaitable);
            auto self = weak.lock();
            if (!self) co_return;
            std::lock_guard l(self->mu);
            if (self->dead) co_return;
            auto now = std::chrono::steady_clock::now();
            std::vector<std::uint32_t> late;
            for (auto& [id, slot] : self->slots)
                if (!slot.ready && slot.deadline <= now) late.push_back(id);
            for (auto id : late) self->deliver_locked(id, err(self->timeout_text()));
        }
    }

    // Registers a request and writes it; the caller awaits the answer with `answer`. The payload is
    // `payload` and then `tail` (a write's data, copied once, straight into the packet).
    asio::awaitable<Result<std::uint32_t>> send(std::uint8_t type, std::string_view payload, std::string_view tail = {}) {
        std::uint32_t id;
        {
            // The slot must exist before the packet is written: the answer may arrive before the
            // write returns, and deliver_locked drops answers without a slot.
            std::lock_guard l(mu);
            if (dead) co_return err(dead_reason);
            id = next_id++;
            // On wrap-around 0 is skipped, because it is kVersionKey.
            if (next_id == 0) next_id = 1;
            slots[id].deadline = std::chrono::steady_clock::now() + timeout;
        }
        std::string packet;
        packet.reserve(9 + payload.size() + tail.size());
        // The length covers the type byte, the id and the payload but not itself. A payload of 5
        // bytes gives a length of 10 and a packet of 14 bytes.
        put_u32(packet, static_cast<std::uint32_t>(5 + payload.size() + tail.size()));
        packet.push_back(static_cast<char>(type));
        put_u32(packet, id);
        packet.append(payload);
        packet.append(tail);
        Status st = co_await channel->write(std::move(packet));
        if (!st) {
            std::lock_guard l(mu);
            // No id reaches the caller, so nobody would ever collect this slot.
            slots.erase(id);
            co_return err(write_error_locked(st));
        }
        co_return id;
    }

    // Registers one request per payload and writes them all at once.
    asio::awaitable<Result<std::vector<std::uint32_t>>> send_many(std::uint8_t type, const std::vector<std::string>& payloads) {
        std::vector<std::uint32_t> ids;
        {
            std::lock_guard l(mu);
            if (dead) co_return err(dead_reason);
            auto deadline = std::chrono::steady_clock::now() + timeout;
            for (std::size_t i = 0; i < payloads.size(); ++i) {
                ids.push_back(next_id++);
                if (next_id == 0) next_id = 1;
                slots[ids.back()].deadline = deadline;
            }
        }
        std::string packets;
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            put_u32(packets, static_cast<std::uint32_t>(5 + payloads[i].size()));
            packets.push_back(static_cast<char>(type));
            put_u32(packets, ids[i]);
            packets.append(payloads[i]);
        }
        Status st = co_await channel->write(std::move(packets));
        if (!st) {
            std::lock_guard l(mu);
            for (auto id : ids) slots.erase(id);
            co_return err(write_error_locked(st));
        }
        co_return ids;
    }

    // Each id can be awaited to its end once; its slot is gone afterwards, and a second wait gets
    // "no such SFTP request".
    asio::awaitable<Result<SftpReply>> wait(std::uint32_t id) {
        auto self = shared_from_this();
        auto parked = async::detail::park<Result<SftpReply>>([self, id](async::detail::Parked<Result<SftpReply>> p) {
            // The check for an answer and the storing of the waiter happen under one lock, so an
            // answer cannot slip in between and leave the coroutine parked.
            std::lock_guard l(self->mu);
            auto it = self->slots.find(id);
            if (it == self->slots.end()) {
                p.resume(err(self->dead ? self->dead_reason : std::string("no such SFTP request")));
            } else if (it->second.ready) {
                auto r = std::move(*it->second.ready);
                self->slots.erase(it);
                p.resume(std::move(r));
            } else {
                it->second.waiter.emplace(std::move(p));
            }
        });
        co_return co_await std::move(parked);
    }
};

asio::awaitable<Result<std::unique_ptr<SftpClient>>> SftpClient::start(std::shared_ptr<sshlib::SshChannel> channel,
                                                                       std::chrono::milliseconds timeout) {
    auto core = std::make_shared<Core>();
    core->channel = std::move(channel);
    core->timeout = timeout;
    // Made this early so that an error return below destroys it, which closes the channel and lets
    // the background coroutines end.
    std::unique_ptr<SftpClient> client(new SftpClient(core));
    {
        std::lock_guard l(core->mu);
        // Registered before the read loop starts, or a quick VERSION would find no slot and be
        // dropped.
        core->slots[kVersionKey].deadline = std::chrono::steady_clock::now() + timeout;
    }
    auto reading = Core::read_loop(core);
    asio::co_spawn(async::io(), std::move(reading), asio::detached);
    auto watching = Core::watchdog(core);
    asio::co_spawn(async::io(), std::move(watching), asio::detached);

    std::string init;
    // INIT carries no request id, so its length is 5: the type byte and the four bytes of the
    // version number.
    put_u32(init, 5);
    init.push_back(static_cast<char>(FXP_INIT));
    put_u32(init, 3);
    Status st = co_await core->channel->write(std::move(init));
    if (!st) {
        std::lock_guard l(core->mu);
        co_return err(core->write_error_locked(st));
    }
    Result<SftpReply> version = co_await core->wait(kVersionKey);
    if (!version) co_return err(version.error());
    // An answer of another type that carries id 0 would also land in this slot.
    if (version->type != FXP_VERSION) co_return unexpected(*version);
    Cursor c{version->body};
    std::uint32_t v = c.u32();
    if (c.bad) co_return err("malformed SFTP version answer");
    // A higher number passes; the extension data that may follow the version is not looked at.
    if (v < 3) co_return err("the server speaks SFTP version " + std::to_string(v) + ", not 3");
    co_return client;
}

SftpClient::~SftpClient() { close(); }

void SftpClient::set_read_window(std::size_t bytes) { core_->read_window = bytes; }

asio::any_io_executor SftpClient::executor() const { return core_->channel->executor(); }

void SftpClient::close() {
    // Comes before the channel is closed, so that waiting requests fail with this reason and not
    // with the one the read loop would find.
    core_->fail_all("the SFTP session was closed");
    core_->channel->close();
}

asio::awaitable<Result<SftpReply>> SftpClient::call(std::uint8_t type, std::string payload) {
    Result<std::uint32_t> id = co_await core_->send(type, payload);
    if (!id) co_return err(id.error());
    co_return co_await core_->wait(*id);
}

// Only sends; the caller passes the id to answer, then the reply to data_of. This lets many reads
// be under way without waiting for each one.
asio::awaitable<Result<SftpClient::RequestId>> SftpClient::send_read(const std::string& handle, std::uint64_t offset,
                                                                     std::uint32_t length) {
    std::string p;
    put_string(p, handle);
    put_u64(p, offset);
    put_u32(p, length);
    co_return co_await core_->send(FXP_READ, p);
}

asio::awaitable<Result<std::vector<SftpClient::RequestId>>> SftpClient::send_reads(const std::string& handle, std::uint64_t offset,
                                                                                  std::uint32_t length, std::size_t count) {
    std::vector<std::string> payloads(count);
    for (std::size_t i = 0; i < count; ++i) {
        put_string(payloads[i], handle);
        // Consecutive ranges: offset 0, length 32768 and count 3 ask for 0, 32768 and 65536. The
        // product is taken in 64 bits so that it does not wrap at 4 GiB.
        put_u64(payloads[i], offset + std::uint64_t(length) * i);
        put_u32(payloads[i], length);
    }
    co_return co_await core_->send_many(FXP_READ, payloads);
}

asio::awaitable<Result<SftpClient::RequestId>> SftpClient::send_write(const std::string& handle, std::uint64_t offset,
                                                                      std::string_view data) {
    std::string p;
    put_string(p, handle);
    put_u64(p, offset);
    put_u32(p, static_cast<std::uint32_t>(data.size()));
    // The packet ends with the data itself, passed as `tail`; `p` ends with its length, so
    // together they form one SFTP string. send copies both before it suspends on the write.
    co_return co_await core_->send(FXP_WRITE, p, data);
}

asio::awaitable<Result<SftpReply>> SftpClient::answer(RequestId id) { co_return co_await core_->wait(id); }

// The view points into the body of `reply`, so the reply must outlive it. nullopt means the end of
// the file, whether the server sent FX_EOF or an empty data block. A data block may be shorter
// than the length asked for.
Result<std::optional<std::string_view>> SftpClient::data_of(const Result<SftpReply>& reply) {
    if (!reply) return err(reply.error());
    if (reply->type == FXP_DATA) {
        Cursor c{reply->body};
        std::string_view d = c.string();
        if (c.bad) return err("malformed SFTP data answer");
        if (d.empty()) return std::optional<std::string_view>();
        return std::optional<std::string_view>(d);
    }
    if (reply->type == FXP_STATUS) {
        Cursor c{reply->body};
        if (c.u32() == FX_EOF && !c.bad) return std::optional<std::string_view>();
        if (auto e = status_error(*reply)) return *e;
        // Reached when the status is OK, which is no valid answer to a read.
        return err("the server answered a read with no data");
    }
    return unexpected(*reply);
}

Status SftpClient::status_of(Result<SftpReply> reply) {
    if (!reply) return err(reply.error());
    if (reply->type != FXP_STATUS) return unexpected(*reply);
    if (auto e = status_error(*reply)) return *e;
    return ok_status();
}

namespace {

// A handle is opaque: its bytes are kept as they came and sent back unchanged.
Result<std::string> handle_of(Result<SftpReply> reply) {
    if (!reply) return err(reply.error());
    if (reply->type == FXP_STATUS) {
        if (auto e = status_error(*reply)) return *e;
        return err("the server gave no handle");
    }
    if (reply->type != FXP_HANDLE) return unexpected(*reply);
    Cursor c{reply->body};
    std::string_view h = c.string();
    if (c.bad) return err("malformed SFTP handle answer");
    return std::string(h);
}

Result<std::vector<SftpName>> names_of(const SftpReply& reply) {
    Cursor c{reply.body};
    std::uint32_t n = c.u32();
    std::vector<SftpName> out;
    // A failed read ends the loop, so the server's count is not trusted for more entries than the
    // packet holds. One broken entry discards the whole list.
    for (std::uint32_t i = 0; i < n && !c.bad; ++i) {
        SftpName name;
        name.name = std::string(c.string());
        // Must still be read, as the attributes come after it.
        c.string();  // the long name, for people
        name.attrs = c.attrs();
        out.push_back(std::move(name));
    }
    if (c.bad) return err("malformed SFTP name answer");
    return out;
}

// Also used for handles, which have the same length-prefixed form on the wire.
std::string path_payload(std::string_view path) {
    std::string p;
    put_string(p, path);
    return p;
}

}  // namespace

asio::awaitable<Result<std::string>> SftpClient::realpath(std::string path) {
    std::string payload = path_payload(path);
    Result<SftpReply> r = co_await call(FXP_REALPATH, std::move(payload));
    if (!r) co_return err(r.error());
    if (r->type == FXP_STATUS) {
        if (auto e = status_error(*r)) co_return *e;
        co_return err("the server resolved nothing");
    }
    if (r->type != FXP_NAME) co_return unexpected(*r);
    auto names = names_of(*r);
    if (!names) co_return err(names.error());
    if (names->empty()) co_return err("the server resolved nothing");
    // Only the first name counts; its attributes are ignored.
    co_return std::move(names->front().name);
}

asio::awaitable<Result<std::string>> SftpClient::opendir(std::string path) {
    std::string payload = path_payload(path);
    co_return handle_of(co_await call(FXP_OPENDIR, std::move(payload)));
}

// Gives one batch per call. Keep calling until nullopt: an empty batch is not the end of the
// listing.
asio::awaitable<Result<std::optional<std::vector<SftpName>>>> SftpClient::readdir(std::string handle) {
    std::string payload = path_payload(handle);
    Result<SftpReply> r = co_await call(FXP_READDIR, std::move(payload));
    if (!r) co_return err(r.error());
    if (r->type == FXP_STATUS) {
        Cursor c{r->body};
        if (c.u32() == FX_EOF && !c.bad) co_return std::optional<std::vector<SftpName>>();
        if (auto e = status_error(*r)) co_return *e;
        co_return err("the server answered a folder read with no names");
    }
    if (r->type != FXP_NAME) co_return unexpected(*r);
    auto names = names_of(*r);
    if (!names) co_return err(names.error());
    co_return std::optional<std::vector<SftpName>>(std::move(*names));
}

asio::awaitable<Status> SftpClient::close_handle(std::string handle) {
    std::string payload = path_payload(handle);
    co_return status_of(co_await call(FXP_CLOSE, std::move(payload)));
}

asio::awaitable<Status> SftpClient::mkdir(std::string path) {
    std::string p = path_payload(path);
    // An attribute block with no flags set is just this zero word; it has to be there even when
    // nothing is specified.
    put_u32(p, 0);  // no attributes
    co_return status_of(co_await call(FXP_MKDIR, std::move(p)));
}

asio::awaitable<Status> SftpClient::rmdir(std::string path) {
    std::string payload = path_payload(path);
    co_return status_of(co_await call(FXP_RMDIR, std::move(payload)));
}

asio::awaitable<Status> SftpClient::remove(std::string path) {
    std::string payload = path_payload(path);
    co_return status_of(co_await call(FXP_REMOVE, std::move(payload)));
}

// `flags` goes to the server unchanged. On success the caller owns the handle and gives it back
// with close_handle.
asio::awaitable<Result<std::string>> SftpClient::open(std::string path, std::uint32_t flags) {
    std::string p = path_payload(path);
    put_u32(p, flags);
    put_u32(p, 0);  // no attributes
    co_return handle_of(co_await call(FXP_OPEN, std::move(p)));
}

// Fields whose flag the server left out stay unset in the result, which is still a success.
asio::awaitable<Result<SftpAttrs>> SftpClient::fstat(std::string handle) {
    std::string payload = path_payload(handle);
    Result<SftpReply> r = co_await call(FXP_FSTAT, std::move(payload));
    if (!r) co_return err(r.error());
    if (r->type == FXP_STATUS) {
        if (auto e = status_error(*r)) co_return *e;
        co_return err("the server gave no attributes");
    }
    if (r->type != FXP_ATTRS) co_return unexpected(*r);
    Cursor c{r->body};
    SftpAttrs a = c.attrs();
    if (c.bad) co_return err("malformed SFTP attributes answer");
    co_return a;
}

}  // namespace vt::ssh::files
