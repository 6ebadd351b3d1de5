#include "platform/serial/serial_port.hpp"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace vt::serial {
namespace detail {
int set_baud_rate(int fd, std::uint32_t baud);
}

using posix::errno_text;

Result<SerialPort> SerialPort::open(const std::string& name, const LineSettings& s) {
    UniqueFd fd(::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return err("could not open " + name + ": " + errno_text(errno));

    struct termios t {};
    if (::tcgetattr(fd.get(), &t) != 0) return err("could not set up " + name + ": " + errno_text(errno));
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~CSIZE;
    switch (s.data_bits) {
        case 5: t.c_cflag |= CS5; break;
        case 6: t.c_cflag |= CS6; break;
        case 7: t.c_cflag |= CS7; break;
        default: t.c_cflag |= CS8; break;
    }
    if (s.stop_bits == 2)
        t.c_cflag |= CSTOPB;
    else
        t.c_cflag &= ~CSTOPB;
    t.c_cflag &= ~(PARENB | PARODD);
    t.c_iflag &= ~(INPCK | IGNPAR);
    if (s.parity != Parity::None) {
        t.c_cflag |= PARENB;
        t.c_iflag |= INPCK;
        if (s.parity == Parity::Odd) t.c_cflag |= PARODD;
    }
    t.c_cflag &= ~CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (s.flow_control == FlowControl::Hardware) t.c_cflag |= CRTSCTS;
    if (s.flow_control == FlowControl::Software) t.c_iflag |= IXON | IXOFF;
    // The descriptor is non-blocking, so reads never wait in the kernel; with at least one byte
    // asked for, an empty port answers EAGAIN (a read of nothing would look like the end of the
    // stream), and a port that has hung up answers the end.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd.get(), TCSANOW, &t) != 0) return err("could not set up " + name + ": " + errno_text(errno));
    if (int e = detail::set_baud_rate(fd.get(), s.baud_rate); e != 0)
        return err("could not set the baud rate of " + name + ": " + errno_text(e));
    return SerialPort(std::move(fd));
}

Result<SerialPort> SerialPort::try_clone() const {
    UniqueFd d(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (!d) return err("could not duplicate the port handle: " + errno_text(errno));
    return SerialPort(std::move(d));
}

std::optional<std::size_t> output_queue_length(int fd) {
    int n = 0;
    if (::ioctl(fd, TIOCOUTQ, &n) != 0 || n < 0) return std::nullopt;
    return static_cast<std::size_t>(n);
}

}  // namespace vt::serial
