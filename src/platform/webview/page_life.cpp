// The page's life: it is loaded behind a filter that refuses every load from elsewhere; when its web
// process ends (crash, out of memory, killed) the sessions it owned are closed through the page-lost
// hook and the page is loaded afresh, not in a tight loop when it dies again at once.
#include <cstring>

#include "platform/webview/webview_impl.hpp"

namespace vt::webview {
namespace {

// Refuses, below the page's own policy, every load the page asks for that does not come from the
// program's own scheme, so a policy mistake cannot open the page to another origin. Blob URLs the
// page itself made (their origin is ours) stay readable: reading a File or a Blob, as an upload
// does, is a load of one.
constexpr const char* kOwnOriginOnlyRules =
    R"([{"trigger":{"url-filter":".*"},"action":{"type":"block"}},)"
    R"({"trigger":{"url-filter":"^veltrona://localhost/"},"action":{"type":"ignore-previous-rules"}},)"
    R"({"trigger":{"url-filter":"^blob:veltrona://localhost/"},"action":{"type":"ignore-previous-rules"}}])";

}  // namespace

void WebviewApp::Impl::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                  ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                            : "was ended";
    g_printerr("the page's web process %s; its sessions are closed and the page is loaded again\n", why);
    impl->page_lost();
}

// The page is gone and with it every tab: the sessions it owned would run on unseen, so they are
// closed first, and then the page is loaded afresh, with nothing of the old one left queued.
void WebviewApp::Impl::page_lost() {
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

void WebviewApp::Impl::reload_page() {
    page_reload_pending = false;
    drop_pending_events();
    if (view) webkit_web_view_load_uri(view, page_uri().c_str());
}

// The view's web process is started only when the view first needs it, and starting it (loading
// the engine, its libraries and its graphics) is the longest step before the page can be asked
// for. A script run in the view's empty first document starts it now, while the window is built
// and the load filter compiles; the page, loaded after the filter, then finds it running.
void WebviewApp::Impl::start_web_process() {
    static constexpr char kNothing[] = "void 0";
    webkit_web_view_evaluate_javascript(view, kNothing, sizeof kNothing - 1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Compiles the rules, adds them to the view's content and only then loads the page; a failure to
// compile them is reported and the page loads all the same, under its policy.
void WebviewApp::Impl::load_page_behind_filter() {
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
                if (impl->content) webkit_user_content_manager_add_filter(impl->content, filter);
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

}  // namespace vt::webview
