#pragma once
// Variables this program puts in its own environment to tune the libraries it runs on (the web
// view's script engine, its painting, the software rasterizer). They are meant for this program and
// the processes the web view starts, never for what the user runs in a terminal: a shell started
// from a tab must see the environment the user gave the program, not our tuning of it.
#include <string_view>

namespace vt::platform {

// Sets `name` to `value` unless the user has set it already (their value wins and stays theirs).
// Call while the program starts, before other threads read the environment.
void set_own_variable(const char* name, const char* value);

// Whether `name` was set by this program rather than by the user.
bool is_own_variable(std::string_view name);

}  // namespace vt::platform
