// The latency timer of a USB serial adapter: how long the adapter holds
// bytes it has received before it passes them on when fewer came than fill
// a packet (FTDI: 16 ms unless set otherwise). Every answer waits for it, so
// it caps the requests a second; the open lowers it to 1 ms where the
// program may, and otherwise says what it costs and how to lower it.
//
// Where the timer is found is passed in (a sysfs root, a registry reader),
// so that tests bring a tree and a registry of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmor::serial {

// Above this the timer is worth lowering; it is lowered to 1 ms.
inline constexpr int kLowLatencyMs = 2;

struct LatencyReport {
    std::string device;     // as the operator names it: /dev/ttyUSB0, COM5
    int timerMs = 0;        // as the open found it
    bool lowered = false;   // the open set it to 1 ms
    std::string howToLower; // when not lowered: the commands or the steps
};

// One sentence or a few for the operator: what the timer was and what was
// done, or what it costs per request and how to lower it.
std::string latencyWords(const LatencyReport& report);

// Linux: <sysRoot>/class/tty/<ttyName>/device/latency_timer (FTDI's
// ftdi_sio; other drivers have none). Above kLowLatencyMs it is written 1;
// where that is refused, setLowLatencyFlag (the serial driver's
// ASYNC_LOW_LATENCY through TIOCSSERIAL, which lowers the timer too; may be
// empty) is tried, and the file read again.
std::optional<LatencyReport> checkSysfsLatency(const std::string& sysRoot,
                                               const std::string& ttyName,
                                               const std::string& device,
                                               const std::function<bool()>& setLowLatencyFlag);

// The system's root of sysfs: VELMOR_SYS_ROOT when set (tests), else /sys.
std::string sysfsRoot();

// The registry as far as the FTDI driver's settings need it: key paths
// under HKEY_LOCAL_MACHINE with backslashes.
class RegistryReader {
public:
    virtual ~RegistryReader() = default;
    virtual std::vector<std::string> subkeys(const std::string& key) const = 0;
    virtual std::optional<std::string> text(const std::string& key,
                                            const std::string& name) const = 0;
    virtual std::optional<std::uint32_t> number(const std::string& key,
                                                const std::string& name) const = 0;
};

inline constexpr const char* kFtdiBusKey = "SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS";

// Windows: the LatencyTimer of the FTDI device whose PortName is port
// (SYSTEM\CurrentControlSet\Enum\FTDIBUS\<device>\<instance>\Device
// Parameters). Read only: the driver takes a new value when the adapter
// starts again, which needs Device Manager anyway.
std::optional<LatencyReport> checkFtdiLatency(const RegistryReader& registry,
                                              const std::string& port);

} // namespace velmor::serial
