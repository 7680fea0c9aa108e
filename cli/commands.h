// The commands of `velmor`, each run against the line its options name.
#pragma once

#include "cli/options.h"
#include "serial/device.h"

#include <cstdint>
#include <cstdio>

namespace velmor::cli {

// Told in --help, the manual page and the README alike.
namespace exit_status {
inline constexpr int Done = 0;
inline constexpr int NoAnswer = 1; // no valid answer, refused, or did not take
inline constexpr int BadUsage = 2; // bad usage or a bad value: nothing was sent
inline constexpr int PortFailed = 3;
inline constexpr int SeveralAnswered = 4; // find: more than one sensor answered
inline constexpr int AddressTaken = 5;    // set address: another sensor answers there
} // namespace exit_status

// Runs the command; rows go to out, progress, frames and failures to err.
int runCommand(const Options& options, std::FILE* out, std::FILE* err);
// The same on a device of the caller's own, and with clock (when given) as
// the session's clock: a device that waits on that clock too.
int runCommand(const Options& options, std::FILE* out, std::FILE* err, serial::Device& device,
               std::int64_t (*clock)(void*), void* clockContext);

} // namespace velmor::cli
