// velmor-sim as a Modbus TCP gateway: a TCP server whose requests, MBAP
// frames, reach the same sensor model that answers on the pseudo-terminal.
#pragma once

#include "sim/modbus_slave.h"
#include "sim/options.h"
#include "sim/simulator.h"

#include <csignal>
#include <optional>
#include <span>
#include <string>

namespace velmor::sim {

// The RTU frame an MBAP frame carries ([unit][PDU][crc]), and the MBAP
// frame that carries an RTU reply back under a transaction identifier.
Bytes rtuFromMbap(std::span<const std::uint8_t> mbap);
Bytes mbapFromRtu(std::uint16_t transaction, std::span<const std::uint8_t> rtu);

// Length of the whole MBAP frame at the start of buffer, 0 while its header
// has not all arrived, nullopt when it is not an MBAP frame.
std::optional<std::size_t> mbapLength(std::span<const std::uint8_t> buffer);

// Listens on the address; returns the socket or -1 with `error` set.
int listenOn(const ListenAddress& address, std::string& error, std::uint16_t& boundPort);

// Serves on the listening socket until `stop` or (with --hangup-after) the
// last answer; returns the exit code.
int serveModbusTcp(Options& options, int listener, Logger& log,
                   const volatile std::sig_atomic_t& stop, const sigset_t& waitMask);

} // namespace velmor::sim
