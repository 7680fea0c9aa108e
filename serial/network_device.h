// Network transports behind the serial device interface: a serial server
// passing bytes through (tcp://HOST:PORT), one that takes the line settings
// over telnet's COM port option (rfc2217://HOST:PORT), and a Modbus TCP
// gateway (modbus-tcp://HOST[:502]). The window and the command line hand
// them RTU frames and get RTU frames back, whichever it is.
#pragma once

#include "serial/device.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace velmor::serial {

enum class Transport {
    RtuOverTcp, // tcp://
    Rfc2217,    // rfc2217://
    ModbusTcp,  // modbus-tcp://
};

struct NetworkAddress {
    Transport transport = Transport::RtuOverTcp;
    std::string host;
    std::uint16_t port = 0;
};

// Whether path names a network transport at all (its scheme), well formed or not.
bool isNetworkAddress(const std::string& path);

// The address path names, or nullopt with `problem` saying what is wrong in
// words for the operator ("tcp://host needs a port: tcp://HOST:PORT").
// Modbus TCP's port defaults to 502; an IPv6 host is written in brackets.
std::optional<NetworkAddress> parseNetworkAddress(const std::string& path,
                                                  std::string* problem = nullptr);

// "tcp://HOST:PORT" and the others, as the operator would type them.
std::string addressText(const NetworkAddress& address);

// A closed device for path's transport; nullptr when path is no network
// address. makeDevice() calls this first.
std::unique_ptr<Device> makeNetworkDevice(const std::string& path);

// Time an open may take: the name lookup and the connection together, then
// (RFC 2217) the server's answers to the option and the line settings.
inline constexpr int kConnectTimeoutMs = 2000;
inline constexpr int kNegotiationTimeoutMs = 1000;

// Added to the response time-out of every request through a network
// transport: on loopback the round trip is some 30 us (99 % under 0.1 ms,
// bench_network), on a plant's network a millisecond or two, through a VPN
// or a cellular router up to some 150 ms; a gateway that relays the RTU frame
// adds its own store-and-forward. 200 ms covers them all and keeps AUTO Find's
// eleven probes within a few seconds.
inline constexpr int kRoundTripMarginMs = 200;

// Whether a TimedOut failure of a connection was no route to the host (or
// its network) rather than no answer: the system's code says which.
bool isNoRoute(const Error& error);

// Whether this build has RFC 2217 (it may be configured without it). An
// open in a build without it fails Unsupported with systemCode ENOSYS and
// these words.
bool hasRfc2217();
inline constexpr const char* kRfc2217NotBuilt = "RFC 2217 is not in this build";

} // namespace velmor::serial
