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

}  // namespace vt::text
