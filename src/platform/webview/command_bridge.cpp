// Commands in and events out. A command request is one script message with a reply: the page posts
// {cmd, args} and gets exactly one {ok, value} or {ok: false, error} back. Events are queued from any
// thread and delivered to the page in order, one batch at a time in the page's hands.
#include <iterator>

#include <asio/post.hpp>

#include "platform/async/runtime.hpp"
#include "platform/json/reader.hpp"
#include "platform/webview/webview_impl.hpp"

namespace vt::webview {

using nlohmann::json;

std::string reply_ok(const nlohmann::ordered_json& value) { return "{\"ok\":true,\"value\":" + dump(value) + "}"; }
std::string reply_ok(const json& value) { return reply_ok(nlohmann::ordered_json(value)); }
std::string reply_error(const std::string& text) { return dump(json{{"ok", false}, {"error", text}}); }

PendingReply::PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
    : reply_(webkit_script_message_reply_ref(r)), context_(JSC_CONTEXT(g_object_ref(c))) {}

PendingReply::~PendingReply() {
    // WebKit objects are released on the main thread only, wherever the last holder ends.
    auto release = [r = reply_, c = context_] {
        webkit_script_message_reply_unref(r);
        g_object_unref(c);
    };
    if (g_main_context_is_owner(g_main_context_default())) release();
    else run_on_main(release);
}

void PendingReply::send(const std::string& text) {
    JSCValue* v = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, v);
    g_object_unref(v);
}

bool WebviewApp::Impl::page_is_local() const {
    if (!view) return false;
    const char* uri = webkit_web_view_get_uri(view);
    return uri && starts_with(uri, std::string(kPageOrigin) + "/");
}

// -- commands in ------------------------------------------------------------------------------------

gboolean WebviewApp::Impl::on_invoke(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    if (!impl->page_is_local()) {
        pending->send(reply_error("commands are accepted from the application's own page only"));
        return TRUE;
    }
    if (!jsc_value_is_string(value)) {
        pending->send(reply_error("malformed command request"));
        return TRUE;
    }
    std::shared_ptr<char> raw(jsc_value_to_string(value), g_free);
    std::string_view text = raw ? std::string_view(raw.get()) : std::string_view();
    // A large request (an upload's bytes) is read on the run time, so the window keeps drawing
    // meanwhile; its command is then dispatched here on the main thread like any other.
    if (text.size() > kReadOffMainThread) {
        asio::post(vt::async::io(), [impl, pending, raw = std::move(raw), text]() mutable {
            auto parsed = read_request(text);
            raw.reset();
            auto shared = std::make_shared<Result<json>>(std::move(parsed));
            run_on_main([impl, pending, shared] { dispatch_request(impl, pending, std::move(*shared)); });
        });
        return TRUE;
    }
    dispatch_request(impl, pending, read_request(text));
    return TRUE;
}

Result<json> WebviewApp::Impl::read_request(std::string_view text) {
    // The envelope {cmd, args} is one level of its own: the arguments may nest as deep as a file.
    return vt::json::parse(text, vt::json::kMaxDepth + 1, /*byte_arrays=*/true);
}

void WebviewApp::Impl::dispatch_request(Impl* impl, std::shared_ptr<PendingReply> pending, Result<json> parsed) {
    if (!parsed) {
        pending->send(reply_error("malformed command request: " + parsed.error()));
        return;
    }
    json request = std::move(parsed).value();
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
        pending->send(reply_error("malformed command request"));
        return;
    }
    std::string name = request["cmd"].get<std::string>();
    std::optional<json> args;
    if (request.contains("args")) args = std::move(request["args"]);
    else args = json::object();

    auto answer = [pending](CommandAnswer a) {
        std::string text = a.ok() ? reply_ok(a.value()) : reply_error(a.error());
        run_on_main([pending, text = std::move(text)] { pending->send(text); });
    };
    bool handled = false;
    try {
        handled = impl->command_handler && impl->command_handler(name, std::move(args), answer);
    } catch (const std::exception& e) {
        // Nothing may escape into the toolkit's callback; the dispatcher answers its own failures.
        pending->send(reply_error(e.what()));
        return;
    }
    if (!handled) pending->send(reply_error("Command " + name + " not found"));
}

// -- events out -------------------------------------------------------------------------------------

// One batch at a time is in the page's hands. While the page is busy (a terminal parsing a flood of
// output, a frame being drawn) the events that arrive wait here and go together once it has run the
// last batch: a busy page gets fewer, larger batches instead of a script evaluation per event, each
// of which costs it far more than its events do, and an idle page still gets every event at once.
// A batch ends after the event that takes its text past kBatchBytes, so that many tabs flooding at
// once never make one huge string; one tab's whole flow window fits in a batch, as smaller batches
// cost the page a delivery's round trip each and left its terminal waiting.
void WebviewApp::Impl::flush_events() {
    if (delivering) return;  // delivered() sends what waits
    // The batch goes as one string argument that the page hands to JSON.parse: reading a script's
    // source costs the page several times what the JSON parser does for the same text, and with a
    // flood of output that was as much of the page's time as its terminal's own parsing.
    static constexpr std::string_view kDeliver =
        "window.__veltronaDeliver && window.__veltronaDeliver(JSON.parse(events)); return 0;";
    static constexpr std::size_t kBatchBytes = 4 * 1024 * 1024;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> batch;
    {
        std::lock_guard lock(events_mu);
        if (!view || pending_events.empty()) {
            pending_events.clear();
            flush_scheduled = false;  // the next event schedules a flush of its own
            return;
        }
        // flush_scheduled stays set: what is queued from now on goes from delivered().
        batch.swap(pending_events);
    }
    // Written out of the lock, so that sessions queueing output never wait for it.
    std::string text = "[";  // the batch's JSON
    std::size_t taken = 0;
    for (auto& [name, payload] : batch) {
        if (taken > 0) text += ',';
        text += "[";
        text += dump(nlohmann::ordered_json(name));
        text += ',';
        text += dump(payload);
        text += ']';
        ++taken;
        if (text.size() >= kBatchBytes) break;
    }
    if (taken < batch.size()) {
        // The rest goes first in the next batch, ahead of anything queued meanwhile.
        std::lock_guard lock(events_mu);
        auto rest = batch.begin() + static_cast<std::ptrdiff_t>(taken);
        pending_events.insert(pending_events.begin(), std::make_move_iterator(rest), std::make_move_iterator(batch.end()));
    }
    text += ']';
    delivering = true;
    struct Delivery {
        Impl* impl;
        std::weak_ptr<bool> alive;
        unsigned round;
    };
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert_value(&dict, "events", g_variant_new_string(text.c_str()));
    // Held by a reference of our own: the view reads the arguments but does not take the floating
    // reference, which left every batch's text behind, megabytes a second under a flood.
    GVariant* args = g_variant_ref_sink(g_variant_dict_end(&dict));
    webkit_web_view_call_async_javascript_function(
        view, kDeliver.data(), static_cast<gssize>(kDeliver.size()), args, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Delivery> d(static_cast<Delivery*>(data));
            // Run, failed or dropped with its page: each ends the delivery alike.
            if (JSCValue* value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr))
                g_object_unref(value);
            if (!d->alive.expired()) d->impl->delivered(d->round);
        },
        new Delivery{this, alive_token, delivery_round});
    g_variant_unref(args);
}

void WebviewApp::Impl::delivered(unsigned round) {
    if (round != delivery_round) return;  // a delivery to a page since replaced
    delivering = false;
    flush_events();
}

void WebviewApp::Impl::queue_event(std::string name, nlohmann::ordered_json payload) {
    bool schedule = false;
    {
        std::lock_guard lock(events_mu);
        pending_events.emplace_back(std::move(name), std::move(payload));
        if (!flush_scheduled) flush_scheduled = schedule = true;
    }
    // Always through an idle source, even on the main thread, so events that follow one another
    // closely go to the page together, in order, in one batch.
    if (schedule)
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer d) -> gboolean {
                static_cast<Impl*>(d)->flush_events();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
}

void WebviewApp::Impl::drop_pending_events() {
    {
        std::lock_guard lock(events_mu);
        pending_events.clear();
        flush_scheduled = false;  // the next event schedules a flush of its own
    }
    // A batch still in the old page's hands no longer holds back the new page's events.
    delivering = false;
    ++delivery_round;
}

}  // namespace vt::webview
