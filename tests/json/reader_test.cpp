/*
 * Pins down the strict JSON reader: what it accepts, the kind each number gets, and the exact text
 * and position of its errors. Most tests are tables of input and expected result, compared through
 * a helper that turns a parse into one string. The describing functions are tested alongside,
 * since error messages elsewhere quote values in that form. The last test turns on the option that
 * reads long lists of small integers as binary data, and holds it to the same values and errors as
 * a plain parse.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/json/describe.hpp"
#include "platform/json/reader.hpp"

using nlohmann::json;

namespace {

// Returns the error, or the parsed value in angle brackets if the text was accepted, so that a
// wrongly accepted input shows what it was read as.
std::string parse_error(std::string_view text) {
    auto r = vt::json::parse(text);
    return r.ok() ? "<parsed " + r->dump() + ">" : r.error();
}

// Builds the opening marks followed by as many closing ones: nested(2, '[', ']') gives "[[]]".
std::string nested(int depth, char open, char close) {
    return std::string(static_cast<std::size_t>(depth), open) + std::string(static_cast<std::size_t>(depth), close);
}

}  // namespace

TEST(JsonReader, SyntaxErrorsWithPositions) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   \n  ", "EOF while parsing a value at line 2 column 2"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"[]\n}", "trailing characters at line 2 column 1"},
        {"[1, 2", "EOF while parsing a list at line 1 column 5"},
        {"[\n  {\"a\": 1}\n", "EOF while parsing a list at line 3 column 0"},
        {"{\"a\": 1", "EOF while parsing an object at line 1 column 7"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\": 1 \"b\"}", "expected `,` or `}` at line 1 column 9"},
        {"{1: 2}", "key must be a string at line 1 column 2"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"01", "invalid number at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"+1", "expected value at line 1 column 1"},
        {"1e999", "number out of range at line 1 column 5"},
        {"\"a\\x\"", "invalid escape at line 1 column 4"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\xff", "stream did not contain valid UTF-8"},
        {"\"\xed\xa0\x80\"", "stream did not contain valid UTF-8"},  // a surrogate encoded in UTF-8
        {"\"\xc0\xaf\"", "stream did not contain valid UTF-8"},      // overlong
    };
    for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.expected) << c.text;
}

TEST(JsonReader, NumberKinds) {
    struct Case {
        std::string text;
        json::value_t kind;
        std::string described;
    };
    // Integers from 0 to the u64 maximum are unsigned, and negative ones down to the i64 minimum
    // are signed. One step past either end becomes a float, which is why 18446744073709551616 is
    // described with rounded digits. "-0" is a float too, as an integer could not keep the sign. A
    // fraction or exponent makes a float even when the value is whole.
    const std::vector<Case> cases = {
        {"0", json::value_t::number_unsigned, "integer `0`"},
        {"15", json::value_t::number_unsigned, "integer `15`"},
        {"18446744073709551615", json::value_t::number_unsigned, "integer `18446744073709551615`"},
        {"-1", json::value_t::number_integer, "integer `-1`"},
        {"-9223372036854775808", json::value_t::number_integer, "integer `-9223372036854775808`"},
        {"-0", json::value_t::number_float, "floating point `-0.0`"},
        {"15.0", json::value_t::number_float, "floating point `15.0`"},
        {"15.5", json::value_t::number_float, "floating point `15.5`"},
        {"1e4", json::value_t::number_float, "floating point `10000.0`"},
        {"9600.0", json::value_t::number_float, "floating point `9600.0`"},
        {"0.1", json::value_t::number_float, "floating point `0.1`"},
        {"1e-7", json::value_t::number_float, "floating point `0.0000001`"},
        {"1E+2", json::value_t::number_float, "floating point `100.0`"},
        {"18446744073709551616", json::value_t::number_float, "floating point `18446744073709552000.0`"},
        {"-9223372036854775809", json::value_t::number_float, "floating point `-9223372036854776000.0`"},
    };
    for (const Case& c : cases) {
        auto r = vt::json::parse(c.text);
        ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
        EXPECT_EQ(r->type(), c.kind) << c.text;
        EXPECT_EQ(vt::json::describe_unexpected(*r), c.described) << c.text;
    }
}

TEST(JsonReader, ValuesStringsAndKeys) {
    auto r = vt::json::parse(" {\"b\": [true, false, null], \"a\": \"x\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\", \"a\": 2} ");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)["a"], 2);  // the last of a repeated key wins
    EXPECT_EQ((*r)["b"], json::parse("[true,false,null]"));
    EXPECT_EQ(r->begin().key(), "a");  // members in key byte order

    auto s = vt::json::parse("\"x\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\\u0000\"");
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->get<std::string>(), std::string("x\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80") + std::string(1, '\0'));
    // Non-ASCII text passes through as it is.
    EXPECT_EQ(vt::json::parse("\"h\xc3\xa9llo \xe2\x82\xac\"")->get<std::string>(), "h\xc3\xa9llo \xe2\x82\xac");
}

TEST(JsonReader, DepthLimit) {
    EXPECT_TRUE(vt::json::parse(nested(128, '[', ']')).ok());
    // The error points at the bracket that goes one level too deep, here the 129th byte.
    EXPECT_EQ(parse_error(nested(129, '[', ']')), "recursion limit exceeded at line 1 column 129");
    std::string objects;
    // Each level adds five bytes, so 128 allowed levels take 640 and the brace that breaks the
    // limit stands at column 641.
    for (int i = 0; i < 129; ++i) objects += "{\"a\":";
    EXPECT_EQ(parse_error(objects + "1" + std::string(129, '}')), "recursion limit exceeded at line 1 column 641");
    // Far deeper input is refused the same way, without exhausting the stack.
    EXPECT_EQ(parse_error(std::string(100000, '[')), "recursion limit exceeded at line 1 column 129");
}

TEST(JsonDescribe, FloatsAndStrings) {
    struct Case {
        double d;
        std::string text;
    };
    // Floats are written without an exponent, however large or small, and whole ones keep ".0" so
    // that they cannot be mistaken for integers.
    const std::vector<Case> cases = {
        {15.0, "15.0"}, {15.5, "15.5"}, {10000.0, "10000.0"}, {9600.0, "9600.0"}, {22.0, "22.0"},
        {-1.5, "-1.5"}, {0.0, "0.0"},   {1e21, "1000000000000000000000.0"}, {1.25e-5, "0.0000125"},
        {123456.789, "123456.789"},
    };
    for (const Case& c : cases) EXPECT_EQ(vt::json::format_float(c.d), c.text);
    EXPECT_EQ(vt::json::describe_unexpected(json("a\"b\\c")), "string \"a\\\"b\\\\c\"");
    EXPECT_EQ(vt::json::describe_unexpected(json::array()), "sequence");
    EXPECT_EQ(vt::json::describe_unexpected(json::object()), "map");
    EXPECT_EQ(vt::json::describe_unexpected(json(true)), "boolean `true`");
}

// Long lists of plain bytes in command requests are read as bytes; anything else as usual.
TEST(JsonReader, ByteListsOfRequests) {
    // n elements, the last one `item` (or the one at `at`), each followed by `sep`.
    auto list = [](std::size_t n, const std::string& item, const char* sep = ", ", std::size_t at = SIZE_MAX) {
        // SIZE_MAX means that no position was given, so the special item goes last.
        if (at == SIZE_MAX) at = n - 1;
        std::string s = "[";
        // The separator goes in front of each element but the first, and the other elements count
        // upwards, wrapping after 255. For example, list(3, "x") gives "[0, 1, x]".
        for (std::size_t i = 0; i < n; ++i) s += (i ? sep : "") + (i == at ? item : std::to_string(i % 256));
        return s + "]";
    };
    // Long enough to be read in pieces side by side.
    constexpr std::size_t kLong = 3000000;
    struct Case {
        std::string text;
        std::string want;  // "bytes <n>", "list <n>" or the error
    };
    // The switch to bytes comes at 64 elements, so 63 stay a list. One element that is no plain
    // byte keeps the whole list a list, and one that is not valid JSON makes the whole text an
    // error. The odd element is placed at the start, the middle and near the end, so that a check
    // of only some elements would be caught. The replace call turns the space after the first
    // comma into a newline, which must not matter.
    std::vector<Case> cases = {
        {list(64, "255"), "bytes 64"},
        {" [ 0 ,1,2 , 3\n" + list(70, "7").substr(1) + " ", "error"},  // not valid JSON: ", [" … the usual diagnostics
        {list(300000, "9"), "bytes 300000"},
        {list(63, "1"), "list 63"},     // short lists stay lists
        {list(64, "256"), "list 64"},   // too large for a byte
        {list(64, "-1"), "list 64"},    // signed
        {list(64, "1.0"), "list 64"},   // a float
        {list(64, "01"), "error"},  // a leading zero: the usual diagnostic
        {list(64, "1e2"), "list 64"},
        {list(64, "\"a\""), "list 64"},
        {list(64, "1000"), "list 64"},
        {list(64, "1").substr(0, 200), "error"},
        // As the page writes them: no white space.
        {list(64, "255", ","), "bytes 64"},
        {list(64, "7", ",", 0), "bytes 64"},
        {list(64, "256", ",", 30), "list 64"},
        {list(64, "01", ",", 30), "error"},
        {list(64, "1000", ",", 30), "list 64"},
        {list(64, "-1", ",", 30), "list 64"},
        {list(64, "2", ", ", 30).replace(3, 1, "\n"), "bytes 64"},
        {list(kLong, "255", ","), "bytes 3000000"},
        {list(kLong, "9", ", "), "bytes 3000000"},
        {list(kLong, "1.5", ",", kLong / 2), "list 3000000"},
        {list(kLong, "256", ",", kLong - 2), "list 3000000"},
        {list(kLong, "7 8", ",", kLong / 3), "error"},
        {list(kLong, "", ",", kLong / 4), "error"},  // ",,"
    };
    for (const auto& c : cases) {
        auto r = vt::json::parse(c.text, vt::json::kMaxDepth, true);
        // The error case is tested first because the other branches look inside the result.
        std::string got = !r ? r.error() : r->is_binary() ? "bytes " + std::to_string(r->get_binary().size())
                                                          : "list " + std::to_string(r->size());
        if (c.want == "error") {
            EXPECT_FALSE(r.ok()) << got;
            // If the plain parse accepted the text, parse_error would return its bracketed form
            // and this comparison would fail as well.
            EXPECT_EQ(got, parse_error(c.text));  // the same text as without byte lists
        } else {
            // Only the first 40 characters are shown, since some of these texts run to millions.
            EXPECT_EQ(got, c.want) << c.text.substr(0, 40);
        }
        auto plain = vt::json::parse(c.text);
        // Compares values only when both parses succeeded. A binary value does not equal an array,
        // so the bytes are first spread into a list of ints, which compare by value with the
        // unsigned numbers of the plain parse.
        if (plain && r) EXPECT_EQ(r->is_binary() ? json(std::vector<int>(r->get_binary().begin(), r->get_binary().end())) : *r, *plain);
    }
    // Without the option nothing changes.
    EXPECT_TRUE(vt::json::parse(list(64, "1"))->is_array());
}
