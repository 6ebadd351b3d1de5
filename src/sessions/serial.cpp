#include "sessions/serial.hpp"

#include <array>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "platform/async/async_mutex.hpp"
#include "platform/async/runtime.hpp"
#include "sessions/output.hpp"

namespace vt::sessions {

using Strand = asio::strand<asio::io_context::executor_type>;

// The writing handle of a port. Writes run one at a time, in the order their commands took `order`,
// on `strand`, and never block a thread: a device that takes nothing fails the write after the
// time-out instead.
struct SerialWriter {
    SerialWriter(Strand s, int fd) : strand(s), out(s, fd) {}
    Strand strand;
    asio::posix::stream_descriptor out;
    async::AsyncMutex order;
};

// The reading handle of a port, used on the same strand.
struct SerialReader {
    SerialReader(Strand s, int fd) : in(s, fd) {}
    asio::posix::stream_descriptor in;
};

namespace {

using namespace asio::experimental::awaitable_operators;

std::string serial_error_text(const std::error_code& ec) {
    return ec.category() == asio::error::get_system_category() ? posix::errno_text(ec.value()) : ec.message();
}

std::string timed_out_text(std::chrono::milliseconds t) {
    return "Serial write timed out after " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(t).count()) + " seconds";
}

// Writes `data`, then waits until the device has sent it; an error text or nullopt.
asio::awaitable<std::optional<std::string>> write_and_flush(std::shared_ptr<SerialWriter> w, std::string data,
                                                            std::chrono::milliseconds timeout) {
    asio::steady_timer timer(w->strand, timeout);
    auto outcome = co_await (asio::async_write(w->out, asio::buffer(data), async::use_tuple) || timer.async_wait(async::use_tuple));
    if (outcome.index() == 1) co_return timed_out_text(timeout);
    if (auto [ec, n] = std::get<0>(outcome); ec) co_return ec.message();

    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t last = SIZE_MAX;
    for (;;) {
        std::optional<std::size_t> queued = serial::output_queue_length(w->out.native_handle());
        if (!queued || *queued == 0) co_return std::nullopt;
        auto now = std::chrono::steady_clock::now();
        if (*queued < last) {
            last = *queued;
            deadline = now + timeout;
        } else if (now >= deadline) {
            co_return timed_out_text(timeout);
        }
        timer.expires_after(std::chrono::milliseconds(5));
        co_await timer.async_wait(async::use_tuple);
    }
}

// Reads the device on the port's strand until it ends or the session closes. The reader has a
// handle of its own on the port, so that a close ends the read without touching a write in flight.
asio::awaitable<void> serial_reader(std::shared_ptr<SessionOutput> out, std::shared_ptr<SerialReader> reader,
                                    async::StopSignal stop) {
    std::array<char, kReadChunk> buf;
    for (;;) {
        // While the page is behind, the device's bytes wait in the port's buffers (and its flow control).
        if (out->gate().paused()) co_await out->async_wait_for_room();
        if (stop.stopped()) co_return;
        auto [ec, n] = co_await reader->in.async_read_some(asio::buffer(buf), async::use_tuple);
        if (stop.stopped()) co_return;
        if (!ec) {
            out->output(std::string_view(buf.data(), n));
            continue;
        }
        // A device that went away (unplugged, or the other side of a pseudo-terminal closed) reads
        // as the end of the stream.
        out->end("Serial read error: " +
                 (ec == asio::error::eof ? std::string("the device has disconnected") : serial_error_text(ec)));
        co_return;
    }
}

}  // namespace

asio::awaitable<Status> SerialSession::write(std::string data) {
    std::shared_ptr<SerialWriter> w = port_;
    // Queue for this port before anything can suspend, so writes keep the order of their commands.
    async::AsyncMutex::Guard turn = co_await w->order.lock();
    std::optional<std::string> failed =
        co_await asio::co_spawn(w->strand, write_and_flush(w, std::move(data), write_timeout_), asio::use_awaitable);
    if (failed) co_return err(*failed);
    co_return ok_status();
}

void SerialSession::close(Ending) {
    stop_.stop();
    out_->stop(true);
}

SerialSession::~SerialSession() = default;

std::shared_ptr<SerialState> new_serial_state(SessionRegistry& registry) {
    auto st = std::make_shared<SerialState>();
    st->sessions = registry.table<SerialSession>();
    return st;
}

async::StopSignal new_stop_flag() { return async::StopSignal(); }

Result<serial::Parity> parse_parity(const std::string& text) {
    if (text == "none") return serial::Parity::None;
    if (text == "odd") return serial::Parity::Odd;
    if (text == "even") return serial::Parity::Even;
    return err("Unsupported parity: " + text);
}

Result<serial::FlowControl> parse_flow_control(const std::string& text) {
    if (text == "none") return serial::FlowControl::None;
    if (text == "software") return serial::FlowControl::Software;
    if (text == "hardware") return serial::FlowControl::Hardware;
    return err("Unsupported flow control: " + text);
}

asio::awaitable<Status> start_serial(AppHandle& app, SerialState& state, std::shared_ptr<FlowControl> flow,
                                     SerialStart start) {
    if (start.data_bits < 5 || start.data_bits > 8)
        co_return err("Unsupported data bits: " + std::to_string(start.data_bits));
    if (start.stop_bits != 1 && start.stop_bits != 2)
        co_return err("Unsupported stop bits: " + std::to_string(start.stop_bits));
    Result<serial::Parity> parity = parse_parity(start.parity);
    if (!parity) co_return err(parity.error());
    Result<serial::FlowControl> flow_control = parse_flow_control(start.flow_control);
    if (!flow_control) co_return err(flow_control.error());

    serial::LineSettings settings{start.baud_rate, start.data_bits, start.stop_bits, *parity, *flow_control};
    Result<serial::SerialPort> port = serial::SerialPort::open(start.port_name, settings);
    if (!port) co_return err(port.error());
    Result<serial::SerialPort> reader = port->try_clone();
    if (!reader) co_return err(reader.error());

    Strand strand = asio::make_strand(async::io());
    std::shared_ptr<SerialWriter> writer;
    std::shared_ptr<SerialReader> read_side;
    try {
        writer = std::make_shared<SerialWriter>(strand, port->fd());
        port->release().release();
        read_side = std::make_shared<SerialReader>(strand, reader->fd());
        reader->release().release();
    } catch (const std::system_error& e) {
        co_return err(std::string("could not start the serial reader: ") + e.what());
    }
    async::StopSignal stop = new_stop_flag();
    // A close ends a read in flight at once, also while the output is paused.
    stop.on_stop([strand, read_side] {
        asio::post(strand, [read_side] {
            std::error_code ignored;
            read_side->in.cancel(ignored);
        });
    });
    auto out = std::make_shared<SessionOutput>(app, start.id, std::move(flow));
    auto session = std::make_shared<SerialSession>(writer, stop, out, state.write_timeout);
    // A session left under this id goes quietly and lets its port go.
    if (Status put = state.sessions->put(start.id, session); !put) {
        session->close(Ending::Quiet);
        co_return err(put.error());
    }

    emit_serial_connected(app, start.id);
    asio::co_spawn(strand, serial_reader(out, std::move(read_side), stop), asio::detached);
    co_return ok_status();
}

nlohmann::ordered_json serial_port_infos_from_ports(const std::vector<serial::PortInfo>& ports) {
    using oj = nlohmann::ordered_json;
    oj out = oj::array();
    for (const serial::PortInfo& p : ports) {
        oj e = oj::object();
        e["portName"] = p.name;
        bool usb = p.kind == serial::PortKind::Usb;
        switch (p.kind) {
            case serial::PortKind::Usb: e["portType"] = "usb"; break;
            case serial::PortKind::Bluetooth: e["portType"] = "bluetooth"; break;
            case serial::PortKind::Pci: e["portType"] = "pci"; break;
            case serial::PortKind::Unknown: e["portType"] = "unknown"; break;
        }
        auto text_or_null = [&](const std::optional<std::string>& v) {
            return usb && v ? oj(*v) : oj(nullptr);
        };
        auto number_or_null = [&](const std::optional<std::uint16_t>& v) {
            return usb && v ? oj(*v) : oj(nullptr);
        };
        e["manufacturer"] = text_or_null(p.manufacturer);
        e["serialNumber"] = text_or_null(p.serial_number);
        e["vid"] = number_or_null(p.vid);
        e["pid"] = number_or_null(p.pid);
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace vt::sessions
