// Files and folders over the Linux system calls.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>

#include "platform/files.h"

namespace platform {
namespace {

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
        check_interrupt();
    }
}

// A folder opened for its entries; a link in its place is refused, not followed.
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Deeper than any pack goes; below it a tree stays, so that a hostile one cannot exhaust the stack.
constexpr int max_depth = 1000;

using Dir = std::unique_ptr<DIR, int (*)(DIR*)>;

// The next entry of dir, or null at the end or on an error (errno tells which).
const dirent* next_entry(DIR* dir) {
    return retried([&] {
        errno = 0;
        return ::readdir(dir);
    });
}

// The names of dir's entries but "." and "..", up to the end or the first error (errno tells
// which).
std::vector<std::string> entry_names(DIR* dir) {
    std::vector<std::string> names;
    while (const dirent* e = next_entry(dir)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    return names;
}

// The entry names of the open folder fd; as many as could be read.
std::vector<std::string> names_in(int fd) {
    int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return {};
    Dir dir(::fdopendir(own), ::closedir);
    if (!dir) {
        ::close(own);
        return {};
    }
    return entry_names(dir.get());
}

// The file system an open folder lies on: its device and, where the system tells it, its mount,
// which also tells a bind mount of a folder of the same device apart.
struct Mount {
    dev_t dev = 0;
    uint64_t id = 0;
    bool operator==(const Mount&) const = default;
};

std::optional<Mount> mount_of(int fd) {
    struct statx sx {};
    if (retried([&] { return ::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx); }) == 0) {
        Mount m{makedev(sx.stx_dev_major, sx.stx_dev_minor), 0};
        if (sx.stx_mask & STATX_MNT_ID) m.id = sx.stx_mnt_id;
        return m;
    }
    struct stat st {};
    if (retried([&] { return ::fstat(fd, &st); }) != 0) return std::nullopt;
    return Mount{st.st_dev, 0};
}

// Removes every entry of the open folder fd that it can, at depth below the top: a folder (never
// a link to one, never one on another mount than `home`) is emptied first, anything else is
// unlinked. A failure leaves that entry and goes on with the next, as a partial removal is removed
// again at the next start.
void remove_entries(int fd, const Mount& home, int depth) {
    for (const std::string& n : names_in(fd)) {
        struct stat st {};
        if (retried([&] { return ::fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW); }) != 0)
            continue;
        if (!S_ISDIR(st.st_mode)) {
            retried([&] { return ::unlinkat(fd, n.c_str(), 0); });
            continue;
        }
        if (depth < max_depth) {
            File sub(retried([&] { return ::openat(fd, n.c_str(), folder_flags); }));
            if (sub.native() >= 0 && mount_of(sub.native()) == home)
                remove_entries(sub.native(), home, depth + 1);
        }
        retried([&] { return ::unlinkat(fd, n.c_str(), AT_REMOVEDIR); });
    }
}

Kind kind_of(const std::string& p, bool follow) {
    struct stat st {};
    if (retried([&] { return follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st); }) != 0)
        return Kind::missing;
    if (S_ISREG(st.st_mode)) return Kind::file;
    if (S_ISDIR(st.st_mode)) return Kind::folder;
    if (S_ISLNK(st.st_mode)) return Kind::link;
    return Kind::other;
}

// Writes all of data to fd; false when a write fails.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = retried([&] { return ::write(fd, data.data(), data.size()); });
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Aligned to a huge page and advised as one: the kernel's copy from the page cache then touches one
// translation entry instead of 256.
uint8_t* huge_aligned(size_t size) {
    constexpr size_t huge = 2 * 1'048'576;
    size_t rounded = (size + huge - 1) / huge * huge;
    auto* p = static_cast<uint8_t*>(std::aligned_alloc(huge, rounded));
    if (p) ::madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

}  // namespace

File& File::operator=(File&& o) noexcept {
    if (this != &o) {
        if (native_ >= 0) ::close(native_);
        native_ = o.native_;
        o.native_ = none;
    }
    return *this;
}

File::~File() {
    if (native_ >= 0) ::close(native_);
}

// An interrupted close has still released the descriptor (Linux), so it counts as closed.
void File::close(const std::string& path) {
    int fd = native_;
    native_ = none;
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) throw FileError(errno, path);
}

File open_file(const std::string& path) {
    File f(retried([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (f.native() < 0) throw FileError(errno, path);
    return f;
}

size_t read_some(const File& f, std::span<uint8_t> into) {
    ssize_t n = retried([&] { return ::read(f.native(), into.data(), into.size()); });
    if (n < 0) throw FileError(errno, "");
    return static_cast<size_t>(n);
}

// O_NONBLOCK makes the open of a FIFO return at once instead of waiting for a writer; the kind is
// then taken from the open file itself, so that nothing swapped in after a test is read.
File open_regular(const std::string& path) {
    File f(retried(
        [&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }));
    if (f.native() < 0) throw FileError(errno, path);
    struct stat st {};
    if (retried([&] { return ::fstat(f.native(), &st); }) != 0) throw FileError(errno, path);
    if (S_ISDIR(st.st_mode)) throw FileError(EISDIR, path);
    if (!S_ISREG(st.st_mode)) throw FileError(EINVAL, "Not a regular file", path);
    if (retried([&] { return ::fcntl(f.native(), F_SETFL, O_RDONLY); }) != 0)
        throw FileError(errno, path);
    return f;
}

uint64_t size_of(const File& f, const std::string& path) {
    struct stat st {};
    if (retried([&] { return ::fstat(f.native(), &st); }) != 0) throw FileError(errno, path);
    return st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

std::span<uint8_t> thread_block(size_t size) {
    struct Block {
        uint8_t* p = nullptr;
        size_t size = 0;
        ~Block() { std::free(p); }
    };
    thread_local Block b;
    if (b.size < size) {
        std::free(b.p);
        b.p = huge_aligned(size);
        b.size = b.p ? size : 0;
        if (!b.p) throw std::bad_alloc();
    }
    return {b.p, size};
}

std::vector<std::string> list_folder(const std::string& path) {
    Dir dir(retried([&] { return ::opendir(path.c_str()); }), ::closedir);
    if (!dir) throw FileError(errno, path);
    std::vector<std::string> names = entry_names(dir.get());
    if (errno != 0) throw FileError(errno, path);
    return names;
}

Kind entry_kind(const std::string& path) { return kind_of(path, false); }
Kind target_kind(const std::string& path) { return kind_of(path, true); }

// The folder is opened first, so that a folder swapped for a link after it was found is refused;
// as a path only, since writing a file needs no right to list the folder. The new file's name is
// this process's own, and it is removed again on every path but the rename, an interrupt included.
bool replace_file(const std::string& folder, std::string_view name, std::string_view content) {
    struct NewFile {
        int dir;
        std::string name;
        bool made = false;  // and not yet renamed into place
        ~NewFile() {
            if (made) ::unlinkat(dir, name.c_str(), 0);
        }
    };
    try {
        const char* folder_path = folder.empty() ? "." : folder.c_str();
        File dir(retried(
            [&] { return ::open(folder_path, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
        if (dir.native() < 0) return false;
        std::string target(name);
        NewFile fresh{dir.native(), target + "." + std::to_string(::getpid()) + ".new"};
        auto create = [&] {
            return File(retried([&] {
                return ::openat(dir.native(), fresh.name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            }));
        };
        File f = create();
        if (f.native() < 0 && errno == EEXIST) {  // left by a killed process that had this number
            ::unlinkat(dir.native(), fresh.name.c_str(), 0);
            f = create();
        }
        if (f.native() < 0) return false;
        fresh.made = true;
        if (!write_all(f.native(), content)) return false;
        try {
            f.close(fresh.name);
        } catch (const FileError&) {
            return false;
        }
        if (retried([&] {
                return ::renameat(dir.native(), fresh.name.c_str(), dir.native(), target.c_str());
            }) != 0)
            return false;
        fresh.made = false;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void remove_tree(const std::string& path) {
    try {
        {
            File top(retried([&] { return ::open(path.c_str(), folder_flags); }));
            if (top.native() < 0) return;
            std::optional<Mount> home = mount_of(top.native());
            if (!home) return;
            remove_entries(top.native(), *home, 1);
        }
        retried([&] { return ::rmdir(path.c_str()); });
    } catch (const std::bad_alloc&) {
        // What is left is removed at the next start.
    }
}

std::string join(std::string_view a, std::string_view b) {
    if (b.starts_with('/') || a.empty()) return std::string(b);
    std::string out(a);
    if (!out.ends_with('/')) out += '/';
    return out.append(b);
}

// The descriptor is opened not waiting, then made to wait as an ordinary one does.
File open_without_waiting(const std::string& path, int flags) {
    File f(retried([&] { return ::open(path.c_str(), flags | O_NONBLOCK, 0666); }));
    if (f.native() < 0) throw FileError(errno, path);
    int now = retried([&] { return ::fcntl(f.native(), F_GETFL); });
    if (now < 0 || retried([&] { return ::fcntl(f.native(), F_SETFL, now & ~O_NONBLOCK); }) != 0)
        throw FileError(errno, path);
    return f;
}

}  // namespace platform
