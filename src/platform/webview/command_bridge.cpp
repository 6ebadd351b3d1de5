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
// A batch ends after the event that takes its script past kBatchBytes, so that many tabs flooding at
// once never make one huge script; one tab's whole flow window fits in a batch, as smaller batches
// cost the page a delivery's round trip each and left its terminal waiting.
void WebviewApp::Impl::flush_events() {
    if (delivering) return;  // delivered() sends what waits
    static constexpr std::size_t kBatchBytes = 4 * 1024 * 1024;
    static constexpr guint kDeliveryPatienceMs = 1000;
    std::vector<std::string> batch;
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
    static constexpr std::string_view kOpen = "window.__veltronaDeliver && window.__veltronaDeliver([";
    static constexpr std::string_view kClose = "]), 0;";  // a number, so handing the value back costs nothing
    std::size_t taken = 0;
    std::size_t length = kOpen.size() + kClose.size();
    while (taken < batch.size() && length < kBatchBytes) length += batch[taken++].size() + 1;
    std::string script;
    script.reserve(length);
    script += kOpen;
    for (std::size_t i = 0; i < taken; ++i) {
        if (i > 0) script += ',';
        script += batch[i];
    }
    if (taken < batch.size()) {
        // The rest goes first in the next batch, ahead of anything queued meanwhile.
        std::lock_guard lock(events_mu);
        auto rest = batch.begin() + static_cast<std::ptrdiff_t>(taken);
        pending_events.insert(pending_events.begin(), std::make_move_iterator(rest), std::make_move_iterator(batch.end()));
    }
    script += kClose;
    delivering = true;
    const unsigned seq = ++delivery_seq;
    struct Delivery {
        Impl* impl;
        std::weak_ptr<bool> alive;
        unsigned seq;
    };
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Delivery> d(static_cast<Delivery*>(data));
            // Run, failed or dropped with its page: each ends the delivery alike.
            GError* error = nullptr;
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error))
                g_object_unref(value);
            const bool current = !d->alive.expired() && d->seq == d->impl->delivery_seq;
            // The page's own handler catches its listeners' failures, so a batch that fails in the
            // current page is events lost (a terminal's output among them): never in silence.
            if (error && current) g_printerr("events could not be delivered to the page: %s\n", error->message);
            if (error) g_error_free(error);
            if (!d->alive.expired()) d->impl->delivered(d->seq);
        },
        new Delivery{this, alive_token, seq});
    // Waiting for the answer only gathers events into fewer batches; it must never hold them up for
    // good. Should an answer not come (a page busy for long, or one the view never gives), the next
    // batch goes anyway: the view runs scripts in the order they were sent.
    delivery_timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kDeliveryPatienceMs,
        [](gpointer data) -> gboolean {
            auto* impl = static_cast<Impl*>(data);
            impl->delivery_timer = 0;
            impl->delivered(impl->delivery_seq);
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void WebviewApp::Impl::delivered(unsigned seq) {
    if (!delivering || seq != delivery_seq) return;  // a batch given up on, or sent to a former page
    delivering = false;
    if (delivery_timer) g_source_remove(std::exchange(delivery_timer, 0));
    flush_events();
}

void WebviewApp::Impl::queue_event(std::string name, nlohmann::ordered_json payload) {
    std::string event = "[";
    event += dump(nlohmann::ordered_json(std::move(name)));
    event += ',';
    event += dump(payload);
    event += ']';
    bool schedule = false;
    {
        std::lock_guard lock(events_mu);
        pending_events.push_back(std::move(event));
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
    ++delivery_seq;
    if (delivery_timer) g_source_remove(std::exchange(delivery_timer, 0));
}

}  // namespace vt::webview
