// Serving the page: every request under the program's own scheme is answered from the embedded asset
// table (decompressed per request, with its type and the page's security policy); any other path is
// not found. Navigation never leaves the scheme; links that open a new window go to the desktop.
#include <libsoup/soup.h>

#include "platform/webview/webview_impl.hpp"

namespace vt::webview {
namespace {

// The start of the path of the terminals' GPU renderer code, a part of the page loaded on its own.
constexpr std::string_view kGpuRendererCode = "/assets/addon-webgl";

}  // namespace

void WebviewApp::Impl::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (path && starts_with(path, kGpuRendererCode)) impl->start_compositing();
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

gboolean WebviewApp::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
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

}  // namespace vt::webview
