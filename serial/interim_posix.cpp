// Until the serial port backend is here: the clock and interrupts of
// device.h, and makeDevice() for network addresses only.
#include "serial/device.h"
#include "serial/network_device.h"

#include <csignal>
#include <ctime>

namespace velmor::serial {

namespace {
volatile std::sig_atomic_t gInterrupted = 0;
void onInterrupt(int) {
    gInterrupted = 1;
}
} // namespace

std::unique_ptr<Device> makeDevice(const std::string& path) {
    return makeNetworkDevice(path);
}

std::int64_t monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void catchInterrupts() {
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
}

bool interrupted() {
    return gInterrupted != 0;
}

bool sleepUntil(std::int64_t deadlineMs) {
    while (!interrupted() && monotonicMs() < deadlineMs) {
        const timespec slice{0, 1000000};
        nanosleep(&slice, nullptr);
    }
    return !interrupted();
}

} // namespace velmor::serial
