/*
 * Answers a request for a page path with the file's decompressed bytes and its MIME type.
 * serve_asset passes the entry that find_asset returns to brotli_decompress; a missing path or a
 * failed decode ends there as an error text, so no partial body is served.
 */
#include "platform/webview/assets.hpp"

#include <algorithm>

#include <brotli/decode.h>

namespace vt::webview {

const EmbeddedAsset* find_asset(AssetTable table, std::string_view path) {
    for (const EmbeddedAsset& a : table)
        if (a.path == path) return &a;
    return nullptr;
}

Result<std::string> brotli_decompress(std::span<const unsigned char> stream) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return err("out of memory");
    // Decode straight into the answer, growing it as needed (text compresses about fourfold).
    std::string out(std::max<std::size_t>(stream.size() * 4, 4096), '\0');
    std::size_t used = 0;
    const std::uint8_t* next_in = stream.data();
    std::size_t avail_in = stream.size();
    BrotliDecoderResult r;
    // The decoder stops whenever the output is full, so the loop doubles it and goes on. next_in
    // and avail_in carry over, but next_out is worked out afresh because resize may move the
    // buffer. A 1000-byte stream starts with 4096 bytes of room, then gets 8192.
    for (;;) {
        std::uint8_t* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + used;
        std::size_t avail_out = out.size() - used;
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        used = out.size() - avail_out;
        if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) break;
        out.resize(out.size() * 2);
    }
    out.resize(used);
    std::string why;
    if (r == BROTLI_DECODER_RESULT_ERROR)
        why = std::string("corrupt Brotli stream: ") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st));
    else if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
        why = "truncated Brotli stream";
    // Destroyed only now, since the error code above is read from this state.
    BrotliDecoderDestroyInstance(st);
    if (!why.empty()) return err(why);
    return out;
}

Result<ServedAsset> serve_asset(AssetTable table, std::string_view path) {
    const EmbeddedAsset* a = find_asset(table, path);
    if (!a) return err("not found");
    auto body = brotli_decompress(a->brotli);
    if (!body) return err(body.error());
    return ServedAsset{std::string(a->mime), std::move(*body)};
}

}  // namespace vt::webview
