// Telnet sessions through the real dispatcher against a TCP server on loopback.
#include "sessions/telnet.hpp"

#include <chrono>
#include <thread>

#include <sys/socket.h>

#include <gtest/gtest.h>

#include "support/loopback_server.hpp"
#include "support/session_harness.hpp"

namespace vt::sessions {
namespace {

using testing::answer_text;
using testing::LoopbackServer;
using testing::SessionHarness;

// The port is a uint16_t, so the JSON holds an integer; the test of a floating point port has to
// build its arguments by hand.
nlohmann::json start_args(const std::string& id, std::uint16_t port, const std::string& host = "127.0.0.1") {
    return {{"id", id}, {"host", host}, {"port", port}};
}

TEST(Telnet, BytesPassBothWaysUnchanged) {
    LoopbackServer server;
    SessionHarness h;
    // The start can answer before accept is called, because the kernel completes the connection in
    // the listener's queue.
    EXPECT_EQ(answer_text(h.call("start_telnet_session", start_args("tab-1", server.port()))), "null");
    auto peer = server.accept();
    ASSERT_TRUE(peer);

    // No option negotiation: IAC (0xFF) is not interpreted, just not valid UTF-8.
    LoopbackServer::send_all(peer.get(), std::string("login: \xFF\xFB\x01 caf\xC3\xA9\r\n"));
    // Each of the two invalid bytes, FF and FB, becomes its own U+FFFD (EF BF BD), while the
    // control byte 01 and the two-byte é come through as they were.
    EXPECT_TRUE(h.wait_output("tab-1", "login: \xEF\xBF\xBD\xEF\xBF\xBD\x01 caf\xC3\xA9\r\n")) << h.output_of("tab-1");

    // The é takes two bytes, so 13 bytes must arrive for 12 characters, with \r\n, the lone \n and
    // the control byte 03 all left as typed.
    std::string typed = "root\r\nécho\n\x03";
    EXPECT_EQ(answer_text(h.call("write_telnet_input", {{"id", "tab-1"}, {"data", typed}})), "null");
    EXPECT_EQ(LoopbackServer::read_n(peer.get(), typed.size()), typed);

    EXPECT_EQ(answer_text(h.call("close_telnet_session", {{"id", "tab-1"}})), "null");
    EXPECT_TRUE(LoopbackServer::sees_end(peer.get())) << "closing ends the connection";
    // An event that must not come cannot be waited for, so a stray one gets 100 ms to show up
    // before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(h.exits_of("tab-1").empty()) << "closing sends no event";
    EXPECT_EQ(answer_text(h.call("write_telnet_input", {{"id", "tab-1"}, {"data", "x"}})), "Telnet session not found");
}

TEST(Telnet, InputArrivesInTheOrderItWasSent) {
    LoopbackServer server;
    SessionHarness h;
    ASSERT_EQ(answer_text(h.call("start_telnet_session", start_args("tab-1", server.port()))), "null");
    auto peer = server.accept();
    ASSERT_TRUE(peer);
    // Sent back to back without waiting for answers, as the page does while typing.
    std::string expected;
    std::vector<std::future<bridge::Answer>> answers;
    // The pieces run from "0," to "299,", 1090 bytes in all (20 + 270 + 800). Since each number
    // differs, a swapped, lost or doubled piece changes the text read back.
    for (int i = 0; i < 300; ++i) {
        std::string piece = std::to_string(i) + ",";
        expected += piece;
        answers.push_back(h.send("write_telnet_input", {{"id", "tab-1"}, {"data", piece}}));
    }
    for (auto& a : answers) EXPECT_EQ(answer_text(a.get()), "null");
    EXPECT_EQ(LoopbackServer::read_n(peer.get(), expected.size()), expected);
    h.call("close_telnet_session", {{"id", "tab-1"}});
}

TEST(Telnet, TheHostClosingOrResettingEndsTheSession) {
    LoopbackServer server;
    SessionHarness h;
    ASSERT_EQ(answer_text(h.call("start_telnet_session", start_args("closed", server.port()))), "null");
    // Accepting right after each start ties the peer to its id: a belongs to "closed" and b to
    // "reset".
    auto a = server.accept();
    ASSERT_EQ(answer_text(h.call("start_telnet_session", start_args("reset", server.port()))), "null");
    auto b = server.accept();
    ASSERT_TRUE(a && b);

    LoopbackServer::send_all(a.get(), "bye\r\n");
    a.reset();
    // The output is compared only after the exit event, so this also shows that the last bytes
    // sent before the end are delivered ahead of it.
    ASSERT_TRUE(h.wait_exit("closed"));
    EXPECT_EQ(h.output_of("closed"), "bye\r\n");
    EXPECT_EQ(h.exits_of("closed"), std::vector<std::string>{"Telnet connection closed"});

    linger lg{1, 0};  // closing with a zero linger sends a reset
    ::setsockopt(b.get(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    b.reset();
    ASSERT_TRUE(h.wait_exit("reset"));
    EXPECT_EQ(h.exits_of("reset"), std::vector<std::string>{"Telnet read error: Connection reset by peer"});

    // The entry stays until the page closes it; input still goes to a host that only stopped sending.
    h.call("close_telnet_session", {{"id", "closed"}});
    h.call("close_telnet_session", {{"id", "reset"}});
}

TEST(Telnet, AHostThatNeverReadsEndsTheWriterAfterTheBound) {
    LoopbackServer server;
    SessionHarness h;
    // Shortened to keep the test quick; the same number appears in the expected message, "after 1
    // seconds".
    h.telnet->write_timeout = std::chrono::seconds(1);
    ASSERT_EQ(answer_text(h.call("start_telnet_session", start_args("tab-1", server.port()))), "null");
    auto peer = server.accept();
    ASSERT_TRUE(peer);
    // Far more than the socket buffers hold; the peer reads nothing.
    std::string block(32 * 1024 * 1024, 'x');
    // The answer is "null" although the peer has read nothing: it means the input was taken for
    // sending, not that it was delivered. The failure arrives later as an exit event.
    EXPECT_EQ(answer_text(h.call("write_telnet_input", {{"id", "tab-1"}, {"data", block}})), "null");
    ASSERT_TRUE(h.wait_exit("tab-1"));
    EXPECT_EQ(h.exits_of("tab-1"), std::vector<std::string>{"Telnet write timed out after 1 seconds"});
    // The session's entry outlives its writer, so the error differs from the "Telnet session not
    // found" of an unknown id.
    EXPECT_EQ(answer_text(h.call("write_telnet_input", {{"id", "tab-1"}, {"data", "x"}})), "Failed to send Telnet input");
    // The connection is reset, not left closing with the unsent input queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Still exactly one exit: tearing down the connection must not add a second report from the
    // reading side.
    EXPECT_EQ(h.exits_of("tab-1"), std::vector<std::string>{"Telnet write timed out after 1 seconds"});
    char buf[65536];
    ssize_t n;
    // Drains what had already arrived to reach the state behind it. An orderly end would give 0,
    // and a connection still open would give -1 with EAGAIN, as MSG_DONTWAIT keeps recv from
    // blocking; only a reset gives ECONNRESET.
    while ((n = ::recv(peer.get(), buf, sizeof buf, MSG_DONTWAIT)) > 0) {
    }
    EXPECT_EQ(n, -1);
    EXPECT_EQ(errno, ECONNRESET);
    h.call("close_telnet_session", {{"id", "tab-1"}});
}

TEST(Telnet, ConnectionFailuresAndUnknownIds) {
    SessionHarness h;
    EXPECT_EQ(answer_text(h.call("start_telnet_session", start_args("tab-1", 1, "no-such-host.invalid"))),
              "could not resolve to any address");
    std::uint16_t closed_port;
    {
        // The inner block ends the listener but keeps its port number, so the connection below
        // meets a port where nobody listens.
        LoopbackServer gone;
        closed_port = gone.port();
    }
    EXPECT_EQ(answer_text(h.call("start_telnet_session", start_args("tab-1", closed_port))), "Connection refused");
    // Neither failed start left an entry behind, and closing an id that is not there still
    // succeeds.
    EXPECT_EQ(answer_text(h.call("write_telnet_input", {{"id", "tab-1"}, {"data", "x"}})), "Telnet session not found");
    EXPECT_EQ(answer_text(h.call("close_telnet_session", {{"id", "tab-1"}})), "null");
    // A name cut at a NUL would connect somewhere else.
    EXPECT_EQ(answer_text(h.call("start_telnet_session", start_args("tab-1", 23, std::string("127.0.0.1\0.evil.example", 22)))),
              "Invalid host name: it contains a NUL character");
    // The value is whole, but 80.0 is a floating point number in JSON and is refused while the
    // arguments are read, before any connection.
    EXPECT_EQ(answer_text(h.call("start_telnet_session", {{"id", "tab-1"}, {"host", "127.0.0.1"}, {"port", 80.0}})),
              "invalid args `port` for command `start_telnet_session`: invalid type: floating point `80.0`, expected u16");
}

TEST(Telnet, ClosingWhileConnectingLeavesNoConnection) {
    // A listener whose queue is full: further connection attempts wait unanswered.
    LoopbackServer server(0);
    // Holds the descriptors open to the end of the test; closing them early could free places in
    // the queue.
    std::vector<posix::UniqueFd> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because a connect the full queue leaves unanswered would otherwise hang
        // the test itself.
        posix::UniqueFd f(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(server.port());
        ::connect(f.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(std::move(f));
    }
    SessionHarness h;
    // Uses send rather than call: the answer comes only once the close below has stopped the
    // connect, so waiting for it here would block.
    auto start = h.send("start_telnet_session", start_args("tab-1", server.port()));
    EXPECT_EQ(start.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "the connect is pending";
    EXPECT_EQ(answer_text(h.call("close_telnet_session", {{"id", "tab-1"}})), "null");
    // The bound turns a start that ignores the close into a failure instead of an endless wait in
    // get().
    ASSERT_EQ(start.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(answer_text(start.get()), "Telnet session closed while connecting");
    EXPECT_EQ(answer_text(h.call("write_telnet_input", {{"id", "tab-1"}, {"data", "x"}})), "Telnet session not found");
    EXPECT_TRUE(h.exits_of("tab-1").empty());
}

TEST(Telnet, StartingUnderALiveIdClosesTheOldConnectionQuietly) {
    LoopbackServer server;
    SessionHarness h;
    ASSERT_EQ(answer_text(h.call("start_telnet_session", start_args("tab-1", server.port()))), "null");
    // Accepted before the second start, so that old_peer is surely the first connection and
    // new_peer the one that replaces it.
    auto old_peer = server.accept();
    ASSERT_EQ(answer_text(h.call("start_telnet_session", start_args("tab-1", server.port()))), "null");
    auto new_peer = server.accept();
    ASSERT_TRUE(old_peer && new_peer);
    EXPECT_TRUE(LoopbackServer::sees_end(old_peer.get()));
    // Closes the server's end of the old connection too, before the pause below checks that
    // nothing about it is reported under the shared id.
    old_peer.reset();
    EXPECT_EQ(answer_text(h.call("write_telnet_input", {{"id", "tab-1"}, {"data", "new"}})), "null");
    EXPECT_EQ(LoopbackServer::read_n(new_peer.get(), 3), "new");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(h.exits_of("tab-1").empty()) << "the old session's end is not reported under the new one";
    h.call("close_telnet_session", {{"id", "tab-1"}});
}

}  // namespace
}  // namespace vt::sessions
