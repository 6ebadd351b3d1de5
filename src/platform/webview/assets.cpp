#include "platform/webview/assets.hpp"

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
    std::string out;
    const std::uint8_t* next_in = stream.data();
    std::size_t avail_in = stream.size();
    std::uint8_t buf[64 * 1024];
    BrotliDecoderResult r;
    do {
        std::uint8_t* next_out = buf;
        std::size_t avail_out = sizeof buf;
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    std::string why;
    if (r == BROTLI_DECODER_RESULT_ERROR)
        why = std::string("corrupt Brotli stream: ") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st));
    else if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
        why = "truncated Brotli stream";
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
