/*
 * Exercises restoring the main window's bounds at startup and saving them as window events arrive,
 * against real settings files in a temporary folder. A fake host supplies the window and work
 * areas, and a hand-moved clock replaces waiting. Tests usually write a settings file, run the
 * setup, which registers the event handler, then change the fake window's rectangle and fire
 * events. Handlers run inside the firing call, so the file and the shared tracker can be checked
 * straight afterwards.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/startup.hpp"
#include "app/window_setup.hpp"
#include "store/settings_store.hpp"
#include "support/fake_app.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vt::store::WindowBounds;
using vt::webview::Rect;
using vt::webview::WindowEvent;

namespace {

// A window that is only a rectangle and a log of calls. A non-empty error text makes the matching
// operation fail until the text is cleared.
class FakeWindow : public vt::webview::NativeWindow {
public:
    Rect rect{50, 60, 1000, 800};
    std::string size_error, position_error, read_error;
    std::vector<std::string> calls;
    std::vector<std::function<void(WindowEvent)>> handlers;

    vt::Result<Rect> outer_rect() override {
        if (!read_error.empty()) return vt::err(read_error);
        return rect;
    }
    vt::Status set_outer_size(std::uint32_t w, std::uint32_t h) override {
        // Logged before the error check, so a refused call still appears in `calls`; the rectangle
        // changes only on success.
        calls.push_back("size " + std::to_string(w) + "x" + std::to_string(h));
        if (!size_error.empty()) return vt::err(size_error);
        rect.width = w;
        rect.height = h;
        return vt::ok_status();
    }
    vt::Status set_outer_position(std::int32_t x, std::int32_t y) override {
        calls.push_back("move " + std::to_string(x) + "," + std::to_string(y));
        if (!position_error.empty()) return vt::err(position_error);
        rect.x = x;
        rect.y = y;
        return vt::ok_status();
    }
    void add_event_handler(std::function<void(WindowEvent)> h) override { handlers.push_back(std::move(h)); }
    // Calls the handlers directly in the order they were added. The event carries no bounds, so a
    // test sets `rect` first and the handler has to read it back.
    void fire(WindowEvent e) {
        for (auto& h : handlers) h(e);
    }
};

class FakeHost : public vt::webview::WindowHost {
public:
    FakeWindow window;
    bool has_window = true;
    std::vector<Rect> areas{{0, 0, 1920, 1040}};
    std::string areas_error;
    // Only the label "main" finds the window. The pointer refers to a member, so it is valid no
    // longer than this host.
    vt::webview::NativeWindow* find_window(std::string_view label) override {
        return has_window && label == "main" ? &window : nullptr;
    }
    vt::Result<std::vector<Rect>> work_areas() override {
        if (!areas_error.empty()) return vt::err(areas_error);
        return areas;
    }
};

class BoundsPersistence : public ::testing::Test {
public:
    // The folder name joins process id and test name, so tests do not see each other's files. It
    // is only cleared here, not created, which lets a test check that nothing was written.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("veltrona-bounds-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        app_ = std::make_unique<vt::testing::FakeApp>(dir_ / "com.veltrona.desktop");
        state_ = vt::new_app_state(std::nullopt);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path settings_path() const { return dir_ / "com.veltrona.desktop" / "settings.json"; }
    void write_settings(const std::string& text) {
        // Neither the fixture's folder nor the data folder inside it has been made by `SetUp`, and
        // opening the stream would not create them.
        fs::create_directories(settings_path().parent_path());
        std::ofstream(settings_path()) << text;
    }
    std::string read_settings() const {
        std::ifstream in(settings_path());
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Reads through the real loader, so the bounds must survive parsing and conversion. A load
    // that fails marks the test as failed and gives no bounds.
    std::optional<WindowBounds> stored_bounds() {
        auto s = vt::store::load_settings(*app_);
        EXPECT_TRUE(s.ok());
        return s.ok() ? s->windowBounds : std::nullopt;
    }
    // Returns a copy, so a test compares a snapshot that later events cannot change.
    vt::WindowBoundsTracker tracker() { return *state_->window_bounds_tracker->lock(); }

    // A clock the test moves by hand.
    std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
    // The function reads `now_` at each call, so moving the time also affects handlers registered
    // earlier. It captures the fixture and must not be called after it is gone.
    vt::MonotonicClock clock() {
        return [this] { return now_; };
    }

    fs::path dir_;
    std::unique_ptr<vt::testing::FakeApp> app_;
    std::shared_ptr<vt::AppState> state_;
    FakeHost host_;
};


}  // namespace

TEST_F(BoundsPersistence, FirstRunRestoresNothingAndTheFirstEventWritesTheDefaults) {
    // Without a file the loaded defaults hold no bounds, so the window is not touched and the
    // tracker stays unset.
    vt::setup_main_window(*app_, host_, *state_, clock());
    EXPECT_TRUE(host_.window.calls.empty());
    EXPECT_FALSE(tracker().last_saved_at);
    EXPECT_FALSE(fs::exists(settings_path()));

    // An unset tracker lets the first event through without any interval. The save writes the
    // whole record, so the file now also holds the default font size.
    host_.window.fire(WindowEvent::Resized);
    EXPECT_EQ(stored_bounds(), (WindowBounds{50, 60, 1000, 800}));
    auto s = vt::store::load_settings(*app_);
    EXPECT_EQ(s->fontSize, vt::store::default_settings().fontSize);
}

TEST_F(BoundsPersistence, RestoreAppliesFittedBoundsAndTheirEchoWritesNothing) {
    write_settings(R"({"fontSize": 20, "windowBounds": {"x": 1800, "y": 900, "width": 800, "height": 600}})");
    const std::string before = read_settings();
    vt::setup_main_window(*app_, host_, *state_, clock());
    // The size is set before the position, and both are already fitted to the 1920 by 1040 area,
    // not the stored 1800,900.
    EXPECT_EQ(host_.window.calls, (std::vector<std::string>{"size 800x600", "move 1120,440"}));
    EXPECT_EQ(tracker().last_bounds, (WindowBounds{1120, 440, 800, 600}));
    // A restore counts as a write at this moment, although the file is untouched; this is what
    // holds back the events the window sends in response.
    EXPECT_EQ(tracker().last_saved_at, now_);

    // The window's own move and resize events within 250 ms write nothing, whatever they report.
    now_ += 100ms;
    // These bounds differ from the applied ones, so only the interval, 100 ms of 250, stops the
    // write.
    host_.window.rect = {1, 2, 800, 600};
    host_.window.fire(WindowEvent::Moved);
    // Reporting the applied bounds writes nothing at any time.
    host_.window.rect = {1120, 440, 800, 600};
    // The interval is long over, so here only the equality with the recorded bounds stops the
    // write.
    now_ += 1h;
    host_.window.fire(WindowEvent::Resized);
    EXPECT_EQ(read_settings(), before);

    // A real move after the interval writes, and keeps what else the file holds.
    host_.window.rect = {10, 20, 800, 600};
    // The save starts from the stored record and changes only the bounds; starting from the
    // defaults would turn the font size from 20 back to 15.
    host_.window.fire(WindowEvent::Moved);
    EXPECT_EQ(stored_bounds(), (WindowBounds{10, 20, 800, 600}));
    EXPECT_EQ(vt::store::load_settings(*app_)->fontSize, 20);
}

TEST_F(BoundsPersistence, ThrottledEventsWriteTheFinalBoundsOnTheNextEventAfterTheInterval) {
    vt::setup_main_window(*app_, host_, *state_, clock());
    host_.window.fire(WindowEvent::Moved);  // fresh tracker: written at once
    for (int i = 1; i <= 10; ++i) {         // a drag, every 16 ms
        // Ten steps of 16 ms make 160 ms, within the interval, so x values 51 to 60 are all held
        // back and the file keeps 50.
        now_ += 16ms;
        host_.window.rect.x = 50 + i;
        host_.window.fire(WindowEvent::Moved);
    }
    EXPECT_EQ(stored_bounds()->x, 50);
    now_ += 100ms;  // 260 ms after the write
    // 160 + 100 = 260 ms since the write, so this event passes and stores the rectangle as it is
    // now, x = 60. Throttled bounds are not queued; a later event has to read them.
    host_.window.fire(WindowEvent::CloseRequested);
    EXPECT_EQ(stored_bounds()->x, 60);
    // Events that are not moves, resizes or close requests are ignored.
    now_ += 1s;
    host_.window.rect.x = 99;
    // More than the interval has passed and x is new, so a write would be due if these kinds of
    // event counted.
    host_.window.fire(WindowEvent::Focused);
    host_.window.fire(WindowEvent::Destroyed);
    EXPECT_EQ(stored_bounds()->x, 60);
}

TEST_F(BoundsPersistence, CloseWithinTheIntervalStillWritesTheFinalBounds) {
    vt::setup_main_window(*app_, host_, *state_, clock());
    host_.window.fire(WindowEvent::Moved);  // written at once
    now_ += 16ms;
    host_.window.rect.x = 70;
    host_.window.fire(WindowEvent::Moved);  // throttled
    EXPECT_EQ(stored_bounds()->x, 50);
    // Closed 32 ms after the write: no later event would come, so the close writes what it sees.
    now_ += 16ms;
    // A close request bypasses the interval but not the comparison with the last written bounds.
    host_.window.fire(WindowEvent::CloseRequested);
    EXPECT_EQ(stored_bounds()->x, 70);
    // A close that sees the bounds last written writes nothing.
    const std::string before = read_settings();
    // With the file gone, any write would create it again, so its absence shows that none took
    // place.
    fs::remove(settings_path());
    host_.window.fire(WindowEvent::CloseRequested);
    EXPECT_FALSE(fs::exists(settings_path())) << before;
}

TEST_F(BoundsPersistence, RestoreFailuresAndWhatTheyLeave) {
    struct Case {
        const char* name;
        std::function<void(BoundsPersistence&)> arrange;
        std::string error;
        std::vector<std::string> calls;
        bool tracker_set;
    };
    // The stored 100 by 50 is below the smallest size, so cases that reach the window expect 200
    // by 200 at the unchanged position 10,10.
    const char* saved = R"({"windowBounds": {"x": 10, "y": 10, "width": 100, "height": 50}})";
    // The expected calls show how far each restore gets before it stops: failing monitors stop it
    // before the window is touched, a refused size before the move. A refused move comes after the
    // new size was applied. The tracker is set only when both calls succeed. The case without a
    // window has no settings file either, and still has to fail.
    const std::vector<Case> cases = {
        {"null bounds", [](auto& t) { t.write_settings(R"({"windowBounds": null})"); }, "", {}, false},
        {"no monitor", [&](auto& t) { t.write_settings(saved); t.host_.areas.clear(); }, "", {}, false},
        {"monitors fail", [&](auto& t) { t.write_settings(saved); t.host_.areas_error = "no display"; }, "no display", {}, false},
        {"size fails", [&](auto& t) { t.write_settings(saved); t.host_.window.size_error = "size refused"; },
         "size refused", {"size 200x200"}, false},
        {"position fails", [&](auto& t) { t.write_settings(saved); t.host_.window.position_error = "move refused"; },
         "move refused", {"size 200x200", "move 10,10"}, false},
        {"poisoned tracker", [&](auto& t) { t.write_settings(saved); t.state_->window_bounds_tracker->poison(); },
         "poisoned lock: another task failed inside", {"size 200x200", "move 10,10"}, false},
        {"no main window", [](auto& t) { t.host_.has_window = false; }, "Main window not found", {}, false},
        {"applied", [&](auto& t) { t.write_settings(saved); }, "", {"size 200x200", "move 10,10"}, true},
    };
    for (const Case& c : cases) {
        // The fixture is rebuilt by hand because all cases share one test: each needs an empty
        // folder and an unset, unpoisoned tracker.
        TearDown();
        SetUp();
        // `SetUp` does not reset the host, so this drops the logged calls and error texts of the
        // previous case before the next one is arranged.
        host_.window = FakeWindow{};
        host_.has_window = true;
        host_.areas = {{0, 0, 1920, 1040}};
        host_.areas_error.clear();
        c.arrange(*this);
        auto r = vt::restore_window_bounds(*app_, host_, *state_, clock());
        // Success is compared as an empty text, so one column of the table covers both outcomes.
        EXPECT_EQ(r.ok() ? "" : r.error(), c.error) << c.name;
        EXPECT_EQ(host_.window.calls, c.calls) << c.name;
        EXPECT_EQ(static_cast<bool>(state_->window_bounds_tracker->lock()->last_saved_at), c.tracker_set) << c.name;
    }
}

TEST_F(BoundsPersistence, DamagedSettingsAreReportedAndNeverOverwritten) {
    // The text breaks off where a value belongs, so parsing fails at the end of the input.
    write_settings("{\"fontSize\": ");
    ::testing::internal::CaptureStderr();
    vt::setup_main_window(*app_, host_, *state_, clock());
    std::string err = ::testing::internal::GetCapturedStderr();
    // `rfind` with start 0 can match only at the beginning, so this is a prefix check that leaves
    // the rest of the parser's message open.
    EXPECT_EQ(err.rfind("failed to restore saved window bounds: EOF while parsing", 0), 0u) << err;
    // The first line break must be the last character, which rules out a second line.
    EXPECT_EQ(err.find("\n"), err.size() - 1) << "one line: " << err;

    // The setup still registers its handler after the failed restore, so this event does attempt a
    // save. `save_settings` alone would replace the damaged file and keep a copy beside it; the
    // unchanged text shows that the attempt ends before that.
    host_.window.fire(WindowEvent::Moved);
    EXPECT_EQ(read_settings(), "{\"fontSize\": ");
    // The attempt was recorded: the same bounds are not tried again.
    EXPECT_EQ(tracker().last_bounds, (WindowBounds{50, 60, 1000, 800}));
}

TEST_F(BoundsPersistence, MissingWindowIsReportedForBothSteps) {
    host_.has_window = false;
    ::testing::internal::CaptureStderr();
    // Both lines are expected because the failed restore does not keep the second step from
    // running and reporting its own failure.
    vt::setup_main_window(*app_, host_, *state_, clock());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "failed to restore saved window bounds: Main window not found\n"
              "failed to set up window bounds persistence: Main window not found\n");
}

TEST_F(BoundsPersistence, PoisonedTrackerOrUnreadableWindowWritesNothing) {
    vt::setup_main_window(*app_, host_, *state_, clock());
    // The tracker is still unset, so a readable window would be written at once; the missing file
    // is therefore due to the read error.
    host_.window.read_error = "gone";
    host_.window.fire(WindowEvent::Moved);
    EXPECT_FALSE(fs::exists(settings_path()));
    host_.window.read_error.clear();
    state_->window_bounds_tracker->poison();
    // Called directly because an event handler returns nothing; the event fired below takes the
    // same poisoned lock and must leave no file either.
    EXPECT_EQ(vt::save_window_bounds(*app_, *state_, {1, 2, 300, 300}, now_).error(),
              "poisoned lock: another task failed inside");
    host_.window.fire(WindowEvent::Moved);
    EXPECT_FALSE(fs::exists(settings_path()));
}
