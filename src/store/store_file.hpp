#pragma once
// File access of the two stores: reading a whole file (where only a missing file counts as "no
// file"), creating the folder, and replacing a file atomically so a failed write leaves the old one.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace vt::store {

// "{system message} (os error {n})", the message in the C locale.
std::string os_error_text(int errnum);

// Which version of a file was read or written: a file that another writer replaced (or changed)
// since has another stamp. The change time is left out, since putting a new file in place changes it.
struct FileStamp {
    unsigned long long device = 0, inode = 0;
    long long size = 0, mtime_sec = 0, mtime_nsec = 0;
    bool operator==(const FileStamp&) const = default;
};

// The whole content, or nullopt when the file or a folder on the way does not exist. Any other
// failure (access refused, a folder in the file's place, a file in a folder's place) is an error.
// `stamp`, when given, receives the stamp of what was read (left empty when there is no file).
Result<std::optional<std::string>> read_store_file(const std::filesystem::path& path,
                                                   std::optional<FileStamp>* stamp = nullptr);

// Creates the folder and every missing parent.
Status create_folder(const std::filesystem::path& folder);

// Writes `bytes` beside `path`, flushes them to disk and renames them into place. On failure the old
// file is untouched and the temporary file is removed. `stamp`, when given, receives the new file's.
Status replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                               std::optional<FileStamp>* stamp = nullptr);

// Replaces a store file. When a file is there that `readable` says cannot be loaded (or that cannot
// be read at all), it is kept beside as "{name}.damaged" first, so no write loses it silently.
Status replace_store_file(const std::filesystem::path& path, std::string_view bytes,
                          const std::function<bool(std::string_view content)>& readable,
                          std::optional<FileStamp>* stamp = nullptr);

}  // namespace vt::store
