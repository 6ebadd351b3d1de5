// The real web view: a small page served from an asset table talks to the command handler and
// receives events emitted from several threads at once.
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include <unistd.h>

#include "platform/webview/webview_app.hpp"

using nlohmann::json;
using namespace vt::webview;

namespace {

std::vector<unsigned char> compress(const std::string& s) {
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(s.size()) + 64);
    std::size_t n = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                          reinterpret_cast<const uint8_t*>(s.data()), &n, out.data());
    out.resize(n);
    return out;
}

// A window whose page is `html`, served from an asset table of its own. run() lasts until the command
// handler ends it (0 when it asked for 0) or `seconds` pass first (2).
class PageWindow {
public:
    explicit PageWindow(const std::string& html, const GrantTable* grants = nullptr)
        : page_(compress(html)), table_{{"/index.html", "text/html", page_}} {
        WebviewOptions options;
        options.product_name = "Test";
        options.identifier = "com.veltrona.test";
        options.window.title = "test";
        options.window.decorations = false;
        options.assets = table_;
        options.grants = grants;
        app_.emplace(options);
    }
    WebviewApp& app() { return *app_; }
    int run(int seconds = 60) {
        guint timeout = g_timeout_add_seconds(
            seconds,
            [](gpointer d) -> gboolean {
                auto* self = static_cast<PageWindow*>(d);
                self->timeout_ = 0;
                self->app_->request_exit(2);
                return G_SOURCE_REMOVE;
            },
            this);
        timeout_ = timeout;
        auto status = app_->run();
        if (timeout_) g_source_remove(std::exchange(timeout_, 0));
        return status.ok() ? *status : -1;
    }

private:
    std::vector<unsigned char> page_;
    EmbeddedAsset table_[1];
    std::optional<WebviewApp> app_;
    guint timeout_ = 0;
};

const char* kPage = R"(<!doctype html><html><body><script>
const last = {}; let bad = 0, count = 0, batches = 0;
window.__veltronaDeliver = (batch) => {
  batches++;
  for (const [name, p] of batch) {
    if (name === 'e') { if (p.seq !== (last[p.t] ?? -1) + 1) bad++; last[p.t] = p.seq; count++; }
    else if (name === 'end') call('result', {count, bad, batches});
  }
};
function call(cmd, args) {
  return window.webkit.messageHandlers.veltronaInvoke.postMessage(JSON.stringify({cmd, args})).then(JSON.parse);
}
window.addEventListener('load', async () => {
  const echo = await call('async_echo', {v: 'from another thread'});
  const unknown = await call('no_such_command', {});
  const big = await call('big', {data: Array.from(new Uint8Array(3000000), (_, i) => i % 256)});
  await call('ready', {echo, unknown, big, os: window.__VELTRONA_OS__.type});
});
</script></body></html>)";

}  // namespace

TEST(WebviewApp, CommandsAnswerOnceAndEventsFromManyThreadsArriveInOrder) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
    ASSERT_TRUE(WebviewApp::init_toolkit().ok());

    PageWindow window(kPage);
    WebviewApp& app = window.app();

    constexpr int kThreads = 4, kPerThread = 500;
    const auto main_thread = std::this_thread::get_id();
    json ready_args, result;
    bool sync_on_main = false;
    std::thread emitter;
    app.set_command_handler([&](std::string name, std::optional<json> args, std::function<void(CommandAnswer)> answer) {
        if (name == "async_echo") {
            std::thread([args, answer] { answer(nlohmann::ordered_json{{"echo", (*args)["v"]}}); }).detach();
            return true;
        }
        if (name == "big") {
            // Read off the main thread, dispatched on it, and handed over as bytes.
            const json& d = (*args)["data"];
            bool right = d.is_binary() && d.get_binary().size() == 3000000;
            for (std::size_t i = 0; right && i < d.get_binary().size(); ++i) right = d.get_binary()[i] == i % 256;
            answer(nlohmann::ordered_json{{"bytes", right}, {"on_main", std::this_thread::get_id() == main_thread}});
            return true;
        }
        if (name == "ready") {
            sync_on_main = std::this_thread::get_id() == main_thread;
            ready_args = *args;
            answer(nlohmann::ordered_json(nullptr));
            emitter = std::thread([&app] {
                std::vector<std::thread> threads;
                for (int t = 0; t < kThreads; ++t)
                    threads.emplace_back([&app, t] {
                        for (int i = 0; i < kPerThread; ++i) app.emit("e", json{{"t", t}, {"seq", i}});
                    });
                for (auto& th : threads) th.join();
                app.emit("end", nullptr);
            });
            return true;
        }
        if (name == "result") {
            result = *args;
            answer(nlohmann::ordered_json(nullptr));
            app.request_exit(0);
            return true;
        }
        return false;
    });
    int status = window.run();
    if (emitter.joinable()) emitter.join();
    ASSERT_EQ(status, 0) << "the page did not report in time";
    EXPECT_TRUE(sync_on_main);
    EXPECT_EQ(ready_args["echo"], (json{{"ok", true}, {"value", {{"echo", "from another thread"}}}}));
    EXPECT_EQ(ready_args["unknown"], (json{{"ok", false}, {"error", "Command no_such_command not found"}}));
    EXPECT_EQ(ready_args["big"], (json{{"ok", true}, {"value", {{"bytes", true}, {"on_main", true}}}}));
    EXPECT_EQ(ready_args["os"], "linux");
    EXPECT_EQ(result["count"], kThreads * kPerThread);
    EXPECT_EQ(result["bad"], 0) << "events of one thread arrived out of order";
    EXPECT_LT(result["batches"].get<int>(), kThreads * kPerThread) << "events were not batched";
}

// A page busy with the first batch gets what came meanwhile together once it is free, and every
// text arrives as it was sent, whatever characters it holds.
TEST(WebviewApp, EventsThatComeWhileThePageIsBusyArriveTogetherAndIntact) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
    ASSERT_TRUE(WebviewApp::init_toolkit().ok());
    PageWindow window(R"(<!doctype html><html><body><script>
const got = []; let batches = 0, busy = false;
window.__veltronaDeliver = (batch) => {
  batches++;
  for (const [name, p] of batch) {
    if (name === 'text') got.push(p.data);
    else if (name === 'end') post('result', {got, batches});
  }
  // The first batch keeps the page busy for a while, as a terminal parsing a flood does.
  if (!busy) { busy = true; post('busy', {}); const until = performance.now() + 400; while (performance.now() < until) {} }
};
function post(cmd, args) { window.webkit.messageHandlers.veltronaInvoke.postMessage(JSON.stringify({cmd, args})); }
window.addEventListener('load', () => post('ready', {}));
</script></body></html>)");
    WebviewApp& app = window.app();

    // What a terminal's output can hold: quotes and backslashes, control characters, the two
    // characters a script's source may not hold raw, a character outside the BMP, a script end tag.
    const std::vector<std::string> texts = {
        "plain", "\"quoted\" and \\back\\slashed\\", "\x1b[31mred\x1b[0m\r\n\t\x07",
        "line\xe2\x80\xa8" "sep\xe2\x80\xa9" "par", "emoji \xf0\x9f\x98\x80 and \xc3\xa9", "</script><script>bad()</script>",
        std::string(300000, 'x'),
    };
    constexpr int kLater = 200;
    json result;
    std::thread emitter;
    app.set_command_handler([&](std::string name, std::optional<json> args, std::function<void(CommandAnswer)> answer) {
        answer(nlohmann::ordered_json(nullptr));
        if (name == "ready") {
            app.emit("text", json{{"data", texts[0]}});
        } else if (name == "busy") {
            // Sent one by one while the page is still in its first batch.
            emitter = std::thread([&] {
                for (int i = 0; i < kLater; ++i) {
                    app.emit("text", json{{"data", texts[1 + i % (texts.size() - 1)]}});
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                }
                app.emit("end", nullptr);
            });
        } else if (name == "result") {
            result = *args;
            app.request_exit(0);
        }
        return true;
    });
    int status = window.run();
    if (emitter.joinable()) emitter.join();
    ASSERT_EQ(status, 0) << "the page did not report in time";
    ASSERT_EQ(result["got"].size(), 1u + kLater);
    EXPECT_EQ(result["got"][0], texts[0]);
    for (int i = 0; i < kLater; ++i)
        ASSERT_EQ(result["got"][1 + i], texts[1 + i % (texts.size() - 1)]) << "text " << i;
    // The first batch, then what waited while it ran: a few batches, not one per event. (A busy
    // machine may let the page finish before the last events are sent, hence not exactly two.)
    EXPECT_LE(result["batches"].get<int>(), kLater / 4);
}

// A batch the page fails to run is events lost: that is said on the program's log, and what follows
// still goes to the page.
TEST(WebviewApp, ABatchThePageFailsToRunIsReportedAndTheNextStillArrives) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
    ASSERT_TRUE(WebviewApp::init_toolkit().ok());
    PageWindow window(R"(<!doctype html><html><body><script>
function post(cmd, args) { window.webkit.messageHandlers.veltronaInvoke.postMessage(JSON.stringify({cmd, args})); }
window.__veltronaDeliver = (batch) => {
  for (const [name] of batch) {
    if (name === 'boom') throw new Error('the page broke');
    if (name === 'after') post('after', {});
  }
};
window.addEventListener('load', () => post('ready', {}));
</script></body></html>)");
    WebviewApp& app = window.app();
    app.set_command_handler([&](std::string name, std::optional<json>, std::function<void(CommandAnswer)> answer) {
        answer(nlohmann::ordered_json(nullptr));
        if (name == "ready") {
            app.emit("boom", nullptr);
            // Queued once the failing batch is in the page's hands, so it goes in a batch of its own.
            g_timeout_add(200, [](gpointer a) -> gboolean {
                static_cast<WebviewApp*>(a)->emit("after", nullptr);
                return G_SOURCE_REMOVE;
            }, &app);
        } else if (name == "after") {
            app.request_exit(0);
        }
        return true;
    });
    testing::internal::CaptureStderr();
    int status = window.run();
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(status, 0) << "the event after the failed batch did not arrive";
    EXPECT_NE(log.find("events could not be delivered to the page"), std::string::npos) << log;
}

TEST(WebviewApp, DestroyedItLeavesNoWindowOrHandlerBehind) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
    ASSERT_TRUE(WebviewApp::init_toolkit().ok());
    auto page = compress(R"(<!doctype html><html><body><script>
window.addEventListener('load', () => window.webkit.messageHandlers.veltronaInvoke.postMessage(
  JSON.stringify({cmd: 'ready', args: {}})));</script></body></html>)");
    const EmbeddedAsset table[] = {{"/index.html", "text/html", page}};
    WebviewOptions options;
    options.product_name = "Test";
    options.identifier = "com.veltrona.test";
    options.window.title = "destroyed-webview-test";
    options.assets = table;
    auto ours = [] {
        int n = 0;
        GList* all = gtk_window_list_toplevels();
        for (GList* l = all; l; l = l->next) {
            const char* title = gtk_window_get_title(GTK_WINDOW(l->data));
            if (title && std::string(title) == "destroyed-webview-test") ++n;
        }
        g_list_free(all);
        return n;
    };
    {
        WebviewApp app(options);
        app.set_command_handler([&app](std::string name, std::optional<json>, std::function<void(CommandAnswer)> answer) {
            answer(nlohmann::ordered_json(nullptr));
            app.request_exit(0);
            return true;
        });
        auto status = app.run();
        ASSERT_TRUE(status.ok());
        EXPECT_EQ(ours(), 1);
    }
    // Gone with the object: had the window stayed, its handlers would point at freed memory the
    // next time it moved, closed or lost its page.
    EXPECT_EQ(ours(), 0);
    for (int i = 0; i < 50 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

// The built-in operations: each request is checked against the grant table before anything runs;
// a granted request names a row of the operation table or is not available; a row answers with its
// value or its own error text.
TEST(WebviewApp, BuiltInOperationsAreGrantedThenLookedUp) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
    ASSERT_TRUE(WebviewApp::init_toolkit().ok());
    const std::string page = R"(<!doctype html><html><body><script>
const op = (request) => window.webkit.messageHandlers.veltronaPlugin.postMessage(
  typeof request === 'string' ? request : JSON.stringify(request)).then(JSON.parse);
window.addEventListener('load', async () => {
  const answers = [];
  for (const request of [
    {plugin: 'app', command: 'name'},
    {plugin: 'window', command: 'is_closable'},
    {plugin: 'window', command: 'no_such_op'},
    {plugin: 'window', command: 'minimize'},
    {plugin: 'window', command: 'set_fullscreen', args: {}},
    {plugin: 'window', command: 'get_all_windows'},
    'not a request',
  ]) answers.push(await op(request));
  window.webkit.messageHandlers.veltronaInvoke.postMessage(JSON.stringify({cmd: 'done', args: {answers}}));
});
</script></body></html>)";
    GrantTable grants;
    for (const char* key : {"plugin:app|name", "plugin:window|is_closable", "plugin:window|no_such_op",
                            "plugin:window|set_fullscreen", "plugin:window|get_all_windows"})
        grants[key] = {CommandGrant{{"main"}, true}};
    PageWindow window(page, &grants);
    WebviewApp& app = window.app();
    json answers;
    app.set_command_handler([&](std::string name, std::optional<json> args, std::function<void(CommandAnswer)> answer) {
        if (name != "done") return false;
        answers = (*args)["answers"];
        answer(nlohmann::ordered_json(nullptr));
        app.request_exit(0);
        return true;
    });
    ASSERT_EQ(window.run(), 0) << "the page did not report in time";
    const json expected = json::array({
        json{{"ok", true}, {"value", "Test"}},
        json{{"ok", true}, {"value", true}},
        json{{"ok", false}, {"error", "`plugin:window|no_such_op` is not available on this platform"}},
        json{{"ok", false}, {"error", "`plugin:window|minimize` is not allowed for window `main`"}},
        json{{"ok", false}, {"error", "set_fullscreen needs a boolean `value`"}},
        json{{"ok", true}, {"value", json::array({"main"})}},
        json{{"ok", false}, {"error", "malformed request"}},
    });
    ASSERT_EQ(answers.size(), expected.size()) << answers.dump();
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(answers[i], expected[i]) << "request " << i;
}

namespace {

// Moves and resizes the shown window in one call and answers what its watchers saw that was not the
// rectangle asked for (empty when nothing else).
std::string bounds_seen_in_between() {
    if (!WebviewApp::init_toolkit().ok()) return "no toolkit";
    auto page = compress("<!doctype html><html><body></body></html>");
    const EmbeddedAsset table[] = {{"/index.html", "text/html", page}};
    WebviewOptions options;
    options.product_name = "Test";
    options.identifier = "com.veltrona.test";
    options.window.title = "test";
    options.window.decorations = false;
    options.window.width = 1000;
    options.window.height = 800;
    options.assets = table;
    WebviewApp app(options);

    // Whoever watches the window's moves (the bounds persistence) sees each rectangle it passes through.
    struct Watch {
        WebviewApp* app;
        Rect target{1120, 880, 800, 200};
        std::vector<Rect> seen;
        std::optional<Rect> before;
        vt::Status applied = vt::ok_status();
    } watch{&app};
    app.set_setup_hook([&watch](WebviewApp& a) {
        NativeWindow* w = a.find_window("main");
        if (!w) return;
        watch.before = w->outer_rect().value();
        w->add_event_handler([&watch, w](WindowEvent e) {
            if (e == WindowEvent::Moved || e == WindowEvent::Resized) watch.seen.push_back(w->outer_rect().value());
        });
        watch.applied = w->set_outer_bounds(watch.target);
    });
    g_timeout_add(
        20, [](gpointer d) -> gboolean {
            auto* w = static_cast<Watch*>(d);
            if (!w->seen.empty() && w->seen.back() == w->target) w->app->request_exit(0);
            return G_SOURCE_CONTINUE;
        },
        &watch);
    g_timeout_add_seconds(
        60, [](gpointer a) -> gboolean {
            static_cast<WebviewApp*>(a)->request_exit(2);
            return G_SOURCE_REMOVE;
        },
        &app);

    auto status = app.run();
    auto text = [](const Rect& r) {
        return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
               std::to_string(r.height);
    };
    if (!status.ok()) return status.error();
    if (!watch.applied.ok()) return watch.applied.error();
    if (watch.before != Rect{0, 0, 1000, 800}) return "did not start at 0,0 1000x800";
    if (*status != 0) return "the window never reported the new bounds";
    std::string wrong;
    for (const Rect& r : watch.seen)
        if (r != watch.target) wrong += text(r) + "; ";
    return wrong;
}

}  // namespace

TEST(WebviewApp, NewBoundsOfAShownWindowArriveInOneStep) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
    // A process of its own: a toolkit that another test of this binary opened a window with is no
    // clean start.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string wrong = bounds_seen_in_between();
            std::fprintf(stderr, "%s", wrong.c_str());
            std::_Exit(wrong.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << "never the new place with the old size, nor the reverse";
}

// Whether the machine only has software GL, from what its device folder holds.
TEST(WebviewApp, SoftwareGraphicsAreToldFromTheDevicesPresent) {
    struct Case {
        const char* what;
        std::vector<std::string> nodes;  // files made under the device folder
        const char* always_software;
        bool software;
    };
    const Case cases[] = {
        {"no dri folder at all", {}, nullptr, true},
        {"a dri folder with no device in it", {"dri/by-path/placeholder"}, nullptr, true},
        {"a render node", {"dri/renderD128"}, nullptr, false},
        {"a card node only", {"dri/card0"}, nullptr, false},
        {"the NVIDIA driver's device", {"nvidiactl", "nvidia0"}, nullptr, false},
        {"software GL asked for despite a device", {"dri/renderD128"}, "1", true},
        {"software GL turned off, no device", {}, "0", true},
        {"software GL turned off, a device", {"dri/card1"}, "0", false},
        {"an empty value asks for nothing", {"dri/renderD129"}, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto root = std::filesystem::temp_directory_path() / ("vt-devices-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        for (const std::string& n : c.nodes) {
            std::filesystem::create_directories((root / n).parent_path());
            std::FILE* f = std::fopen((root / n).c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fclose(f);
        }
        EXPECT_EQ(software_graphics_only(root, c.always_software), c.software);
        std::filesystem::remove_all(root);
    }
}
