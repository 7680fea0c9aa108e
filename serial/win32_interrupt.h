// Shared by the Windows backends: the event that the console's Ctrl-C sets
// once catchInterrupts() is in force, so that a wait on a port or a socket
// ends with it. Not for callers.
#pragma once

namespace velmor::serial {

// The event as a HANDLE; nullptr until catchInterrupts() was called.
void* interruptEvent();

} // namespace velmor::serial
