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

// The whole content, or nullopt when the file or a folder on the way does not exist. Any other
// failure (access refused, a folder in the file's place, a file in a folder's place) is an error.
Result<std::optional<std::string>> read_store_file(const std::filesystem::path& path);

// Creates the folder and every missing parent.
Status create_folder(const std::filesystem::path& folder);

// Writes `bytes` beside `path`, flushes them to disk and renames them into place. On failure the old
// file is untouched and the temporary file is removed.
Status replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Replaces a store file. When a file is there that `readable` says cannot be loaded (or that cannot
// be read at all), it is kept beside as "{name}.damaged" first, so no write loses it silently.
Status replace_store_file(const std::filesystem::path& path, std::string_view bytes,
                          const std::function<bool(std::string_view content)>& readable);

}  // namespace vt::store
