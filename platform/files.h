// Files and folders, as the pack store and the digests use them. Paths are UTF-8 (on Linux the
// file system's bytes as they stand); files_linux.cpp implements this over the system's calls, and
// files_windows.cpp over Windows' (wide paths, handles) with the same behaviour.
//
// Every call that a signal breaks is repeated, unless the interrupt check says to stop: then the
// operation ends with Interrupted, and what it had already done stays done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform {

// A failed file operation, with its error number (the C library's errno value) and the path it
// concerns as data. what() is the interpreter's text of the same OSError, "[Errno 2] No such file
// or directory: '/p/pack.json'", or "[Errno 5] Input/output error" when no path is concerned.
struct FileError : std::system_error {
    FileError(int number, std::string path);  // the system's message for the number
    FileError(int number, std::string message, std::string path);
#ifdef _WIN32
    // A failure that the interpreter reports by the system's own error, as
    // "[WinError 3] The system cannot find the path specified: 'C:\\p'"; number is the errno
    // value that it gives the error.
    FileError(int number, std::string message, std::string path, unsigned long winerror);
    unsigned long winerror = 0;
#endif
    const char* what() const noexcept override { return text.c_str(); }

    std::string message;  // "No such file or directory"
    std::string path;     // empty: no path is concerned
    std::string text;
};

// The operation was stopped by the interrupt check. Deliberately no std::exception, so that no
// catch of an ordinary failure takes it.
struct Interrupted {};

// f's result; when f fails with anything but Interrupted, R(fallback...) instead (R() when no
// fallback is given). For the steps whose ordinary failures must never stop a start (a listing, a
// marker, a count), while an interrupt always passes.
template <class F, class... Fallback>
std::invoke_result_t<F> ignoring_failures(F&& f, Fallback&&... fallback) {
    using R = std::invoke_result_t<F>;
    try {
        return std::forward<F>(f)();
    } catch (const Interrupted&) {
        throw;
    } catch (...) {
        return R(std::forward<Fallback>(fallback)...);
    }
}

// check: asked after a call failed because a signal came, and between the blocks of a long read;
// true stops the operation with Interrupted. Without a check (at first, or after nullptr) broken
// calls are repeated and nothing stops.
void set_interrupt_check(bool (*check)());
// Throws Interrupted when the check says to stop.
void check_interrupt();

// An open file or folder, closed when it goes out of scope.
class File {
  public:
#ifdef _WIN32
    using Native = void*;  // HANDLE
    static inline Native const none = reinterpret_cast<void*>(-1);
#else
    using Native = int;
    static constexpr Native none = -1;
#endif
    File() = default;
    explicit File(Native n) : native_(n) {}
    File(File&& o) noexcept : native_(o.native_) { o.native_ = none; }
    File& operator=(File&& o) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    Native native() const { return native_; }
    // Gives the file up to the caller, who closes it from then on.
    Native release() {
        Native n = native_;
        native_ = none;
        return n;
    }
    // Closes now; a failure to close is reported (FileError naming path), and the file counts as
    // closed all the same.
    void close(const std::string& path);

  private:
    Native native_ = none;
};

// The interpreter's open(path, "rb"): links followed, any kind of file. Throws FileError.
File open_file(const std::string& path);

// Opens only a regular file that is no link, and never waits to do so (as opening a FIFO would):
// a link in its place fails with ELOOP, a folder with EISDIR, anything else with EINVAL "Not a
// regular file". Throws FileError.
File open_regular(const std::string& path);

#ifndef _WIN32
// Opens path with the system's open flags given (mode 0666 when it is created) without waiting
// for the other end of a FIFO: a FIFO that nobody reads fails at once (ENXIO). The descriptor then
// waits as an ordinary one does. Throws FileError. (The log file of the launcher, which is built
// for Linux only.)
File open_without_waiting(const std::string& path, int flags);
#endif

// Reads at most into.size() bytes; 0 at the end of the file. Throws FileError without a path.
size_t read_some(const File& f, std::span<uint8_t> into);

// The size in bytes of an open file, as the system reports it now. Throws FileError naming path.
uint64_t size_of(const File& f, const std::string& path);

// Appends the whole regular file at path (as open_regular opens it) to out, so that a caller can
// read into a buffer that already holds a header. A file of more than `limit` bytes is refused
// with EFBIG, without reading more than that, so that no file can exhaust the memory. Throws
// FileError.
void read_whole(const std::string& path, size_t limit, std::string& out);

// One block of at least `size` bytes for this thread, kept for the thread's life and aligned so
// that the system can back it with one huge page: reading into it costs no page faults after the
// first call. Throws std::bad_alloc.
std::span<uint8_t> thread_block(size_t size);

// The names in a folder but "." and "..", in the system's order (os.listdir). Throws FileError.
std::vector<std::string> list_folder(const std::string& path);

enum class Kind { missing, file, folder, link, other };
// The kind of the entry itself (a link is a link) and of what it leads to (a link's target, missing
// when the link leads nowhere). An entry that cannot be examined is missing.
Kind entry_kind(const std::string& path);
Kind target_kind(const std::string& path);

// Creates or replaces the file `name` inside `folder` with content: a new file is written beside
// it and renamed over it, so that an existing file is never written into (it may be a hard link to
// a file elsewhere), and a writer stopped half-way leaves the old file whole. Nothing is followed,
// neither a link in the file's place nor one put in the place of the folder itself. True exactly
// when the new file with the whole content is in place; on any failure the new file is removed.
bool replace_file(const std::string& folder, std::string_view name, std::string_view content);

// Removes the folder with everything in it, as far as it can: an entry that cannot be removed
// stays and the rest goes on. A link is removed as a link, never followed; a folder on which
// another file system is mounted (a bind mount included) is never entered; and when the path
// itself is no folder (a link in its place included) nothing is removed at all.
void remove_tree(const std::string& path);

// os.path.join(a, b) by the platform's rules. posixpath: b alone when it is absolute, else a and b
// with one separator between them unless a is empty or already ends with one. ntpath on Windows,
// which also weighs drives.
std::string join(std::string_view a, std::string_view b);

}  // namespace platform
