// The commands this subsystem contributes to the command table: the settings and the saved connections.
#include <algorithm>

#include "store/commands.hpp"
#include "bridge/command.hpp"
#include "protocol/commands.hpp"
#include "store/connection_book.hpp"
#include "store/settings_store.hpp"

namespace vt::bridge {
namespace {

using nlohmann::json;

// The record arguments: read by the same rules as the stored records, without merging defaults in
// beyond each record's own.
store::Settings decode_settings_arg(const Args& a) {
    return a.record<store::Settings>("settings", store::settings_from_value);
}
store::SavedConnection decode_connection_arg(const Args& a) {
    return a.record<store::SavedConnection>("connection", store::saved_connection_from_value);
}

Answer get_settings(Context c, Args&) {
    auto s = store::load_settings(c.app);
    if (!s) return err(s.error());
    return store::settings_to_answer(*s);
}

Answer save_settings(Context c, Args& a) {
    store::Settings incoming = decode_settings_arg(a);
    // The window's bounds belong to the bounds persistence: the page's copy was read at its start and
    // is stale, so the bounds on file are kept. A file that cannot be loaded has none to keep.
    if (auto on_file = store::load_settings(c.app)) incoming.windowBounds = on_file->windowBounds;
    if (Status s = store::save_settings(c.app, incoming); !s) return err(s.error());
    return answer_null();
}

Answer get_connections(Context c, Args&) {
    auto book = store::read_saved_connections(c.app);
    if (!book) return err(book.error());
    store::sort_most_recent_first(*book);
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const store::SavedConnection& e : *book) out.push_back(store::saved_connection_to_answer(e));
    return out;
}

Answer save_connection(Context c, Args& a) {
    store::SavedConnection record = decode_connection_arg(a);
    store::BookRead seen;
    auto book = store::read_saved_connections(c.app, &seen);
    if (!book) return err(book.error());
    auto same = std::find_if(book->begin(), book->end(), [&](const auto& e) { return e.id == record.id; });
    if (same != book->end()) *same = record;
    else book->push_back(record);
    if (Status s = store::write_saved_connections(c.app, *book, &seen); !s) return err(s.error());
    return json(record.id);
}

Answer delete_connection(Context c, Args& a) {
    std::string id = a.text("id");
    store::BookRead seen;
    auto book = store::read_saved_connections(c.app, &seen);
    if (!book) return err(book.error());
    std::erase_if(*book, [&](const store::SavedConnection& e) { return e.id == id; });
    // Written even when nothing matched: the stored secrets of the id go with it.
    if (Status s = store::write_saved_connections(c.app, *book, &seen); !s) return err(s.error());
    return answer_null();
}

Answer touch_connection(Context c, Args& a) {
    std::string id = a.text("id");
    std::uint64_t timestamp = a.u64("timestamp");
    // A new time of use changes no secret: the secret service is asked only when the file still
    // holds a plain secret, which this write moves into the service.
    store::BookRead seen;
    auto book = store::read_saved_connections(c.app, &seen, store::WithSecrets::No);
    if (!book) return err(book.error());
    auto first = std::find_if(book->begin(), book->end(), [&](const auto& e) { return e.id == id; });
    if (first == book->end()) return answer_null();
    first->lastUsed = timestamp;
    if (Status s = store::write_saved_connections(c.app, *book, &seen); !s) return err(s.error());
    return answer_null();
}

constexpr std::string_view kBookQueue = "connections.json";

// A handler that does its work in one piece, run as an asynchronous command.
AsyncHandler off_the_window(Answer (*handler)(Context, Args&)) {
    return [handler](Context c, Args a) -> asio::awaitable<Answer> { co_return handler(c, a); };
}

}  // namespace

std::vector<CommandEntry> store_commands() {
    return {
        // The book's commands wait on the disk and the secret service: off the window's thread, one at
        // a time in the order the page sent them, so each sees the book as the one before left it.
        {protocol::commands::kGetConnections, Mode::Async, {}, off_the_window(get_connections), kBookQueue},
        {protocol::commands::kSaveConnection, Mode::Async, {}, off_the_window(save_connection), kBookQueue},
        {protocol::commands::kDeleteConnection, Mode::Async, {}, off_the_window(delete_connection), kBookQueue},
        {protocol::commands::kTouchConnection, Mode::Async, {}, off_the_window(touch_connection), kBookQueue},
        {protocol::commands::kGetSettings, Mode::Sync, get_settings, {}},
        {protocol::commands::kSaveSettings, Mode::Sync, save_settings, {}},
    };
}

}  // namespace vt::bridge
