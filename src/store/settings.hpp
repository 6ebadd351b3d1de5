#pragma once
// The user's settings record and its sub-records, with their JSON forms: a compact text (command
// answers), an indented text (settings.json) and a JSON value (the base a stored file is merged onto).
// Member names are the JSON keys.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace vt::store {

struct TerminalTheme {
    std::string background;
    std::string foreground;
    std::string cursor;
    bool operator==(const TerminalTheme&) const = default;
};

struct WindowBounds {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const WindowBounds&) const = default;
};

struct QuickButton {
    std::string id;
    std::string label;
    std::string command;
    bool operator==(const QuickButton&) const = default;
};

struct SerialHistoryItem {
    std::string id;
    std::string name;
    std::string portName;
    std::uint32_t baudRate = 0;
    std::uint8_t dataBits = 0;
    std::uint8_t stopBits = 0;
    std::string parity;
    std::string flowControl;
    bool operator==(const SerialHistoryItem&) const = default;
};

std::string default_log_save_path();           // "~/Veltrona/logs"
std::string default_log_file_name_template();  // "{timestamp}_{session}"

struct Settings {
    std::uint8_t fontSize = 15;
    std::string fontFamily = R"(Consolas, "Courier New", monospace)";
    std::uint32_t scrollback = 10000;
    std::optional<std::string> shellPath;
    std::optional<WindowBounds> windowBounds;
    std::string logSavePath = default_log_save_path();
    std::string logFileNameTemplate = default_log_file_name_template();
    TerminalTheme theme{"#000000", "#dcdcdc", "#ffffff"};
    bool ctrlCCopy = true;
    bool ctrlVPaste = true;
    bool middleClickPaste = true;
    bool showInputBar = true;
    std::vector<QuickButton> quickButtons;
    std::optional<SerialHistoryItem> lastSerialConfig;
    std::vector<SerialHistoryItem> recentSerialConfigs;
    bool operator==(const Settings&) const = default;
};

Settings default_settings();

// --- readers (from an already parsed value; errors carry no position) ---
Result<TerminalTheme> terminal_theme_from_value(const nlohmann::json& v);
Result<WindowBounds> window_bounds_from_value(const nlohmann::json& v);
Result<std::optional<WindowBounds>> optional_window_bounds_from_value(const nlohmann::json& v);
Result<QuickButton> quick_button_from_value(const nlohmann::json& v);
Result<std::vector<QuickButton>> quick_buttons_from_value(const nlohmann::json& v);
Result<SerialHistoryItem> serial_history_item_from_value(const nlohmann::json& v);
Result<std::vector<SerialHistoryItem>> serial_history_items_from_value(const nlohmann::json& v);
// Field number 0..7 in declaration order, or -1 for a key to skip.
int serial_history_item_field_index(std::string_view key);
// Field position 0..14, or -1 for a key to skip.
int settings_field_index(std::string_view key);
Result<Settings> settings_from_value(const nlohmann::json& v);

// --- writers. `depth` is the nesting depth at which the record stands in the indented text. ---
std::string terminal_theme_to_json(const TerminalTheme& t);
std::string terminal_theme_to_pretty_json(const TerminalTheme& t, int depth = 0);
nlohmann::json terminal_theme_to_json_value(const TerminalTheme& t);
std::string window_bounds_to_json(const WindowBounds& b);
std::string window_bounds_to_pretty_json(const WindowBounds& b, int depth = 0);
nlohmann::json window_bounds_to_json_value(const WindowBounds& b);
std::string quick_button_to_json(const QuickButton& q);
std::string quick_button_to_pretty_json(const QuickButton& q, int depth = 0);
nlohmann::json quick_button_to_json_value(const QuickButton& q);
std::string serial_history_item_to_json(const SerialHistoryItem& s);
std::string serial_history_item_to_pretty_json(const SerialHistoryItem& s, int depth = 0);
nlohmann::json serial_history_item_to_json_value(const SerialHistoryItem& s);

std::string settings_to_json(const Settings& s);
std::string settings_to_pretty_json(const Settings& s);
nlohmann::json settings_to_json_value(const Settings& s);
// The compact form as a value whose members keep the record's order (the `get_settings` answer).
nlohmann::ordered_json settings_to_answer(const Settings& s);

}  // namespace vt::store
