#pragma once
// Which of the web view's built-in operations (window control, events, menus, paths, ...) the page may
// call. The program's own commands are not governed by this table: the page may call each of them.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace vt::webview {

// Where a request comes from: the label of the calling window and whether the page is our own
// embedded page (as opposed to any remote address).
struct RequestOrigin {
    std::string window_label;
    bool local_page = false;
};

struct CommandGrant {
    std::vector<std::string> windows;  // glob patterns of window labels
    bool local_only = true;
};

// Keyed "plugin:<plugin>|<command>", e.g. "plugin:window|start_dragging".
using GrantTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

// The grants this program is built with: the default sets of the nine core plug-ins, plus closing,
// maximising, minimising, restoring, dragging and full-screening the window "main"; local pages only.
const GrantTable& builtin_grants();

std::string grant_key(std::string_view plugin, std::string_view command);

// Success when a grant for `key` names the caller's window and admits its origin; otherwise the
// refusal text. A refused request must reach no operation.
Status check_grant(const GrantTable& table, std::string_view key, const RequestOrigin& origin);

// Shell-style glob match of a window label ('*' and '?').
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace vt::webview
