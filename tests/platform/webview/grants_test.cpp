/*
 * Pins down who may run which built-in operation: check_grant looks a key up in a grant table and
 * weighs the asking window's label and whether its page is local. One test runs requests through
 * the built-in table, one checks the shape of that table, and one checks the pattern matching of
 * glob_match on its own.
 */
#include <gtest/gtest.h>

#include "platform/webview/grants.hpp"

using namespace vt::webview;

TEST(Grants, OnlyGrantedOperationsFromTheMainWindowsLocalPage) {
    struct Case {
        std::string key;
        RequestOrigin origin;
        bool allowed;
    };
    const RequestOrigin main_local{"main", true};
    // A key allowed for main_local and refused for the same window with false shows that the local
    // page matters by itself. The label mainx has main as a mere prefix, and the capital P shows
    // that keys are case-sensitive.
    const std::vector<Case> cases = {
        {"plugin:window|start_dragging", main_local, true},
        {"plugin:window|minimize", main_local, true},
        {"plugin:window|maximize", main_local, true},
        {"plugin:window|unmaximize", main_local, true},
        {"plugin:window|is_maximized", main_local, true},
        {"plugin:window|close", main_local, true},
        {"plugin:window|is_fullscreen", main_local, true},
        {"plugin:window|set_fullscreen", main_local, true},
        {"plugin:window|start_resize_dragging", main_local, true},
        {"plugin:window|start_resize_dragging", RequestOrigin{"main", false}, false},
        {"plugin:clipboard-manager|read_text", main_local, true},
        {"plugin:clipboard-manager|read_text", RequestOrigin{"main", false}, false},
        {"plugin:clipboard-manager|write_text", main_local, false},
        {"plugin:event|listen", main_local, true},
        {"plugin:path|join", main_local, true},
        {"plugin:window|set_size", main_local, false},
        {"plugin:window|set_position", main_local, false},
        {"plugin:window|hide", main_local, false},
        {"plugin:window|show", main_local, false},
        {"plugin:window|center", main_local, false},
        {"plugin:window|set_title", main_local, false},
        {"plugin:window|set_decorations", main_local, false},
        {"plugin:webview|create_webview_window", main_local, false},
        {"plugin:os|hostname", main_local, false},
        {"plugin:os|os_type", main_local, false},
        {"plugin:shell|open", main_local, false},
        {"plugin:window|title", RequestOrigin{"other", true}, false},
        {"plugin:window|title", RequestOrigin{"main", false}, false},
        {"plugin:window|title", RequestOrigin{"mainx", true}, false},
        {"Plugin:window|title", main_local, false},
    };
    for (const Case& c : cases) {
        auto r = check_grant(builtin_grants(), c.key, c.origin);
        EXPECT_EQ(r.ok(), c.allowed) << c.key << " from " << c.origin.window_label;
        if (!r.ok()) {
            // The text is the same whether the key is absent or the origin is wrong; it names the
            // key and the window, not the reason.
            EXPECT_EQ(r.error(), "`" + c.key + "` is not allowed for window `" + c.origin.window_label + "`");
        }
    }
}

TEST(Grants, TableHoldsTheNinetyFourResolvedKeysTheEdgeResizeAndTheClipboardRead) {
    // 94 + 2 = 96. The exact count makes a key added or dropped by accident fail here.
    EXPECT_EQ(builtin_grants().size(), 96u);
    for (const auto& [key, grants] : builtin_grants()) {
        // With an empty list the inner loop would not run, and the key would pass unchecked.
        ASSERT_FALSE(grants.empty()) << key;
        for (const CommandGrant& g : grants) {
            // Comparing the whole list also refuses an extra label or a wildcard beside main.
            EXPECT_EQ(g.windows, std::vector<std::string>{"main"}) << key;
            EXPECT_TRUE(g.local_only) << key;
        }
    }
}

TEST(Grants, GlobMatch) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    // A pattern must use up the whole text: in axxbyyc the stars take xx and yy, while axxbyy
    // leaves the final c unmatched. A star may take nothing, a question mark takes one character.
    for (const Case& c : std::vector<Case>{{"main", "main", true},
                                           {"main", "main2", false},
                                           {"main*", "main2", true},
                                           {"m?in", "main", true},
                                           {"*", "", true},
                                           {"a*b*c", "axxbyyc", true},
                                           {"a*b*c", "axxbyy", false}})
        EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}
