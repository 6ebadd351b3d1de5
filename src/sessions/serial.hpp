#pragma once
// Serial sessions: a port opened with its line settings, a reader thread that reports what the
// device sends, and bounded writes; and the list of the machine's ports.
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "platform/async/async_mutex.hpp"
#include "platform/async/stop_signal.hpp"
#include "platform/result.hpp"
#include "platform/serial/serial_port.hpp"
#include "platform/webview/app_handle.hpp"

namespace vt::sessions {

struct SerialWriter;

struct SerialSession {
    std::shared_ptr<SerialWriter> port;  // the handle used for writing
    async::StopSignal stop;              // shared with the reader thread
};

struct SerialState {
    async::AsyncLocked<std::map<std::string, SerialSession>> sessions;
    // How long a write (or the wait for the device to send it) may go without progress.
    std::chrono::milliseconds write_timeout{std::chrono::seconds(10)};
};

std::shared_ptr<SerialState> new_serial_state();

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

asio::awaitable<Status> start_serial(AppHandle& app, SerialState& state, SerialStart start);
asio::awaitable<Status> write_serial(SerialState& state, std::string id, std::string data);
asio::awaitable<void> close_serial(SerialState& state, std::string id);

// The answer of `list_serial_ports`: one entry per port, {portName, portType, manufacturer,
// serialNumber, vid, pid} in that order.
nlohmann::ordered_json serial_port_infos_from_ports(const std::vector<serial::PortInfo>& ports);

}  // namespace vt::sessions
