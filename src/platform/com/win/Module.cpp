/*
 * Finds the module that holds this code by the address of one of its own functions, then loads the
 * type library from that file once, behind a once-flag, for later calls to share.
 */
#include "platform/com/win/Module.h"

#include <mutex>

namespace platform {

std::wstring ModulePath() {
    ::HMODULE module = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<const wchar_t*>(&ModulePath), &module)) {
        return std::wstring();
    }
    wchar_t path[MAX_PATH + 1] = {};
    const ::DWORD length = ::GetModuleFileNameW(module, path, MAX_PATH);
    // A cut-off path reports a length of MAX_PATH, so that length counts as failure too.
    return length == 0 || length >= MAX_PATH ? std::wstring() : std::wstring(path, length);
}

::ITypeLib* ModuleTypeLibrary() {
    static std::once_flag loaded;
    static ::ITypeLib* library = nullptr;
    std::call_once(loaded, [] {
        const std::wstring path = ModulePath();
        if (!path.empty() && FAILED(::LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library))) library = nullptr;
    });
    if (library != nullptr) library->AddRef();
    return library;
}

}  // namespace platform
