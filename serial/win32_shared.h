// Shared by the Windows backends (serial port and sockets). Not for callers.
#pragma once

#include <memory>
#include <string>

namespace velmor::serial {

// The event that the console's Ctrl-C sets once catchInterrupts() is in
// force, so that a wait on a port or a socket ends with it; as a HANDLE,
// nullptr until catchInterrupts() was called.
void* interruptEvent();

// The system's own words for an error code (GetLastError, WSAGetLastError)
// in the system's 8-bit code page, without the full stop and line break
// Windows ends them with: as strerror gives them on POSIX.
std::string systemText(unsigned long code);

// Text between UTF-8 and Windows' UTF-16.
std::string utf8(const std::wstring& text);
std::wstring wideFromUtf8(const std::string& text);

class RegistryReader;
// HKEY_LOCAL_MACHINE, read only (serial/latency.h).
std::unique_ptr<RegistryReader> systemRegistry();

} // namespace velmor::serial
