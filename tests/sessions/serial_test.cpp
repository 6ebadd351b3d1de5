// Serial sessions through the real dispatcher, with a pseudo-terminal standing in for the device:
// the program opens the subordinate side as its port, the test plays the device on the other side.
#include "sessions/serial.hpp"

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/session_harness.hpp"

namespace vt::sessions {
namespace {

using testing::answer_text;
using testing::SessionHarness;

// The device side of a pseudo-terminal pair.
struct FakeDevice {
    FakeDevice() {
        // O_NOCTTY keeps the terminal from becoming the controlling one of the test process.
        // O_CLOEXEC keeps the descriptor out of executed programs, where a leftover copy would
        // stop master.reset() from hanging up the line.
        master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        ::grantpt(master.get());
        ::unlockpt(master.get());
        char name[128];
        ::ptsname_r(master.get(), name, sizeof name);
        port = name;
    }
    // A short write counts as a failure. ASSERT returns from this function only, so the calling
    // test goes on after it.
    void send(const std::string& s) const { ASSERT_EQ(::write(master.get(), s.data(), s.size()), static_cast<ssize_t>(s.size())); }
    // Collects at least the wanted number of bytes, but gives back what it has after 10 seconds or
    // when reading fails. A read may bring more than was asked for, and callers comparing the
    // whole string then notice the surplus.
    std::string read_n(std::size_t want) const {
        std::string got;
        char buf[4096];
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (got.size() < want && std::chrono::steady_clock::now() < end) {
            pollfd p{master.get(), POLLIN, 0};
            // Covers both a quiet 100 ms and an interrupted poll. The short wait lets the loop
            // look at its deadline again.
            if (::poll(&p, 1, 100) <= 0) continue;
            ssize_t n = ::read(master.get(), buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }
    // Closing this descriptor is how the tests unplug the device: the program's side of the pair
    // then sees a hang-up.
    posix::UniqueFd master;
    std::string port;
};

nlohmann::json start_args(const std::string& id, const std::string& port, nlohmann::json changes = nlohmann::json::object()) {
    nlohmann::json a{{"id", id}, {"portName", port}, {"baudRate", 115200}, {"dataBits", 8}, {"stopBits", 1},
                     {"parity", "none"}, {"flowControl", "none"}};
    // Keys in changes overwrite the defaults and the others stay. Passing only dataBits 7, for
    // example, still leaves 115200 baud, no parity and 1 stop bit.
    a.update(changes);
    return a;
}

TEST(Serial, RoundTripWithAnyLineSettings) {
    FakeDevice dev;
    SessionHarness h;
    // An unusual baud rate, 7 data bits, even parity, 2 stop bits, software flow control.
    auto started = h.call("start_serial_session",
                          start_args("tab-1", dev.port,
                                     {{"baudRate", 250000}, {"dataBits", 7}, {"stopBits", 2}, {"parity", "even"}, {"flowControl", "software"}}));
    EXPECT_EQ(answer_text(started), "null");
    // Taken right after the answer without waiting, so an announcement sent later than the answer
    // would leave the list empty or out of order.
    auto ev = h.app.events();
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev[0].name, "serial-connected") << "announced before the answer";
    EXPECT_EQ(ev[0].payload.dump(), R"({"id":"tab-1"})");

    // The line is raw: bytes pass unchanged both ways.
    dev.send("AT OK\r\n\xC3");
    // 0xC3 0xA9 is one UTF-8 character cut across two writes. If the reader gets the halves apart,
    // it has to hold the first until the second comes, or the text would contain replacement
    // characters.
    dev.send("\xA9\n");
    EXPECT_TRUE(h.wait_output("tab-1", "AT OK\r\n\xC3\xA9\n")) << h.output_of("tab-1");
    EXPECT_EQ(answer_text(h.call("write_serial_input", {{"id", "tab-1"}, {"data", "ATZ\r\nü"}})), "null");
    // Seven bytes: five for "ATZ" with its line end and two for the UTF-8 form of "ü".
    EXPECT_EQ(dev.read_n(7), "ATZ\r\nü");

    EXPECT_EQ(answer_text(h.call("close_serial_session", {{"id", "tab-1"}})), "null");
    EXPECT_EQ(answer_text(h.call("write_serial_input", {{"id", "tab-1"}, {"data", "x"}})), "Serial session not found");
    // Even when the line then drops, a closed session reports nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    dev.master.reset();
    // An event that must not come cannot be waited for, so the test allows it a quarter of a
    // second to appear.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_TRUE(h.exits_of("tab-1").empty());
}

TEST(Serial, SettingsAreCheckedInOrderBeforeThePortOpens) {
    SessionHarness h;
    // Each row changes the default settings and gives the expected answer. The port does not
    // exist, so a complaint about a setting shows that it was checked before the open. Rows with
    // two bad values fix which one is named: data bits before parity, and stop bits or parity
    // before flow control. 300 does not fit a u8 and already fails in decoding, while 9 fits and
    // is refused by value.
    const std::vector<std::pair<nlohmann::json, std::string>> cases = {
        {{{"dataBits", 9}}, "Unsupported data bits: 9"},
        {{{"dataBits", 4}}, "Unsupported data bits: 4"},
        {{{"stopBits", 0}}, "Unsupported stop bits: 0"},
        {{{"stopBits", 3}}, "Unsupported stop bits: 3"},
        {{{"parity", "Even"}}, "Unsupported parity: Even"},
        {{{"parity", ""}}, "Unsupported parity: "},
        {{{"flowControl", "HARDWARE"}}, "Unsupported flow control: HARDWARE"},
        {{{"dataBits", 9}, {"parity", "mark"}}, "Unsupported data bits: 9"},
        {{{"stopBits", 5}, {"flowControl", "xon"}}, "Unsupported stop bits: 5"},
        {{{"parity", "space"}, {"flowControl", "xon"}}, "Unsupported parity: space"},
        {{{"dataBits", 300}}, "invalid args `dataBits` for command `start_serial_session`: invalid value: integer `300`, expected u8"},
        {nlohmann::json::object(), "could not open /dev/no-such-port: No such file or directory"},
    };
    for (const auto& [changes, text] : cases)
        EXPECT_EQ(answer_text(h.call("start_serial_session", start_args("tab-1", "/dev/no-such-port", changes))), text) << changes.dump();
    // /dev/null opens without trouble but is not a terminal, so this reaches the step after the
    // open, where applying the line settings fails.
    EXPECT_EQ(answer_text(h.call("start_serial_session", start_args("tab-1", "/dev/null"))),
              "could not set up /dev/null: Inappropriate ioctl for device");
    EXPECT_TRUE(h.app.events().empty()) << "nothing announced for a port that did not open";
    EXPECT_EQ(answer_text(h.call("close_serial_session", {{"id", "tab-1"}})), "null");
}

TEST(Serial, AHangUpEndsTheReaderWithAnError) {
    FakeDevice dev;
    SessionHarness h;
    ASSERT_EQ(answer_text(h.call("start_serial_session", start_args("tab-1", dev.port))), "null");
    dev.master.reset();  // the device goes away
    ASSERT_TRUE(h.wait_exit("tab-1"));
    // Leaves time for a second report, so that the count of one below means something.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto exits = h.exits_of("tab-1");
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0], "Serial read error: the device has disconnected");
    h.call("close_serial_session", {{"id", "tab-1"}});
}

TEST(Serial, InputKeepsItsOrderAndAStuckDeviceFailsTheWrite) {
    FakeDevice dev;
    SessionHarness h;
    // Shortened before the session starts to keep the test quick. The same value appears in the
    // timeout message expected below.
    h.serial->write_timeout = std::chrono::seconds(1);
    ASSERT_EQ(answer_text(h.call("start_serial_session", start_args("tab-1", dev.port))), "null");
    std::string expected;
    std::vector<std::future<bridge::Answer>> answers;
    for (int i = 0; i < 200; ++i) {
        std::string piece = std::to_string(i) + ";";
        expected += piece;
        // Sent without waiting for the previous answer, so many writes can be pending at once and
        // their order depends on the program, not on the test.
        answers.push_back(h.send("write_serial_input", {{"id", "tab-1"}, {"data", piece}}));
    }
    // The pieces form "0;1;2;" and so on up to "199;", 690 bytes in all, so any swap changes the
    // text.
    EXPECT_EQ(dev.read_n(expected.size()), expected);
    for (auto& a : answers) EXPECT_EQ(answer_text(a.get()), "null");

    // The device stops taking data: the write gives up instead of hanging.
    std::string flood(1024 * 1024, 'z');
    // Nobody reads the device side from here on. The terminal buffers fill long before a mebibyte
    // is through, and the rest has to wait until the timeout.
    EXPECT_EQ(answer_text(h.call("write_serial_input", {{"id", "tab-1"}, {"data", flood}})), "Serial write timed out after 1 seconds");
    // A new start under the same id replaces the session; the old one goes quietly.
    FakeDevice other;
    ASSERT_EQ(answer_text(h.call("start_serial_session", start_args("tab-1", other.port))), "null");
    EXPECT_EQ(answer_text(h.call("write_serial_input", {{"id", "tab-1"}, {"data", "hi"}})), "null");
    // Only the new text may arrive here: nothing left from the flood may follow the id to the new
    // port.
    EXPECT_EQ(other.read_n(2), "hi");
    // The replaced session's device goes away too. An exit sent now would carry the id of the
    // session that is still running.
    dev.master.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(h.exits_of("tab-1").empty());
    h.call("close_serial_session", {{"id", "tab-1"}});
}

TEST(SerialPorts, DeviceAttributesMapToPortEntries) {
    using serial::DeviceAttributes;
    struct Case {
        const char* name;
        DeviceAttributes dev;
        nlohmann::json entry;  // null: not a port
    };
    const nlohmann::json null;
    // The first adapter lists pci as well as usb, because a USB controller itself sits on PCI, and
    // must still come out as usb. Ids are hexadecimal text, so "0403" becomes 0x0403, which is
    // 1027 and not 403. In the udev form of a maker's name "\x20" stands for a space. Values that
    // are not known stay in the entry as null.
    const std::vector<Case> cases = {
        {"usb adapter from its device attributes",
         {"/dev/ttyUSB0", "ttyUSB0", {{"ID_BUS", "usb"}}, {"usb-serial", "usb", "usb", "pci"},
          {{"idVendor", "0403"}, {"idProduct", "6001"}, {"manufacturer", "FTDI"}, {"product", "FT232R"}, {"serial", "A50285BI"}},
          "ftdi_sio"},
         {{"portName", "/dev/ttyUSB0"}, {"portType", "usb"}, {"manufacturer", "FTDI"}, {"serialNumber", "A50285BI"}, {"vid", 0x0403}, {"pid", 0x6001}}},
        {"usb modem known only from udev properties",
         {"/dev/ttyACM0", "ttyACM0",
          {{"ID_BUS", "usb"}, {"ID_VENDOR_ID", "2341"}, {"ID_MODEL_ID", "0043"}, {"ID_VENDOR_ENC", "Arduino\\x20LLC"}, {"ID_SERIAL_SHORT", "7573"}},
          {}, {}, "cdc_acm"},
         {{"portName", "/dev/ttyACM0"}, {"portType", "usb"}, {"manufacturer", "Arduino LLC"}, {"serialNumber", "7573"}, {"vid", 0x2341}, {"pid", 0x0043}}},
        {"usb device that names no maker",
         {"/dev/ttyUSB1", "ttyUSB1", {{"ID_BUS", "usb"}, {"ID_VENDOR_ID", "1a86"}, {"ID_MODEL_ID", "7523"}}, {"usb"}, {}, "ch341"},
         {{"portName", "/dev/ttyUSB1"}, {"portType", "usb"}, {"manufacturer", null}, {"serialNumber", null}, {"vid", 0x1a86}, {"pid", 0x7523}}},
        {"pci serial card",
         {"/dev/ttyS4", "ttyS4", {}, {"pci", "pci"}, {}, "serial"},
         {{"portName", "/dev/ttyS4"}, {"portType", "pci"}, {"manufacturer", null}, {"serialNumber", null}, {"vid", null}, {"pid", null}}},
        {"built-in port on the platform bus",
         {"/dev/ttyS0", "ttyS0", {}, {"pnp"}, {}, "serial"},
         {{"portName", "/dev/ttyS0"}, {"portType", "unknown"}, {"manufacturer", null}, {"serialNumber", null}, {"vid", null}, {"pid", null}}},
        {"bluetooth link",
         {"/dev/rfcomm0", "rfcomm0", {}, {"bluetooth"}, {}, ""},
         {{"portName", "/dev/rfcomm0"}, {"portType", "bluetooth"}, {"manufacturer", null}, {"serialNumber", null}, {"vid", null}, {"pid", null}}},
        {"placeholder of the 8250 driver", {"/dev/ttyS31", "ttyS31", {}, {"platform"}, {}, "serial8250"}, null},
        {"no device node", {"", "ttyX", {}, {"usb"}, {}, ""}, null},
    };
    for (const auto& c : cases) {
        auto port = serial::port_from_device(c.dev);
        // Rows with a null entry describe devices that must be left out of the list, so no port
        // may come back for them.
        if (c.entry.is_null()) {
            EXPECT_FALSE(port) << c.name;
            continue;
        }
        ASSERT_TRUE(port) << c.name;
        auto entries = serial_port_infos_from_ports({*port});
        // Going through text yields a plain json object, which sorts its keys, so this comparison
        // ignores their order. That is why the order is checked separately below.
        EXPECT_EQ(nlohmann::json::parse(entries.dump()), nlohmann::json::array({c.entry})) << c.name;
        // The keys keep the entry's order.
        std::vector<std::string> keys;
        for (auto& [k, v] : entries[0].items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"portName", "portType", "manufacturer", "serialNumber", "vid", "pid"}));
    }
}

TEST(SerialPorts, ListingAnswersAList) {
    SessionHarness h;
    auto a = h.call("list_serial_ports", nlohmann::json::object());
    ASSERT_TRUE(a.ok()) << a.error();
    // The ports depend on the machine running the test and there may be none, so only the shape of
    // the answer is checked.
    EXPECT_TRUE(a.value().is_array());
}

}  // namespace
}  // namespace vt::sessions
