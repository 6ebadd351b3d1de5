#include "platform/text/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace vt::text {
namespace {

// How many bytes the sequence led by `b` has, and the range its second byte must fall in;
// 0 for a byte that cannot start a sequence.
struct Lead {
    int length;
    std::uint8_t lo, hi;
};
Lead lead_of(std::uint8_t b) {
    if (b < 0x80) return {1, 0, 0};
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// Decodes `in`; when `hold_tail` is set an unfinished but so far valid sequence at the end is
// returned in `tail` instead of being replaced.
void decode_into(std::string_view in, std::string& out, bool hold_tail, std::string& tail) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(in.data());
    std::size_t n = in.size(), i = 0;
    while (i < n) {
        std::size_t run = i;
        while (run < n && p[run] < 0x80) ++run;
        if (run > i) {
            out.append(in.data() + i, run - i);
            i = run;
            if (i == n) break;
        }
        Lead l = lead_of(p[i]);
        if (l.length == 0) {
            out.append(kReplacement);
            ++i;
            continue;
        }
        std::size_t k = 1;  // bytes of the sequence accepted so far
        bool broken = false;
        while (k < static_cast<std::size_t>(l.length)) {
            if (i + k >= n) break;
            std::uint8_t c = p[i + k];
            std::uint8_t lo = k == 1 ? l.lo : 0x80, hi = k == 1 ? l.hi : 0xBF;
            if (c < lo || c > hi) {
                broken = true;
                break;
            }
            ++k;
        }
        if (!broken && k == static_cast<std::size_t>(l.length)) {
            out.append(in.data() + i, k);
        } else if (!broken && hold_tail) {
            tail.assign(in.data() + i, k);  // runs to the end of the input
        } else {
            out.append(kReplacement);
        }
        i += k;
    }
}

}  // namespace

std::string Utf8Decoder::decode(std::string_view chunk) {
    std::string out;
    out.reserve(chunk.size() + 4);
    if (!carry_.empty()) {
        // Go on with the held-back character, byte by byte, with the same rules as within a chunk.
        Lead l = lead_of(static_cast<std::uint8_t>(carry_[0]));
        std::size_t used = 0;
        bool broken = false;
        while (carry_.size() < static_cast<std::size_t>(l.length) && used < chunk.size()) {
            auto c = static_cast<std::uint8_t>(chunk[used]);
            std::uint8_t lo = carry_.size() == 1 ? l.lo : 0x80, hi = carry_.size() == 1 ? l.hi : 0xBF;
            if (c < lo || c > hi) {
                broken = true;
                break;
            }
            carry_.push_back(static_cast<char>(c));
            ++used;
        }
        chunk.remove_prefix(used);
        if (broken) {
            out.append(kReplacement);  // the offending byte is decoded afresh below
            carry_.clear();
        } else if (carry_.size() == static_cast<std::size_t>(l.length)) {
            out.append(carry_);
            carry_.clear();
        } else {
            return out;  // the chunk ended inside the character as well
        }
    }
    std::string tail;
    decode_into(chunk, out, true, tail);
    carry_ = std::move(tail);
    return out;
}

namespace {

// Where a sequence that the end of `in` cuts short, but that is well-formed so far, starts; the size
// of `in` when it ends on a whole character (or on bytes that are ill-formed anyway).
std::size_t unfinished_tail(std::string_view in) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(in.data());
    std::size_t n = in.size();
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        std::uint8_t b = p[n - back];
        if ((b & 0xC0) == 0x80) continue;  // a continuation byte: the lead is further back
        Lead l = lead_of(b);
        if (l.length <= static_cast<int>(back)) return n;
        if (back >= 2 && (p[n - back + 1] < l.lo || p[n - back + 1] > l.hi)) return n;
        return n - back;
    }
    return n;
}

}  // namespace

std::string Utf8Decoder::decode_owned(std::string chunk) {
    // The usual read: nothing held back and nothing to replace. The bytes are the text as they
    // stand, so they are handed on without a copy.
    if (carry_.empty()) {
        std::size_t whole = unfinished_tail(chunk);
        if (is_valid_utf8(std::string_view(chunk).substr(0, whole))) {
            carry_.assign(chunk, whole);
            chunk.resize(whole);
            return std::move(chunk);
        }
    }
    return decode(std::string_view(chunk));
}

std::string Utf8Decoder::finish() {
    if (carry_.empty()) return {};
    carry_.clear();
    return std::string(kReplacement);
}

std::string decode_lossy(std::string_view bytes) {
    Utf8Decoder d;
    std::string text = d.decode(bytes);
    return text + d.finish();
}

bool is_valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        // Runs of ASCII (the whole of most command requests, uploads included) eight bytes at a time.
        while (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            if (w & 0x8080808080808080ull) break;
            p += 8;
        }
        if (p >= end) break;
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        Lead l = lead_of(c);
        if (l.length == 0 || end - p < l.length) return false;
        if (p[1] < l.lo || p[1] > l.hi) return false;
        for (int i = 2; i < l.length; ++i)
            if ((p[i] & 0xC0) != 0x80) return false;
        p += l.length;
    }
    return true;
}

std::size_t utf16_length(std::string_view valid_utf8) {
    std::size_t units = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(valid_utf8.data());
    const auto* end = p + valid_utf8.size();
    auto count = [&units](unsigned char c) {
        if ((c & 0xC0) != 0x80) ++units;  // a character starts here
        if (c >= 0xF0) ++units;           // past U+FFFF: a surrogate pair
    };
    // Eight bytes at a time: ASCII (most output) is a unit per byte.
    for (; end - p >= 8; p += 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if (!(w & 0x8080808080808080ull)) {
            units += 8;
            continue;
        }
        for (int i = 0; i < 8; ++i) count(p[i]);
    }
    for (; p < end; ++p) count(*p);
    return units;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

CodePoint code_point_at(std::string_view s, std::size_t i) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data()) + i;
    std::size_t left = s.size() - i;
    Lead l = lead_of(p[0]);
    if (l.length == 1) return {p[0], 1};
    constexpr CodePoint bad{0xFFFD, 1};
    if (l.length == 0 || left < static_cast<std::size_t>(l.length) || p[1] < l.lo || p[1] > l.hi) return bad;
    char32_t cp = p[0] & (0x7F >> l.length);
    for (int k = 1; k < l.length; ++k) {
        if (k >= 2 && (p[k] & 0xC0) != 0x80) return bad;
        cp = (cp << 6) | (p[k] & 0x3F);
    }
    return {cp, static_cast<std::size_t>(l.length)};
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        CodePoint c = code_point_at(text, begin);
        if (!is_unicode_space(c.value)) break;
        begin += c.length;
    }
    std::size_t end = begin;
    for (std::size_t i = begin; i < text.size();) {
        CodePoint c = code_point_at(text, i);
        i += c.length;
        if (!is_unicode_space(c.value)) end = i;
    }
    return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) {
    return trim_unicode_space(text).empty();
}

}  // namespace vt::text
