/*
 * Reads and writes the environment through the wide Win32 calls, with UTF-8 names and values
 * converted on the way in and out. Reads take the process's own block; a write changes that block
 * first and then the copies held by the C run-times, so that native code calling getenv finds the
 * new value too.
 */
#include "platform/platform.h"

#include <windows.h>

#include <cstdlib>
#include <vector>

#include "platform/lookup_windows.h"
#include "platform/wide_windows.h"

namespace platform {
namespace {

// The C run-times whose environment copies native code may read, by the names they are loaded
// under. Only those already loaded are reached; none is loaded for it.
constexpr const wchar_t* c_runtimes[] = {L"ucrtbase.dll", L"msvcrt.dll",   L"msvcr80.dll",
                                         L"msvcr90.dll",  L"msvcr100.dll", L"msvcr110.dll",
                                         L"msvcr120.dll"};

using PutEnv = int(__cdecl*)(const wchar_t*);

std::optional<std::wstring> variable(const std::wstring& name) {
    std::vector<wchar_t> buf(256);
    for (;;) {
        // A variable that is set but empty also gives 0, and success need not clear the last
        // error, so a stale ERROR_ENVVAR_NOT_FOUND would make it look unset.
        SetLastError(ERROR_SUCCESS);
        DWORD n = GetEnvironmentVariableW(name.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::wstring();
        }
        // On success n leaves out the terminating zero, on a short buffer it counts it: 255
        // characters give 255 and fit, 256 give 257 and another round.
        if (n < buf.size()) return std::wstring(buf.data(), n);
        buf.resize(n);
    }
}

// ntpath.join of a drive and a path, as expanduser joins HOMEDRIVE and HOMEPATH.
std::wstring join_drive(const std::wstring& drive, const std::wstring& path) {
    if (drive.empty()) return path;
    if (!path.empty() && (path[0] == L'\\' || path[0] == L'/')) return drive + path;
    wchar_t last = drive.back();
    // "C:" and "Users" join to "C:Users" with no separator added, a path relative to that drive's
    // current folder.
    if (last == L'\\' || last == L'/' || last == L':') return drive + path;
    return drive + L"\\" + path;
}

}  // namespace

std::string system_name() { return "Windows"; }

std::string home_folder() {
    if (std::optional<std::wstring> profile = variable(L"USERPROFILE")) return utf8(*profile);
    std::optional<std::wstring> path = variable(L"HOMEPATH");
    if (!path) return "~";
    return utf8(join_drive(variable(L"HOMEDRIVE").value_or(L""), *path));
}

std::optional<std::string> get_variable(const char* name) {
    std::optional<std::wstring> v = variable(wide(name));
    if (!v) return std::nullopt;
    return utf8(*v);
}

void set_process_variable(const char* name, const char* value) {
    const std::wstring n = wide(name);
    const std::optional<std::wstring> v = value ? std::optional(wide(value)) : std::nullopt;
    SetEnvironmentVariableW(n.c_str(), v ? v->c_str() : nullptr);
    // "NAME=" with nothing after it is the form by which _wputenv removes a variable, so it serves
    // for a null value.
    const std::wstring entry = n + L"=" + v.value_or(L"");
    _wputenv(entry.c_str());
    for (const wchar_t* runtime : c_runtimes) {
        if (auto put = system_function<PutEnv>(GetModuleHandleW(runtime), "_wputenv"))
            put(entry.c_str());
    }
}

}  // namespace platform
