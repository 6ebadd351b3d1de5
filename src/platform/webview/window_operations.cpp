// The built-in operations the page may ask for through the second message handler: the window's
// controls and queries, the application's names and the desktop's clipboard. Each request is checked
// against the grant table first; a granted operation is then looked up in one table by its grant key.
// A request that names no row, or a window operation once the window is gone, is "not available".
#include <map>

#include "platform/json/reader.hpp"
#include "platform/webview/webview_impl.hpp"

namespace vt::webview {
namespace {

using nlohmann::json;

// What one operation is run with. `window` is set for every row that needs the window.
struct OperationCall {
    // The references point at the caller's own objects, and `plugin_operation` builds this as a
    // temporary, so an operation must not keep the call, or anything it refers to, past its
    // return.
    const WebviewOptions& options;
    GtkNativeWindow* main_window;
    WebKitWebView* view;
    const json& args;

    // This and the two below go through `main_window` unchecked. `plugin_operation` proves the
    // window is there only for rows with `needs_window` set, so a row that clears the flag must
    // not call them.
    GtkWindow* window() const { return main_window->gtk(); }
    int scale() const { return main_window->scale(); }
    // A window that is not realized has no GdkWindow yet; it then reads as no state bits at all,
    // so the fullscreen, minimized and on-top queries answer false.
    GdkWindowState state() const {
        GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window()));
        return gw ? gdk_window_get_state(gw) : GdkWindowState(0);
    }
};

struct OperationRow {
    // The table fills these by position, as {needs_window, run, run_later}, so their order
    // matters. A row sets one of the two functions and leaves the other null.
    bool needs_window = true;
    // The answer at once; or, for an operation that answers later, `run_later` with the reply.
    Result<json> (*run)(const OperationCall&) = nullptr;
    // Takes only the reply, no `OperationCall`: `on_plugin` starts it without going through the
    // window check, so such an operation cannot count on a window.
    void (*run_later)(std::shared_ptr<PendingReply>) = nullptr;
};

// A braced list of pairs that each begin with a string becomes a JSON object. Rect{0, 27, 1920,
// 1053} gives {"position": {"x": 0, "y": 27}, "size": {"width": 1920, "height": 1053}}.
json rect_json(const Rect& r) {
    return json{{"position", {{"x", r.x}, {"y", r.y}}}, {"size", {{"width", r.width}, {"height", r.height}}}};
}

// GDK measures monitors in logical pixels while the page is given physical ones, so everything is
// multiplied by this monitor's own scale: 1920 × 1080 at scale 2 is reported as 3840 × 2160.
json monitor_json(GdkMonitor* m) {
    GdkRectangle g, w;
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &w);
    int s = gdk_monitor_get_scale_factor(m);
    // GDK may not know the model; the name is then JSON null, since a null C string cannot be made
    // into a JSON string.
    const char* model = gdk_monitor_get_model(m);
    return json{{"name", model ? json(model) : json(nullptr)},
                {"scaleFactor", s},
                {"position", {{"x", g.x * s}, {"y", g.y * s}}},
                {"size", {{"width", g.width * s}, {"height", g.height * s}}},
                {"workArea", rect_json(Rect{w.x * s, w.y * s, std::uint32_t(w.width * s), std::uint32_t(w.height * s)})}};
}

// Until the window is realized there is nothing to locate, so the primary monitor stands in. That
// may be null too when none is set as primary; `current_or_primary_monitor` deals with it.
GdkMonitor* window_monitor(GtkWindow* w) {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
    GdkDisplay* d = gdk_display_get_default();
    if (gw) return gdk_display_get_monitor_at_window(d, gw);
    return gdk_display_get_primary_monitor(d);
}

// The pointer's position in logical pixels of the screen.
std::pair<int, int> pointer_position() {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    int x = 0, y = 0;
    // The null argument declines the screen the pointer is on. The drag operations pass these
    // values on as they are; `cursor_position` scales them for the page.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return {x, y};
}

// The page's own clipboard read only sees what the page itself copied: WebKit will not hand it
// text another program put there without asking the user first. Reading the desktop's clipboard
// here serves a paste whoever copied the text. The owner answers when it likes, so the read is
// asynchronous and the window goes on meanwhile; no text on the clipboard reads as "".
void read_clipboard_text(std::shared_ptr<PendingReply> pending) {
    // The selection filled by an explicit copy, not the primary one that holds whatever text is
    // merely selected.
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // GTK's callback carries one untyped pointer, so the shared pointer is boxed on the heap to
    // keep the reply alive until the text arrives. GTK calls back with null text when the request
    // fails, so the page is answered then as well.
    gtk_clipboard_request_text(
        clipboard,
        [](GtkClipboard*, const gchar* text, gpointer data) {
            // Takes the box back, so it is deleted and its hold on the reply dropped once the
            // answer has been sent.
            std::unique_ptr<std::shared_ptr<PendingReply>> held(static_cast<std::shared_ptr<PendingReply>*>(data));
            (*held)->send(reply_ok(json(text ? text : "")));
        },
        new std::shared_ptr<PendingReply>(std::move(pending)));
}

// Fits GTK calls that take the window and return nothing. The page's null means the request was
// made, not that the window has changed: the window manager acts on it in its own time.
Result<json> null_after(void (*op)(GtkWindow*), const OperationCall& c) {
    op(c.window());
    return json(nullptr);
}

Result<json> start_resize_dragging(const OperationCall& c) {
    // The window has no frame of its own: the page's invisible edges ask for the resize.
    static const std::pair<const char*, GdkWindowEdge> kEdges[] = {
        {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST}, {"North", GDK_WINDOW_EDGE_NORTH},
        {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST}, {"West", GDK_WINDOW_EDGE_WEST},
        {"East", GDK_WINDOW_EDGE_EAST},            {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST},
        {"South", GDK_WINDOW_EDGE_SOUTH},          {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST},
    };
    // A missing `value` comes back as null instead of throwing. Null, like anything else that is
    // not a string, turns into an empty name, which matches no edge and ends in the error below.
    const json value = c.args.value("value", json());
    const std::string name = value.is_string() ? value.get<std::string>() : std::string();
    // The match is exact, case included: "NorthWest" starts a drag, "northwest" is refused.
    for (const auto& [label, edge] : kEdges) {
        if (name != label) continue;
        auto [x, y] = pointer_position();
        // Button 1 is the primary button, the one whose release ends the drag. The position is in
        // logical root coordinates, so it must not be multiplied by the scale.
        gtk_window_begin_resize_drag(c.window(), edge, 1, x, y, gtk_get_current_event_time());
        return json(nullptr);
    }
    return err("start_resize_dragging needs a `value` naming a window edge");
}

// Measures the web view, not the window around it, and turns the logical allocation into physical
// pixels: 800 × 600 at scale 2 answers 1600 × 1200.
Result<json> inner_size(const OperationCall& c) {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(c.view), &a);
    return json{{"width", a.width * c.scale()}, {"height", a.height * c.scale()}};
}

// The origin is relative to the root window. Before the window is realized there is none to ask,
// and the answer is 0, 0.
Result<json> inner_position(const OperationCall& c) {
    int x = 0, y = 0;
    if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(c.window()))) gdk_window_get_origin(gw, &x, &y);
    return json{{"x", x * c.scale()}, {"y", y * c.scale()}};
}

// When the caller found no monitor, the display's first one is used. The count is checked before
// index 0 is asked for; with no monitor at all the page gets null, not an error.
Result<json> current_or_primary_monitor(GdkMonitor* m) {
    if (!m && gdk_display_get_n_monitors(gdk_display_get_default()) > 0) m = gdk_display_get_monitor(gdk_display_get_default(), 0);
    return m ? monitor_json(m) : json(nullptr);
}

// Keyed by grant key ("plugin:<plugin>|<command>").
const std::map<std::string, OperationRow, std::less<>>& operation_table() {
    using C = const OperationCall&;
    // Built on the first call and shared by all later ones. The rows hold plain function pointers,
    // so their lambdas cannot capture: whatever an operation needs must come through
    // `OperationCall`.
    static const std::map<std::string, OperationRow, std::less<>> table = {
        {"plugin:app|name", {false, [](C c) -> Result<json> { return json(c.options.product_name); }}},
        {"plugin:app|version", {false, [](C c) -> Result<json> { return json(c.options.version); }}},
        {"plugin:app|identifier", {false, [](C c) -> Result<json> { return json(c.options.identifier); }}},
        {"plugin:clipboard-manager|read_text", {false, nullptr, read_clipboard_text}},

        {"plugin:window|start_dragging",
         {true,
          [](C c) -> Result<json> {
              // Logical coordinates, as GTK expects for a drag; compare `cursor_position`, which
              // scales the same values for the page.
              auto [x, y] = pointer_position();
              gtk_window_begin_move_drag(c.window(), 1, x, y, gtk_get_current_event_time());
              return json(nullptr);
          }}},
        {"plugin:window|start_resize_dragging", {true, start_resize_dragging}},
        {"plugin:window|minimize", {true, [](C c) { return null_after(gtk_window_iconify, c); }}},
        {"plugin:window|maximize", {true, [](C c) { return null_after(gtk_window_maximize, c); }}},
        {"plugin:window|unmaximize", {true, [](C c) { return null_after(gtk_window_unmaximize, c); }}},
        {"plugin:window|internal_toggle_maximize",
         {true,
          [](C c) -> Result<json> {
              // The direction is chosen from the window's state at this moment, so the page need
              // not know it beforehand.
              if (gtk_window_is_maximized(c.window())) gtk_window_unmaximize(c.window());
              else gtk_window_maximize(c.window());
              return json(nullptr);
          }}},
        {"plugin:window|close", {true, [](C c) { return null_after(gtk_window_close, c); }}},
        {"plugin:window|set_fullscreen",
         {true,
          [](C c) -> Result<json> {
              // There is no default: a missing `value`, the number 1 and the string "true" are all
              // refused, and the window stays as it is.
              const json on = c.args.value("value", json());
              if (!on.is_boolean()) return err("set_fullscreen needs a boolean `value`");
              if (on.get<bool>()) gtk_window_fullscreen(c.window());
              else gtk_window_unfullscreen(c.window());
              return json(nullptr);
          }}},
        {"plugin:window|is_maximized", {true, [](C c) -> Result<json> { return json(bool(gtk_window_is_maximized(c.window()))); }}},
        {"plugin:window|is_fullscreen",
         {true, [](C c) -> Result<json> { return json((c.state() & GDK_WINDOW_STATE_FULLSCREEN) != 0); }}},
        {"plugin:window|is_minimized",
         {true, [](C c) -> Result<json> { return json((c.state() & GDK_WINDOW_STATE_ICONIFIED) != 0); }}},
        {"plugin:window|is_focused", {true, [](C c) -> Result<json> { return json(bool(gtk_window_is_active(c.window()))); }}},
        {"plugin:window|is_visible",
         {true, [](C c) -> Result<json> { return json(bool(gtk_widget_get_visible(GTK_WIDGET(c.window())))); }}},
        {"plugin:window|is_decorated", {true, [](C c) -> Result<json> { return json(bool(gtk_window_get_decorated(c.window()))); }}},
        {"plugin:window|is_resizable", {true, [](C c) -> Result<json> { return json(bool(gtk_window_get_resizable(c.window()))); }}},
        {"plugin:window|is_always_on_top",
         {true, [](C c) -> Result<json> { return json((c.state() & GDK_WINDOW_STATE_ABOVE) != 0); }}},
        {"plugin:window|is_closable", {true, [](C) -> Result<json> { return json(true); }}},
        {"plugin:window|is_maximizable", {true, [](C) -> Result<json> { return json(true); }}},
        {"plugin:window|is_minimizable", {true, [](C) -> Result<json> { return json(true); }}},
        {"plugin:window|is_enabled", {true, [](C) -> Result<json> { return json(true); }}},
        {"plugin:window|title",
         {true,
          [](C c) -> Result<json> {
              // GTK returns null for a window with no title; the page then gets an empty string.
              const char* t = gtk_window_get_title(c.window());
              return json(t ? t : "");
          }}},
        {"plugin:window|scale_factor", {true, [](C c) -> Result<json> { return json(c.scale()); }}},
        {"plugin:window|theme",
         {true,
          [](C) -> Result<json> {
              // Must be a `gboolean`, which is int-sized: `g_object_get` writes through the
              // pointer without knowing its type, and a C++ `bool` would be overrun.
              gboolean dark = FALSE;
              g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
              return json(dark ? "dark" : "light");
          }}},
        {"plugin:window|get_all_windows", {true, [](C c) -> Result<json> { return json::array({c.options.window.label}); }}},
        {"plugin:window|inner_size", {true, inner_size}},
        {"plugin:window|inner_position", {true, inner_position}},
        {"plugin:window|outer_size",
         {true,
          [](C c) -> Result<json> {
              // The rectangle may be unobtainable; its error then goes to the page in place of a
              // size.
              auto r = c.main_window->outer_rect();
              if (!r) return err(r.error());
              return json{{"width", r->width}, {"height", r->height}};
          }}},
        {"plugin:window|outer_position",
         {true,
          [](C c) -> Result<json> {
              auto r = c.main_window->outer_rect();
              if (!r) return err(r.error());
              return json{{"x", r->x}, {"y", r->y}};
          }}},
        {"plugin:window|cursor_position",
         {true,
          [](C c) -> Result<json> {
              auto [x, y] = pointer_position();
              return json{{"x", x * c.scale()}, {"y", y * c.scale()}};
          }}},
        {"plugin:window|available_monitors",
         {true,
          [](C) -> Result<json> {
              // The list follows GDK's monitor index, and is an empty array when there are no
              // monitors.
              GdkDisplay* d = gdk_display_get_default();
              json list = json::array();
              for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) list.push_back(monitor_json(gdk_display_get_monitor(d, i)));
              return list;
          }}},
        {"plugin:window|current_monitor",
         {true, [](C c) { return current_or_primary_monitor(window_monitor(c.window())); }}},
        {"plugin:window|primary_monitor",
         {true, [](C) { return current_or_primary_monitor(gdk_display_get_primary_monitor(gdk_display_get_default())); }}},
        {"plugin:window|monitor_from_point",
         {true,
          [](C c) -> Result<json> {
              // Besides refusing wrong types, this guarantees that both keys exist: `args` is
              // const, and `[]` on a const JSON object must not be given a missing key.
              if (!c.args.value("x", json()).is_number() || !c.args.value("y", json()).is_number())
                  return err("monitor_from_point needs numbers `x` and `y`");
              // The page speaks in physical pixels and GDK in logical ones, so the point is
              // divided by the window's scale and cut to whole numbers: x = 3001 at scale 2 asks
              // for 1500.
              int s = c.scale();
              GdkMonitor* m = gdk_display_get_monitor_at_point(gdk_display_get_default(), int(c.args["x"].get<double>() / s),
                                                               int(c.args["y"].get<double>() / s));
              return m ? monitor_json(m) : json(nullptr);
          }}},
    };
    return table;
}

// One wording for both an unknown operation and a missing window, so the page cannot tell the two
// apart by the text.
std::string not_available(std::string_view key) { return "`" + std::string(key) + "` is not available on this platform"; }

}  // namespace

// Parses the request, checks its shape, checks the grant, then runs the operation or hands the
// reply to one that answers later. Each path returns TRUE, which tells WebKit that the reply is
// taken care of here.
gboolean WebviewApp::Impl::on_plugin(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    // Wrapped before anything can go wrong, so that the early exits can answer too; shared because
    // an operation that answers later holds it after this function has returned.
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    json request;
    // A message that is not a string, or does not parse, leaves `request` null, and the shape
    // check below answers for both.
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        auto parsed = vt::json::parse(text ? std::string_view(text) : std::string_view());
        // Freed only after parsing, because the parser reads through a view into this buffer.
        g_free(text);
        if (parsed) request = std::move(parsed).value();
    }
    // The object test has to come first: `value` throws on anything that is not an object, and a
    // message such as [1] would otherwise raise an exception inside a GTK callback.
    if (!request.is_object() || !request.value("plugin", json()).is_string() ||
        !request.value("command", json()).is_string()) {
        pending->send(reply_error("malformed request"));
        return TRUE;
    }
    std::string plugin = request["plugin"].get<std::string>();
    std::string command = request["command"].get<std::string>();
    // Missing arguments, and arguments of another type such as null or 5, become an empty object.
    // The operations rely on that when they call `args.value`, which would throw on a non-object.
    json args = request.value("args", json::object());
    if (!args.is_object()) args = json::object();
    // Worked out anew for each request, so the grant is judged by the page that is in the view
    // now.
    RequestOrigin origin{impl->options.window.label, impl->page_is_local()};
    std::string key = grant_key(plugin, command);
    // Comes before the table is consulted, so a refused request gets the grant table's error
    // whether or not a row exists for it.
    if (auto granted = check_grant(*impl->options.grants, key, origin); !granted) {
        pending->send(reply_error(granted.error()));
        return TRUE;
    }
    const auto& table = operation_table();
    // These rows must be caught here: their `run` is null, and `plugin_operation` would answer
    // "not available". The reply is moved away, so nothing after this may use `pending`.
    if (auto row = table.find(key); row != table.end() && row->second.run_later) {
        row->second.run_later(std::move(pending));
        return TRUE;
    }
    auto result = impl->plugin_operation(plugin, command, args);
    pending->send(result.ok() ? reply_ok(result.value()) : reply_error(result.error()));
    return TRUE;
}

// Does not check the grant; the caller must have done so. It returns the result without sending
// it, which leaves the one answer to `on_plugin`.
Result<json> WebviewApp::Impl::plugin_operation(const std::string& plugin, const std::string& command, const json& args) {
    std::string key = grant_key(plugin, command);
    const auto& table = operation_table();
    auto row = table.find(key);
    // The test for a null `run` also covers a row that only answers later, which cannot give a
    // result here.
    if (row == table.end() || !row->second.run) return err(not_available(key));
    // Both halves are needed: after `closed()` the `GtkNativeWindow` object can still exist while
    // its GTK window is null.
    bool has_window = main_window && main_window->gtk();
    if (row->second.needs_window && !has_window) return err(not_available(key));
    return row->second.run(OperationCall{options, main_window.get(), view, args});
}

}  // namespace vt::webview
