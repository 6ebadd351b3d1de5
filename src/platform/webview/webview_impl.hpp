#pragma once
// The web-view layer's inside, shared by its files; nothing outside src/platform/webview includes it.
// One object holds the window, the view and their state; each job keeps its functions in a file of
// its own:
//   webview_app.cpp        the window, its signals, start and end, the public face
//   scheme_handler.cpp     serving the page from the asset table; which navigations may happen
//   command_bridge.cpp     commands in (one answer each), events out (queued from any thread)
//   window_operations.cpp  the built-in operations the grant table allows, as a table
//   page_life.cpp          the page's load behind its filter, its web process ending, the reload
//   script_dialogs.cpp     the page's alert, confirm and prompt boxes; the view's context menu
//   automation.cpp         WebKitWebDriver sessions (the automation build only)
// Everything here runs on the main thread unless a comment says otherwise.
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "platform/webview/webview_app.hpp"

namespace vt::webview {

// Compact JSON for the page; text that is not valid UTF-8 is replaced, never a reason to fail.
template <class J>
std::string dump(const J& v) {
    return v.dump(-1, ' ', false, J::error_handler_t::replace);
}

std::string reply_ok(const nlohmann::ordered_json& value);
std::string reply_ok(const nlohmann::json& value);
std::string reply_error(const std::string& text);

inline bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The page's answer object for one script message: kept alive until the answer is given. Released on
// the main thread, wherever the last holder ends.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c);
    ~PendingReply();
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    // Main thread only.
    void send(const std::string& text);

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

class GtkNativeWindow final : public NativeWindow {
public:
    GtkNativeWindow(std::string label, GtkWindow* w) : label_(std::move(label)), window_(w) {}

    const std::string& label() const { return label_; }
    GtkWindow* gtk() const { return window_; }
    int scale() const;

    Result<Rect> outer_rect() override;
    Status set_outer_size(std::uint32_t width, std::uint32_t height) override;
    Status set_outer_position(std::int32_t x, std::int32_t y) override;
    Status set_outer_bounds(const Rect& r) override;
    void add_event_handler(std::function<void(WindowEvent)> handler) override { handlers_.push_back(std::move(handler)); }

    // The content size (logical pixels) that gives the window an outer size of width × height
    // physical pixels: gtk_window_resize leaves out whatever border lies around the content.
    std::pair<int, int> content_size(std::uint32_t width, std::uint32_t height);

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
    // Each event as the script text of its `[name, payload]`, written out by the thread that emitted
    // it: a flood's output is then escaped on the sessions' threads, not on the window's.
    std::vector<std::string> pending_events;
    bool flush_scheduled = false;
    // Main thread only. A batch of events is in the page's hands and not yet run: what comes
    // meanwhile waits and goes as the next batch once it has run, or once `delivery_timer` finds it
    // has not come back in time. `delivery_seq` numbers the batches, so that a late answer (of a
    // batch given up on, or sent to a page since loaded again) lets nothing go early.
    bool delivering = false;
    unsigned delivery_seq = 0;
    guint delivery_timer = 0;

    std::function<void(std::function<void()>)> page_lost_hook;
    bool page_reload_pending = false;
    std::optional<gint64> last_page_loss;  // monotonic microseconds
    guint reload_timer = 0;
    // Without a graphics device the page starts drawn straight into memory and is composited once
    // its terminals take their GPU renderer (see open_main_window); until then this is set.
    bool compositing_deferred = false;
    guint compositing_timer = 0;
    // Work queued for the main thread from elsewhere checks this before it touches the object.
    std::shared_ptr<bool> alive_token = std::make_shared<bool>(true);

    // Automation sessions whose "create-web-view" we answer; cleared by GLib when one goes.
    std::list<GObject*> automation_sessions;  // a list: the weak pointers point into its elements
    WebKitUserContentFilterStore* filter_store = nullptr;
    GCancellable* filter_cancel = g_cancellable_new();

    ~Impl();

    // -- the window (webview_app.cpp) ---------------------------------------------------------------
    Status open_main_window();
    void set_icon();
    static void settle_for_one_page(WebKitWebContext* context, WebKitSettings* settings);
    void start_compositing();
    // Every handler this object connected, so that none of them runs once it is gone.
    void disconnect_all();
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
    static gboolean on_focus(GtkWidget*, GdkEventFocus* e, gpointer data);
    static void on_destroy(GtkWidget*, gpointer data);
    static void on_view_close(WebKitWebView*, gpointer data);

    // -- page serving (scheme_handler.cpp) ----------------------------------------------------------
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data);

    // -- commands in, events out (command_bridge.cpp) -------------------------------------------------
    bool page_is_local() const;
    static gboolean on_invoke(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data);
    static constexpr std::size_t kReadOffMainThread = 1 << 20;
    // Any thread.
    static Result<nlohmann::json> read_request(std::string_view text);
    static void dispatch_request(Impl* impl, std::shared_ptr<PendingReply> pending, Result<nlohmann::json> parsed);
    // Any thread.
    void queue_event(std::string name, nlohmann::ordered_json payload);
    // Main thread only: these also keep the delivery state (`delivering`, its timer).
    void flush_events();
    void drop_pending_events();
    void delivered(unsigned seq);

    // -- built-in operations (window_operations.cpp) ------------------------------------------------
    static gboolean on_plugin(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data);
    Result<nlohmann::json> plugin_operation(const std::string& plugin, const std::string& command,
                                            const nlohmann::json& args);

    // -- the page's life (page_life.cpp) ------------------------------------------------------------
    std::string page_uri() const { return std::string(kPageOrigin) + options.window.page; }
    void load_page_behind_filter();
    void start_web_process();
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data);
    void page_lost();
    void reload_page();

    // -- the page's boxes and menu (script_dialogs.cpp) ---------------------------------------------
    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data);
    void show_script_dialog(WebKitScriptDialog* dialog);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer);

    // -- automation (automation.cpp) ----------------------------------------------------------------
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
    static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data);
};

}  // namespace vt::webview
