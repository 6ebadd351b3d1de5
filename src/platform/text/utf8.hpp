#pragma once
// UTF-8 for the whole program: the validity test, and the lossy decoder that turns a byte stream
// into text chunk by chunk.
#include <cstddef>
#include <string>
#include <string_view>

namespace vt::text {

// The Unicode replacement character U+FFFD in UTF-8.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// True when `text` is well-formed UTF-8: no overlong forms, no UTF-16 surrogates, nothing past
// U+10FFFF, no sequence cut short.
bool is_valid_utf8(std::string_view text);

// Decodes a byte stream as UTF-8, chunk by chunk. Each maximal ill-formed subsequence becomes one
// U+FFFD. A character whose bytes are split between two chunks is held back and completed by the
// next chunk instead of being lost.
class Utf8Decoder {
public:
    std::string decode(std::string_view chunk);
    // The same for a chunk the caller gives up: well-formed bytes come back as they are, in the
    // chunk's own memory.
    std::string decode_owned(std::string chunk);
    // The end of the stream: bytes still held back (an unfinished character) as U+FFFD, or "".
    std::string finish();

private:
    std::string carry_;
};

// `bytes` decoded on their own, each ill-formed subsequence replaced by U+FFFD.
std::string decode_lossy(std::string_view bytes);

// The length of well-formed UTF-8 text in UTF-16 code units, which is what a JavaScript string's
// `length` counts: one unit per character, two for a character past U+FFFF.
std::size_t utf16_length(std::string_view valid_utf8);

// Appends the UTF-8 form of the code point `cp` (at most U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

// One character read from a text: its code point and how many bytes it took.
struct CodePoint {
    char32_t value;
    std::size_t length;
};

// The character that starts at byte `i` of `s` (`i` < `s.size()`). Well-formed means what it means
// to the decoder above; a byte that does not start a well-formed character (a stray continuation
// byte, a sequence cut short, an overlong form, a surrogate) reads as U+FFFD of length 1, so a caller
// moving on by the length sees every later byte, an ASCII one included.
CodePoint code_point_at(std::string_view s, std::size_t i);

// Unicode's White_Space characters: what a user can type around a name or a path by mistake.
bool is_unicode_space(char32_t c);

// `text` without the Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view text);

// True when `text` is empty or only Unicode white space.
bool is_blank(std::string_view text);

}  // namespace vt::text
