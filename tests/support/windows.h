// What the Windows layer's tests share: their own folder, a temporary folder of their own with wide
// paths, removed by the system's own calls without entering a link or a junction, links as Wine
// makes them, and programs started the way the system starts the executable. Windows only; files
// are put and read with files.h.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "platform/lookup_windows.h"
#include "platform/wide_windows.h"
#include "tests/support/files.h"

namespace winsupport {

// The folder of the running test program.
inline std::wstring own_folder() {
    wchar_t buf[32768];
    DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
    std::wstring p(buf, n);
    return p.substr(0, p.rfind(L'\\'));
}

// A fresh folder under the system's temporary folder, removed with everything in it; paths are
// given in the "\\?\" form, so that they may exceed the usual limit.
struct TempFolder {
    std::wstring path;
    TempFolder() {
        wchar_t base[MAX_PATH + 1];
        DWORD n = GetTempPathW(MAX_PATH + 1, base);
        if (n == 0) throw std::runtime_error("no temporary folder");
        wchar_t full[MAX_PATH + 1];
        GetFullPathNameW(base, MAX_PATH + 1, full, nullptr);
        std::wstring root = full;
        if (root.back() == L'\\') root.pop_back();
        for (unsigned i = GetCurrentProcessId();; ++i) {
            path = root + L"\\vorlex_test_" + std::to_wstring(i);
            if (CreateDirectoryW(path.c_str(), nullptr)) break;
            if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("no test folder");
        }
    }
    ~TempFolder() { remove(L"\\\\?\\" + path); }
    static void remove(const std::wstring& p) {
        WIN32_FIND_DATAW e;
        HANDLE h = FindFirstFileW((p + L"\\*").c_str(), &e);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                std::wstring n = e.cFileName;
                if (n == L"." || n == L"..") continue;
                std::wstring sub = p + L"\\" + n;
                if ((e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                    !(e.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                    remove(sub);
                else if (!DeleteFileW(sub.c_str()))
                    RemoveDirectoryW(sub.c_str());
            } while (FindNextFileW(h, &e));
            FindClose(h);
        }
        RemoveDirectoryW(p.c_str());
    }
};

// Starts program (empty: the command line's first word) with the command line given and waits for
// it; its exit code. flags are
// CreateProcessW's: DETACHED_PROCESS starts it without any console. No handle is inherited, so
// a graphical program starts with no standard streams at all, as from the desktop.
inline DWORD run(const std::wstring& program, const std::wstring& command_line,
                 DWORD flags = DETACHED_PROCESS, const wchar_t* folder = nullptr) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring line = command_line;
    if (!CreateProcessW(program.empty() ? nullptr : program.c_str(), line.data(), nullptr, nullptr,
                        FALSE, flags, nullptr, folder, &si, &pi))
        throw std::runtime_error("cannot start " + platform::utf8(program) + ": error " +
                                 std::to_string(GetLastError()));
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

inline bool under_wine() {
    return platform::system_function<void (*)()>(GetModuleHandleW(L"ntdll.dll"),
                                                 "wine_get_version");
}

// The Linux path of a Windows path under Wine; empty elsewhere.
inline std::string unix_path(const std::wstring& path) {
    using ToUnix = char*(__cdecl*)(const wchar_t*);
    auto to_unix = platform::system_function<ToUnix>(GetModuleHandleW(L"kernel32.dll"),
                                                     "wine_get_unix_file_name");
    char* p = to_unix ? to_unix(path.c_str()) : nullptr;
    std::string out = p ? p : "";
    if (p) HeapFree(GetProcessHeap(), 0, p);
    return out;
}

// Makes a symbolic link and tells whether the system shows it as one. Wine's own call makes
// none, so there the link is made by the Linux ln, which Wine starts as it starts any program;
// Wine shows a link to a folder as a link, a link to a file as the file.
inline bool make_link(const std::wstring& target, const std::wstring& link, bool folder) {
    const DWORD flags = (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | 0x2;  // unprivileged allowed
    auto shown = [&] {
        DWORD attributes = GetFileAttributesW(link.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    };
    if (CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) && shown()) return true;
    const std::string from = unix_path(target), to = unix_path(link);
    if (from.empty() || to.empty()) return false;
    run(L"", L"/bin/ln -s \"" + platform::wide(from) + L"\" \"" + platform::wide(to) + L"\"", 0);
    // Wine does not wait for a Linux program's end; the link shows up once ln has run.
    for (int i = 0; i < 200 && GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(10);
    return shown();
}

inline std::wstring quoted(const std::wstring& s) { return L"\"" + s + L"\""; }

}  // namespace winsupport
