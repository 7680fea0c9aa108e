// Network addresses in a build without the network transports (Windows for
// now: no libtelnet for mingw here and no Winsock sockets file). They are
// told from COM ports by their scheme, and every open of one is refused
// with the reason, so that no address is ever taken for a serial device.
#include "serial/network_device.h"

#include <string_view>

namespace velmor::serial {

namespace {

struct Scheme {
    std::string_view prefix;
    Transport transport;
};

constexpr Scheme kSchemes[] = {{"tcp://", Transport::RtuOverTcp},
                               {"rfc2217://", Transport::Rfc2217},
                               {"modbus-tcp://", Transport::ModbusTcp}};

constexpr const char* kNotBuilt = "network transports are not in this build";

class UnavailableDevice final : public Device {
public:
    std::optional<Error> open(const std::string&, const LineSettings&) override {
        return Error{ErrorKind::Unsupported, 0, kNotBuilt};
    }
    std::optional<Error> setLine(const LineSettings&) override {
        return Error{ErrorKind::Unsupported, 0, kNotBuilt};
    }
    void close() override {}
    bool isOpen() const override { return false; }
    LineSettings line() const override { return {}; }
    std::optional<Error> write(std::span<const std::uint8_t>) override {
        return Error{ErrorKind::Unsupported, 0, kNotBuilt};
    }
    ReadResult readAvailable(std::span<std::uint8_t>) override {
        return {0, Error{ErrorKind::Unsupported, 0, kNotBuilt}, false};
    }
    ReadResult waitRead(std::span<std::uint8_t>, std::int64_t) override {
        return {0, Error{ErrorKind::Unsupported, 0, kNotBuilt}, false};
    }
    void discardInput() override {}
    Handle readHandle() const override { return kNoHandle; }
};

} // namespace

bool isNetworkAddress(const std::string& path) {
    for (const Scheme& scheme : kSchemes)
        if (path.starts_with(scheme.prefix))
            return true;
    return false;
}

std::optional<NetworkAddress> parseNetworkAddress(const std::string& path, std::string* problem) {
    if (problem)
        *problem =
            isNetworkAddress(path) ? path + ": " + kNotBuilt : path + " is no network address";
    return std::nullopt;
}

std::string addressText(const NetworkAddress& address) {
    std::string text;
    for (const Scheme& scheme : kSchemes)
        if (scheme.transport == address.transport)
            text = scheme.prefix;
    return text + address.host + ":" + std::to_string(address.port);
}

std::unique_ptr<Device> makeNetworkDevice(const std::string& path) {
    if (!isNetworkAddress(path))
        return nullptr;
    return std::make_unique<UnavailableDevice>();
}

} // namespace velmor::serial
