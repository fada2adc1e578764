// The Windows steps of the process entry: the console and the C run-time's standard streams, the
// console modes, the application identity and the DLL search order.
#include "platform/console_windows.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/lookup_windows.h"
#include "platform/platform.h"
#include "platform/wide_windows.h"

namespace platform {
namespace {

constexpr DWORD processed = 0x1;         // processed output or input
constexpr DWORD wrap_at_line_end = 0x2;  // output
constexpr DWORD terminal_output = 0x4;   // virtual-terminal processing
constexpr DWORD terminal_input = 0x200;  // virtual-terminal input
constexpr DWORD auto_position = 0x100;   // an input mode under which standard input stays as it is

struct Standard {
    FILE* stream;
    DWORD kind;  // of GetStdHandle
    bool output;
};

bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

HANDLE descriptor_handle(FILE* stream) {
    int fd = _fileno(stream);
    return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool has_valid_descriptor(FILE* stream) { return valid(descriptor_handle(stream)); }

// A console file, opened for reading and writing, shared both ways, inheritable.
HANDLE open_console(const char* name) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(wide(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
}

// A stream without a descriptor gets one on the null device first, so that it has a descriptor
// for the standard handle to be put onto. The temporary descriptor holds a duplicate of the
// standard handle: closing it leaves the process's standard handle open, whatever the C run-time
// managed to do with it.
void bind_to_standard_handle(const Standard& s) {
    if (has_valid_descriptor(s.stream)) return;
    std::freopen("NUL", s.output ? "w" : "r", s.stream);
    HANDLE h = GetStdHandle(s.kind);
    HANDLE copy = nullptr;
    if (valid(h) && DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE,
                                    DUPLICATE_SAME_ACCESS)) {
        int fd =
            _open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_TEXT | (s.output ? _O_WRONLY : 0));
        if (fd < 0) {
            CloseHandle(copy);
        } else {
            _dup2(fd, _fileno(s.stream));
            _close(fd);
            _setmode(_fileno(s.stream), _O_U8TEXT);
            set_console_modes(h, !s.output);
        }
    }
    std::clearerr(s.stream);
}

void make_descriptor_standard(const Standard& s) {
    if (HANDLE h = descriptor_handle(s.stream); valid(h)) SetStdHandle(s.kind, h);
}

void bind_output(const Standard& s, bool marked) {
    if (!marked) {
        std::setvbuf(s.stream, nullptr, _IONBF, 0);
        make_descriptor_standard(s);
        return;
    }
    HANDLE h = open_console(console_output);
    std::freopen(console_output, "wb", s.stream);
    std::setvbuf(s.stream, nullptr, _IONBF, 0);
    _setmode(_fileno(s.stream), _O_U8TEXT);
    set_console_modes(h, false);
    set_console_modes(descriptor_handle(s.stream), false);
    if (valid(h)) SetStdHandle(s.kind, h);
}

// Returns whether standard input stays marked.
bool bind_input(const Standard& s, bool marked) {
    if (!marked) {
        make_descriptor_standard(s);
        return false;
    }
    HANDLE h = open_console(console_input);
    DWORD mode = 0;
    if (valid(h) && GetConsoleMode(h, &mode) && (mode & auto_position)) {
        CloseHandle(h);
        return false;
    }
    std::freopen(console_input, "rb", s.stream);
    _setmode(_fileno(s.stream), _O_U8TEXT);
    set_console_modes(h, true);
    set_console_modes(descriptor_handle(s.stream), true);
    if (valid(h)) SetStdHandle(s.kind, h);
    return true;
}

}  // namespace

void set_console_modes(HANDLE handle, bool input, const ConsoleModeCalls& calls) {
    DWORD mode = 0;
    if (!calls.get(handle, &mode)) return;
    if (input) {
        if (!calls.set(handle, mode | processed | terminal_input))
            calls.set(handle, mode | processed);
    } else if (!calls.set(handle, mode | processed | wrap_at_line_end | terminal_output)) {
        calls.set(handle, mode | processed | wrap_at_line_end);
    }
}

void set_console_modes(void* handle, bool input) { set_console_modes(handle, input, {}); }

StreamMarks attach_console() {
    const Standard out{stdout, STD_OUTPUT_HANDLE, true};
    const Standard err{stderr, STD_ERROR_HANDLE, true};
    const Standard in{stdin, STD_INPUT_HANDLE, false};
    StreamMarks marks;
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        for (const Standard& s : {out, err, in}) bind_to_standard_handle(s);
        marks.output = !has_valid_descriptor(out.stream);
        marks.error = !has_valid_descriptor(err.stream);
        marks.input = !has_valid_descriptor(in.stream);
    }
    bind_output(out, marks.output);
    bind_output(err, marks.error);
    marks.input = bind_input(in, marks.input);
    return marks;
}

void set_standard_handle(StandardStream which, intptr_t handle) {
    const DWORD kind = which == StandardStream::input    ? STD_INPUT_HANDLE
                       : which == StandardStream::output ? STD_OUTPUT_HANDLE
                                                         : STD_ERROR_HANDLE;
    SetStdHandle(kind, reinterpret_cast<HANDLE>(handle));
}

void set_application_identity() {
    HMODULE shell = LoadLibraryExW(L"Shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!shell) return;
    using SetIdentity = HRESULT(WINAPI*)(PCWSTR);
    auto set = system_function<SetIdentity>(shell, "SetCurrentProcessExplicitAppUserModelID");
    if (set) set(application_identity);
}

void leave_current_folder_out_of_dll_search() { SetDllDirectoryW(L""); }

}  // namespace platform
