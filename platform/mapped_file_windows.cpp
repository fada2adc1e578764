#include <windows.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/system_error_windows.h"
#include "platform/wide_windows.h"

namespace platform {
namespace {

MappedFile fail(DWORD error) {
    errno = errno_of(error);
    return {};
}

}  // namespace

// Opened with backup semantics so that a folder opens too and is refused for what it is.
MappedFile map_file(const std::string& path) {
    std::wstring name;
    try {
        name = wide(path);
    } catch (...) {
        errno = EINVAL;
        return {};
    }
    HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail(GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) {
        DWORD error = GetLastError();
        CloseHandle(file);
        return fail(error);
    }
    const uint64_t size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || size == 0) {
        CloseHandle(file);
        errno = EINVAL;  // nothing that a mapping could hold
        return {};
    }
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    DWORD error = GetLastError();
    CloseHandle(file);
    if (!mapping) return fail(error);
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    error = GetLastError();
    CloseHandle(mapping);  // the view keeps the mapping alive
    if (!view) return fail(error);
    return {static_cast<const unsigned char*>(view), static_cast<size_t>(size)};
}

// The file opened to look at it, so that a link is followed to what it leads to.
std::optional<uint64_t> regular_file_size(const std::string& path) {
    std::wstring name;
    try {
        name = wide(path);
    } catch (...) {
        return std::nullopt;
    }
    HANDLE file = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool regular = GetFileType(file) == FILE_TYPE_DISK &&
                         GetFileInformationByHandle(file, &info) &&
                         !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(file);
    if (!regular) return std::nullopt;
    return (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

}  // namespace platform
