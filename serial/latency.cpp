#include "serial/latency.h"

#include <cctype>
#include <cstdlib>
#include <fstream>

namespace velmor::serial {

namespace {

std::optional<int> readMs(const std::string& path) {
    std::ifstream file(path);
    long value = -1;
    if (!(file >> value) || value < 0 || value > 100000)
        return std::nullopt;
    return static_cast<int>(value);
}

bool writeOne(const std::string& path) {
    std::ofstream file(path);
    if (!file)
        return false;
    file << "1\n";
    file.flush();
    return static_cast<bool>(file);
}

bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

std::string latencyWords(const LatencyReport& r) {
    const std::string ms = std::to_string(r.timerMs) + " ms";
    if (r.lowered)
        return r.device + ": the adapter's latency timer was " + ms +
               "; it is set to 1 ms now, so answers are passed on as they come (until the "
               "adapter is plugged in again).";
    return r.device + ": the adapter holds what it receives up to " + ms +
           " before passing it on (its latency timer). That adds up to " + ms +
           " to every answer and allows at most about " + std::to_string(1000 / r.timerMs) +
           " requests a second. " + r.howToLower;
}

std::string sysfsRoot() {
    const char* root = std::getenv("VELMOR_SYS_ROOT");
    return root && *root ? std::string(root) : std::string("/sys");
}

std::optional<LatencyReport> checkSysfsLatency(const std::string& sysRoot,
                                               const std::string& ttyName,
                                               const std::string& device,
                                               const std::function<bool()>& setLowLatencyFlag) {
    const std::string file = sysRoot + "/class/tty/" + ttyName + "/device/latency_timer";
    const std::optional<int> found = readMs(file);
    if (!found || *found <= kLowLatencyMs)
        return std::nullopt;
    LatencyReport report{device, *found, false, {}};
    const auto lowNow = [&] {
        const std::optional<int> now = readMs(file);
        return now && *now <= kLowLatencyMs;
    };
    if ((writeOne(file) && lowNow()) || (setLowLatencyFlag && setLowLatencyFlag() && lowNow())) {
        report.lowered = true;
        return report;
    }
    report.howToLower = "To lower it to 1 ms: echo 1 | sudo tee /sys/class/tty/" + ttyName +
                        "/device/latency_timer; for every adapter from now on, a udev rule in "
                        "/etc/udev/rules.d/99-usb-serial-latency.rules: ACTION==\"add\", "
                        "SUBSYSTEM==\"usb-serial\", DRIVER==\"ftdi_sio\", "
                        "ATTR{latency_timer}=\"1\".";
    return report;
}

std::optional<LatencyReport> checkFtdiLatency(const RegistryReader& registry,
                                              const std::string& port) {
    const std::string bus = kFtdiBusKey;
    for (const std::string& device : registry.subkeys(bus))
        for (const std::string& instance : registry.subkeys(bus + "\\" + device)) {
            const std::string parameters =
                bus + "\\" + device + "\\" + instance + "\\Device Parameters";
            const std::optional<std::string> name = registry.text(parameters, "PortName");
            if (!name || !sameName(*name, port))
                continue;
            const std::optional<std::uint32_t> timer = registry.number(parameters, "LatencyTimer");
            if (!timer || *timer <= kLowLatencyMs || *timer > 255)
                return std::nullopt;
            return LatencyReport{
                port, static_cast<int>(*timer), false,
                "To lower it to 1 ms: Device Manager \u2192 Ports (COM & LPT) \u2192 the "
                "adapter of " +
                    port +
                    " \u2192 Properties \u2192 Port Settings \u2192 Advanced \u2192 Latency "
                    "Timer (msec): 1, then OK and open the port again."};
        }
    return std::nullopt;
}

} // namespace velmor::serial
