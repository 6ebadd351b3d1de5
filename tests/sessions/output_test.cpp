/*
 * Sends one event of each kind through a recording app object and compares names, order and
 * serialized payloads as exact text, so an added, missing or reordered key fails the test.
 */
#include "sessions/output.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_app.hpp"

namespace vt::sessions {
namespace {

TEST(SessionEvents, PayloadsCarryExactlyTheirKeys) {
    testing::FakeApp app;
    // The control byte 0x01 must leave as a JSON escape, not as a raw byte.
    emit_output(app, "tab-1", "hi\x01");
    emit_exit(app, "tab-1", "PTY closed");
    emit_serial_connected(app, "tab-2");
    auto ev = app.events();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].name, "pty-output");
    // The id comes first, as the page's records list it.
    EXPECT_EQ(ev[0].payload.dump(), R"({"id":"tab-1","data":"hi\u0001"})");
    EXPECT_EQ(ev[1].name, "pty-exit");
    EXPECT_EQ(ev[1].payload.dump(), R"({"id":"tab-1","message":"PTY closed"})");
    EXPECT_EQ(ev[2].name, "serial-connected");
    EXPECT_EQ(ev[2].payload.dump(), R"({"id":"tab-2"})");
}

}  // namespace
}  // namespace vt::sessions
