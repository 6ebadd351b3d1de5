#pragma once
// Where the program keeps its per-user data.
#include <filesystem>

#include "platform/result.hpp"

namespace vt::platform {

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share, joined with
// "com.veltrona.desktop". Nothing is created. Without either variable: "unknown path".
Result<std::filesystem::path> app_data_dir_from_env();

}  // namespace vt::platform
