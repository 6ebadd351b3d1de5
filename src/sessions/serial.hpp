#pragma once
// Serial sessions: a port opened with its line settings, a reader task that reports what the
// device sends, and bounded writes; and the list of the machine's ports.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "platform/async/stop_signal.hpp"
#include "platform/result.hpp"
#include "platform/serial/serial_port.hpp"
#include "platform/webview/app_handle.hpp"
#include "sessions/flow.hpp"
#include "sessions/output.hpp"
#include "sessions/registry.hpp"
#include "sessions/session.hpp"

namespace vt::sessions {

struct SerialWriter;

// One open port: the handle for writing, the stop flag shared with the reader task (which has a
// handle of its own), and the reader's end.
class SerialSession final : public Session {
public:
    static constexpr Kind kKind = Kind::Serial;

    SerialSession(std::shared_ptr<SerialWriter> port, async::StopSignal stop, std::shared_ptr<SessionOutput> out,
                  std::chrono::milliseconds write_timeout)
        : port_(std::move(port)), stop_(std::move(stop)), out_(std::move(out)), write_timeout_(write_timeout) {}
    ~SerialSession() override;

    // Writes and waits until the device has sent the bytes; a device that takes nothing for the
    // write time-out fails the write.
    asio::awaitable<Status> write(std::string data) override;
    // The reader's read ends at once and the reader without an event; the port closes once the
    // session's handle is let go too.
    void close(Ending how) override;

private:
    std::shared_ptr<SerialWriter> port_;
    async::StopSignal stop_;
    std::shared_ptr<SessionOutput> out_;
    std::chrono::milliseconds write_timeout_;
};

struct SerialState {
    // The live sessions: the registry's table of the kind.
    std::shared_ptr<SessionTable<SerialSession>> sessions;
    // How long a write (or the wait for the device to send it) may go without progress.
    std::chrono::milliseconds write_timeout{std::chrono::seconds(10)};
};

std::shared_ptr<SerialState> new_serial_state(SessionRegistry& registry);

Result<serial::Parity> parse_parity(const std::string& text);
Result<serial::FlowControl> parse_flow_control(const std::string& text);
async::StopSignal new_stop_flag();

struct SerialStart {
    std::string id;
    std::string port_name;
    std::uint32_t baud_rate;
    std::uint8_t data_bits;
    std::uint8_t stop_bits;
    std::string parity;
    std::string flow_control;
};

asio::awaitable<Status> start_serial(AppHandle& app, SerialState& state, std::shared_ptr<FlowControl> flow,
                                     SerialStart start);

// The answer of `list_serial_ports`: one entry per port, {portName, portType, manufacturer,
// serialNumber, vid, pid} in that order.
nlohmann::ordered_json serial_port_infos_from_ports(const std::vector<serial::PortInfo>& ports);

}  // namespace vt::sessions
