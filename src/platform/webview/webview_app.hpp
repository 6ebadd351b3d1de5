#pragma once
// The program's one native window with its embedded web view: serves the page from the embedded
// asset table under a private scheme, carries commands in (one answer each) and events out (from any
// thread, never blocking), runs the window operations the grant table allows, and owns the main loop.
// Only this layer and the application shell touch GTK and WebKit.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"
#include "platform/webview/app_handle.hpp"
#include "platform/webview/assets.hpp"
#include "platform/webview/grants.hpp"
#include "platform/webview/window_host.hpp"

namespace vt::webview {

struct WindowSpec {
    std::string label = "main";
    std::string title;
    std::string page = "/index.html";
    double width = 800;   // logical pixels of the inner area
    double height = 600;
    bool resizable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool maximized = false;
    bool fullscreen = false;
};

struct WebviewOptions {
    std::string product_name;
    std::string version;
    std::string identifier;
    WindowSpec window;
    AssetTable assets;
    const GrantTable* grants = nullptr;
    // Sent as the Content-Security-Policy header with every file served; empty: none.
    std::string content_security_policy;
    // Lets WebKitWebDriver drive the window; only the automation build sets it.
    bool automation = false;
    // Facts placed in the page, each as a read-only property of its window under the given name,
    // before its own script runs.
    std::vector<std::pair<std::string, nlohmann::json>> page_facts;
};

// One command request of the page; `answer` must be called exactly once, from any thread.
using CommandAnswer = Result<nlohmann::ordered_json>;  // members keep the order they were written in
using CommandHandler = std::function<bool(std::string name, std::optional<nlohmann::json> args,
                                          std::function<void(CommandAnswer)> answer)>;

// The scheme and host the page is served from.
inline constexpr std::string_view kPageOrigin = "veltrona://localhost";

// Runs `fn` on the main thread (at once when called there).
void run_on_main(std::function<void()> fn);

// The per-user application-data folder for `identifier`: $XDG_DATA_HOME when absolute, else
// $HOME/.local/share; error "unknown path" when neither is usable.
Result<std::filesystem::path> data_folder(std::string_view identifier);

// The script placed in the page before its own script runs: the operating system's facts.
std::string os_info_script();

// A script that places `value` in the page as the read-only window property `name`.
std::string page_fact_script(std::string_view name, const nlohmann::json& value);

// Whether this machine can only draw with the processor: `devices` (normally /dev) holds no
// graphics device (a DRM node under dri/, or an NVIDIA device), or `always_software` (the value of
// LIBGL_ALWAYS_SOFTWARE) asks for software GL.
bool software_graphics_only(const std::filesystem::path& devices, const char* always_software);

class WebviewApp final : public AppHandle, public WindowHost {
public:
    explicit WebviewApp(WebviewOptions options);
    ~WebviewApp() override;
    WebviewApp(const WebviewApp&) = delete;
    WebviewApp& operator=(const WebviewApp&) = delete;

    // Sets what the web processes read from their environment. Call before any other thread starts.
    static void prepare_environment();

    // Initialises the toolkit on the calling (main) thread; the error says why there is no display.
    static Status init_toolkit();

    void set_command_handler(CommandHandler handler);
    void set_setup_hook(std::function<void(WebviewApp&)> hook);
    // Called on the main thread when the page's web process has ended (crash, out of memory,
    // killed): the hook closes what the old page owned and calls `done` (from any thread) when that
    // is finished; the page is then loaded again. Without a hook the page is loaded again at once.
    void set_page_lost_hook(std::function<void(std::function<void()> done)> hook);
    // The window shows no native menu; a menu that is added later reports its choices here.
    void set_menu_handler(std::function<void(AppHandle&, std::string_view)> handler);
    void menu_event(std::string_view id);

    // Opens the configured window, calls the setup hook, runs the main loop until the window closes
    // or an exit is requested; answers the exit status.
    Result<int> run();

    // AppHandle
    void emit(std::string_view event, nlohmann::ordered_json payload) override;
    Result<std::filesystem::path> app_data_dir() const override;
    void request_exit(int status) override;

    // WindowHost
    NativeWindow* find_window(std::string_view label) override;
    Result<std::vector<Rect>> work_areas() override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vt::webview
