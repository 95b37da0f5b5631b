/*
 * Opens first and checks afterwards on the same handle, so the name cannot be switched between
 * check and use. FILE_READ_ATTRIBUTES is added to the caller's access because a handle opened just
 * for appending could not be queried.
 */
#include "platform/win/NoFollow.h"

namespace platform {

::HANDLE OpenNotFollowing(const char* path, ::DWORD access, ::DWORD share, ::DWORD disposition, int* error) {
    // The attributes are read from the handle, so what is refused is what was opened.
    const ::HANDLE file = ::CreateFileA(path, access | FILE_READ_ATTRIBUTES, share, nullptr, disposition,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = static_cast<int>(::GetLastError());
        return INVALID_HANDLE_VALUE;
    }
    ::BY_HANDLE_FILE_INFORMATION information{};
    // A file whose attributes cannot be read is refused too, as it might be a link.
    if (!::GetFileInformationByHandle(file, &information)) {
        *error = static_cast<int>(::GetLastError());
        ::CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        *error = static_cast<int>(LINK_REFUSED);
        ::CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

}  // namespace platform
