// Lists which of the control's registry keys this program's view of the registry holds:
// one line per key present, "<key>" or "<key> = <default value>" for the keys whose value
// names a module. A 32-bit build sees the 32-bit view, a 64-bit build the 64-bit one; the
// argument "user" looks below HKEY_CURRENT_USER\Software\Classes instead of the merged
// HKEY_CLASSES_ROOT. The Wine runner compares the lines with what it expects.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "KoruGuids.h"

namespace {

std::wstring Wide(const char* text) {
    std::wstring out;
    for (const char* p = text; *p != '\0'; ++p) out += static_cast<wchar_t>(*p);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const bool user = argc > 1 && std::strcmp(argv[1], "user") == 0;
    HKEY root = HKEY_CLASSES_ROOT;
    if (user && RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, KEY_READ, &root) != ERROR_SUCCESS) return 1;
    const std::wstring clsid = L"CLSID\\{" + Wide(KORU_CLSID_KORUCTRL) + L"}";
    const std::wstring libid = L"TypeLib\\{" + Wide(KORU_LIBID_KORULIB) + L"}";
    const struct {
        std::wstring key;
        bool showValue;
    } keys[] = {
        {L"KORU.KoruCtrl", false},
        {L"KORU.KoruCtrl.1", false},
        {clsid, false},
        {clsid + L"\\InprocServer32", true},
        {libid, false},
        {libid + L"\\1.0\\0\\win32", true},
        {libid + L"\\1.0\\0\\win64", true},
        {L"Interface\\{" + Wide(KORU_IID_IKORUCTRL) + L"}", false},
        {L"Interface\\{" + Wide(KORU_DIID_IKORUCTRLEVENTS) + L"}", false},
        {L"Interface\\{" + Wide(KORU_IID_IKORUINTERNAL) + L"}", false},
    };
    for (const auto& entry : keys) {
        HKEY opened = nullptr;
        if (RegOpenKeyExW(root, entry.key.c_str(), 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) continue;
        wchar_t value[MAX_PATH + 1] = {};
        DWORD size = sizeof value - sizeof value[0];
        DWORD type = 0;
        std::string shown(entry.key.begin(), entry.key.end());
        if (entry.showValue &&
            RegQueryValueExW(opened, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
            type == REG_SZ) {
            shown += " = ";
            for (const wchar_t* p = value; *p != 0; ++p) shown += static_cast<char>(*p < 128 ? *p : '?');
        }
        std::printf("%s\n", shown.c_str());
        RegCloseKey(opened);
    }
    if (root != HKEY_CLASSES_ROOT) RegCloseKey(root);
    return 0;
}
