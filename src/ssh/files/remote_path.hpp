#pragma once
// Remote paths ("/" is the only separator), the entries of a remote listing and their display
// order, and the local side of a download: which folder it lands in and which free name it takes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace vt::ssh::files {

// `base` and `name` with one "/" between them; leading and trailing "/" of the name are dropped.
std::string join_remote_path(std::string_view base, std::string_view name);
// The folder above `path`, or nullopt for "/" and for paths without a "/".
std::optional<std::string> remote_parent_path(std::string_view path);

// "directory", "symlink", "file" or "other", from an SFTP permissions attribute (absent: "other").
std::string_view entry_kind(std::optional<std::uint32_t> permissions);
// Nine characters rwxrwxrwx for the low nine bits; nine "-" without the attribute.
std::string permission_text(std::optional<std::uint32_t> permissions);

// The full Unicode lower case of a UTF-8 name (final sigma included); bad bytes pass unchanged.
std::string lower_case_name(std::string_view name);
// Folders first, then by the lower-cased names compared byte by byte.
bool sorts_before(bool a_is_dir, std::string_view a_lower, bool b_is_dir, std::string_view b_lower);

// The last component of a path split at "/" and "\" (drive prefixes, empty and "." parts skipped);
// nullopt when none is left or the last is "..".
std::optional<std::string> last_path_component(std::string_view path);

// The folder a download lands in: null or blank gives ~/Veltrona/downloads, "~" and "~/..." the home
// folder, anything else the trimmed text as a path.
std::filesystem::path resolve_download_dir(const std::optional<std::string>& local_dir);
// `name`, or "stem (n).ext" for the first n that is free, in `dir`; the file is created exclusively
// (empty, mode 0644 before the umask), so no other download can pick the same name. Gives the path.
Result<std::filesystem::path> claim_unique_local_path(const std::filesystem::path& dir, const std::string& name);
// The candidate "stem (n).ext" of `name`, for n >= 1.
std::string numbered_name(const std::string& name, std::uint64_t n);


}  // namespace vt::ssh::files
