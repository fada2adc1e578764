// A graphical-subsystem program with wide-character arguments, as the executable is. The
// process-entry tests start it the way the system starts the executable; it runs Windows steps of
// the process entry and writes what it found as "name=value" lines (UTF-8) into the file named by
// its second argument:
//   probe paths REPORT             the executable path and folder, or the message that a start
//                                  stops with
//   probe streams REPORT           the console step, and what the interpreter-level step makes
//                                  of the streams it leaves
//   probe dll-search REPORT NAME [keep]
//                                  whether NAME loads from the current folder once that is left out
//                                  of the search (with "keep": without leaving it out)
//   probe interrupt                ends as an interrupted start ends
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "platform/wide_windows.h"

namespace {

struct Report {
    std::ofstream out;
    explicit Report(const wchar_t* path) : out(path, std::ios::binary) {}
    void put(const std::string& name, const std::string& value) {
        out << name << '=' << value << '\n';
    }
};

std::string kind_of(HANDLE h) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return "none";
    DWORD mode;
    switch (GetFileType(h)) {
        case FILE_TYPE_CHAR: return GetConsoleMode(h, &mode) ? "console" : "device";
        case FILE_TYPE_DISK: return "file";
        case FILE_TYPE_PIPE: return "pipe";
        default: return "unknown";
    }
}

HANDLE descriptor_handle(FILE* f) {
    int fd = _fileno(f);
    return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

int paths(Report& r) {
    try {
        r.put("path", platform::executable_path());
        r.put("folder", platform::executable_folder());
        return 0;
    } catch (const std::exception& e) {
        r.put("error", e.what());
        std::fprintf(stderr, "VorlexWisp: %s\n", e.what());
        return 1;
    }
}

bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// As the interpreter opens them: the null device through the C run-time, a console file for
// reading and writing, as its console streams do.
int open_named(const char* name, bool output) {
    const std::wstring w = platform::wide(name);
    if (name == platform::null_device)
        return _wopen(w.c_str(), (output ? _O_WRONLY : _O_RDONLY) | _O_BINARY);
    HANDLE h = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    return valid(h) ? _open_osfhandle(reinterpret_cast<intptr_t>(h), output ? _O_WRONLY : _O_RDONLY)
                    : -1;
}

// The console step, then what the interpreter-level step makes of each stream: a marked one is
// opened on its console file, one still without a descriptor on the null device (an output
// stream's handle then becomes the standard handle). Reported for each: the kind of its C
// descriptor after the console step (".c"), of the stream it ends on, of the standard handle,
// whether writing works and the console mode of the stream's handle.
int streams(Report& r) {
    platform::StreamMarks marks = platform::attach_console();
    r.put("marks", std::string(marks.input ? "i" : "-") + (marks.output ? "o" : "-") +
                       (marks.error ? "e" : "-"));
    struct Standard {
        const char* name;
        FILE* f;
        DWORD kind;
        platform::StandardStream which;
        bool marked;
    };
    const Standard all[] = {
        {"stdin", stdin, STD_INPUT_HANDLE, platform::StandardStream::input, marks.input},
        {"stdout", stdout, STD_OUTPUT_HANDLE, platform::StandardStream::output, marks.output},
        {"stderr", stderr, STD_ERROR_HANDLE, platform::StandardStream::error, marks.error},
    };
    for (const Standard& s : all) {
        const bool output = s.f != stdin;
        const std::string name = s.name;
        HANDLE h = descriptor_handle(s.f);
        r.put(name + ".c", kind_of(h));
        int fd = -1;
        if (s.marked)
            fd = open_named(output ? platform::console_output : platform::console_input, output);
        if (fd < 0 && !valid(h)) {
            fd = open_named(platform::null_device, output);
            if (output && fd >= 0) platform::set_standard_handle(s.which, _get_osfhandle(fd));
        }
        if (fd >= 0) h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
        r.put(name + ".descriptor", kind_of(h));
        r.put(name + ".standard", kind_of(GetStdHandle(s.kind)));
        if (output) {
            bool wrote = fd >= 0
                             ? _write(fd, "probe\n", 6) == 6
                             : std::fputws(L"probe \x00e9\n", s.f) >= 0 && std::fflush(s.f) == 0;
            DWORD n = 0;
            bool wrote_handle = WriteFile(GetStdHandle(s.kind), "x\n", 2, &n, nullptr) && n == 2;
            r.put(name + ".write", wrote && wrote_handle ? "ok" : "failed");
        }
        DWORD mode = 0;
        if (GetConsoleMode(GetStdHandle(s.kind), &mode))
            r.put(name + ".mode", std::to_string(mode));
    }
    return 0;
}

int dll_search(Report& r, const wchar_t* name, bool keep) {
    if (!keep) platform::leave_current_folder_out_of_dll_search();
    HMODULE m = LoadLibraryW(name);
    r.put("loaded", m ? "yes" : "no");
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"interrupt") platform::end_process(platform::interrupt_status);
    if (argc < 3) return 2;
    Report r(argv[2]);
    if (command == L"paths") return paths(r);
    if (command == L"streams") return streams(r);
    if (command == L"dll-search" && argc > 3)
        return dll_search(r, argv[3], argc > 4 && std::wstring(argv[4]) == L"keep");
    return 2;
}
