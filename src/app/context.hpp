#pragma once
// The fixed description of the program that the window layer needs before it opens a window:
// identity, the one main window, build values, the access grants and the embedded page. Everything
// in it is a constant of the build.
#include <string>
#include <vector>

#include "platform/webview/assets.hpp"
#include "platform/webview/grants.hpp"
#include "platform/webview/webview_app.hpp"

namespace vt {

inline constexpr const char* kProductName = "Veltrona";
inline constexpr const char* kAppVersion = VELTRONA_VERSION;  // from the build
inline constexpr const char* kAppIdentifier = "com.veltrona.desktop";

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    webview::WindowSpec main_window;
    const webview::GrantTable* grants = nullptr;
    // Sent with every file of the page: what the page may load, and from where.
    std::string content_security_policy;
    webview::AssetTable assets;
};

// The page's content-security policy: scripts, styles, fonts, images and connections from the
// program's own scheme only; no inline or evaluated script. Inline styles stay allowed because the
// terminal widget writes its colours and sizes into <style> elements as it runs.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self'; "
    "connect-src 'self'; worker-src 'self'; manifest-src 'self'; media-src 'self'; object-src 'none'; "
    "frame-src 'none'; base-uri 'none'; form-action 'none'";

// Runs on the context thread at start-up; throws only when memory runs out.
AppContext build_app_context(webview::AssetTable assets);

// The window layer's options for this context.
webview::WebviewOptions webview_options(const AppContext& ctx, bool automation);

}  // namespace vt
