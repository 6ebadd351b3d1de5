#include "platform/json/reader.hpp"

#include <locale.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/text/utf8.hpp"

namespace vt::json {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// strtod in the C locale whatever the process locale is (GTK sets the user's).
double c_strtod(const std::string& s) {
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(s.c_str(), nullptr, c_locale);
}

}  // namespace

std::string Reader::position_text(std::size_t offset) const {
    if (offset > text_.size()) offset = text_.size();
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

void Reader::fail_peek(std::string_view message) const {
    throw ReadError{std::string(message) + position_text(pos_ + 1)};
}
void Reader::fail_here(std::string_view message) const {
    throw ReadError{std::string(message) + position_text(pos_)};
}
void Reader::fail_eof(std::string_view message) const {
    throw ReadError{std::string(message) + position_text(text_.size())};
}

int Reader::peek() {
    while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
    if (pos_ >= text_.size()) return -1;
    return static_cast<unsigned char>(text_[pos_]);
}

void Reader::check_depth(int depth) const {
    if (depth + 1 > max_depth_) fail_peek("recursion limit exceeded");
}

nlohmann::json Reader::value(int depth) {
    int c = peek();
    switch (c) {
        case -1: fail_eof("EOF while parsing a value");
        case '{': return object(depth);
        case '[': return array(depth);
        case '"': return string();
        case 't': literal("true"); return true;
        case 'f': literal("false"); return false;
        case 'n': literal("null"); return nullptr;
        default:
            if (c == '-' || is_digit(static_cast<char>(c))) return number();
            fail_peek("expected value");
    }
}

void Reader::literal(std::string_view word) {
    for (char w : word) {
        if (pos_ >= text_.size()) fail_eof("EOF while parsing a value");
        if (text_[pos_] != w) fail_peek("expected ident");
        ++pos_;
    }
}

nlohmann::json Reader::number() {
    const std::size_t start = pos_;
    const bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    auto at_end = [&] { return pos_ >= text_.size(); };
    if (at_end()) fail_eof("EOF while parsing a value");
    if (text_[pos_] == '0') {
        ++pos_;
        if (!at_end() && is_digit(text_[pos_])) fail_peek("invalid number");
    } else if (is_digit(text_[pos_])) {
        while (!at_end() && is_digit(text_[pos_])) ++pos_;
    } else {
        fail_peek("invalid number");
    }
    bool is_float = false;
    if (!at_end() && text_[pos_] == '.') {
        is_float = true;
        ++pos_;
        if (at_end()) fail_eof("EOF while parsing a value");
        if (!is_digit(text_[pos_])) fail_peek("invalid number");
        while (!at_end() && is_digit(text_[pos_])) ++pos_;
    }
    if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        is_float = true;
        ++pos_;
        if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (at_end()) fail_eof("EOF while parsing a value");
        if (!is_digit(text_[pos_])) fail_peek("invalid number");
        while (!at_end() && is_digit(text_[pos_])) ++pos_;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    if (!is_float) {
        if (!negative) {
            std::uint64_t u = 0;
            auto r = std::from_chars(first, last, u);
            if (r.ec == std::errc() && r.ptr == last) return u;
        } else {
            std::int64_t i = 0;
            auto r = std::from_chars(first, last, i);
            // "-0" is no integer: it is the float negative zero.
            if (r.ec == std::errc() && r.ptr == last && i != 0) return i;
        }
        // Past the 64-bit range (or -0): the number is a float.
    }
    double d = c_strtod(std::string(first, last));
    if (std::isinf(d)) fail_here("number out of range");
    return d;
}

unsigned Reader::hex4() {
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos_ >= text_.size()) fail_eof("EOF while parsing a string");
        char c = text_[pos_];
        unsigned d;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        else fail_peek("invalid escape");
        v = v * 16 + d;
        ++pos_;
    }
    return v;
}

std::string Reader::string() {
    ++pos_;  // the opening quote
    std::string out;
    for (;;) {
        std::size_t run = pos_;
        while (run < text_.size()) {
            auto c = static_cast<unsigned char>(text_[run]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++run;
        }
        out.append(text_.data() + pos_, run - pos_);
        pos_ = run;
        if (pos_ >= text_.size()) fail_eof("EOF while parsing a string");
        char c = text_[pos_];
        if (c == '"') {
            ++pos_;
            return out;
        }
        if (c != '\\') fail_peek("control character (\\u0000-\\u001F) found while parsing a string");
        ++pos_;
        if (pos_ >= text_.size()) fail_eof("EOF while parsing a string");
        char e = text_[pos_];
        switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                ++pos_;
                unsigned cp = hex4();
                if (cp >= 0xDC00 && cp <= 0xDFFF) fail_here("lone leading surrogate in hex escape");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    // A lone half of a pair is no character: refused, so no store ever holds one.
                    if (pos_ >= text_.size()) fail_eof("EOF while parsing a string");
                    if (text_[pos_] != '\\') {
                        ++pos_;
                        fail_here("unexpected end of hex escape");
                    }
                    ++pos_;
                    if (pos_ >= text_.size()) fail_eof("EOF while parsing a string");
                    if (text_[pos_] != 'u') {
                        ++pos_;
                        fail_here("unexpected end of hex escape");
                    }
                    ++pos_;
                    unsigned low = hex4();
                    if (low < 0xDC00 || low > 0xDFFF) fail_here("lone leading surrogate in hex escape");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                text::append_utf8(out, cp);
                continue;  // hex4 moved past the escape
            }
            default: fail_peek("invalid escape");
        }
        ++pos_;
    }
}

namespace {

bool is_list_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Reads one piece of a byte list into `out`, which has room for exactly the elements the piece
// must hold: each element followed by a comma, up to `stop`; in the `last` piece the last element
// is followed by `stop` itself (the closing bracket), white space allowed around either. False
// when the piece is anything else.
bool read_byte_piece(const char* p, const char* const stop, bool last, std::uint8_t* out, std::uint8_t* const out_end) {
    // Elements as the page writes them ("12,7,255,") are taken without a branch on their length,
    // which with bytes of any value would be guessed wrong half the time. The first element this
    // does not take as it stands (white space, the last one, anything wrong) goes to the careful
    // loop below, from where this one stopped.
    for (; out < out_end && stop - p >= 4; ++out) {
        const auto* u = reinterpret_cast<const unsigned char*>(p);
        unsigned a = u[0] - unsigned('0'), b = u[1] - unsigned('0'), c = u[2] - unsigned('0');
        unsigned two = b < 10, three = two & (c < 10);
        unsigned n = 1 + two + three;
        // The value of one, two or three digits, chosen by masks rather than jumps.
        unsigned m2 = 0u - two, m3 = 0u - three;
        unsigned v2 = a * 10 + b, v3 = v2 * 10 + c;
        unsigned v = a ^ ((a ^ v2) & m2) ^ ((v2 ^ v3) & m3);
        unsigned good = (a < 10) & (u[n] == ',') & ((n == 1) | (a != 0)) & (v <= 255);
        if (!good) break;
        *out = static_cast<std::uint8_t>(v);
        p += n + 1;
    }
    for (;;) {
        if (!last && p == stop) return out == out_end;
        while (is_list_space(*p)) ++p;
        unsigned v = static_cast<unsigned char>(*p) - '0';
        if (v > 9) return false;
        ++p;
        if (is_digit(*p)) {
            if (v == 0) return false;  // a leading zero
            v = v * 10 + static_cast<unsigned>(*p++ - '0');
            if (is_digit(*p)) {
                v = v * 10 + static_cast<unsigned>(*p++ - '0');
                if (v > 255 || is_digit(*p)) return false;
            }
        }
        if (out == out_end) return false;
        *out++ = static_cast<std::uint8_t>(v);
        while (is_list_space(*p)) ++p;
        if (*p == ',') {
            ++p;
            continue;
        }
        return last && p == stop && out == out_end;
    }
}

// How many times `c` occurs in [p, stop), eight bytes at a time.
std::size_t count_byte(const char* p, const char* const stop, char c) {
    constexpr std::uint64_t ones = 0x0101010101010101ull, low7 = 0x7F7F7F7F7F7F7F7Full;
    const std::uint64_t pattern = ones * static_cast<unsigned char>(c);
    std::size_t n = 0;
    for (; stop - p >= 8; p += 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        std::uint64_t x = w ^ pattern;  // zero bytes where `c` is
        // The high bit of each byte that is not zero, then the bytes that are.
        std::uint64_t nonzero = (((x & low7) + low7) | x) & ~low7;
        n += 8 - static_cast<std::size_t>(((nonzero >> 7) * ones) >> 56);
    }
    for (; p < stop; ++p) n += *p == c;
    return n;
}

// Asks for large pages under a large buffer that is about to be filled: far fewer page faults
// while it is written, and fewer misses when it is read.
void advise_huge_pages(void* p, std::size_t size) {
    constexpr std::uintptr_t huge = 2u << 20;
    auto from = (reinterpret_cast<std::uintptr_t>(p) + huge - 1) & ~(huge - 1);
    auto to = (reinterpret_cast<std::uintptr_t>(p) + size) & ~(huge - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// A byte list's text is cut into pieces read side by side once it is this long.
constexpr std::size_t kBytePieceMin = 4u << 20;

}  // namespace

std::optional<nlohmann::json> Reader::byte_array() {
    // This runs over every byte of an upload, so it is as few tight passes as can be; anything that
    // is not a list of plain bytes leaves the cursor where it was for the usual reading.
    const char* const begin = text_.data();
    const char* p = begin + pos_;
    const char* const end = begin + text_.size();
    while (p < end && is_list_space(*p)) ++p;
    if (p >= end || !is_digit(*p)) return std::nullopt;
    // The first ']' ends the scan: no character test below goes past it.
    const char* const close = static_cast<const char*>(std::memchr(p, ']', static_cast<std::size_t>(end - p)));
    if (!close) return std::nullopt;

    // Pieces that end just after a comma, one per thread for a long list (an upload of many MB);
    // each counts its commas, which gives where its bytes go, and then reads them there.
    std::size_t length = static_cast<std::size_t>(close - p);
    std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
    std::size_t pieces = std::clamp<std::size_t>(length / kBytePieceMin, 1, threads);
    std::vector<const char*> cuts{p};
    for (std::size_t i = 1; i < pieces; ++i) {
        const char* from = std::max(cuts.back(), p + length / pieces * i);
        const char* comma = static_cast<const char*>(std::memchr(from, ',', static_cast<std::size_t>(close - from)));
        if (!comma) break;
        cuts.push_back(comma + 1);
    }
    cuts.push_back(close);
    pieces = cuts.size() - 1;

    auto side_by_side = [pieces](const auto& work) {
        std::vector<std::thread> helpers;
        for (std::size_t i = 1; i < pieces; ++i) {
            try {
                helpers.emplace_back(work, i);
            } catch (const std::system_error&) {
                work(i);  // no thread to be had: this one does the piece
            }
        }
        work(std::size_t{0});
        for (auto& t : helpers) t.join();
    };
    std::vector<std::size_t> counts(pieces);
    side_by_side([&](std::size_t i) {
        counts[i] = count_byte(cuts[i], cuts[i + 1], ',') + (i + 1 == pieces ? 1 : 0);
    });
    std::vector<std::size_t> starts(pieces + 1, 0);
    for (std::size_t i = 0; i < pieces; ++i) starts[i + 1] = starts[i] + counts[i];
    if (starts[pieces] < kMinByteArray) return std::nullopt;

    std::vector<std::uint8_t> bytes;
    bytes.reserve(starts[pieces]);
    advise_huge_pages(bytes.data(), bytes.capacity());
    bytes.resize(starts[pieces]);
    std::unique_ptr<bool[]> good(new bool[pieces]);
    side_by_side([&](std::size_t i) {
        good[i] = read_byte_piece(cuts[i], cuts[i + 1], i + 1 == pieces, bytes.data() + starts[i], bytes.data() + starts[i + 1]);
    });
    for (std::size_t i = 0; i < pieces; ++i)
        if (!good[i]) return std::nullopt;
    pos_ = static_cast<std::size_t>(close + 1 - begin);
    return nlohmann::json::binary(std::move(bytes));
}

nlohmann::json Reader::array(int depth) {
    check_depth(depth);
    ++pos_;
    if (byte_arrays_) {
        if (auto bytes = byte_array()) return std::move(*bytes);
    }
    nlohmann::json out = nlohmann::json::array();
    if (peek() == ']') {
        ++pos_;
        return out;
    }
    for (;;) {
        if (peek() == -1) fail_eof("EOF while parsing a list");
        out.push_back(value(depth + 1));
        if (end_or_comma(']')) return out;
    }
}

nlohmann::json Reader::object(int depth) {
    check_depth(depth);
    ++pos_;
    nlohmann::json out = nlohmann::json::object();
    if (peek() == '}') {
        ++pos_;
        return out;
    }
    for (;;) {
        int c = peek();
        if (c == -1) fail_eof("EOF while parsing an object");
        if (c != '"') fail_peek("key must be a string");
        std::string key = string();
        c = peek();
        if (c == -1) fail_eof("EOF while parsing an object");
        if (c != ':') fail_peek("expected `:`");
        ++pos_;
        out[std::move(key)] = value(depth + 1);  // a repeated key: the last one wins
        if (end_or_comma('}')) return out;
    }
}

bool Reader::end_or_comma(char close) {
    const bool list = close == ']';
    int c = peek();
    if (c == -1) fail_eof(list ? "EOF while parsing a list" : "EOF while parsing an object");
    if (c == close) {
        ++pos_;
        return true;
    }
    if (c != ',') fail_peek(list ? "expected `,` or `]`" : "expected `,` or `}`");
    ++pos_;
    if (peek() == close) fail_peek("trailing comma");
    return false;
}

void Reader::expect_end() {
    if (peek() != -1) fail_peek("trailing characters");
}

Result<nlohmann::json> parse(std::string_view text, int max_depth, bool byte_arrays) {
    if (!is_valid_utf8(text)) return err(std::string(kInvalidUtf8));
    try {
        Reader r(text, max_depth, byte_arrays);
        nlohmann::json v = r.value(0);
        r.expect_end();
        return v;
    } catch (const ReadError& e) {
        return err(e.text);
    }
}

}  // namespace vt::json
