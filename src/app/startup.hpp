#pragma once
// What start-up takes from the command line, and the application state it builds from it.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.hpp"

namespace vt {

// The start-up folder: the argument after the program's name, kept exactly as typed, when it is
// valid UTF-8, does not begin with "-" and names an existing folder (links followed). Further
// arguments are not looked at.
std::optional<std::string> startup_dir_from_args(const std::vector<std::string>& argv);

// AppState with no local shells, a fresh bounds tracker and the given start-up folder.
std::shared_ptr<AppState> new_app_state(std::optional<std::string> startup_dir);

}  // namespace vt
