// The operating system's own interfaces, behind one small layer: a Linux implementation
// (*_linux.cpp) and a Windows one (*_windows.cpp), chosen by the build. Text crosses this layer as
// UTF-8; the Windows implementation converts it to and from UTF-16 at the boundary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The operating system's name as the interpreter's platform.system() reports it ("Linux",
// "Windows").
std::string system_name();
// The user's home folder as the interpreter expands "~". Linux: $HOME when set, else the password
// entry. Windows: USERPROFILE when set, else HOMEDRIVE joined with HOMEPATH when HOMEPATH is set,
// else "~" itself, unexpanded.
std::string home_folder();

std::optional<std::string> get_variable(const char* name);
// Sets name to value in the process environment, or removes it when value is nullptr. On Windows
// also in the copy of the executable's own C run-time and of every other C run-time loaded at
// that moment, so that native code reading any of them sees the same value (a C run-time holds no
// empty value: there, an empty one removes the variable).
void set_process_variable(const char* name, const char* value);

// Text files written in text mode: every line feed becomes the platform's line end.
#ifdef _WIN32
inline constexpr std::string_view line_end = "\r\n";
#else
inline constexpr std::string_view line_end = "\n";
#endif
std::string with_line_ends(std::string_view text);

// ---- process entry ----

#ifndef _WIN32
// Binds every standard descriptor (0, 1, 2) that is not open to the null device, so that the
// interpreter always finds three usable streams; open ones stay as they are. The C library's
// standard output and error are made unbuffered, so that what native code writes there reaches
// the descriptor at once, in its order with what the interpreter writes.
void bind_standard_streams();
#endif

// The executable's own path, computed once, then reused. Linux: the system's record of the running
// file (/proc/self/exe), never the first command-line word, which whoever starts the process
// chooses freely. Windows: the file name of the process's main module with its folder part in the
// short (8.3) form where the system has one.
// Throws std::runtime_error, whose text is the message the start stops with, when the path is
// unknown or (Windows) longer than the process entry's 256 characters.
const std::string& executable_path();
// The folder of the executable's final path (links resolved); on Windows in the short form, with
// a leading "\\?\" taken off. Computed once; throws as executable_path does.
const std::string& executable_folder();

// The interpreter's os.path.abspath. Linux: joined to the current folder when relative, then
// normalised lexically ("." and ".." parts, repeated slashes). Windows: normalised as ntpath
// does, then made full by the system.
std::string absolute_path(std::string_view path);

// The interpreter's name for this platform (sys.platform), fixed when the executable is built.
#ifdef _WIN32
inline constexpr const char* interpreter_platform = "win32";
#else
inline constexpr const char* interpreter_platform = "linux";
#endif
// The machine name as the interpreter's platform.machine() reports it ("x86_64", "AMD64").
std::string machine_name();

// The status with which a start that ended by an interrupt ends the process: the system's status
// for a console interrupt.
inline constexpr int interrupt_status = static_cast<int>(0xC000013Au);
// Ends the process with status; interrupt_status ends it the way the platform ends an interrupted
// program (Linux: by SIGINT with the default action, as the interpreter's own main does; Windows:
// with that status).
[[noreturn]] void end_process(int status);
#ifndef _WIN32
// Ends the process by the signal `signal` with its default action, as a child process that this
// one passes on ended; a signal whose default action does not end a process gives 128 + signal.
[[noreturn]] void end_by_signal(int signal);
#endif

// The platform's null device, which every write accepts: the name that the interpreter-level
// standard streams are opened on when they are missing.
#ifdef _WIN32
inline constexpr const char* null_device = "NUL:";
#else
inline constexpr const char* null_device = "/dev/null";
#endif

// ---- mapped files ----

// A whole file mapped read-only for the life of the process; empty data when it cannot be opened
// or mapped (errno tells why).
struct MappedFile {
    const unsigned char* data = nullptr;
    size_t size = 0;
};
MappedFile map_file(const std::string& path);

// The size in bytes of the regular file at path (links followed); nullopt when there is none.
std::optional<uint64_t> regular_file_size(const std::string& path);

#ifdef _WIN32
// ---- Windows steps of the process entry (console_windows.cpp) ----

// The console files that a stream marked by attach_console is opened on, at the C level and again
// at the interpreter's level.
inline constexpr const char* console_output = "CONOUT$";
inline constexpr const char* console_input = "CONIN$";

// Which standard streams still had no usable descriptor after the parent's console was attached;
// those are opened on the console files. All clear when no console was attached.
struct StreamMarks {
    bool input = false;
    bool output = false;
    bool error = false;
};

// Attaches to the parent's console when there is one and binds the C run-time's standard streams
// to it: a stream without a valid descriptor gets the process's standard handle of its kind when
// that is valid, else the console file; each console stream is unbuffered, translates UTF-8 wide
// text and has the console modes set. Every stream's descriptor handle becomes the process's
// standard handle of its kind. Without a console nothing is opened; the marks stay clear.
StreamMarks attach_console();

// The standard handles of the process, by kind.
enum class StandardStream { input, output, error };
// Makes handle the process's standard handle of that kind; the interpreter-level streams that are
// opened on the null device give theirs (the handle of their descriptor) this way.
void set_standard_handle(StandardStream which, intptr_t handle);

// Adds processed output, line wrapping and virtual-terminal processing to an output console handle
// (processed and virtual-terminal input to an input one); where the system refuses the
// virtual-terminal mode, the others alone. A handle that is no console is left as it is.
void set_console_modes(void* handle, bool input);

// The application identity under which the system groups the process's windows.
inline constexpr const wchar_t* application_identity = L"VORLEX.VorlexWisp";
// Sets it where the system offers the call; elsewhere nothing happens.
void set_application_identity();

// Takes the current folder out of the DLL search order for the rest of the process, so that a
// library planted there is never loaded.
void leave_current_folder_out_of_dll_search();
#endif

}  // namespace platform
