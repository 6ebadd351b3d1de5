#pragma once
// Session log files and the home folder.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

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

// The command queue the log commands run on: one at a time, in the order the page sent them, on the
// run time, never on the window's thread.
inline constexpr std::string_view kLogQueue = "session-logs";

// The open session logs. A page that logs a tab appends every chunk of its output, so a file is
// opened once and kept open while chunks come, and closed once none has come for `idle_close`.
// A file that was removed or replaced meanwhile is opened again, so each chunk lands in the file
// that the path names, as if it had been opened for that chunk alone.
class LogWriter {
public:
    explicit LogWriter(std::chrono::milliseconds idle_close = std::chrono::seconds(5));
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Appends `content` to the file at `path` (home expanded), creating it and its folders. It
    // blocks on the file system: call it off the window's thread (the log queue).
    Status append(const std::string& path, const std::string& content);

    // Closes every file; the next append opens its file again.
    void close_all();

    // How many files are open now.
    std::size_t open_count() const;

    struct Files;

private:
    std::shared_ptr<Files> files_;
};

// Writes `content` to Veltrona/logs/{time stamp}_{tab name}.log under the home folder; answers the
// file's full path.
Result<std::string> save_terminal_log(const std::string& content, const std::string& tab_name);

}  // namespace vt::sessions
