// File access of the pack store: reading files and folders as the interpreter's own file objects
// do, with errors that read like the interpreter's ("[Errno 2] No such file or directory:
// '/p/pack.json'"), and writing the markers. Every function here throws Interrupted when the
// interrupt check stops a call that a signal broke; that is the one failure the marker writes and
// the removal let through.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

namespace pack_store {

// A platform error whose what() is exactly the interpreter's OSError text.
struct FileError : std::system_error {
    FileError(int err, std::string text);
    const char* what() const noexcept override { return text.c_str(); }
    std::string text;
};

// Closes the descriptor when it goes out of scope, Interrupted passing included.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// After a system call failed with EINTR: throws Interrupted when the interrupt check says so;
// returns otherwise, and the caller repeats the call.
void on_interrupt();

// Calls f, a system call that fails with -1 or a null pointer and errno, until it fails for
// another reason than a signal; its last result, with its errno. As the interpreter's own calls
// do: a signal that the interrupt check lets pass is retried, one that it stops is Interrupted.
template <class F>
auto retried(F f) {
    for (;;) {
        auto r = f();
        bool failed;
        if constexpr (std::is_pointer_v<decltype(r)>)
            failed = r == nullptr;
        else
            failed = r < 0;
        if (!failed || errno != EINTR) return r;
        on_interrupt();
    }
}

// The tests of os.path: isfile, isdir and exists follow links, islink does not; a test that
// cannot be answered counts as false.
bool is_file(const std::string& p);
bool is_dir(const std::string& p);
bool is_link(const std::string& p);
bool exists(const std::string& p);

// open(path, "rb").read(). Throws FileError.
std::string read_bytes(const std::string& path);

// open(path, encoding="ascii").read(): a byte above 0x7F is a decoding error (PackError, decode);
// line ends of any kind read as line feeds. Throws FileError for the file access.
std::string read_ascii_text(const std::string& path);

// os.listdir(path), in the platform's order. Throws FileError.
std::vector<std::string> list_names(const std::string& path);

// Creates or empties the marker d/name for writing; -1 on failure. Neither a link in the marker's
// place nor a link put in the place of d itself is followed: a pack from outside must never make
// the launcher write outside its folder.
int open_marker(const std::string& d, std::string_view name);

// Removes the folder d with everything in it, as far as it can: an entry that cannot be removed
// stays and the rest goes on. A link is removed as a link and never followed, and when d itself
// is no folder (a link put in its place included) nothing is removed at all.
void remove_tree(const std::string& d);
// Writes all of data to fd; a failure ends the write and is ignored.
void write_all(int fd, std::string_view data);

}  // namespace pack_store
