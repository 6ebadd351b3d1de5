#include "sessions/output.hpp"

#include <cstdint>

#include <nlohmann/json.hpp>

namespace vt::sessions {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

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

std::string Utf8Decoder::finish() {
    if (carry_.empty()) return {};
    carry_.clear();
    return std::string(kReplacement);
}

void emit_output(AppHandle& app, const std::string& id, std::string data) {
    nlohmann::json payload = nlohmann::json::object();
    payload["id"] = id;
    payload["data"] = std::move(data);
    app.emit("pty-output", std::move(payload));
}

void emit_exit(AppHandle& app, const std::string& id, std::string message) {
    nlohmann::json payload = nlohmann::json::object();
    payload["id"] = id;
    payload["message"] = std::move(message);
    app.emit("pty-exit", std::move(payload));
}

void emit_serial_connected(AppHandle& app, const std::string& id) {
    nlohmann::json payload = nlohmann::json::object();
    payload["id"] = id;
    app.emit("serial-connected", std::move(payload));
}

}  // namespace vt::sessions
