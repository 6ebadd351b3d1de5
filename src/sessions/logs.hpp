#pragma once
// Session log files and the home folder.
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/result.hpp"

namespace vt::sessions {

// HOME, else USERPROFILE, else HOMEDRIVE joined with HOMEPATH, else "."; a value is used as it is,
// even when empty.
std::filesystem::path user_home_dir();

// "~" alone and a leading "~/" stand for the home folder; anything else is used unchanged.
std::filesystem::path expand_home(const std::string& path);

// Letters and digits (in the Unicode sense) and "-", ".", "@", "_" stay; every other character
// becomes one "_".
std::string sanitize_tab_name(const std::string& name);

// "YYYYMMDD_HHMMSS" in UTC for `seconds` since 1970-01-01 00:00:00 UTC.
std::string utc_timestamp(std::int64_t seconds);

// Appends `content` to the file at `path` (home expanded), creating it and its folders.
Status append_to_log(const std::string& path, const std::string& content);

// Writes `content` to Veltrona/logs/{time stamp}_{tab name}.log under the home folder; answers the
// file's full path.
Result<std::string> save_terminal_log(const std::string& content, const std::string& tab_name);

}  // namespace vt::sessions
