#include "platform/text/utf8.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vt::text {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct DecodeCase {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> chunks;  // what each read decodes to
    std::string at_end;               // what finish() gives
};

TEST(Utf8Decoder, DecodesReadByReadCarryingSplitCharacters) {
    const std::vector<DecodeCase> cases = {
        {"ascii with controls and escapes unchanged", {"ls\r\n\x1b[31mred\x1b[0m\t"}, {"ls\r\n\x1b[31mred\x1b[0m\t"}, ""},
        {"two-byte character split", {"caf\xC3", "\xA9!"}, {"caf", "\xC3\xA9!"}, ""},
        {"three-byte character split after one byte", {"\xE2", "\x82\xAC"}, {"", "\xE2\x82\xAC"}, ""},
        {"three-byte character over three reads", {"a\xE2", "\x82", "\xAC" "b"}, {"a", "", "\xE2\x82\xAC" "b"}, ""},
        {"four-byte character split 2+2", {"\xF0\x9F", "\x98\x80"}, {"", "\xF0\x9F\x98\x80"}, ""},
        {"0xFF 0xFE are two replacements", {"\xFF\xFE"}, {R + R}, ""},
        {"truncated sequence followed by ascii", {"\xE2\x82" "x"}, {R + "x"}, ""},
        {"split sequence broken by the next read", {"\xE2\x82", "x"}, {"", R + "x"}, ""},
        {"split sequence broken by a new lead byte", {"\xC3", "\xC3\xA9"}, {"", R + "\xC3\xA9"}, ""},
        {"surrogate encoding is ill-formed", {"\xED\xA0\x80"}, {R + R + R}, ""},
        {"overlong encoding is ill-formed", {"\xC0\xAF"}, {R + R}, ""},
        {"above U+10FFFF is ill-formed", {"\xF4\x90\x80\x80"}, {R + R + R + R}, ""},
        {"lone continuation bytes", {"\x80\x80" "a"}, {R + R + "a"}, ""},
        {"stream ending inside a character", {"ok\xF0\x9F\x98"}, {"ok"}, R},
        {"read ending in a lead byte whose next byte is out of its range", {"ok\xF0\x80"}, {"ok" + R + R}, ""},
        {"read ending in a continuation byte after a whole character", {"\xC3\xA9\x80"}, {"\xC3\xA9" + R}, ""},
        {"read ending in a lone continuation byte after ascii", {"abc\x80", "d"}, {"abc" + R, "d"}, ""},
        {"read ending in a whole four-byte character", {"a\xF0\x9F\x98\x80"}, {"a\xF0\x9F\x98\x80"}, ""},
        {"empty read", {""}, {""}, ""},
    };
    // Both ways in: bytes looked at, and bytes handed over (which keeps their memory when it can).
    for (bool owned : {false, true}) {
        for (const auto& c : cases) {
            Utf8Decoder d;
            ASSERT_EQ(c.reads.size(), c.chunks.size()) << c.name;
            for (std::size_t i = 0; i < c.reads.size(); ++i)
                EXPECT_EQ(owned ? d.decode_owned(c.reads[i]) : d.decode(c.reads[i]), c.chunks[i])
                    << c.name << " read " << i << (owned ? " (owned)" : "");
            EXPECT_EQ(d.finish(), c.at_end) << c.name << (owned ? " (owned)" : "");
        }
    }
}

TEST(Utf8, ValidityLossyTextAndUtf16Length) {
    struct Case {
        std::string bytes;
        bool valid;
        std::string lossy;
        std::size_t utf16;  // of the lossy text
    };
    const std::vector<Case> cases = {
        {"", true, "", 0},
        {"plain\r\n", true, "plain\r\n", 7},
        {"caf\xC3\xA9", true, "caf\xC3\xA9", 4},
        {"\xE6\x9D\xB1\xE4\xBA\xAC", true, "\xE6\x9D\xB1\xE4\xBA\xAC", 2},        // 東京
        {"\xF0\x9F\x98\x80!", true, "\xF0\x9F\x98\x80!", 3},                      // a surrogate pair and one
        {"\xC3", false, R, 1},                                                    // cut short
        {"a\xFF" "b", false, "a" + R + "b", 3},
        {"\xC0\xAF", false, R + R, 2},                                            // overlong
        {"\xED\xA0\x80", false, R + R + R, 3},                                    // surrogate
        {"\xF4\x90\x80\x80", false, R + R + R + R, 4},                            // past U+10FFFF
        {"\xEF\xBF\xBD", true, R, 1},
        // Longer than a word, with characters of every length inside words and in the tail.
        {"0123456789abcdef\xC3\xA9" "0123456\xE6\x9D\xB1" "01234\xF0\x9F\x98\x80xyz", true,
         "0123456789abcdef\xC3\xA9" "0123456\xE6\x9D\xB1" "01234\xF0\x9F\x98\x80xyz", 35},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
        EXPECT_EQ(decode_lossy(c.bytes), c.lossy) << c.bytes;
        EXPECT_EQ(utf16_length(c.lossy), c.utf16) << c.bytes;
    }
}

// Every reader of single characters (tab names, login and download-folder checks) goes through
// one function, so a bad continuation byte can no longer swallow the ASCII after it in one place and
// not in another.
TEST(Utf8, CodePointsWhiteSpaceAndTrim) {
    struct Case {
        std::string in;
        std::vector<std::pair<char32_t, std::size_t>> read;
    };
    const std::vector<Case> cases = {
        {"a\u00e9\u20ac\U0001F600", {{'a', 1}, {0xE9, 2}, {0x20AC, 3}, {0x1F600, 4}}},
        {"\xE2\x41\x41", {{0xFFFD, 1}, {'A', 1}, {'A', 1}}},         // lead with ASCII after it
        {"\xC3", {{0xFFFD, 1}}},                                      // cut short at the end
        {"\x80z", {{0xFFFD, 1}, {'z', 1}}},                           // stray continuation byte
        {"\xC0\xAF", {{0xFFFD, 1}, {0xFFFD, 1}}},                    // overlong "/"
        {"\xED\xA0\x80", {{0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}}},  // a surrogate
        {"\xF0\x9F\x98", {{0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}}},  // emoji cut short
        {"\xE2\x82\xAC\xAC", {{0x20AC, 3}, {0xFFFD, 1}}},          // one continuation too many
    };
    for (const Case& c : cases) {
        std::vector<std::pair<char32_t, std::size_t>> got;
        for (std::size_t i = 0; i < c.in.size();) {
            CodePoint cp = code_point_at(c.in, i);
            got.emplace_back(cp.value, cp.length);
            i += cp.length;
        }
        EXPECT_EQ(got, c.read) << c.in;
    }

    EXPECT_EQ(trim_unicode_space("\u00a0 docs\t"), "docs");
    EXPECT_EQ(trim_unicode_space(" a b \u3000"), "a b");
    EXPECT_EQ(trim_unicode_space("\xA0x"), "\xA0x");  // a bare byte 0xA0 is not U+00A0
    EXPECT_TRUE(is_blank(""));
    EXPECT_TRUE(is_blank(" \t\r\n\u0085\u2007\u2028\u3000"));
    EXPECT_FALSE(is_blank(" \u200B "));  // a zero-width space is not white space
    EXPECT_FALSE(is_blank("\xC2"));
}

}  // namespace
}  // namespace vt::text
