// The COM ports Windows has now: the values under the registry key
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, which every serial driver (the motherboard's, USB adapters',
// Bluetooth's, virtual null modems) fills in while its port is there. Each
// value is named after the driver's device (\Device\Serial0, \Device\VCP0)
// and holds the port's name.
#include "serial/ports.h"

#include <windows.h>

#include <string>

namespace velmor::serial {

namespace {

std::string utf8(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            size, nullptr, nullptr);
    return out;
}

} // namespace

std::vector<PortInfo> presentPorts() {
    std::vector<PortInfo> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return ports;
    for (DWORD index = 0;; ++index) {
        wchar_t device[256];
        DWORD deviceLength = 256;
        wchar_t port[256];
        DWORD portBytes = sizeof port;
        DWORD type = 0;
        const LONG status = RegEnumValueW(key, index, device, &deviceLength, nullptr, &type,
                                          reinterpret_cast<BYTE*>(port), &portBytes);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS || type != REG_SZ)
            continue;
        std::wstring name(port, portBytes / sizeof(wchar_t));
        while (!name.empty() && name.back() == L'\0')
            name.pop_back();
        if (name.empty())
            continue;
        PortInfo info;
        info.name = utf8(name);
        info.path = info.name;
        ports.push_back(std::move(info));
    }
    RegCloseKey(key);
    return ports;
}

} // namespace velmor::serial
