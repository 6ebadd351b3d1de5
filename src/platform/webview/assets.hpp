#pragma once
// The page's files as the build embeds them: each one a Brotli stream, decompressed every time it is
// served, looked up by the exact path under which the page requests it.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace vt::webview {

struct EmbeddedAsset {
    std::string_view path;  // "/index.html", "/assets/index-….js"
    std::string_view mime;
    std::span<const unsigned char> brotli;
};

using AssetTable = std::span<const EmbeddedAsset>;

// The table generated from the page's build (linked into the programs only, not into the library).
AssetTable embedded_page_assets();

// Exact, case-sensitive lookup; nullptr when the table has no such path.
const EmbeddedAsset* find_asset(AssetTable table, std::string_view path);

// The decompressed bytes of a Brotli stream, or why it could not be decoded.
Result<std::string> brotli_decompress(std::span<const unsigned char> stream);

struct ServedAsset {
    std::string mime;
    std::string body;
};

// What a request for `path` gets: the decompressed file, or an error ("not found" for any path the
// table does not hold).
Result<ServedAsset> serve_asset(AssetTable table, std::string_view path);

}  // namespace vt::webview
