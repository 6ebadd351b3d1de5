/*
 * Checks that serve_asset gives back the original text of a brotli-compressed table entry when the
 * path matches exactly, and that brotli_decompress turns a broken stream into an error. The
 * expected bodies are the very strings that compress was given.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <vector>

#include "platform/webview/assets.hpp"

using namespace vt::webview;

namespace {

std::vector<unsigned char> compress(const std::string& s) {
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(s.size()) + 64);
    // n goes in as the room in out and comes back as the length written, to which the resize then
    // cuts the buffer.
    std::size_t n = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                                      reinterpret_cast<const uint8_t*>(s.data()), &n, out.data()));
    out.resize(n);
    return out;
}

}  // namespace

TEST(Assets, ServesByExactPathDecompressingEachTime) {
    std::string page = "<!doctype html><div id=\"root\"></div>";
    std::string big(300000, 'x');  // larger than one decoding buffer
    // A letter on every seventh byte (0 gives a, 7 gives h, 14 gives o) lets misplaced chunks
    // show.
    for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
    auto page_br = compress(page);
    auto big_br = compress(big);
    const EmbeddedAsset table[] = {
        {"/index.html", "text/html", page_br},
        {"/assets/index-1.js", "text/javascript", big_br},
    };

    auto served = serve_asset(table, "/index.html");
    ASSERT_TRUE(served.ok()) << served.error();
    EXPECT_EQ(served->body, page);
    EXPECT_EQ(served->mime, "text/html");
    auto js = serve_asset(table, "/assets/index-1.js");
    ASSERT_TRUE(js.ok());
    EXPECT_EQ(js->body, big);

    // Near misses: there is no default page, case folding or path clean-up.
    for (const char* missing : {"/", "", "/index.htm", "/INDEX.html", "index.html", "/index.html/", "/../index.html"}) {
        auto r = serve_asset(table, missing);
        ASSERT_FALSE(r.ok()) << missing;
        EXPECT_EQ(r.error(), "not found");
    }
}

TEST(Assets, DamagedStreamIsAnErrorNotGarbage) {
    auto good = compress("hello world, hello world");
    // Half a stream begins validly, so only its missing end can give it away.
    std::vector<unsigned char> truncated(good.begin(), good.begin() + good.size() / 2);
    EXPECT_FALSE(brotli_decompress(truncated).ok());
    std::vector<unsigned char> junk = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
    EXPECT_FALSE(brotli_decompress(junk).ok());
}
