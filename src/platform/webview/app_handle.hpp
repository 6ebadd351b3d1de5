#pragma once
// What command handlers and sessions may ask of the application: send events to the page and find
// the per-user data folder. The real window implements it; tests use a recording fake, so no handler
// needs a window to be tested.
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace vt {

class AppHandle {
public:
    virtual ~AppHandle() = default;

    // Queues an event for the page; the payload's keys reach it in the order they were written. Callable from any thread; never blocks; a failed emit is dropped.
    virtual void emit(std::string_view event, nlohmann::ordered_json payload) = 0;

    // The per-user application-data folder ($XDG_DATA_HOME, else $HOME/.local/share, joined with
    // "com.veltrona.desktop"). Not created here.
    virtual Result<std::filesystem::path> app_data_dir() const = 0;

    // Ends the program's event loop with the given status (the "exit" menu command).
    virtual void request_exit(int status) = 0;
};

}  // namespace vt
