/*
 * Checks how settings live on disk: loading fills gaps from the defaults, saving replaces the
 * file, and a failed save leaves the earlier content in place. The tests put raw text in the
 * fixture's folder, go in through the named commands or through `load_settings` and
 * `save_settings`, and then read the bytes back. The two ways of saving differ: the command keeps
 * the window bounds found on file, while the function writes those it is given. Expected system
 * messages contain POSIX error numbers, and one test forks child processes to play other writers.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "store/settings_store.hpp"
#include "store/store_fixture.hpp"

using nlohmann::json;
using namespace vt::store;

namespace {

// The defaults with a window position, as the first save of a first run writes them.
const char* kFirstRunFile = R"({
  "fontSize": 15,
  "fontFamily": "Consolas, \"Courier New\", monospace",
  "scrollback": 10000,
  "shellPath": null,
  "windowBounds": {
    "x": 460,
    "y": 140,
    "width": 1000,
    "height": 800
  },
  "logSavePath": "~/Veltrona/logs",
  "logFileNameTemplate": "{timestamp}_{session}",
  "theme": {
    "background": "#000000",
    "foreground": "#dcdcdc",
    "cursor": "#ffffff"
  },
  "ctrlCCopy": true,
  "ctrlVPaste": true,
  "middleClickPaste": true,
  "showInputBar": true,
  "quickButtons": [],
  "lastSerialConfig": null,
  "recentSerialConfigs": []
})";

// TEST_F takes the suite name from the class, so this empty subclass gives the tests their own
// suite on the shared fixture.
class SettingsStore : public vt::testing::StoreTest {};

}  // namespace

// A missing file is no error: the command answers the defaults and creates neither the settings
// folder nor its parent. The first save then has to create both.
TEST_F(SettingsStore, FirstRunAnswersDefaultsAndCreatesNothing) {
    auto o = call("get_settings");
    ASSERT_TRUE(o.ok) << o.value.dump();
    EXPECT_EQ(o.value, settings_to_json_value(default_settings()));
    // `value` is compared as json, where key order plays no part; `text` also fixes the order in
    // which the keys are written.
    EXPECT_EQ(o.text, settings_to_json(default_settings()));
    EXPECT_FALSE(std::filesystem::exists(dir_.parent_path()));

    Settings s = default_settings();
    s.windowBounds = WindowBounds{460, 140, 1000, 800};
    ASSERT_TRUE(save_settings(app(), s).ok());
    // The file ends at its closing brace without a line break, and a null setting is written out,
    // not skipped.
    EXPECT_EQ(read("settings.json"), std::string(kFirstRunFile));
    EXPECT_EQ(load_settings(app()).value(), s);
}

// The merge goes into nested objects: the file gives only `background`, so `foreground` and
// `cursor` keep their defaults. Read without the merge, this file would be refused, because
// `fontFamily`, `scrollback` and the other two colours are required in a full record.
TEST_F(SettingsStore, LoadMergesTheFileOverTheDefaults) {
    write("settings.json", R"({"fontSize": 20, "theme": {"background": "#123456"}, "other": [1],
                              "quickButtons": [{"id": "a", "label": "b", "command": "c"}], "shellPath": null})");
    auto s = load_settings(app());
    ASSERT_TRUE(s.ok()) << s.error();
    Settings expected = default_settings();
    expected.fontSize = 20;
    expected.theme.background = "#123456";
    expected.quickButtons = {{"a", "b", "c"}};
    EXPECT_EQ(*s, expected);

    write("settings.json", "{}");
    EXPECT_EQ(load_settings(app()).value(), default_settings());
    EXPECT_EQ(read("settings.json"), "{}");  // a load never writes
}

TEST_F(SettingsStore, LoadFailures) {
    struct Case {
        std::string content;
        std::string expected;
    };
    // Only an object can be merged; null, a string or `[]` is refused as a whole. Defaults do not
    // reach into list items, nor into `windowBounds`, whose default is null, so three of its four
    // numbers still lack `height`. A null `ctrlCCopy` replaces the default and then fails as a
    // non-boolean. Line and column appear for syntax errors only.
    const std::vector<Case> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"null", "invalid type: null, expected struct Settings"},
        {"\"x\"", "invalid type: string \"x\", expected struct Settings"},
        {"12", "invalid type: integer `12`, expected struct Settings"},
        {"[]", "invalid length 0, expected struct Settings with 15 elements"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{}\n}", "trailing characters at line 2 column 1"},
        {"{\"fontSize\": \xff}", "stream did not contain valid UTF-8"},
        {R"({"quickButtons": [{"id": "a", "command": "c"}]})", "missing field `label`"},
        {R"({"windowBounds": {"x": 1, "y": 2, "width": 3}})", "missing field `height`"},
        {R"({"ctrlCCopy": null})", "invalid type: null, expected a boolean"},
        {R"({"fontSize": 300})", "invalid value: integer `300`, expected u8"},
    };
    for (const Case& c : cases) {
        write("settings.json", c.content);
        auto s = load_settings(app());
        EXPECT_EQ(s.ok() ? "<ok>" : s.error(), c.expected) << c.content;
        EXPECT_EQ(call_error("get_settings"), c.expected) << c.content;
        // A failed load must not repair or rewrite the file; its bytes stay as the test put them.
        EXPECT_EQ(read("settings.json"), c.content);
    }
}

TEST_F(SettingsStore, UnreadableFileIsAnErrorNotTheDefaults) {
    // A folder under the file's name exists but cannot be read as a file. That separates this case
    // from a missing file, which gives the defaults.
    std::filesystem::create_directories(file("settings.json"));
    EXPECT_EQ(call_error("get_settings"), "Is a directory (os error 21)");
}

TEST_F(SettingsStore, SaveCommand) {
    json settings = settings_to_json_value(default_settings());
    // Zero is within u8 and is stored as given. The absent `ctrlCCopy` takes its default, true,
    // and the unknown key does not reach the file.
    settings["fontSize"] = 0;
    settings.erase("ctrlCCopy");
    settings["unknown"] = 1;
    auto o = call("save_settings", json{{"settings", settings}});
    ASSERT_TRUE(o.ok) << o.value.dump();
    EXPECT_EQ(o.value, nullptr);
    auto loaded = load_settings(app());
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded->fontSize, 0);
    EXPECT_TRUE(loaded->ctrlCCopy);
    EXPECT_EQ(read("settings.json")->find("unknown"), std::string::npos);

    // Unlike loading, the command does not merge over the defaults, so a record without `fontSize`
    // or `theme` is refused. The reader's message gets the argument and command names in front.
    EXPECT_EQ(call_error("save_settings", json{{"settings", json::object()}}),
              "invalid args `settings` for command `save_settings`: missing field `fontSize`");
    EXPECT_EQ(call_error("save_settings", json::object()),
              "invalid args `settings` for command `save_settings`: command save_settings missing required key settings");
    EXPECT_EQ(call_error("save_settings", std::nullopt),
              "invalid args `settings` for command `save_settings`: command save_settings expected a value for key "
              "settings but the IPC call used a bytes payload");
    json no_theme = settings;
    no_theme.erase("theme");
    EXPECT_EQ(call_error("save_settings", json{{"settings", no_theme}}),
              "invalid args `settings` for command `save_settings`: missing field `theme`");
}

// The page's bounds 1, 2, 3, 4 must lose to 10, 20, 300, 400 on file, while its `fontSize` of 18
// is taken. The test sets the bounds on file with `save_settings`, which does not have this rule.
TEST_F(SettingsStore, SaveCommandKeepsTheWindowBoundsOnFile) {
    Settings on_file = default_settings();
    on_file.windowBounds = WindowBounds{10, 20, 300, 400};
    ASSERT_TRUE(save_settings(app(), on_file).ok());

    // The page saves its whole record with the bounds it read at its start.
    json page = settings_to_json_value(default_settings());
    page["windowBounds"] = json{{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}};
    page["fontSize"] = 18;
    ASSERT_TRUE(call("save_settings", json{{"settings", page}}).ok);
    auto loaded = load_settings(app());
    EXPECT_EQ(loaded->fontSize, 18);
    EXPECT_EQ(loaded->windowBounds, on_file.windowBounds);
}

// Text that does not parse must not block the save command. Its bytes have to turn up unchanged
// under the `.damaged` name, so a file that could be mended by hand is not lost.
TEST_F(SettingsStore, DamagedFileIsKeptBesideBeforeItIsReplaced) {
    write("settings.json", "{\"fontSize\": ");
    json page = settings_to_json_value(default_settings());
    ASSERT_TRUE(call("save_settings", json{{"settings", page}}).ok);
    EXPECT_EQ(read("settings.json.damaged"), "{\"fontSize\": ");
    EXPECT_EQ(load_settings(app()).value(), default_settings());

    // A readable file is replaced without a copy.
    std::filesystem::remove(file("settings.json.damaged"));
    // The earlier copy is gone, so one found after this save could only come from it.
    ASSERT_TRUE(call("save_settings", json{{"settings", page}}).ok);
    EXPECT_FALSE(std::filesystem::exists(file("settings.json.damaged")));
}

TEST_F(SettingsStore, LeftoversOfWritesThatDiedGoWithTheNextWrite) {
    namespace fs = std::filesystem;
    write("settings.json", "{}");
    // Builds names such as `.settings.json.tmp-1234-3`: the target file, the writer's process id
    // and a number.
    auto temp = [&](pid_t pid, int n, const std::string& of = "settings.json") {
        std::string name = "." + of + ".tmp-" + std::to_string(pid) + "-" + std::to_string(n);
        write(name, "half a file");
        return name;
    };
    // A writer that died: a process that has ended.
    pid_t dead = ::fork();
    // `_exit` ends the child at once, without the test program's exit handlers. The parent then
    // waits for it, since an ended child keeps its process id until it is collected.
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    ::waitpid(dead, nullptr, 0);
    // A writer that may still be at work: another process that is alive.
    int hold[2];
    ASSERT_EQ(::pipe(hold), 0);
    // This child blocks in `read` until the last write end of the pipe is closed. It must close
    // its own copy of that end, or it would never see the end of the pipe.
    pid_t alive = ::fork();
    if (alive == 0) {
        char c;
        ::close(hold[1]);
        (void)::read(hold[0], &c, 1);
        ::_exit(0);
    }
    ::close(hold[0]);

    const std::string gone = temp(dead, 3);
    const std::string gone_damaged = temp(dead, 4, "settings.json.damaged");
    // This process is alive, yet a leftover with its own id must go; being alive protects only
    // another process's file.
    const std::string ours_unused = temp(::getpid(), 999999);
    const std::string busy = temp(alive, 0);
    const std::string other_file = temp(dead, 5, "connections.json");
    const std::string not_ours = ".settings.json.tmp-notapid";
    write(not_ours, "x");

    ASSERT_TRUE(save_settings(app(), default_settings()).ok());
    EXPECT_FALSE(fs::exists(file(gone)));
    EXPECT_FALSE(fs::exists(file(gone_damaged)));
    EXPECT_FALSE(fs::exists(file(ours_unused)));
    EXPECT_TRUE(fs::exists(file(busy)));
    EXPECT_TRUE(fs::exists(file(other_file)));  // another store's: its own next write clears it
    EXPECT_TRUE(fs::exists(file(not_ours)));

    ::close(hold[1]);
    ::waitpid(alive, nullptr, 0);
    // The child has been waited for, so its id no longer belongs to a live process, and the file
    // spared before is now cleared.
    ASSERT_TRUE(save_settings(app(), default_settings()).ok());
    EXPECT_FALSE(fs::exists(file(busy)));
}

TEST_F(SettingsStore, FailedWriteLeavesWhatWasThere) {
    // A folder where the file should be: the write fails and the folder keeps its content.
    std::filesystem::create_directories(file("settings.json"));
    write("settings.json/keep", "x");
    EXPECT_EQ(call_error("save_settings", json{{"settings", settings_to_json_value(default_settings())}}),
              "Is a directory (os error 21)");
    EXPECT_EQ(read("settings.json/keep"), "x");
    // No temporary file is left behind.
    std::size_t entries = 0;
    // The iterator also returns names that begin with a dot, so a leftover temporary file would
    // raise the count above one.
    for (auto& e : std::filesystem::directory_iterator(dir_)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1u);

    // A write that fails part-way (a full disk): the old file stays whole.
    std::filesystem::remove_all(file("settings.json"));
    Settings old = default_settings();
    // 31 differs from the default 15, so the old file and the one being saved cannot be equal.
    old.fontSize = 31;
    ASSERT_TRUE(save_settings(app(), old).ok());
    const std::string before = *read("settings.json");
    {
        // Ten bytes are too few for the new file, so the write breaks off. The limit object lives
        // only inside these braces.
        vt::testing::FileSizeLimit limit(10);
        EXPECT_EQ(call_error("save_settings", json{{"settings", settings_to_json_value(default_settings())}}),
                  "File too large (os error 27)");
    }
    EXPECT_EQ(read("settings.json"), before);
    entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir_)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1u);

    // A file where the folder should be: the folder cannot be created.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_.parent_path());
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // calls. Loading must report error 20 and not treat this as a missing file.
    std::ofstream(dir_) << "not a folder";
    EXPECT_EQ(call_error("get_settings"), "Not a directory (os error 20)");
    EXPECT_EQ(save_settings(app(), default_settings()).error(), "File exists (os error 17)");
}
