// The program's window and its web view: opening them, the window's own signals, the public face of
// the layer, and the facts placed in the page before its script runs. The layer's other jobs are in
// the files named in webview_impl.hpp.
#include <sys/utsname.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/own_environment.hpp"
#include "platform/webview/webview_impl.hpp"
#include "platform/webview/window_events.hpp"

namespace vt::webview {
namespace {

using nlohmann::json;

constexpr const char* kScheme = "veltrona";
constexpr const char* kInvokeHandler = "veltronaInvoke";
constexpr const char* kPluginHandler = "veltronaPlugin";
// The machine size, in bytes, that the page's script engine plans its collections for.
constexpr const char* kScriptHeapMachineSizeVariable = "JSC_forceRAMSize";
constexpr const char* kScriptHeapMachineSize = "536870912";
// How many threads of the web process paint the page's layers with the GPU.
constexpr const char* kGpuPaintingThreadsVariable = "WEBKIT_SKIA_GPU_PAINTING_THREADS";
// How many threads the software rasterizer draws with, where there is no graphics device.
constexpr const char* kSoftwareRasterThreadsVariable = "LP_NUM_THREADS";
// How long after the window opens the page is composited at the latest when it starts without.
constexpr guint kCompositingAtTheLatestSeconds = 5;

gboolean run_queued(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    (*fn)();
    return G_SOURCE_REMOVE;
}
void free_queued(gpointer data) { delete static_cast<std::function<void()>*>(data); }

void paint_without_gpu_painting_threads() {
    // Each GPU painting thread of the web process keeps a GL context of its own, with its own
    // caches of textures, glyphs and compiled shaders: some 40 MiB held for good with software GL.
    // The page paints little outside its terminals' canvases (a tab bar, a status line, dialogs),
    // and those canvases draw with contexts of their own anyway, so the web process paints the
    // page's layers without such threads. A value the user set wins.
    platform::set_own_variable(kGpuPaintingThreadsVariable, "0");
}

void rasterize_with_two_threads() {
    // Without a graphics device the page's frames are drawn by the software rasterizer, which by
    // default starts a thread for every processor. With eight of them, the page's own thread, the
    // shell and the program's reader lost the processors they needed to those threads, and a `cat`
    // of a large file took half as long again as with fewer. Two draw a flood's frames less often
    // and leave the terminal the time for its output; with one, a frame took long enough to draw
    // that a keystroke's echo reached the terminal about 8 ms later. A value the user set wins.
    platform::set_own_variable(kSoftwareRasterThreadsVariable, "2");
}

// Whether the machine this runs on has a graphics device; asked once, as the program starts.
bool software_graphics_here() {
    static const bool answer = software_graphics_only("/dev", std::getenv("LIBGL_ALWAYS_SOFTWARE"));
    return answer;
}

}  // namespace

bool software_graphics_only(const std::filesystem::path& devices, const char* always_software) {
    if (always_software && *always_software && std::string_view(always_software) != "0" &&
        std::string_view(always_software) != "false")
        return true;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(devices / "dri", ec)) {
        std::string name = entry.path().filename().string();
        if (starts_with(name, "renderD") || starts_with(name, "card")) return false;
    }
    // The NVIDIA driver's own devices, which need no DRM node.
    return !std::filesystem::exists(devices / "nvidiactl", ec);
}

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

std::string page_fact_script(std::string_view name, const nlohmann::json& value) {
    return "Object.defineProperty(window, " + dump(json(std::string(name))) + ", {value: Object.freeze(" + dump(value) +
           "), enumerable: false, configurable: false, writable: false});";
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
    return page_fact_script("__VELTRONA_OS__", os);
}

// -- the native window --------------------------------------------------------------------------------

int GtkNativeWindow::scale() const { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))); }

Result<Rect> GtkNativeWindow::outer_rect() {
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

Status GtkNativeWindow::set_outer_size(std::uint32_t width, std::uint32_t height) {
    if (!window_) return err("the window is closed");
    auto [w, h] = content_size(width, height);
    gtk_window_resize(window_, w, h);
    return ok_status();
}

Status GtkNativeWindow::set_outer_position(std::int32_t x, std::int32_t y) {
    if (!window_) return err("the window is closed");
    int s = scale();
    gtk_window_move(window_, static_cast<int>(std::floor(double(x) / s)), static_cast<int>(std::floor(double(y) / s)));
    return ok_status();
}

Status GtkNativeWindow::set_outer_bounds(const Rect& r) {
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

std::pair<int, int> GtkNativeWindow::content_size(std::uint32_t width, std::uint32_t height) {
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

// -- the window and its view ----------------------------------------------------------------------------

gboolean WebviewApp::Impl::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (!impl->main_window) return FALSE;
    auto r = impl->main_window->outer_rect();
    if (r) {
        bool moved = r->x != impl->last_rect.x || r->y != impl->last_rect.y;
        bool resized = r->width != impl->last_rect.width || r->height != impl->last_rect.height;
        impl->last_rect = *r;
        if (resized) {
            impl->main_window->fire(WindowEvent::Resized);
            impl->queue_event(std::string(events::kWindowResized), events::window_resized(r->width, r->height));
        }
        if (moved) impl->main_window->fire(WindowEvent::Moved);
    }
    return FALSE;
}

gboolean WebviewApp::Impl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->main_window) impl->main_window->fire(WindowEvent::CloseRequested);
    return FALSE;  // the close goes on
}

gboolean WebviewApp::Impl::on_focus(GtkWidget*, GdkEventFocus* e, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->main_window) impl->main_window->fire(e->in ? WindowEvent::Focused : WindowEvent::Blurred);
    impl->queue_event(std::string(e->in ? events::kWindowFocus : events::kWindowBlur), nullptr);
    return FALSE;
}

void WebviewApp::Impl::on_destroy(GtkWidget*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->main_window) {
        impl->main_window->fire(WindowEvent::Destroyed);
        impl->main_window->closed();
    }
    impl->view = nullptr;
    if (impl->running) gtk_main_quit();
}

void WebviewApp::Impl::on_view_close(WebKitWebView*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->main_window && impl->main_window->gtk()) gtk_window_close(impl->main_window->gtk());
}

void WebviewApp::Impl::set_icon() {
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
void WebviewApp::Impl::settle_for_one_page(WebKitWebContext* context, WebKitSettings* settings) {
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

void WebviewApp::Impl::start_compositing() {
    if (!std::exchange(compositing_deferred, false)) return;
    if (compositing_timer) g_source_remove(std::exchange(compositing_timer, 0));
    if (view)
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
}

Status WebviewApp::Impl::open_main_window() {
    // The page's load filter compiles on a worker thread while the context, the view and the window
    // are made; the page loads once it is in place.
    load_page_behind_filter();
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
    std::string facts = os_info_script();
    for (const auto& [name, value] : options.page_facts) facts += page_fact_script(name, value);
    WebKitUserScript* os = webkit_user_script_new(facts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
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
    // Without a graphics device GL is a software rasteriser. Setting up composited drawing through
    // it delays the page's first frame, so the page starts drawn straight into memory and its first
    // prompt shows sooner. A terminal's GPU renderer, though, draws output far faster when the page
    // is composited: compositing starts when the page asks for that renderer's code (right after
    // its first prompt is drawn), or a few seconds after the window opens at the latest.
    if (software_graphics_here()) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        compositing_deferred = true;
        compositing_timer = g_timeout_add_seconds(
            kCompositingAtTheLatestSeconds,
            [](gpointer data) -> gboolean {
                auto* impl = static_cast<Impl*>(data);
                impl->compositing_timer = 0;
                impl->start_compositing();
                return G_SOURCE_REMOVE;
            },
            this);
    }
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), this);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this);
    start_web_process();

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

    if (options.window.visible) {
        gtk_widget_show_all(win);
        if (options.window.focus) gtk_window_present(GTK_WINDOW(win));
    }
    if (auto r = main_window->outer_rect()) last_rect = *r;
    return ok_status();
}

void WebviewApp::Impl::disconnect_all() {
    if (reload_timer) g_source_remove(std::exchange(reload_timer, 0));
    if (compositing_timer) g_source_remove(std::exchange(compositing_timer, 0));
    if (delivery_timer) g_source_remove(std::exchange(delivery_timer, 0));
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

WebviewApp::Impl::~Impl() {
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
    // unaffected and throughput is the same. The web process inherits this environment, the shells
    // of the tabs do not; a value the user set wins.
    platform::set_own_variable(kScriptHeapMachineSizeVariable, kScriptHeapMachineSize);
    paint_without_gpu_painting_threads();
    rasterize_with_two_threads();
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
