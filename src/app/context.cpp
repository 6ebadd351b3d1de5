/*
 * Fills in the constant description of the program and its one window, then copies it into the
 * options the window layer takes, adding only the automation flag chosen by the caller. The grants
 * travel as a pointer and are not copied.
 */
#include "app/context.hpp"

namespace vt {

AppContext build_app_context(webview::AssetTable assets) {
    AppContext c;
    c.product_name = kProductName;
    c.version = kAppVersion;
    c.identifier = kAppIdentifier;

    webview::WindowSpec& w = c.main_window;
    // Must equal kMainWindowLabel, the label by which window_setup.cpp looks this window up.
    w.label = "main";
    w.title = kProductName;
    w.page = "/index.html";
    w.width = 1000;
    w.height = 800;
    w.resizable = true;
    w.decorations = false;  // the page draws its own title bar and window buttons
    w.visible = true;
    w.focus = true;
    w.maximized = false;
    w.fullscreen = false;

    c.grants = &webview::builtin_grants();
    c.content_security_policy = kContentSecurityPolicy;
    c.assets = assets;
    return c;
}

webview::WebviewOptions webview_options(const AppContext& ctx, bool automation) {
    webview::WebviewOptions o;
    o.product_name = ctx.product_name;
    o.version = ctx.version;
    o.identifier = ctx.identifier;
    o.window = ctx.main_window;
    o.assets = ctx.assets;
    o.grants = ctx.grants;
    o.content_security_policy = ctx.content_security_policy;
    o.automation = automation;
    return o;
}

}  // namespace vt
