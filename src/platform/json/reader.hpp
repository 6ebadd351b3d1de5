#pragma once
// The strict JSON reader: bytes to nlohmann values, with the diagnostics users see in error texts
// ("EOF while parsing a value at line 1 column 0"). Values keep object members in key byte order;
// the last of a repeated key wins. Record readers that must see members in document order (and
// report repeated keys) drive the `Reader` cursor themselves.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"
#include "platform/text/utf8.hpp"

namespace vt::json {

// Containers may nest this deep, in files and in command arguments alike.
inline constexpr int kMaxDepth = 128;

inline constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

using text::is_valid_utf8;

// Parses one JSON value that makes up the whole text (white space around it allowed). The text is
// checked to be UTF-8 first. Failures read "{message} at line {l} column {c}", where the column is the
// number of bytes of that line read when the fault was found. Containers may nest `max_depth` deep.
//
// With `byte_arrays`, a list of at least kMinByteArray integers 0..255 (written plainly, no sign,
// fraction or exponent) is read straight into a byte value (nlohmann's binary) instead of one value
// per element: an upload's bytes then cost one byte each, not a JSON value each. Any other list is
// read as usual, with the usual diagnostics.
Result<nlohmann::json> parse(std::string_view text, int max_depth = kMaxDepth, bool byte_arrays = false);

inline constexpr std::size_t kMinByteArray = 64;

// Thrown by the cursor; `text` carries the position already.
struct ReadError {
    std::string text;
};

// A cursor over UTF-8 text (the caller checks the encoding). Every method throws ReadError.
class Reader {
public:
    explicit Reader(std::string_view text, int max_depth = kMaxDepth, bool byte_arrays = false)
        : text_(text), max_depth_(max_depth), byte_arrays_(byte_arrays) {}

    // Skips white space and answers the next byte without taking it, or -1 at the end.
    int peek();
    void advance() { ++pos_; }
    std::size_t offset() const { return pos_; }

    // One whole value; `depth` is the number of containers already open around it.
    nlohmann::json value(int depth);
    // A string at the cursor (the opening quote is next).
    std::string string();
    // After the top-level value: only white space may follow.
    void expect_end();

    // Fails with the position after the byte at the cursor (the byte that showed the fault).
    [[noreturn]] void fail_peek(std::string_view message) const;
    // Fails with the position after everything read so far.
    [[noreturn]] void fail_here(std::string_view message) const;
    // Fails at the end of the text.
    [[noreturn]] void fail_eof(std::string_view message) const;
    // The " at line {} column {}" text for a byte offset.
    std::string position_text(std::size_t offset) const;

    // Opening a container at `depth` open containers: refuses nesting past the limit.
    void check_depth(int depth) const;

    // After an element of a list (`close` is ']') or an object (`close` is '}'): takes the closing
    // bracket and answers true, or takes the comma before the next element and answers false.
    bool end_or_comma(char close);

private:
    nlohmann::json number();
    void literal(std::string_view word);
    unsigned hex4();
    nlohmann::json array(int depth);
    nlohmann::json object(int depth);
    // After '[': the list as bytes when it is one (the cursor then past ']'), else nullopt with the
    // cursor where it was.
    std::optional<nlohmann::json> byte_array();

    std::string_view text_;
    std::size_t pos_ = 0;
    int max_depth_;
    bool byte_arrays_ = false;
};

}  // namespace vt::json
