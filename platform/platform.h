// The stand-in for the operating system's own interfaces (Linux here).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The operating system's name as the interpreter's platform.system() reports it ("Linux").
std::string system_name();
// The user's home folder as the interpreter expands "~": $HOME when set, else the password entry.
std::string home_folder();

std::optional<std::string> get_variable(const char* name);
// Sets name to value in the process environment, or removes it when value is nullptr.
void set_process_variable(const char* name, const char* value);

// Text files written in text mode: every line feed becomes the platform's line end.
inline constexpr std::string_view line_end = "\n";
std::string with_line_ends(std::string_view text);

// ---- process entry (process_linux.cpp) ----

// Binds every standard descriptor (0, 1, 2) that is not open to the null device, so that the
// interpreter always finds three usable streams; open ones stay as they are. The C library's
// standard output and error are made unbuffered, so that what native code writes there reaches
// the descriptor at once, in its order with what the interpreter writes.
void bind_standard_streams();

// The executable's own path: the system's record of the running file (/proc/self/exe), never the
// first command-line word, which whoever starts the process chooses freely. Computed once, then
// reused; empty when unknown.
const std::string& executable_path();
// The folder of the executable's final path (links resolved); empty when unknown.
const std::string& executable_folder();

// The interpreter's os.path.abspath: joined to the current folder when relative, then normalised
// lexically ("." and ".." parts, repeated slashes).
std::string absolute_path(std::string_view path);

// The interpreter's name for this platform (sys.platform), fixed when the executable is built.
inline constexpr const char* interpreter_platform = "linux";
// The machine name as the interpreter's platform.machine() reports it ("x86_64").
std::string machine_name();

// The status with which a start that ended by an interrupt ends the process.
inline constexpr int interrupt_status = static_cast<int>(0xC000013Au);
// Ends the process with status; interrupt_status ends it the way the platform ends an interrupted
// program (here: by SIGINT with the default action, as the interpreter's own main does).
[[noreturn]] void end_process(int status);
// Ends the process by the signal `signal` with its default action, as a child process that this
// one passes on ended; a signal whose default action does not end a process gives 128 + signal.
[[noreturn]] void end_by_signal(int signal);

// The platform's null device, which every write accepts.
inline constexpr const char* null_device = "/dev/null";

// ---- mapped files (mapped_file_linux.cpp) ----

// A whole file mapped read-only for the life of the process; empty data when it cannot be opened
// or mapped (errno tells why).
struct MappedFile {
    const unsigned char* data = nullptr;
    size_t size = 0;
};
MappedFile map_file(const std::string& path);

// The size in bytes of the regular file at path (links followed); nullopt when there is none.
std::optional<uint64_t> regular_file_size(const std::string& path);

}  // namespace platform
