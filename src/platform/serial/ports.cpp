// Listing serial ports through libudev, and what a tty device's attributes say about its port.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>

#include <libudev.h>

#include "platform/serial/serial_port.hpp"

namespace vt::serial {
namespace {

// Treats an empty value like a missing one, so callers move on to their next source. The pointer
// refers into the map and lasts only as long as that entry.
const std::string* find(const std::map<std::string, std::string>& m, const std::string& key) {
    auto it = m.find(key);
    return it == m.end() || it->second.empty() ? nullptr : &it->second;
}

// The whole text must be hex digits that fit 16 bits: "1a86" gives 6790, while "0x1a86" stops at
// the x and "12345" overflows, so both give none. Null is accepted so that the result of find can
// be passed straight in.
std::optional<std::uint16_t> parse_hex16(const std::string* s) {
    if (!s) return std::nullopt;
    std::uint16_t v = 0;
    auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), v, 16);
    if (ec != std::errc() || end != s->data() + s->size()) return std::nullopt;
    return v;
}

// udev writes unsafe bytes of its *_ENC values as \xNN.
std::string decode_udev_escapes(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned v = 0;
        // Both digits must be present and valid, else the backslash is kept as it is. "A\x20B"
        // becomes "A B": the 3 added here and the loop's own step skip the four characters of the
        // escape.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' &&
            std::from_chars(s.data() + i + 2, s.data() + i + 4, v, 16).ptr == s.data() + i + 4) {
            out.push_back(static_cast<char>(v));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// The device's own text, else udev's encoded copy of it, else udev's underscored copy.
std::optional<std::string> usb_text(const DeviceAttributes& d, const char* sysattr, const char* enc, const char* plain) {
    if (auto* v = find(d.usb_device, sysattr)) return *v;
    if (enc)
        if (auto* v = find(d.properties, enc)) return decode_udev_escapes(*v);
    if (plain)
        if (auto* v = find(d.properties, plain)) {
            std::string s = *v;
            // Underscores that udev put in cannot be told from the device's own, so all of them
            // become spaces.
            std::replace(s.begin(), s.end(), '_', ' ');
            return s;
        }
    return std::nullopt;
}

bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

}  // namespace

// Works only on the attributes already gathered, with no call to udev, so it can be run on made-up
// devices.
std::optional<PortInfo> port_from_device(const DeviceAttributes& d) {
    if (d.devnode.empty()) return std::nullopt;
    // The 8250 driver makes placeholders ttyS0..ttyS31 whether or not hardware is there; real ones
    // sit on a bus (pnp, pci) instead.
    if (d.parent_driver == "serial8250") return std::nullopt;

    PortInfo p;
    p.name = d.devnode;
    const std::string* bus = find(d.properties, "ID_BUS");
    // USB is tested before PCI because a USB controller commonly sits on the PCI bus: an adapter
    // with both "usb" and "pci" among its ancestors must come out as Usb. A port that matches no
    // branch keeps the default kind of PortInfo.
    if ((bus && *bus == "usb") || has(d.ancestor_subsystems, "usb") || !d.usb_device.empty()) {
        p.kind = PortKind::Usb;
        p.vid = parse_hex16(find(d.usb_device, "idVendor"));
        // Reached when the device's own id is missing or does not parse, not only when it is
        // absent.
        if (!p.vid) p.vid = parse_hex16(find(d.properties, "ID_VENDOR_ID"));
        p.pid = parse_hex16(find(d.usb_device, "idProduct"));
        if (!p.pid) p.pid = parse_hex16(find(d.properties, "ID_MODEL_ID"));
        p.manufacturer = usb_text(d, "manufacturer", "ID_VENDOR_ENC", "ID_VENDOR");
        p.product = usb_text(d, "product", "ID_MODEL_ENC", "ID_MODEL");
        p.serial_number = usb_text(d, "serial", nullptr, "ID_SERIAL_SHORT");
    } else if (d.sysname.rfind("rfcomm", 0) == 0 || has(d.ancestor_subsystems, "bluetooth")) {
        // The rfind from position 0 is a prefix test, so "rfcomm0" counts even without a bluetooth
        // ancestor.
        p.kind = PortKind::Bluetooth;
    } else if ((bus && *bus == "pci") || has(d.ancestor_subsystems, "pci")) {
        p.kind = PortKind::Pci;
    }
    return p;
}

Result<std::vector<PortInfo>> list_ports() {
    // The handles are released in reverse order of declaration on every return, so the enumeration
    // goes before the context it was made from.
    std::unique_ptr<udev, decltype(&udev_unref)> u(udev_new(), udev_unref);
    if (!u) return err("could not open the device manager: " + posix::errno_text(errno ? errno : ENOMEM));
    std::unique_ptr<udev_enumerate, decltype(&udev_enumerate_unref)> en(udev_enumerate_new(u.get()),
                                                                          udev_enumerate_unref);
    if (!en) return err("could not list serial ports: " + posix::errno_text(errno ? errno : ENOMEM));
    // These libudev calls return a negative errno, hence the sign change for the text.
    if (int rc = udev_enumerate_add_match_subsystem(en.get(), "tty"); rc < 0)
        return err("could not list serial ports: " + posix::errno_text(-rc));
    if (int rc = udev_enumerate_scan_devices(en.get()); rc < 0)
        return err("could not list serial ports: " + posix::errno_text(-rc));

    std::vector<PortInfo> ports;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en.get())) {
        std::unique_ptr<udev_device, decltype(&udev_device_unref)> dev(
            udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(entry)), udev_device_unref);
        // A device unplugged between the scan and this lookup gives null and is skipped, without
        // failing the whole listing.
        if (!dev) continue;
        // Parents are borrowed from the child device: they are valid while dev lives and must not
        // be unreferenced here.
        udev_device* parent = udev_device_get_parent(dev.get());
        if (!parent) continue;  // virtual terminals and pseudo-terminals have no device behind them
        DeviceAttributes d;
        if (const char* n = udev_device_get_devnode(dev.get())) d.devnode = n;
        if (const char* n = udev_device_get_sysname(dev.get())) d.sysname = n;
        if (const char* drv = udev_device_get_driver(parent)) d.parent_driver = drv;
        udev_list_entry* prop;
        udev_list_entry_foreach(prop, udev_device_get_properties_list_entry(dev.get())) {
            const char* v = udev_list_entry_get_value(prop);
            d.properties[udev_list_entry_get_name(prop)] = v ? v : "";
        }
        // Starts at the parent, so the list runs from the nearest ancestor outwards and leaves out
        // the tty's own subsystem.
        for (udev_device* a = parent; a; a = udev_device_get_parent(a))
            if (const char* s = udev_device_get_subsystem(a)) d.ancestor_subsystems.emplace_back(s);
        // The ids and texts belong to the whole USB device, not to the interface the tty hangs
        // from, so the search asks for the "usb_device" type.
        if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(dev.get(), "usb", "usb_device")) {
            for (const char* key : {"idVendor", "idProduct", "manufacturer", "product", "serial"})
                if (const char* v = udev_device_get_sysattr_value(usb, key)) d.usb_device[key] = v;
        }
        if (auto p = port_from_device(d)) ports.push_back(std::move(*p));
    }
    // Names compare character by character, so "/dev/ttyUSB10" comes before "/dev/ttyUSB2".
    std::sort(ports.begin(), ports.end(), [](const PortInfo& a, const PortInfo& b) { return a.name < b.name; });
    return ports;
}

}  // namespace vt::serial
