// HKEY_LOCAL_MACHINE for the latency check, read only, and the text
// conversions the Windows files share.
#include "serial/latency.h"
#include "serial/win32_shared.h"

#include <windows.h>

namespace velmor::serial {

// The length is passed explicitly, so no terminator is counted. The first call only measures, in
// bytes: "é" is one UTF-16 unit but two bytes here.
std::string utf8(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            size, nullptr, nullptr);
    return out;
}

std::wstring wideFromUtf8(const std::string& text) {
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    // Empty text makes the measuring call return 0, as a failure does; both end as an empty
    // string.
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            size);
    return out;
}

namespace {

// Keeps no key open between calls. A key that cannot be opened reads as one without subkeys or
// values.
class SystemRegistry final : public RegistryReader {
public:
    std::vector<std::string> subkeys(const std::string& key) const override {
        std::vector<std::string> names;
        HKEY open = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wideFromUtf8(key).c_str(), 0, KEY_READ, &open) !=
            ERROR_SUCCESS)
            return names;
        for (DWORD index = 0;; ++index) {
            wchar_t name[256];
            // Goes in as the room in characters and comes back as the name's length without its
            // terminator, so it must be set afresh for each key. Key names have at most 255
            // characters, which fit with the terminator.
            DWORD length = 256;
            const LONG status =
                RegEnumKeyExW(open, index, name, &length, nullptr, nullptr, nullptr, nullptr);
            if (status == ERROR_NO_MORE_ITEMS)
                break;
            if (status == ERROR_SUCCESS)
                names.push_back(utf8(std::wstring(name, length)));
        }
        RegCloseKey(open);
        return names;
    }

    std::optional<std::string> text(const std::string& key,
                                    const std::string& name) const override {
        wchar_t value[512];
        DWORD bytes = sizeof value;
        // Only a string value passes. One that needs more than the 1024 bytes of the buffer fails
        // like a missing one, so the caller gets nullopt, not a cut text.
        if (RegGetValueW(HKEY_LOCAL_MACHINE, wideFromUtf8(key).c_str(), wideFromUtf8(name).c_str(),
                         RRF_RT_REG_SZ, nullptr, value, &bytes) != ERROR_SUCCESS)
            return std::nullopt;
        // The byte count includes the terminator: "16" comes back as 6 bytes, three characters,
        // and the loop strips the last.
        std::wstring text(value, bytes / sizeof(wchar_t));
        while (!text.empty() && text.back() == L'\0')
            text.pop_back();
        return utf8(text);
    }

    std::optional<std::uint32_t> number(const std::string& key,
                                        const std::string& name) const override {
        DWORD value = 0;
        DWORD bytes = sizeof value;
        // A value of another type, such as the string "16", is refused rather than converted.
        if (RegGetValueW(HKEY_LOCAL_MACHINE, wideFromUtf8(key).c_str(), wideFromUtf8(name).c_str(),
                         RRF_RT_REG_DWORD, nullptr, &value, &bytes) != ERROR_SUCCESS)
            return std::nullopt;
        return value;
    }
};

} // namespace

std::unique_ptr<RegistryReader> systemRegistry() {
    return std::make_unique<SystemRegistry>();
}

} // namespace velmor::serial
