/*
 * Does nothing: POSIX streams pass the bytes written through unchanged.
 */
#include "cli/standard_streams.h"

namespace velmor::cli {

void prepareStandardStreams() {}

} // namespace velmor::cli
