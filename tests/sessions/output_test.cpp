#include "sessions/output.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_app.hpp"

namespace vt::sessions {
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
        {"empty read", {""}, {""}, ""},
    };
    for (const auto& c : cases) {
        Utf8Decoder d;
        ASSERT_EQ(c.reads.size(), c.chunks.size()) << c.name;
        for (std::size_t i = 0; i < c.reads.size(); ++i) EXPECT_EQ(d.decode(c.reads[i]), c.chunks[i]) << c.name << " read " << i;
        EXPECT_EQ(d.finish(), c.at_end) << c.name;
    }
}

TEST(SessionEvents, PayloadsCarryExactlyTheirKeys) {
    testing::FakeApp app;
    emit_output(app, "tab-1", "hi\x01");
    emit_exit(app, "tab-1", "PTY closed");
    emit_serial_connected(app, "tab-2");
    auto ev = app.events();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].name, "pty-output");
    EXPECT_EQ(ev[0].payload, (nlohmann::json{{"id", "tab-1"}, {"data", "hi\x01"}}));
    EXPECT_EQ(ev[0].payload.dump(), R"({"data":"hi\u0001","id":"tab-1"})");
    EXPECT_EQ(ev[1].name, "pty-exit");
    EXPECT_EQ(ev[1].payload, (nlohmann::json{{"id", "tab-1"}, {"message", "PTY closed"}}));
    EXPECT_EQ(ev[2].name, "serial-connected");
    EXPECT_EQ(ev[2].payload, (nlohmann::json{{"id", "tab-2"}}));
}

}  // namespace
}  // namespace vt::sessions
