/*
 * Turns a Windows error code into an errno value and into readable text. The two functions are
 * independent of each other: the first is a fixed mapping, the second asks the system and falls
 * back to the number in hexadecimal.
 */
#include "platform/system_error_windows.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "platform/wide_windows.h"

namespace platform {

// The C run-time's own translation, for the errors that file calls give.
int errno_of(unsigned long error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_NO_MORE_FILES:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE: return ENOENT;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        case ERROR_ACCESS_DENIED:
        case ERROR_CURRENT_DIRECTORY:
        case ERROR_LOCK_VIOLATION:
        case ERROR_NETWORK_ACCESS_DENIED:
        case ERROR_CANNOT_MAKE:
        case ERROR_FAIL_I24:
        case ERROR_DRIVE_LOCKED:
        case ERROR_SEEK_ON_DEVICE:
        case ERROR_NOT_LOCKED:
        case ERROR_LOCK_FAILED: return EACCES;
        case ERROR_INVALID_HANDLE:
        case ERROR_INVALID_TARGET_HANDLE:
        case ERROR_DIRECT_ACCESS_HANDLE: return EBADF;
        case ERROR_ARENA_TRASHED:
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_INVALID_BLOCK:
        case ERROR_NOT_ENOUGH_QUOTA: return ENOMEM;
        case ERROR_BAD_ENVIRONMENT: return E2BIG;
        case ERROR_BAD_FORMAT: return ENOEXEC;
        case ERROR_NOT_SAME_DEVICE: return EXDEV;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_BROKEN_PIPE: return EPIPE;
        case ERROR_DISK_FULL: return ENOSPC;
        case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
        case ERROR_DIRECTORY: return ENOTDIR;  // as the interpreter gives it for a system error
        case ERROR_NO_PROC_SLOTS:
        case ERROR_MAX_THRDS_REACHED:
        case ERROR_NESTING_NOT_ALLOWED: return EAGAIN;
        default: break;
    }
    // Whole ranges follow the single codes: ERROR_SHARING_VIOLATION (32) lies in this one and
    // gives EACCES, ERROR_BAD_EXE_FORMAT (193) in the next and gives ENOEXEC.
    if (error >= ERROR_WRITE_PROTECT && error <= ERROR_SHARING_BUFFER_EXCEEDED) return EACCES;
    if (error >= ERROR_INVALID_STARTING_CODESEG && error <= ERROR_INFLOOP_IN_RELOC_CHAIN)
        return ENOEXEC;
    // Whatever is not listed ends here, 0 included, so call this only after a failure.
    return EINVAL;
}

std::string message_of(unsigned long error) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in the pointer,
    // hence the cast of &text. IGNORE_INSERTS leaves marks such as %1 alone, as no arguments are
    // passed for them.
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::wstring message = n && text ? std::wstring(text, n) : L"";
    // The text is copied by now; after a failed call the pointer is still null, which LocalFree
    // accepts.
    LocalFree(text);
    // System texts usually end in a dot and a line break; the comparison with a space also takes
    // CR and LF.
    while (!message.empty() && (message.back() <= L' ' || message.back() == L'.'))
        message.pop_back();
    if (!message.empty()) return utf8(message);
    // The longest result is 16 characters, 8 hexadecimal digits and the zero, 25 in all.
    char fallback[32];
    std::snprintf(fallback, sizeof fallback, "Windows Error 0x%lx", error);
    return fallback;
}

}  // namespace platform
