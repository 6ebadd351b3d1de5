/*
 * Converts the settings record and its nested records between C++ structs and JSON. On reading, a
 * field table per record drives the shared record reader, and the settings table calls back into
 * the public readers for the nested records; the first failure travels up as an error text. On
 * writing, one template per record builds the value, and the public functions pick the JSON type:
 * ordered for text and for the answer value, sorted for the plain JSON value. Tables and writers
 * must name the same keys, or a written record will not read back.
 */
#include "store/settings.hpp"

#include <array>

#include "store/record_reader.hpp"

namespace vt::store {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using detail::Field;

using OptErr = std::optional<std::string>;

// ---- sub-record field tables (every field required) ----

const std::array<Field<TerminalTheme>, 3> kThemeFields{{
    {"background", [](TerminalTheme& r, const json& v) { return detail::read_text(r.background, v); }, true, true},
    {"foreground", [](TerminalTheme& r, const json& v) { return detail::read_text(r.foreground, v); }, true, true},
    {"cursor", [](TerminalTheme& r, const json& v) { return detail::read_text(r.cursor, v); }, true, true},
}};

// The 32-bit limits go to the checker as the allowed range, because the cast below would silently
// change a larger number. `out` is assigned only on success.
OptErr read_i32(std::int32_t& out, const json& v) {
    auto r = vt::json::signed_from_value(v, INT32_MIN, INT32_MAX, "i32");
    if (!r) return r.error();
    out = static_cast<std::int32_t>(*r);
    return std::nullopt;
}

// The order of entries is also the positional form: [10, 20, 800, 600] reads as x 10, y 20, width
// 800, height 600. The position uses the signed reader, so x may be -5; the sizes use the unsigned
// one.
const std::array<Field<WindowBounds>, 4> kBoundsFields{{
    {"x", [](WindowBounds& r, const json& v) { return read_i32(r.x, v); }, true, true},
    {"y", [](WindowBounds& r, const json& v) { return read_i32(r.y, v); }, true, true},
    {"width", [](WindowBounds& r, const json& v) { return detail::read_unsigned(r.width, v, "u32"); }, true, true},
    {"height", [](WindowBounds& r, const json& v) { return detail::read_unsigned(r.height, v, "u32"); }, true, true},
}};

// Swapping two entries here would not show in the object form, but an array such as ["a", "b",
// "c"] would then put its texts into the wrong members without an error.
const std::array<Field<QuickButton>, 3> kButtonFields{{
    {"id", [](QuickButton& r, const json& v) { return detail::read_text(r.id, v); }, true, true},
    {"label", [](QuickButton& r, const json& v) { return detail::read_text(r.label, v); }, true, true},
    {"command", [](QuickButton& r, const json& v) { return detail::read_text(r.command, v); }, true, true},
}};

// Only type and integer width are checked here: any text passes as `parity`, and `dataBits` only
// has to fit its type. An array of seven values fails with "invalid length 7", one of nine with
// "invalid length 9".
const std::array<Field<SerialHistoryItem>, 8> kSerialFields{{
    {"id", [](SerialHistoryItem& r, const json& v) { return detail::read_text(r.id, v); }, true, true},
    {"name", [](SerialHistoryItem& r, const json& v) { return detail::read_text(r.name, v); }, true, true},
    {"portName", [](SerialHistoryItem& r, const json& v) { return detail::read_text(r.portName, v); }, true, true},
    {"baudRate", [](SerialHistoryItem& r, const json& v) { return detail::read_unsigned(r.baudRate, v, "u32"); }, true, true},
    {"dataBits", [](SerialHistoryItem& r, const json& v) { return detail::read_unsigned(r.dataBits, v, "u8"); }, true, true},
    {"stopBits", [](SerialHistoryItem& r, const json& v) { return detail::read_unsigned(r.stopBits, v, "u8"); }, true, true},
    {"parity", [](SerialHistoryItem& r, const json& v) { return detail::read_text(r.parity, v); }, true, true},
    {"flowControl", [](SerialHistoryItem& r, const json& v) { return detail::read_text(r.flowControl, v); }, true, true},
}};

// Reads a JSON array element by element, keeping order and duplicates. The first bad element fails
// the whole list, and its error text is passed on without the element's position. An empty array
// gives an empty list, but null is an error.
template <class T, class Fn>
Result<std::vector<T>> list_from_value(const json& v, Fn read_one) {
    if (!v.is_array()) return err(vt::json::invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const json& e : v) {
        auto r = read_one(e);
        if (!r) return err(r.error());
        out.push_back(std::move(r).value());
    }
    return out;
}

// Turns a reader's Result into the form a field table expects: an error text, or nullopt once the
// value is moved into `out`. On failure `out` keeps what it had.
template <class T>
OptErr take(T& out, Result<T> r) {
    if (!r) return r.error();
    out = std::move(r).value();
    return std::nullopt;
}

// ---- the settings table: object form requires 0, 1, 2, 7; positional form 0, 1, 2, 3, 7 ----

const std::array<Field<Settings>, 15> kSettingsFields{{
    {"fontSize", [](Settings& s, const json& v) { return detail::read_unsigned(s.fontSize, v, "u8"); }, true, true},
    {"fontFamily", [](Settings& s, const json& v) { return detail::read_text(s.fontFamily, v); }, true, true},
    {"scrollback", [](Settings& s, const json& v) { return detail::read_unsigned(s.scrollback, v, "u32"); }, true, true},
    {"shellPath", [](Settings& s, const json& v) { return detail::read_opt_text(s.shellPath, v); }, false, true},
    {"windowBounds", [](Settings& s, const json& v) { return take(s.windowBounds, optional_window_bounds_from_value(v)); }, false, false},
    {"logSavePath", [](Settings& s, const json& v) { return detail::read_text(s.logSavePath, v); }, false, false},
    {"logFileNameTemplate", [](Settings& s, const json& v) { return detail::read_text(s.logFileNameTemplate, v); }, false, false},
    {"theme", [](Settings& s, const json& v) { return take(s.theme, terminal_theme_from_value(v)); }, true, true},
    {"ctrlCCopy", [](Settings& s, const json& v) { return detail::read_bool(s.ctrlCCopy, v); }, false, false},
    {"ctrlVPaste", [](Settings& s, const json& v) { return detail::read_bool(s.ctrlVPaste, v); }, false, false},
    {"middleClickPaste", [](Settings& s, const json& v) { return detail::read_bool(s.middleClickPaste, v); }, false, false},
    {"showInputBar", [](Settings& s, const json& v) { return detail::read_bool(s.showInputBar, v); }, false, false},
    {"quickButtons", [](Settings& s, const json& v) { return take(s.quickButtons, quick_buttons_from_value(v)); }, false, false},
    {"lastSerialConfig", [](Settings& s, const json& v) -> OptErr {
         if (v.is_null()) {
             s.lastSerialConfig.reset();
             return std::nullopt;
         }
         // `take` does not fit here: the member is an optional, while this reader returns a plain
         // item, so null is handled above and the item is assigned by hand.
         auto r = serial_history_item_from_value(v);
         if (!r) return r.error();
         s.lastSerialConfig = std::move(r).value();
         return std::nullopt;
     }, false, false},
    {"recentSerialConfigs", [](Settings& s, const json& v) { return take(s.recentSerialConfigs, serial_history_items_from_value(v)); }, false, false},
}};

// ---- writers, generic over the sorted and the declaration-ordered value types ----

template <class J>
J theme_value(const TerminalTheme& t) {
    // Insertion order matters only for the ordered type, which keeps background, foreground,
    // cursor; the sorted type yields background, cursor, foreground whatever the order of these
    // lines.
    J j = J::object();
    j["background"] = t.background;
    j["foreground"] = t.foreground;
    j["cursor"] = t.cursor;
    return j;
}

template <class J>
J bounds_value(const WindowBounds& b) {
    J j = J::object();
    j["x"] = b.x;
    j["y"] = b.y;
    j["width"] = b.width;
    j["height"] = b.height;
    return j;
}

template <class J>
J button_value(const QuickButton& q) {
    J j = J::object();
    j["id"] = q.id;
    j["label"] = q.label;
    j["command"] = q.command;
    return j;
}

// The keys must match those in kSerialFields. A key spelled differently here would be skipped as
// unknown on reading, and the record would then fail with a missing field.
template <class J>
J serial_value(const SerialHistoryItem& s) {
    J j = J::object();
    j["id"] = s.id;
    j["name"] = s.name;
    j["portName"] = s.portName;
    j["baudRate"] = s.baudRate;
    j["dataBits"] = s.dataBits;
    j["stopBits"] = s.stopBits;
    j["parity"] = s.parity;
    j["flowControl"] = s.flowControl;
    return j;
}

template <class J>
J settings_value(const Settings& s) {
    J j = J::object();
    j["fontSize"] = s.fontSize;
    j["fontFamily"] = s.fontFamily;
    j["scrollback"] = s.scrollback;
    // An absent value is written as null, not left out, so the key is present in each written
    // object; the reader turns null back into an empty optional. Both branches are wrapped in J to
    // give the conditional one type.
    j["shellPath"] = s.shellPath ? J(*s.shellPath) : J(nullptr);
    j["windowBounds"] = s.windowBounds ? bounds_value<J>(*s.windowBounds) : J(nullptr);
    j["logSavePath"] = s.logSavePath;
    j["logFileNameTemplate"] = s.logFileNameTemplate;
    j["theme"] = theme_value<J>(s.theme);
    j["ctrlCCopy"] = s.ctrlCCopy;
    j["ctrlVPaste"] = s.ctrlVPaste;
    j["middleClickPaste"] = s.middleClickPaste;
    j["showInputBar"] = s.showInputBar;
    // Starts as an explicit array so that an empty list is written as []. A default-constructed
    // value would be null, which the list reader refuses.
    J buttons = J::array();
    for (const QuickButton& q : s.quickButtons) buttons.push_back(button_value<J>(q));
    j["quickButtons"] = std::move(buttons);
    j["lastSerialConfig"] = s.lastSerialConfig ? serial_value<J>(*s.lastSerialConfig) : J(nullptr);
    J recent = J::array();
    for (const SerialHistoryItem& r : s.recentSerialConfigs) recent.push_back(serial_value<J>(r));
    j["recentSerialConfigs"] = std::move(recent);
    return j;
}

// `dump` throws on text that is not valid UTF-8, and nothing here catches it, so the exception
// reaches whoever asked for the JSON text.
std::string compact(const ordered_json& j) { return j.dump(); }
// Line breaks inside strings are escaped by `dump`, so the added indent touches only the layout.
// With depth 1, a member line indented by two spaces ends up with four, while the opening brace
// stays unindented for the caller to place after a key.
std::string pretty(const ordered_json& j, int depth) { return detail::indent_nested(j.dump(2), depth); }

}  // namespace

// The tilde is returned as plain text; nothing is expanded here. The same goes for the braces in
// the template below.
std::string default_log_save_path() { return "~/Veltrona/logs"; }
std::string default_log_file_name_template() { return "{timestamp}_{session}"; }

Settings default_settings() { return Settings{}; }

// A partial theme is not completed from defaults, since all three fields are required in both
// forms: an object with only `background` fails with "missing field `foreground`".
Result<TerminalTheme> terminal_theme_from_value(const json& v) {
    return detail::read_record(v, kThemeFields, TerminalTheme{}, "struct TerminalTheme");
}
Result<WindowBounds> window_bounds_from_value(const json& v) {
    return detail::read_record(v, kBoundsFields, WindowBounds{}, "struct WindowBounds");
}
// Null is a success holding an empty optional, which keeps "no bounds" apart from bounds that are
// malformed.
Result<std::optional<WindowBounds>> optional_window_bounds_from_value(const json& v) {
    if (v.is_null()) return std::optional<WindowBounds>();
    auto r = window_bounds_from_value(v);
    if (!r) return err(r.error());
    return std::optional<WindowBounds>(*r);
}
Result<QuickButton> quick_button_from_value(const json& v) {
    return detail::read_record(v, kButtonFields, QuickButton{}, "struct QuickButton");
}
Result<std::vector<QuickButton>> quick_buttons_from_value(const json& v) {
    return list_from_value<QuickButton>(v, quick_button_from_value);
}
Result<SerialHistoryItem> serial_history_item_from_value(const json& v) {
    return detail::read_record(v, kSerialFields, SerialHistoryItem{}, "struct SerialHistoryItem");
}
Result<std::vector<SerialHistoryItem>> serial_history_items_from_value(const json& v) {
    return list_from_value<SerialHistoryItem>(v, serial_history_item_from_value);
}
// Gives the position in the table, which is also the position in the array form, or -1 for an
// unknown key: "baudRate" gives 3.
int serial_history_item_field_index(std::string_view key) { return detail::field_index(kSerialFields, key); }
int settings_field_index(std::string_view key) { return detail::field_index(kSettingsFields, key); }

// Starts from the defaults, so an optional key that is missing keeps its default value. Unknown
// keys are skipped and are therefore lost when the settings are written again. In the array form
// the length error names the first required position missing: four values fail with "invalid
// length 7", because `theme` sits at index 7. On an error the partly filled record is discarded.
Result<Settings> settings_from_value(const json& v) {
    return detail::read_record(v, kSettingsFields, default_settings(), "struct Settings");
}

std::string terminal_theme_to_json(const TerminalTheme& t) { return compact(theme_value<ordered_json>(t)); }
std::string terminal_theme_to_pretty_json(const TerminalTheme& t, int depth) { return pretty(theme_value<ordered_json>(t), depth); }
json terminal_theme_to_json_value(const TerminalTheme& t) { return theme_value<json>(t); }
std::string window_bounds_to_json(const WindowBounds& b) { return compact(bounds_value<ordered_json>(b)); }
std::string window_bounds_to_pretty_json(const WindowBounds& b, int depth) { return pretty(bounds_value<ordered_json>(b), depth); }
json window_bounds_to_json_value(const WindowBounds& b) { return bounds_value<json>(b); }
std::string quick_button_to_json(const QuickButton& q) { return compact(button_value<ordered_json>(q)); }
std::string quick_button_to_pretty_json(const QuickButton& q, int depth) { return pretty(button_value<ordered_json>(q), depth); }
json quick_button_to_json_value(const QuickButton& q) { return button_value<json>(q); }
std::string serial_history_item_to_json(const SerialHistoryItem& s) { return compact(serial_value<ordered_json>(s)); }
std::string serial_history_item_to_pretty_json(const SerialHistoryItem& s, int depth) { return pretty(serial_value<ordered_json>(s), depth); }
json serial_history_item_to_json_value(const SerialHistoryItem& s) { return serial_value<json>(s); }

std::string settings_to_json(const Settings& s) { return compact(settings_value<ordered_json>(s)); }
std::string settings_to_pretty_json(const Settings& s) { return pretty(settings_value<ordered_json>(s), 0); }
json settings_to_json_value(const Settings& s) { return settings_value<json>(s); }
// Returns the value itself in declaration order, where the function above returns one sorted by
// key.
ordered_json settings_to_answer(const Settings& s) { return settings_value<ordered_json>(s); }

}  // namespace vt::store
