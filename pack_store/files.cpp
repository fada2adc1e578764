// File and folder reading with the interpreter's error texts.
#include "pack_store/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "pack_store/pack_store.h"

namespace pack_store {
namespace {

// repr() of a path text: single quotes unless only double quotes avoid escaping, control
// characters escaped. Bytes above 0x7F are kept as they are.
std::string quoted(const std::string& s) {
    char q = (s.find('\'') != std::string::npos && s.find('"') == std::string::npos) ? '"' : '\'';
    std::string out(1, q);
    for (unsigned char c : s) {
        if (c == '\\' || c == static_cast<unsigned char>(q)) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + q;
}

std::string errno_text(int err) { return "[Errno " + std::to_string(err) + "] " + std::strerror(err); }

[[noreturn]] void fail(int err, const std::string& path) {
    throw FileError(err, errno_text(err) + ": " + quoted(path));
}

[[noreturn]] void fail(int err) { throw FileError(err, errno_text(err)); }

bool (*interrupt_check)() = nullptr;

// A folder opened for its entries; a link in its place is refused, not followed.
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Deeper than any pack goes; below it a tree stays, so that a hostile one cannot exhaust the stack.
constexpr int max_depth = 1000;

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
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(own), ::closedir);
    if (!dir) {
        ::close(own);
        return {};
    }
    return entry_names(dir.get());
}

// Removes every entry of the open folder fd that it can, at depth below the top: a folder (never
// a link to one) is emptied first, anything else is unlinked. A failure leaves that entry and
// goes on with the next, as a partial removal is removed again at the next start.
void remove_entries(int fd, int depth) {
    for (const std::string& n : names_in(fd)) {
        struct stat st {};
        auto stat_entry = [&] { return ::fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW); };
        if (retried(stat_entry) != 0) continue;
        if (!S_ISDIR(st.st_mode)) {
            retried([&] { return ::unlinkat(fd, n.c_str(), 0); });
            continue;
        }
        if (depth < max_depth) {
            Fd sub{retried([&] { return ::openat(fd, n.c_str(), folder_flags); })};
            if (sub.fd >= 0) remove_entries(sub.fd, depth + 1);
        }
        retried([&] { return ::unlinkat(fd, n.c_str(), AT_REMOVEDIR); });
    }
}

// The mode of p (of a link's target when follow), or 0 when p cannot be examined.
mode_t mode_of(const std::string& p, bool follow) {
    struct stat st {};
    int r = retried([&] { return follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st); });
    return r == 0 ? st.st_mode : 0;
}

}  // namespace

FileError::FileError(int err, std::string t)
    : std::system_error(err, std::generic_category()), text(std::move(t)) {}

void set_interrupt_check(bool (*check)()) { interrupt_check = check; }

void on_interrupt() {
    if (interrupt_check && interrupt_check()) throw Interrupted{};
}

bool is_file(const std::string& p) { return S_ISREG(mode_of(p, true)); }
bool is_dir(const std::string& p) { return S_ISDIR(mode_of(p, true)); }
bool is_link(const std::string& p) { return S_ISLNK(mode_of(p, false)); }
bool exists(const std::string& p) { return mode_of(p, true) != 0; }

// open (a folder is refused as the interpreter refuses it), read to the end, close.
std::string read_bytes(const std::string& path) {
    Fd f{retried([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); })};
    if (f.fd < 0) fail(errno, path);
    struct stat st {};
    if (retried([&] { return ::fstat(f.fd, &st); }) != 0) fail(errno, path);
    if (S_ISDIR(st.st_mode)) fail(EISDIR, path);
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = retried([&] { return ::read(f.fd, buf, sizeof buf); });
        if (n < 0) fail(errno);
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

std::string read_ascii_text(const std::string& path) {
    std::string raw = read_bytes(path);
    for (size_t i = 0; i < raw.size(); ++i) {
        auto c = static_cast<unsigned char>(raw[i]);
        if (c > 0x7F) {
            char buf[128];
            std::snprintf(buf, sizeof buf,
                          "'ascii' codec can't decode byte 0x%02x in position %zu: ordinal not in "
                          "range(128)",
                          c, i);
            throw PackError(PackError::Kind::decode, buf);
        }
    }
    std::string text;
    text.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r') {
            text += '\n';
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        } else {
            text += raw[i];
        }
    }
    return text;
}

std::vector<std::string> list_names(const std::string& path) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(retried([&] { return ::opendir(path.c_str()); }),
                                            ::closedir);
    if (!dir) fail(errno, path);
    std::vector<std::string> names = entry_names(dir.get());
    if (errno != 0) fail(errno, path);
    return names;
}

// The folder is opened first, so that d swapped for a link after it was found a folder is refused;
// as a path only, since writing a marker needs no right to list the folder.
int open_marker(const std::string& d, std::string_view name) {
    try {
        const char* folder_path = d.empty() ? "." : d.c_str();
        Fd folder{retried(
            [&] { return ::open(folder_path, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); })};
        if (folder.fd < 0) return -1;
        std::string marker(name);
        return retried([&] {
            return ::openat(folder.fd, marker.c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        });
    } catch (const Interrupted&) {
        throw;
    } catch (...) {
        return -1;
    }
}

// 1. open d as a folder, refusing a link; 2. remove its entries as far as possible; 3. remove d.
void remove_tree(const std::string& d) {
    try {
        {
            Fd top{retried([&] { return ::open(d.c_str(), folder_flags); })};
            if (top.fd < 0) return;
            remove_entries(top.fd, 1);
        }
        retried([&] { return ::rmdir(d.c_str()); });
    } catch (const Interrupted&) {
        throw;
    } catch (...) {
        // Only a lack of memory reaches here; what is left is removed at the next start.
    }
}

void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = retried([&] { return ::write(fd, data.data(), data.size()); });
        if (n <= 0) return;
        data.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace pack_store
