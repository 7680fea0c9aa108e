// What `velmor read` can read: the sensor's readout (sensor/readout.h) under
// the command line's names.
#pragma once

#include "sensor/readout.h"

namespace velmor::cli {

using readout::reading;
using readout::Reading;
using readout::readings;
using readout::Value;
using readout::valueOf;
using readout::valueOfWords;

} // namespace velmor::cli
