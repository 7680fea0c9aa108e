// The serial devices sysfs knows: every tty with a device behind it (a
// motherboard port only when its driver finds a UART there), and the
// virtual ones that stand for a real line (Bluetooth RFCOMM, tty0tty null
// modems, USB gadget ports). A USB adapter's maker, product and serial
// number are the USB device's own strings, read from the device above the
// tty; its stable name is the /dev/serial/by-id/ link udev made for it.
//
// Read from the files rather than through libudev: the same facts, and a
// test can lay out a tree of its own under other roots.
#include "serial/latency.h"
#include "serial/sysfs_ports.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/serial.h>
#include <map>
#include <string_view>
#include <sys/ioctl.h>
#include <unistd.h>

namespace velmor::serial {

namespace {

namespace fs = std::filesystem;

std::string firstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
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

// The tty each /dev/serial/by-id/ link leads to, by the tty's name; of two
// links to one tty the first by name.
std::map<std::string, std::string> byIdLinks(const std::string& devRoot) {
    std::map<std::string, std::string> links;
    std::error_code ec;
    std::vector<fs::path> found;
    for (const fs::directory_entry& e : fs::directory_iterator(devRoot + "/serial/by-id", ec))
        found.push_back(e.path());
    std::sort(found.begin(), found.end());
    for (const fs::path& link : found) {
        const fs::path target = fs::weakly_canonical(link, ec);
        if (!ec)
            links.emplace(target.filename().string(), link.string());
    }
    return links;
}

// The USB device a tty's device belongs to: the nearest directory above it,
// inside sysfs, with a vendor ID.
void readUsbStrings(const fs::path& device, const fs::path& sys, PortInfo& port) {
    std::error_code ec;
    for (fs::path at = fs::canonical(device, ec); !ec && !at.empty() && at != sys;
         at = at.parent_path()) {
        if (at == at.root_path() || at.string().size() <= sys.string().size())
            return;
        if (fs::exists(at / "idVendor", ec)) {
            port.manufacturer = firstLine(at / "manufacturer");
            port.description = firstLine(at / "product");
            port.serialNumber = firstLine(at / "serial");
            return;
        }
    }
}

std::string rootOf(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    return value && *value ? std::string(value) : std::string(fallback);
}

} // namespace

std::vector<PortInfo> presentPortsIn(const std::string& sysRoot, const std::string& devRoot) {
    std::vector<PortInfo> ports;
    std::error_code ec;
    const fs::path sys = fs::canonical(sysRoot, ec);
    if (ec)
        return ports;
    const std::map<std::string, std::string> links = byIdLinks(devRoot);
    for (const fs::directory_entry& entry : fs::directory_iterator(sys / "class" / "tty", ec)) {
        PortInfo port;
        port.name = entry.path().filename().string();
        // sysfs writes a / of a device name as !.
        std::string node = port.name;
        std::replace(node.begin(), node.end(), '!', '/');
        port.path = devRoot + "/" + node;
        const fs::path device = entry.path() / "device";
        std::error_code none;
        if (fs::exists(device, none)) {
            const fs::path driver = fs::read_symlink(device / "driver", none);
            if (driver.filename() == "serial8250" && !uartPresent(port.path))
                continue;
            readUsbStrings(device, sys, port);
        } else if (!standsForALine(port.name)) {
            continue;
        }
        if (const auto link = links.find(port.name); link != links.end())
            port.byId = link->second;
        ports.push_back(std::move(port));
    }
    return ports;
}

std::vector<PortInfo> presentPorts() {
    return presentPortsIn(sysfsRoot(), rootOf("VELMOR_DEV_ROOT", "/dev"));
}

} // namespace velmor::serial
