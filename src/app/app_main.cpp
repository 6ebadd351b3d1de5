#include "app/app_main.hpp"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/post.hpp>

#include "app/context.hpp"
#include "app/startup.hpp"
#include "app/states.hpp"
#include "app/window_setup.hpp"
#include "bridge/command.hpp"
#include "bridge/menu.hpp"
#include "platform/async/runtime.hpp"
#include "platform/managed_state.hpp"
#include "platform/webview/webview_app.hpp"
#include "store/connection_book.hpp"

namespace vt {
namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

struct ContextJob {
    webview::AssetTable assets;
    std::optional<AppContext> context;
    std::string failure;
};

void* context_thread_body(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    pthread_setname_np(pthread_self(), "app-context");
    try {
        job->context = build_app_context(job->assets);
    } catch (const std::exception& e) {
        job->failure = e.what();
    } catch (...) {
        job->failure = "unknown error";
    }
    return nullptr;
}

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(nullptr);
    _exit(101);
}

}  // namespace

int app_main(int argc, char** argv, webview::AssetTable assets, AppMainOptions options) {
    webview::WebviewApp::prepare_environment();
    // 1-2. The command line and the application's own state.
    std::vector<std::string> args(argv, argv + argc);
    std::optional<std::string> startup_dir = startup_dir_from_args(args);
    auto app_state = new_app_state(startup_dir);

    // 3-10. What the window layer will be given: hooks, state objects and the command handler.
    ManagedStates states;
    register_states(states, app_state);
    // A write to a peer that has gone (socket, pipe) fails with EPIPE instead of ending the program.
    std::signal(SIGPIPE, SIG_IGN);

    // 12. The application context, built on a thread of its own with an 8 MiB stack.
    ContextJob job{assets, std::nullopt, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextThreadStack);
    pthread_t thread;
    if (int rc = pthread_create(&thread, &attr, context_thread_body, &job); rc != 0)
        fatal(std::string("failed to spawn thread: unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    if (!job.context) fatal("failed to create the application context: " + job.failure);

    // 13. Build and run the application with that context.
    if (auto st = webview::WebviewApp::init_toolkit(); !st) fatal("error while running the application: " + st.error());
    webview::WebviewOptions view_options = webview_options(*job.context, options.automation);
    // The page asks for the start-up folder as it loads; placed in the page as well, it is known
    // there at once, and the first tab's shell starts without waiting for the answer.
    view_options.page_facts.emplace_back("__VELTRONA_STARTUP_DIR__", startup_dir ? nlohmann::json(*startup_dir) : nlohmann::json(nullptr));
    // The end-to-end tests check the load filter under the policy on its own; only the automation
    // build, which is never shipped, lets them switch the policy off.
    if (options.automation && std::getenv("VELTRONA_E2E_WITHOUT_CSP")) view_options.content_security_policy.clear();
    webview::WebviewApp app(std::move(view_options));
    app.set_menu_handler([](AppHandle& a, std::string_view id) { bridge::handle_menu_event(a, id); });
    app.set_command_handler([&app, &states](std::string name, std::optional<nlohmann::json> json_args,
                                            std::function<void(webview::CommandAnswer)> answer) {
        bridge::Context ctx{app, states};
        return bridge::dispatch_command(ctx, bridge::Request{std::move(name), std::move(json_args)},
                                        [answer = std::move(answer)](bridge::Answer a) { answer(std::move(a)); });
    });
    app.set_setup_hook([app_state](webview::WebviewApp& a) {
        setup_main_window(a, a, *app_state);
        // The keyring takes a while to give every saved connection's secrets the first time: they
        // are read now, off the window's thread while the page loads, so that the sidebar's first
        // listing finds them read.
        if (auto book = store::connections_file_path(a))
            asio::post(async::io(), [path = *book] { store::read_secrets_ahead(path); });
    });
    app.set_page_lost_hook([&states](std::function<void()> done) {
        close_all_sessions(states);
        done();
    });

    auto status = app.run();
    finish_logs(states);
    if (!status) fatal("error while running the application: " + status.error());
    // The loop has ended: the process ends here, without tearing down sessions or state one by one.
    std::fflush(nullptr);
    _exit(*status);
}

}  // namespace vt
