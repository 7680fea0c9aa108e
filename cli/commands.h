// The commands of `velmor`, each run against the line its options name.
#pragma once

#include "cli/options.h"

#include <cstdio>

namespace velmor::cli {

namespace exit_status {
inline constexpr int Done = 0;
inline constexpr int NoAnswer = 1; // not answered, refused, or did not take
inline constexpr int BadUsage = 2; // bad usage or a bad value
inline constexpr int PortFailed = 3;
} // namespace exit_status

// Runs the command; rows go to out, progress, frames and failures to err.
int runCommand(const Options& options, std::FILE* out, std::FILE* err);

// "2026-03-01T14:03:07.123+01:00": the local time with its offset.
std::string isoTime(std::int64_t unixMs);

} // namespace velmor::cli
