// The serial devices udev knows: every tty with a device behind it (a
// motherboard port only when its driver finds a UART there), and the
// virtual ones that stand for a real line (Bluetooth RFCOMM, tty0tty null
// modems, USB gadget ports).
#include "serial/ports.h"

#include <fcntl.h>
#include <libudev.h>
#include <linux/serial.h>
#include <memory>
#include <string_view>
#include <sys/ioctl.h>
#include <unistd.h>

namespace velmor::serial {

namespace {

std::string text(const char* value) {
    return value ? std::string(value) : std::string();
}

// ttyS* of the 8250 driver exist whether or not a UART is there.
bool uartPresent(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    serial_struct info{};
    const bool present = ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    ::close(fd);
    return present;
}

bool standsForALine(std::string_view name) {
    return name.starts_with("rfcomm") || name.starts_with("tnt") || name.starts_with("ttyGS");
}

} // namespace

std::vector<PortInfo> presentPorts() {
    std::vector<PortInfo> ports;
    const std::unique_ptr<udev, decltype(&udev_unref)> context(udev_new(), udev_unref);
    if (!context)
        return ports;
    const std::unique_ptr<udev_enumerate, decltype(&udev_enumerate_unref)> list(
        udev_enumerate_new(context.get()), udev_enumerate_unref);
    if (!list)
        return ports;
    udev_enumerate_add_match_subsystem(list.get(), "tty");
    udev_enumerate_scan_devices(list.get());
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(list.get())) {
        const std::unique_ptr<udev_device, decltype(&udev_device_unref)> device(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)),
            udev_device_unref);
        if (!device)
            continue;
        PortInfo port;
        port.name = text(udev_device_get_sysname(device.get()));
        port.path = text(udev_device_get_devnode(device.get()));
        if (port.path.empty())
            continue;
        if (udev_device* parent = udev_device_get_parent(device.get())) {
            if (text(udev_device_get_driver(parent)) == "serial8250" && !uartPresent(port.path))
                continue;
            port.description = text(udev_device_get_property_value(device.get(), "ID_MODEL"));
            for (char& c : port.description)
                if (c == '_')
                    c = ' ';
            port.serialNumber =
                text(udev_device_get_property_value(device.get(), "ID_SERIAL_SHORT"));
        } else if (!standsForALine(port.name)) {
            continue;
        }
        ports.push_back(std::move(port));
    }
    return ports;
}

} // namespace velmor::serial
