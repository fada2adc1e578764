#include <windows.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/lookup_windows.h"
#include "platform/ntpath_windows.h"
#include "platform/platform.h"
#include "platform/wide_windows.h"

namespace platform {
namespace {

// Every path of the process entry lives in a buffer of this many wide characters: at most 256
// characters and the terminating zero.
constexpr DWORD path_buffer = 257;

constexpr const char* unknown_path = "the executable's own path is unknown";

// path: as much of it as is known; cut: whether it goes on beyond that.
[[noreturn]] void too_long(const std::wstring& path, bool cut = false) {
    throw std::runtime_error("the executable's path is longer than 256 characters: " + utf8(path) +
                             (cut ? "..." : ""));
}

using FinalPathName = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);

// The file name of the process's main module as the system reports it.
std::wstring module_file_name() {
    wchar_t buf[path_buffer];
    DWORD n = GetModuleFileNameW(nullptr, buf, path_buffer);
    if (n == 0) throw std::runtime_error(unknown_path);
    if (n >= path_buffer) too_long(std::wstring(buf, path_buffer - 1), true);
    return std::wstring(buf, n);
}

// path with its folder part in the short form; unchanged where the system gives none.
std::wstring with_short_folder(const std::wstring& path) {
    size_t slash = path.rfind(L'\\');
    if (slash == std::wstring::npos || slash == 0 || path[slash - 1] == L':') return path;
    const std::wstring folder = path.substr(0, slash);
    wchar_t buf[path_buffer];
    DWORD n = GetShortPathNameW(folder.c_str(), buf, path_buffer);
    if (n >= path_buffer) too_long(folder);
    if (n == 0) return path;
    std::wstring out = std::wstring(buf, n) + path.substr(slash);
    if (out.size() >= path_buffer) too_long(out);
    return out;
}

// The final path of the file, links resolved, when it opens and the system offers the call;
// else the name itself.
std::wstring final_path(const std::wstring& name) {
    auto final_name = system_function<FinalPathName>(GetModuleHandleW(L"Kernel32.dll"),
                                                     "GetFinalPathNameByHandleW");
    if (!final_name) return name;
    HANDLE h = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return name;
    wchar_t buf[path_buffer];
    DWORD n = final_name(h, buf, path_buffer, 0);
    CloseHandle(h);
    if (n >= path_buffer) too_long(name);  // its final form (with "\\?\" before it) is
    return n == 0 ? name : std::wstring(buf, n);
}

bool is_drive_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// "\\?\C:\..." loses its prefix, "\\?\UNC\server\..." becomes "\\server\..."; other forms stay.
std::wstring without_long_prefix(std::wstring p) {
    if (p.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + p.substr(8);
    if (p.starts_with(L"\\\\?\\") && p.size() >= 6 && is_drive_letter(p[4]) && p[5] == L':')
        return p.substr(4);
    return p;
}

}  // namespace

const std::string& executable_path() {
    static const std::string path = utf8(with_short_folder(module_file_name()));
    return path;
}

const std::string& executable_folder() {
    static const std::string folder = [] {
        std::wstring p = with_short_folder(without_long_prefix(final_path(module_file_name())));
        return utf8(p.substr(0, p.rfind(L'\\')));
    }();
    return folder;
}

std::string absolute_path(std::string_view path) {
    const std::wstring normal = ntpath::normalise(wide(path));
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        DWORD n =
            GetFullPathNameW(normal.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
        if (n == 0) return utf8(normal);
        if (n < buf.size()) return utf8(std::wstring(buf.data(), n));
        buf.resize(n);
    }
}

// As the interpreter's platform.machine() names the processor architecture that the system
// reports (the same numbering as its own query), else from the environment.
std::string machine_name() {
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
        case PROCESSOR_ARCHITECTURE_INTEL: return "x86";
        case PROCESSOR_ARCHITECTURE_ARM: return "ARM";
        case PROCESSOR_ARCHITECTURE_IA64: return "ia64";
        case PROCESSOR_ARCHITECTURE_AMD64: return "AMD64";
        case PROCESSOR_ARCHITECTURE_ARM64: return "ARM64";
        default: break;
    }
    for (const char* name : {"PROCESSOR_ARCHITEW6432", "PROCESSOR_ARCHITECTURE"})
        if (std::optional<std::string> v = get_variable(name); v && !v->empty()) return *v;
    return "";
}

// An interrupt's status is simply the exit status, as the interpreter's own main returns it.
void end_process(int status) { std::exit(status); }

}  // namespace platform
