// WebKitWebDriver sessions, in the automation build only: the driver's session is told who we are and
// is given the main view whenever it asks for a window to drive.
#include "platform/webview/webview_impl.hpp"

namespace vt::webview {

WebKitWebView* WebviewApp::Impl::on_automation_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Impl*>(data)->view;
}

void WebviewApp::Impl::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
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

}  // namespace vt::webview
