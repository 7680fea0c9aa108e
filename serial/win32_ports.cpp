// The COM ports Windows has now: the values under the registry key
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, which every serial driver (the motherboard's, USB adapters',
// Bluetooth's, virtual null modems) fills in while its port is there. Each
// value is named after the driver's device (\Device\Serial0, \Device\VCP0)
// and holds the port's name. Device Manager's name for each ("USB Serial
// Port (COM5)"), its maker and the serial number in its instance ID come
// from SetupAPI's Ports class, matched by the PortName of the device's key.
#include "serial/ports.h"
#include "serial/win32_shared.h"

#include <windows.h>

#include <initguid.h>

#include <devguid.h>
#include <setupapi.h>

#include <string>

namespace velmor::serial {

namespace {

std::string property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD which) {
    wchar_t value[512];
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, which, &type,
                                           reinterpret_cast<BYTE*>(value), sizeof value, nullptr) ||
        type != REG_SZ)
        return {};
    value[511] = L'\0';
    return utf8(value);
}

// USB\VID_0403&PID_6001\A10K3ABC: the last part, where the device gave a
// serial number (Windows makes up one with '&' in it otherwise).
std::string serialOf(const std::string& instance) {
    const auto last = instance.find_last_of('\\');
    if (!instance.starts_with("USB\\") || last == std::string::npos)
        return {};
    const std::string tail = instance.substr(last + 1);
    return tail.find('&') == std::string::npos ? tail : std::string();
}

// Device Manager's words for the ports it knows, by port name.
void describe(std::vector<PortInfo>& ports) {
    const HDEVINFO set =
        SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        const HKEY key =
            SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        wchar_t name[64];
        DWORD bytes = sizeof name;
        DWORD type = 0;
        const bool named =
            RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name),
                             &bytes) == ERROR_SUCCESS &&
            type == REG_SZ;
        RegCloseKey(key);
        if (!named)
            continue;
        name[63] = L'\0';
        const std::string port = utf8(name);
        for (PortInfo& info : ports) {
            if (CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, info.name.c_str(), -1,
                               port.c_str(), -1) != CSTR_EQUAL)
                continue;
            info.friendlyName = property(set, device, SPDRP_FRIENDLYNAME);
            info.manufacturer = property(set, device, SPDRP_MFG);
            info.description = property(set, device, SPDRP_DEVICEDESC);
            wchar_t instance[512];
            if (SetupDiGetDeviceInstanceIdW(set, &device, instance, 512, nullptr))
                info.serialNumber = serialOf(utf8(instance));
        }
    }
    SetupDiDestroyDeviceInfoList(set);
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
    describe(ports);
    return ports;
}

} // namespace velmor::serial
