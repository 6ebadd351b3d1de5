#pragma once
// Serial lines on termios: open a device with its line settings (any baud rate) for reading and
// writing on the run time, and list the ports with their USB identity.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/pty/unique_fd.hpp"
#include "platform/result.hpp"

namespace vt::serial {

using posix::UniqueFd;

enum class Parity { None, Odd, Even };
enum class FlowControl { None, Software, Hardware };

struct LineSettings {
    std::uint32_t baud_rate = 9600;
    std::uint8_t data_bits = 8;  // 5..8
    std::uint8_t stop_bits = 1;  // 1 or 2
    Parity parity = Parity::None;
    FlowControl flow_control = FlowControl::None;
};

class SerialPort {
public:
    // Opens `name` in raw mode with `settings`. The descriptor is non-blocking and close-on-exec; a
    // read of an empty port answers EAGAIN, of a port that has hung up the end of the stream.
    static Result<SerialPort> open(const std::string& name, const LineSettings& settings);

    // A second handle on the same open port.
    Result<SerialPort> try_clone() const;

    int fd() const { return fd_.get(); }
    UniqueFd release() { return std::move(fd_); }

private:
    explicit SerialPort(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

// Bytes queued for sending but not yet sent, or nullopt when the device cannot tell.
std::optional<std::size_t> output_queue_length(int fd);

enum class PortKind { Usb, Bluetooth, Pci, Unknown };

struct PortInfo {
    std::string name;  // the device path, e.g. /dev/ttyUSB0
    PortKind kind = PortKind::Unknown;
    std::optional<std::uint16_t> vid, pid;
    std::optional<std::string> serial_number, manufacturer, product;
};

// What the device manager knows of one tty device: its path and name, its udev properties, the
// subsystems of its ancestors (nearest first), the attributes of its USB device ancestor when it has
// one, and the name of the driver of its parent.
struct DeviceAttributes {
    std::string devnode;
    std::string sysname;
    std::map<std::string, std::string> properties;
    std::vector<std::string> ancestor_subsystems;
    std::map<std::string, std::string> usb_device;  // idVendor, idProduct, manufacturer, product, serial
    std::string parent_driver;
};

// The port a tty device stands for, or nullopt when it is not a port (a placeholder of the 8250
// driver with no hardware behind it).
std::optional<PortInfo> port_from_device(const DeviceAttributes& dev);

// Every serial port of the machine, by name.
Result<std::vector<PortInfo>> list_ports();

}  // namespace vt::serial
