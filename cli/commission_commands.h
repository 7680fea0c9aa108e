// The commands that commission a batch: assign (an address to each sensor
// plugged in alone), apply (a profile to many stations) and calibrate
// (offsets against a reference), each writing the commissioning record.
#pragma once

#include "cli/command_context.h"

namespace velmor::cli {

// The command of c.options, one of assign, apply and calibrate.
int runCommissionCommand(Context& c);

} // namespace velmor::cli
