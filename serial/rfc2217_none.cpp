// RFC 2217 in a build configured without it (VELMOR_RFC2217=OFF): the
// address is known, and every open of it is refused with the reason.
#include "serial/network_transport.h"

namespace velmor::serial {

namespace {

class NoRfc2217Device final : public NetworkDevice {
public:
    NoRfc2217Device() : NetworkDevice(Transport::Rfc2217) {}

    std::optional<Error> open(const std::string&, const LineSettings&) override {
        return Error{ErrorKind::Unsupported, ENOSYS, kRfc2217NotBuilt};
    }
};

} // namespace

bool hasRfc2217() {
    return false;
}

std::unique_ptr<Device> makeRfc2217Device() {
    return std::make_unique<NoRfc2217Device>();
}

} // namespace velmor::serial
