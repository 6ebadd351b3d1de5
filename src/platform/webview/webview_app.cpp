#include "platform/webview/webview_app.hpp"

#include "bridge/events.hpp"
#include "platform/json/reader.hpp"

#include <asio/post.hpp>

#include "platform/async/runtime.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

namespace vt::webview {
namespace {

using nlohmann::json;

constexpr const char* kScheme = "veltrona";
constexpr const char* kInvokeHandler = "veltronaInvoke";
constexpr const char* kPluginHandler = "veltronaPlugin";
// The machine size, in bytes, that the page's script engine plans its collections for.
constexpr const char* kScriptHeapMachineSizeVariable = "JSC_forceRAMSize";
constexpr const char* kScriptHeapMachineSize = "536870912";

// Compact JSON for the page; text that is not valid UTF-8 is replaced, never a reason to fail.
template <class J>
std::string dump(const J& v) { return v.dump(-1, ' ', false, J::error_handler_t::replace); }

std::string reply_ok(const nlohmann::ordered_json& value) {
    return "{\"ok\":true,\"value\":" + dump(value) + "}";
}
std::string reply_ok(const json& value) { return reply_ok(nlohmann::ordered_json(value)); }
std::string reply_error(const std::string& text) { return dump(json{{"ok", false}, {"error", text}}); }

gboolean run_queued(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    (*fn)();
    return G_SOURCE_REMOVE;
}
void free_queued(gpointer data) { delete static_cast<std::function<void()>*>(data); }

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

void run_on_main(std::function<void()> fn);

namespace {

// The page's answer object for one script message: kept alive until the answer is given.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    ~PendingReply() {
        // WebKit objects are released on the main thread only, wherever the last holder ends.
        auto release = [r = reply, c = context] {
            webkit_script_message_reply_unref(r);
            g_object_unref(c);
        };
        if (g_main_context_is_owner(g_main_context_default())) release();
        else run_on_main(release);
    }
    void send(const std::string& text) {
        JSCValue* v = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
    }
};

}  // namespace

void run_on_main(std::function<void()> fn) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_queued, new std::function<void()>(std::move(fn)),
                               free_queued);
}

Result<std::filesystem::path> data_folder(std::string_view identifier) {
    std::filesystem::path base;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && std::filesystem::path(x).is_absolute()) {
        base = x;
    } else if (const char* h = std::getenv("HOME"); h && *h) {
        base = std::filesystem::path(h) / ".local" / "share";
    } else {
        return err("unknown path");
    }
    return base / std::string(identifier);
}

std::string os_info_script() {
    struct utsname u {};
    std::string arch = "unknown", version = "";
    if (uname(&u) == 0) {
        arch = u.machine;
        version = u.release;
    }
    json os = {{"type", "linux"}, {"platform", "linux"}, {"family", "unix"}, {"arch", arch},
               {"version", version}, {"eol", "\n"},      {"exeExtension", ""}};
    return "Object.defineProperty(window, '__VELTRONA_OS__', {value: Object.freeze(" + dump(os) +
           "), enumerable: false, configurable: false, writable: false});";
}

// ---------------------------------------------------------------------------------------------------

class GtkNativeWindow final : public NativeWindow {
public:
    GtkNativeWindow(std::string label, GtkWindow* w) : label_(std::move(label)), window_(w) {}

    const std::string& label() const { return label_; }
    GtkWindow* gtk() const { return window_; }

    int scale() const { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))); }

    Result<Rect> outer_rect() override {
        if (!window_) return err("the window is closed");
        GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
        int s = scale();
        if (gw) {
            GdkRectangle r;
            gdk_window_get_frame_extents(gw, &r);
            return Rect{r.x * s, r.y * s, static_cast<std::uint32_t>(std::max(0, r.width * s)),
                        static_cast<std::uint32_t>(std::max(0, r.height * s))};
        }
        int x = 0, y = 0, w = 0, h = 0;
        gtk_window_get_position(window_, &x, &y);
        gtk_window_get_size(window_, &w, &h);
        return Rect{x * s, y * s, static_cast<std::uint32_t>(w * s), static_cast<std::uint32_t>(h * s)};
    }

    Status set_outer_size(std::uint32_t width, std::uint32_t height) override {
        if (!window_) return err("the window is closed");
        auto [w, h] = content_size(width, height);
        gtk_window_resize(window_, w, h);
        return ok_status();
    }

    Status set_outer_position(std::int32_t x, std::int32_t y) override {
        if (!window_) return err("the window is closed");
        int s = scale();
        gtk_window_move(window_, static_cast<int>(std::floor(double(x) / s)), static_cast<int>(std::floor(double(y) / s)));
        return ok_status();
    }

    Status set_outer_bounds(const Rect& r) override {
        if (!window_) return err("the window is closed");
        auto [w, h] = content_size(r.width, r.height);
        int s = scale();
        int x = static_cast<int>(std::floor(double(r.x) / s)), y = static_cast<int>(std::floor(double(r.y) / s));
        // GTK moves a shown window at once but resizes it later, so the window would first show up at
        // the new place with the old size. One request for both instead; gtk_window_resize still
        // records the size, so GTK's own next layout keeps it.
        gtk_window_resize(window_, w, h);
        GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
        if (gw && gtk_widget_get_mapped(GTK_WIDGET(window_)))
            gdk_window_move_resize(gw, x, y, w, h);
        else
            gtk_window_move(window_, x, y);
        return ok_status();
    }

    void add_event_handler(std::function<void(WindowEvent)> handler) override { handlers_.push_back(std::move(handler)); }

    // The content size (logical pixels) that gives the window an outer size of width × height
    // physical pixels: gtk_window_resize leaves out whatever border lies around the content.
    std::pair<int, int> content_size(std::uint32_t width, std::uint32_t height) {
        int s = scale();
        int border_w = 0, border_h = 0;
        if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_))) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(gw, &frame);
            int cw = gdk_window_get_width(gw), ch = gdk_window_get_height(gw);
            border_w = std::max(0, frame.width - cw);
            border_h = std::max(0, frame.height - ch);
        }
        int w = std::max<int>(1, static_cast<int>(std::ceil(double(width) / s)) - border_w);
        int h = std::max<int>(1, static_cast<int>(std::ceil(double(height) / s)) - border_h);
        return {w, h};
    }

    void fire(WindowEvent e) {
        // Handlers may be added while handlers run; iterate over a copy.
        auto copy = handlers_;
        for (auto& h : copy) h(e);
    }

    void closed() { window_ = nullptr; }

private:
    std::string label_;
    GtkWindow* window_;
    std::vector<std::function<void(WindowEvent)>> handlers_;
};

// ---------------------------------------------------------------------------------------------------

struct WebviewApp::Impl {
    WebviewApp* self;
    WebviewOptions options;
    CommandHandler command_handler;
    std::function<void(WebviewApp&)> setup_hook;
    std::function<void(AppHandle&, std::string_view)> menu_handler;

    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content = nullptr;
    WebKitWebView* view = nullptr;
    std::unique_ptr<GtkNativeWindow> main_window;
    int exit_status = 0;
    bool running = false;
    Rect last_rect{};

    std::mutex events_mu;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> pending_events;
    bool flush_scheduled = false;

    std::function<void(std::function<void()>)> page_lost_hook;
    bool page_reload_pending = false;
    std::optional<gint64> last_page_loss;  // monotonic microseconds
    guint reload_timer = 0;
    // Work queued for the main thread from elsewhere checks this before it touches the object.
    std::shared_ptr<bool> alive_token = std::make_shared<bool>(true);

    // Automation sessions whose "create-web-view" we answer; cleared by GLib when one goes.
    std::list<GObject*> automation_sessions;  // a list: the weak pointers point into its elements
    WebKitUserContentFilterStore* filter_store = nullptr;
    GCancellable* filter_cancel = g_cancellable_new();

    bool page_is_local() const {
        if (!view) return false;
        const char* uri = webkit_web_view_get_uri(view);
        return uri && starts_with(uri, std::string(kPageOrigin) + "/");
    }

    // -- events out -------------------------------------------------------------------------------

    void flush_events() {
        std::vector<std::pair<std::string, nlohmann::ordered_json>> batch;
        {
            std::lock_guard lock(events_mu);
            batch.swap(pending_events);
            flush_scheduled = false;
        }
        if (!view || batch.empty()) return;
        nlohmann::ordered_json arr = nlohmann::ordered_json::array();
        for (auto& [name, payload] : batch) arr.push_back(nlohmann::ordered_json::array({name, std::move(payload)}));
        std::string script = "window.__veltronaDeliver && window.__veltronaDeliver(" + dump(arr) + ");";
        webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

    void queue_event(std::string name, nlohmann::ordered_json payload) {
        bool schedule = false;
        {
            std::lock_guard lock(events_mu);
            pending_events.emplace_back(std::move(name), std::move(payload));
            if (!flush_scheduled) flush_scheduled = schedule = true;
        }
        // Always through an idle source, even on the main thread, so events that follow one another
        // closely go to the page together, in order, in one script evaluation.
        if (schedule)
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                [](gpointer d) -> gboolean {
                    static_cast<Impl*>(d)->flush_events();
                    return G_SOURCE_REMOVE;
                },
                this, nullptr);
    }

    // -- page serving -----------------------------------------------------------------------------

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        const char* path = webkit_uri_scheme_request_get_path(request);
        auto served = serve_asset(impl->options.assets, path ? path : "");
        GInputStream* stream;
        gint64 length;
        std::string content_type;
        int status = 200;
        if (served.ok()) {
            ServedAsset& a = served.value();
            length = static_cast<gint64>(a.body.size());
            GBytes* bytes = g_bytes_new(a.body.data(), a.body.size());
            stream = g_memory_input_stream_new_from_bytes(bytes);
            g_bytes_unref(bytes);
            content_type = a.mime;
            if (starts_with(content_type, "text/")) content_type += "; charset=utf-8";
        } else {
            static const char kNotFound[] = "not found";
            length = sizeof kNotFound - 1;
            stream = g_memory_input_stream_new_from_data(kNotFound, length, nullptr);
            content_type = "text/plain; charset=utf-8";
            status = 404;
        }
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
        webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
        webkit_uri_scheme_response_set_status(response, status, status == 200 ? "OK" : "Not Found");
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
        soup_message_headers_replace(headers, "Content-Length", std::to_string(length).c_str());
        if (!impl->options.content_security_policy.empty())
            soup_message_headers_replace(headers, "Content-Security-Policy", impl->options.content_security_policy.c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers over
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* req = webkit_navigation_action_get_request(action);
        std::string uri = webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && starts_with(uri, std::string(kPageOrigin) + "/")) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // A link that opens a new browsing context and leads to a web page, a mail address or a phone
        // number goes to the desktop's handler; nothing ever replaces the page itself.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION &&
            (starts_with(uri, "https://") || starts_with(uri, "http://") || starts_with(uri, "mailto:") ||
             starts_with(uri, "tel:"))) {
            GError* error = nullptr;
            if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
                g_printerr("failed to open %s: %s\n", uri.c_str(), error ? error->message : "unknown error");
                g_clear_error(&error);
            }
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // -- commands in ------------------------------------------------------------------------------

    static gboolean on_invoke(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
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

    static constexpr std::size_t kReadOffMainThread = 1 << 20;

    static Result<json> read_request(std::string_view text) {
        // The envelope {cmd, args} is one level of its own: the arguments may nest as deep as a file.
        return vt::json::parse(text, vt::json::kMaxDepth + 1, /*byte_arrays=*/true);
    }

    static void dispatch_request(Impl* impl, std::shared_ptr<PendingReply> pending, Result<json> parsed) {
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

    // -- built-in operations ----------------------------------------------------------------------

    static gboolean on_plugin(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        PendingReply pending(reply, jsc_value_get_context(value));
        json request;
        if (jsc_value_is_string(value)) {
            char* text = jsc_value_to_string(value);
            auto parsed = vt::json::parse(text ? std::string_view(text) : std::string_view());
            g_free(text);
            if (parsed) request = std::move(parsed).value();
        }
        if (!request.is_object() || !request.value("plugin", json()).is_string() ||
            !request.value("command", json()).is_string()) {
            pending.send(reply_error("malformed request"));
            return TRUE;
        }
        std::string plugin = request["plugin"].get<std::string>();
        std::string command = request["command"].get<std::string>();
        json args = request.value("args", json::object());
        if (!args.is_object()) args = json::object();
        RequestOrigin origin{impl->options.window.label, impl->page_is_local()};
        std::string key = grant_key(plugin, command);
        if (auto granted = check_grant(*impl->options.grants, key, origin); !granted) {
            pending.send(reply_error(granted.error()));
            return TRUE;
        }
        if (plugin == "clipboard-manager" && command == "read_text") {
            read_clipboard_text(std::make_shared<PendingReply>(reply, jsc_value_get_context(value)));
            return TRUE;
        }
        auto result = impl->plugin_operation(plugin, command, args);
        pending.send(result.ok() ? reply_ok(result.value()) : reply_error(result.error()));
        return TRUE;
    }

    // The page's own clipboard read only sees what the page itself copied: WebKit will not hand it
    // text another program put there without asking the user first. Reading the desktop's clipboard
    // here serves a paste whoever copied the text. The owner answers when it likes, so the read is
    // asynchronous and the window goes on meanwhile; no text on the clipboard reads as "".
    static void read_clipboard_text(std::shared_ptr<PendingReply> pending) {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_request_text(
            clipboard,
            [](GtkClipboard*, const gchar* text, gpointer data) {
                std::unique_ptr<std::shared_ptr<PendingReply>> held(static_cast<std::shared_ptr<PendingReply>*>(data));
                (*held)->send(reply_ok(json(text ? text : "")));
            },
            new std::shared_ptr<PendingReply>(std::move(pending)));
    }

    json rect_json(const Rect& r) const {
        return json{{"position", {{"x", r.x}, {"y", r.y}}}, {"size", {{"width", r.width}, {"height", r.height}}}};
    }

    json monitor_json(GdkMonitor* m) const {
        GdkRectangle g, w;
        gdk_monitor_get_geometry(m, &g);
        gdk_monitor_get_workarea(m, &w);
        int s = gdk_monitor_get_scale_factor(m);
        const char* model = gdk_monitor_get_model(m);
        return json{{"name", model ? json(model) : json(nullptr)},
                    {"scaleFactor", s},
                    {"position", {{"x", g.x * s}, {"y", g.y * s}}},
                    {"size", {{"width", g.width * s}, {"height", g.height * s}}},
                    {"workArea", rect_json(Rect{w.x * s, w.y * s, std::uint32_t(w.width * s), std::uint32_t(w.height * s)})}};
    }

    GdkMonitor* window_monitor() const {
        GtkWindow* w = main_window ? main_window->gtk() : nullptr;
        GdkWindow* gw = w ? gtk_widget_get_window(GTK_WIDGET(w)) : nullptr;
        GdkDisplay* d = gdk_display_get_default();
        if (gw) return gdk_display_get_monitor_at_window(d, gw);
        return gdk_display_get_primary_monitor(d);
    }

    GdkWindowState window_state() const {
        GtkWindow* w = main_window ? main_window->gtk() : nullptr;
        GdkWindow* gw = w ? gtk_widget_get_window(GTK_WIDGET(w)) : nullptr;
        return gw ? gdk_window_get_state(gw) : GdkWindowState(0);
    }

    Result<json> plugin_operation(const std::string& plugin, const std::string& command, const json& args) {
        GtkWindow* w = main_window ? main_window->gtk() : nullptr;
        if (plugin == "app") {
            if (command == "name") return json(options.product_name);
            if (command == "version") return json(options.version);
            if (command == "identifier") return json(options.identifier);
        }
        if (plugin == "window" && w) {
            int s = main_window->scale();
            GdkWindowState st = window_state();
            if (command == "start_dragging") {
                GdkDisplay* d = gdk_display_get_default();
                GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(d));
                int x = 0, y = 0;
                gdk_device_get_position(pointer, nullptr, &x, &y);
                gtk_window_begin_move_drag(w, 1, x, y, gtk_get_current_event_time());
                return json(nullptr);
            }
            if (command == "start_resize_dragging") {
                // The window has no frame of its own: the page's invisible edges ask for the resize.
                static const std::pair<const char*, GdkWindowEdge> kEdges[] = {
                    {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST}, {"North", GDK_WINDOW_EDGE_NORTH},
                    {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST}, {"West", GDK_WINDOW_EDGE_WEST},
                    {"East", GDK_WINDOW_EDGE_EAST},            {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST},
                    {"South", GDK_WINDOW_EDGE_SOUTH},          {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST},
                };
                const json value = args.value("value", json());
                const std::string name = value.is_string() ? value.get<std::string>() : std::string();
                for (const auto& [label, edge] : kEdges) {
                    if (name != label) continue;
                    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
                    int x = 0, y = 0;
                    gdk_device_get_position(pointer, nullptr, &x, &y);
                    gtk_window_begin_resize_drag(w, edge, 1, x, y, gtk_get_current_event_time());
                    return json(nullptr);
                }
                return err("start_resize_dragging needs a `value` naming a window edge");
            }
            if (command == "minimize") return gtk_window_iconify(w), json(nullptr);
            if (command == "maximize") return gtk_window_maximize(w), json(nullptr);
            if (command == "unmaximize") return gtk_window_unmaximize(w), json(nullptr);
            if (command == "internal_toggle_maximize") {
                if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
                else gtk_window_maximize(w);
                return json(nullptr);
            }
            if (command == "close") return gtk_window_close(w), json(nullptr);
            if (command == "set_fullscreen") {
                const json on = args.value("value", json());
                if (!on.is_boolean()) return err("set_fullscreen needs a boolean `value`");
                if (on.get<bool>()) gtk_window_fullscreen(w);
                else gtk_window_unfullscreen(w);
                return json(nullptr);
            }
            if (command == "is_maximized") return json(bool(gtk_window_is_maximized(w)));
            if (command == "is_fullscreen") return json((st & GDK_WINDOW_STATE_FULLSCREEN) != 0);
            if (command == "is_minimized") return json((st & GDK_WINDOW_STATE_ICONIFIED) != 0);
            if (command == "is_focused") return json(bool(gtk_window_is_active(w)));
            if (command == "is_visible") return json(bool(gtk_widget_get_visible(GTK_WIDGET(w))));
            if (command == "is_decorated") return json(bool(gtk_window_get_decorated(w)));
            if (command == "is_resizable") return json(bool(gtk_window_get_resizable(w)));
            if (command == "is_always_on_top") return json((st & GDK_WINDOW_STATE_ABOVE) != 0);
            if (command == "is_closable" || command == "is_maximizable" || command == "is_minimizable" ||
                command == "is_enabled")
                return json(true);
            if (command == "title") return json(gtk_window_get_title(w) ? gtk_window_get_title(w) : "");
            if (command == "scale_factor") return json(s);
            if (command == "theme") {
                gboolean dark = FALSE;
                g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
                return json(dark ? "dark" : "light");
            }
            if (command == "get_all_windows") return json::array({options.window.label});
            if (command == "inner_size" || command == "inner_position") {
                GtkAllocation a;
                gtk_widget_get_allocation(GTK_WIDGET(view), &a);
                if (command == "inner_size") return json{{"width", a.width * s}, {"height", a.height * s}};
                int x = 0, y = 0;
                if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w))) gdk_window_get_origin(gw, &x, &y);
                return json{{"x", x * s}, {"y", y * s}};
            }
            if (command == "outer_size" || command == "outer_position") {
                auto r = main_window->outer_rect();
                if (!r) return err(r.error());
                if (command == "outer_size") return json{{"width", r->width}, {"height", r->height}};
                return json{{"x", r->x}, {"y", r->y}};
            }
            if (command == "cursor_position") {
                GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
                int x = 0, y = 0;
                gdk_device_get_position(pointer, nullptr, &x, &y);
                return json{{"x", x * s}, {"y", y * s}};
            }
            if (command == "available_monitors") {
                GdkDisplay* d = gdk_display_get_default();
                json list = json::array();
                for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) list.push_back(monitor_json(gdk_display_get_monitor(d, i)));
                return list;
            }
            if (command == "current_monitor" || command == "primary_monitor") {
                GdkMonitor* m = command == "current_monitor" ? window_monitor()
                                                             : gdk_display_get_primary_monitor(gdk_display_get_default());
                if (!m && gdk_display_get_n_monitors(gdk_display_get_default()) > 0)
                    m = gdk_display_get_monitor(gdk_display_get_default(), 0);
                return m ? monitor_json(m) : json(nullptr);
            }
            if (command == "monitor_from_point") {
                if (!args.value("x", json()).is_number() || !args.value("y", json()).is_number())
                    return err("monitor_from_point needs numbers `x` and `y`");
                GdkMonitor* m = gdk_display_get_monitor_at_point(gdk_display_get_default(), int(args["x"].get<double>() / s),
                                                                 int(args["y"].get<double>() / s));
                return m ? monitor_json(m) : json(nullptr);
            }
        }
        return err("`" + grant_key(plugin, command) + "` is not available on this platform");
    }

    // -- the page's alert, confirm and prompt boxes ---------------------------------------------------

    // WebKit's own box is drawn inside the view and titled with the page's address, which is no
    // business of the user's. These are the program's own: its name as the title, modal over the
    // main window. They are answered asynchronously, so the main loop (and the sessions' output)
    // goes on while one is open.
    struct ScriptDialogState {
        WebKitScriptDialog* dialog;
        GtkWidget* entry = nullptr;
        bool answered = false;
    };

    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
        static_cast<Impl*>(data)->show_script_dialog(dialog);
        return TRUE;
    }

    void show_script_dialog(WebKitScriptDialog* dialog) {
        const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
        GtkWindow* parent = main_window ? main_window->gtk() : nullptr;
        GtkWidget* box = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s",
                                                webkit_script_dialog_get_message(dialog));
        gtk_window_set_title(GTK_WINDOW(box), options.product_name.c_str());
        gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER_ON_PARENT);
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(box), TRUE);
        gtk_window_set_resizable(GTK_WINDOW(box), FALSE);
        if (type != WEBKIT_SCRIPT_DIALOG_ALERT) gtk_dialog_add_button(GTK_DIALOG(box), "_Cancel", GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(box), "_OK", GTK_RESPONSE_OK);
        gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);

        auto* state = new ScriptDialogState{webkit_script_dialog_ref(dialog)};
        if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
            state->entry = gtk_entry_new();
            gtk_entry_set_text(GTK_ENTRY(state->entry), webkit_script_dialog_prompt_get_default_text(dialog));
            gtk_entry_set_activates_default(GTK_ENTRY(state->entry), TRUE);
            gtk_widget_set_size_request(state->entry, 320, -1);
            gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))), state->entry, FALSE,
                             FALSE, 0);
        }
        g_signal_connect(box, "response", G_CALLBACK(on_script_dialog_response), state);
        // Also when the box goes without an answer (the window closing under it): the page waits
        // for one, so it is told "cancelled".
        g_signal_connect(box, "destroy", G_CALLBACK(on_script_dialog_destroyed), state);
        gtk_widget_show_all(box);
        // Enter answers OK, as in a browser; Escape cancels.
        gtk_widget_grab_focus(state->entry ? state->entry : gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_OK));
        gtk_window_present(GTK_WINDOW(box));
    }

    static void on_script_dialog_response(GtkDialog* box, gint response, gpointer data) {
        auto* state = static_cast<ScriptDialogState*>(data);
        const bool ok = response == GTK_RESPONSE_OK;
        switch (webkit_script_dialog_get_dialog_type(state->dialog)) {
            case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
                webkit_script_dialog_confirm_set_confirmed(state->dialog, ok);
                break;
            case WEBKIT_SCRIPT_DIALOG_PROMPT:
                // No text set means null for the page: what a cancelled prompt answers.
                if (ok) webkit_script_dialog_prompt_set_text(state->dialog, gtk_entry_get_text(GTK_ENTRY(state->entry)));
                break;
            default:
                break;
        }
        state->answered = true;
        webkit_script_dialog_close(state->dialog);
        gtk_widget_destroy(GTK_WIDGET(box));
    }

    static void on_script_dialog_destroyed(GtkWidget*, gpointer data) {
        auto* state = static_cast<ScriptDialogState*>(data);
        if (!state->answered) {
            if (webkit_script_dialog_get_dialog_type(state->dialog) != WEBKIT_SCRIPT_DIALOG_ALERT &&
                webkit_script_dialog_get_dialog_type(state->dialog) != WEBKIT_SCRIPT_DIALOG_PROMPT)
                webkit_script_dialog_confirm_set_confirmed(state->dialog, FALSE);
            webkit_script_dialog_close(state->dialog);
        }
        webkit_script_dialog_unref(state->dialog);
        delete state;
    }

    // The view's own menu offers browsing (back, reload, inspect) that has no place in this window:
    // a reload would drop every tab. Text fields keep theirs, for cut, copy and paste.
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
        return webkit_hit_test_result_context_is_editable(hit) ? FALSE : TRUE;
    }

    // -- the page's web process ----------------------------------------------------------------------

    std::string page_uri() const { return std::string(kPageOrigin) + options.window.page; }

    void drop_pending_events() {
        std::lock_guard lock(events_mu);
        pending_events.clear();
    }

    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                  ? "crashed"
                          : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                                : "was ended";
        g_printerr("the page's web process %s; its sessions are closed and the page is loaded again\n", why);
        impl->page_lost();
    }

    // The page is gone and with it every tab: the sessions it owned would run on unseen, so they are
    // closed first, and then the page is loaded afresh, with nothing of the old one left queued.
    void page_lost() {
        if (page_reload_pending) return;
        page_reload_pending = true;
        drop_pending_events();
        auto reload = [this, alive = std::weak_ptr<bool>(alive_token)] {
            run_on_main([this, alive] {
                if (alive.expired()) return;  // the window went meanwhile
                // A page that dies again at once is not reloaded in a tight loop.
                gint64 now = g_get_monotonic_time();
                bool again_soon = last_page_loss && now - *last_page_loss < 10 * G_USEC_PER_SEC;
                last_page_loss = now;
                if (!again_soon) return reload_page();
                reload_timer = g_timeout_add(
                    2000,
                    [](gpointer d) -> gboolean {
                        auto* impl = static_cast<Impl*>(d);
                        impl->reload_timer = 0;
                        impl->reload_page();
                        return G_SOURCE_REMOVE;
                    },
                    this);
            });
        };
        if (page_lost_hook) page_lost_hook(reload);
        else reload();
    }

    void reload_page() {
        page_reload_pending = false;
        drop_pending_events();
        if (view) webkit_web_view_load_uri(view, page_uri().c_str());
    }

    // Refuses, below the page's own policy, every load the page asks for that does not come from the
    // program's own scheme, so a policy mistake cannot open the page to another origin. Blob URLs the
    // page itself made (their origin is ours) stay readable: reading a File or a Blob, as an upload
    // does, is a load of one.
    static constexpr const char* kOwnOriginOnlyRules =
        R"([{"trigger":{"url-filter":".*"},"action":{"type":"block"}},)"
        R"({"trigger":{"url-filter":"^veltrona://localhost/"},"action":{"type":"ignore-previous-rules"}},)"
        R"({"trigger":{"url-filter":"^blob:veltrona://localhost/"},"action":{"type":"ignore-previous-rules"}}])";

    // Compiles the rules, adds them to the view's content and only then loads the page; a failure to
    // compile them is reported and the page loads all the same, under its policy.
    void load_page_behind_filter() {
        const char* cache = g_get_user_cache_dir();
        std::string folder = std::string(cache ? cache : "/tmp") + "/" + options.identifier + "/content-filters";
        filter_store = webkit_user_content_filter_store_new(folder.c_str());
        GBytes* rules = g_bytes_new_static(kOwnOriginOnlyRules, std::strlen(kOwnOriginOnlyRules));
        webkit_user_content_filter_store_save(
            filter_store, "own-origin-only", rules, filter_cancel,
            [](GObject* store, GAsyncResult* result, gpointer data) {
                GError* error = nullptr;
                WebKitUserContentFilter* filter =
                    webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
                if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                    g_error_free(error);  // the window is gone
                    return;
                }
                auto* impl = static_cast<Impl*>(data);
                if (filter) {
                    webkit_user_content_manager_add_filter(impl->content, filter);
                    webkit_user_content_filter_unref(filter);
                } else {
                    g_printerr("could not set up the page's load filter: %s\n", error ? error->message : "unknown error");
                    g_clear_error(&error);
                }
                if (impl->view) webkit_web_view_load_uri(impl->view, impl->page_uri().c_str());
            },
            this);
        g_bytes_unref(rules);
    }

    // Every handler this object connected, so that none of them runs once it is gone.
    void disconnect_all() {
        if (reload_timer) g_source_remove(std::exchange(reload_timer, 0));
        for (GObject*& s : automation_sessions) {
            if (s) {
                g_signal_handlers_disconnect_by_data(s, this);
                g_object_remove_weak_pointer(s, reinterpret_cast<gpointer*>(&s));
            }
        }
        automation_sessions.clear();
        if (context) g_signal_handlers_disconnect_by_data(context, this);
        if (content) g_signal_handlers_disconnect_by_data(content, this);
        if (view) g_signal_handlers_disconnect_by_data(view, this);
        if (main_window && main_window->gtk()) g_signal_handlers_disconnect_by_data(main_window->gtk(), this);
    }

    ~Impl() {
        alive_token.reset();
        disconnect_all();
        // The window and the view go with this object; nothing of theirs calls back into it now.
        if (main_window && main_window->gtk()) {
            gtk_widget_destroy(GTK_WIDGET(main_window->gtk()));
            main_window->closed();
        }
        view = nullptr;
        if (content) g_object_unref(std::exchange(content, nullptr));
        g_cancellable_cancel(filter_cancel);
        g_object_unref(filter_cancel);
        if (filter_store) g_object_unref(std::exchange(filter_store, nullptr));
        // The context holds the scheme handler, which points here: it is kept, never used again.
    }

    // -- window -----------------------------------------------------------------------------------

    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (!impl->main_window) return FALSE;
        auto r = impl->main_window->outer_rect();
        if (r) {
            bool moved = r->x != impl->last_rect.x || r->y != impl->last_rect.y;
            bool resized = r->width != impl->last_rect.width || r->height != impl->last_rect.height;
            impl->last_rect = *r;
            if (resized) {
                impl->main_window->fire(WindowEvent::Resized);
                impl->queue_event(std::string(bridge::events::kWindowResized), bridge::events::window_resized(r->width, r->height));
            }
            if (moved) impl->main_window->fire(WindowEvent::Moved);
        }
        return FALSE;
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (impl->main_window) impl->main_window->fire(WindowEvent::CloseRequested);
        return FALSE;  // the close goes on
    }

    static gboolean on_focus(GtkWidget*, GdkEventFocus* e, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (impl->main_window) impl->main_window->fire(e->in ? WindowEvent::Focused : WindowEvent::Blurred);
        impl->queue_event(std::string(e->in ? bridge::events::kWindowFocus : bridge::events::kWindowBlur), nullptr);
        return FALSE;
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (impl->main_window) {
            impl->main_window->fire(WindowEvent::Destroyed);
            impl->main_window->closed();
        }
        impl->view = nullptr;
        if (impl->running) gtk_main_quit();
    }

    static void on_view_close(WebKitWebView*, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (impl->main_window && impl->main_window->gtk()) gtk_window_close(impl->main_window->gtk());
    }

    static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
        return static_cast<Impl*>(data)->view;
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, impl->options.product_name.c_str());
        webkit_application_info_set_version(info, 0, 1, 9);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), impl);
        impl->automation_sessions.push_back(G_OBJECT(session));
        g_object_add_weak_pointer(G_OBJECT(session), reinterpret_cast<gpointer*>(&impl->automation_sessions.back()));
    }

    void set_icon() {
        // The window icon is the page's own icon image.
        for (const EmbeddedAsset& a : options.assets) {
            if (!starts_with(a.path, "/assets/icon") || a.mime != "image/png") continue;
            auto png = brotli_decompress(a.brotli);
            if (!png) return;
            GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
            if (!loader) return;
            if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
                gdk_pixbuf_loader_close(loader, nullptr)) {
                if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader))
                    gtk_window_set_icon(main_window->gtk(), pb);
            }
            g_object_unref(loader);
            return;
        }
    }

    // The view shows one page of our own that never navigates away, plays no sound or video and
    // loads nothing from the network: caches sized for a browser, the back-forward cache and the
    // media engines would only hold memory for nothing.
    static void settle_for_one_page(WebKitWebContext* context, WebKitSettings* settings) {
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        webkit_settings_set_enable_page_cache(settings, FALSE);
        webkit_settings_set_enable_dns_prefetching(settings, FALSE);
        webkit_settings_set_enable_webaudio(settings, FALSE);
        webkit_settings_set_enable_media(settings, FALSE);
        webkit_settings_set_enable_mediasource(settings, FALSE);
        webkit_settings_set_enable_media_stream(settings, FALSE);
        webkit_settings_set_enable_webrtc(settings, FALSE);
        webkit_settings_set_enable_encrypted_media(settings, FALSE);
    }

    Status open_main_window() {
        context = webkit_web_context_new();
        if (options.automation) {
            webkit_web_context_set_automation_allowed(context, TRUE);
            g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
        }
        webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

        content = webkit_user_content_manager_new();
        WebKitUserScript* os = webkit_user_script_new(os_info_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, os);
        webkit_user_script_unref(os);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, kInvokeHandler, nullptr);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, kPluginHandler, nullptr);
        g_signal_connect(content, (std::string("script-message-with-reply-received::") + kInvokeHandler).c_str(),
                         G_CALLBACK(on_invoke), this);
        g_signal_connect(content, (std::string("script-message-with-reply-received::") + kPluginHandler).c_str(),
                         G_CALLBACK(on_plugin), this);

        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                            "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
        settle_for_one_page(context, settings);
        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
        g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), this);
        g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this);

        GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        main_window = std::make_unique<GtkNativeWindow>(options.window.label, GTK_WINDOW(win));
        gtk_window_set_title(GTK_WINDOW(win), options.window.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(win), static_cast<int>(options.window.width),
                                    static_cast<int>(options.window.height));
        gtk_window_set_resizable(GTK_WINDOW(win), options.window.resizable);
        gtk_window_set_decorated(GTK_WINDOW(win), options.window.decorations);
        gtk_window_set_focus_on_map(GTK_WINDOW(win), options.window.focus);
        gtk_window_set_accept_focus(GTK_WINDOW(win), TRUE);
        if (options.window.maximized) gtk_window_maximize(GTK_WINDOW(win));
        if (options.window.fullscreen) gtk_window_fullscreen(GTK_WINDOW(win));
        set_icon();
        gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));

        g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), this);
        g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), this);
        g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus), this);
        g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus), this);
        g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), this);

        load_page_behind_filter();
        if (options.window.visible) {
            gtk_widget_show_all(win);
            if (options.window.focus) gtk_window_present(GTK_WINDOW(win));
        }
        if (auto r = main_window->outer_rect()) last_rect = *r;
        return ok_status();
    }
};

WebviewApp::WebviewApp(WebviewOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->self = this;
    impl_->options = std::move(options);
    if (!impl_->options.grants) impl_->options.grants = &builtin_grants();
}

WebviewApp::~WebviewApp() = default;

void WebviewApp::prepare_environment() {
    // The page's script engine sizes its collector from the machine's memory: with many gigabytes it
    // lets the heap double between collections, so a terminal parsing a flood of output grew the
    // web process by hundreds of megabytes of garbage, more the longer the flood went on. Told a
    // modest machine size, it collects as it goes; the page's live data (each tab's scroll-back) is
    // unaffected and throughput is the same. The web process inherits this environment; a value the
    // user set wins.
    g_setenv(kScriptHeapMachineSizeVariable, kScriptHeapMachineSize, FALSE);
}

Status WebviewApp::init_toolkit() {
    GError* error = nullptr;
    if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
        std::string why = error ? error->message : "cannot open display";
        g_clear_error(&error);
        return err(why);
    }
    // The page is dark throughout, but what the toolkit draws for it (the open list of a drop-down,
    // context menus, tooltips) follows the desktop's theme, light by default; ask for its dark variant.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    return ok_status();
}

void WebviewApp::set_command_handler(CommandHandler handler) { impl_->command_handler = std::move(handler); }

void WebviewApp::set_page_lost_hook(std::function<void(std::function<void()>)> hook) {
    impl_->page_lost_hook = std::move(hook);
}

void WebviewApp::set_setup_hook(std::function<void(WebviewApp&)> hook) { impl_->setup_hook = std::move(hook); }

void WebviewApp::set_menu_handler(std::function<void(AppHandle&, std::string_view)> handler) {
    impl_->menu_handler = std::move(handler);
}

void WebviewApp::menu_event(std::string_view id) {
    if (impl_->menu_handler) impl_->menu_handler(*this, id);
}

Result<int> WebviewApp::run() {
    if (auto st = impl_->open_main_window(); !st) return err(st.error());
    if (impl_->setup_hook) impl_->setup_hook(*this);
    impl_->running = true;
    gtk_main();
    impl_->running = false;
    return impl_->exit_status;
}

void WebviewApp::emit(std::string_view event, nlohmann::ordered_json payload) { impl_->queue_event(std::string(event), std::move(payload)); }

Result<std::filesystem::path> WebviewApp::app_data_dir() const { return data_folder(impl_->options.identifier); }

void WebviewApp::request_exit(int status) {
    Impl* impl = impl_.get();
    run_on_main([impl, status] {
        impl->exit_status = status;
        if (impl->running) gtk_main_quit();
    });
}

NativeWindow* WebviewApp::find_window(std::string_view label) {
    if (impl_->main_window && impl_->main_window->gtk() && impl_->main_window->label() == label)
        return impl_->main_window.get();
    return nullptr;
}

Result<std::vector<Rect>> WebviewApp::work_areas() {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return err("no display");
    std::vector<Rect> out;
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
        GdkMonitor* m = gdk_display_get_monitor(d, i);
        GdkRectangle w;
        gdk_monitor_get_workarea(m, &w);
        int s = gdk_monitor_get_scale_factor(m);
        out.push_back(Rect{w.x * s, w.y * s, static_cast<std::uint32_t>(std::max(0, w.width * s)),
                           static_cast<std::uint32_t>(std::max(0, w.height * s))});
    }
    return out;
}

}  // namespace vt::webview
