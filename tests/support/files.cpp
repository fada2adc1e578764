/*
 * Creates, replaces, reads and probes files for tests, and keeps a temporary folder that lives as
 * long as its object. Replacing is a removal followed by the plain write, so both report a failed
 * write in the same way. Writing throws on failure, while reading and probing turn it into an
 * empty or false result.
 */
#include "tests/support/files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#endif

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "platform/files.h"

namespace fs = std::filesystem;

namespace support {

void put(const fs::path& path, std::string_view bytes) {
    std::error_code ec;
    // A bare file name has an empty parent, which must not reach create_directories.
    if (path.has_parent_path() && !fs::exists(path.parent_path(), ec))
        fs::create_directories(path.parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path.string());
}

void put_new(const fs::path& path, std::string_view bytes) {
    std::error_code ec;
    fs::remove(path, ec);
    put(path, bytes);
}

std::string get(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

TempDir::TempDir(const fs::path& base) {
    fs::create_directories(base);
#ifdef _WIN32
    static unsigned made = 0;
    for (;;) {
        fs::path t = base / ("vorlex_test." + std::to_string(GetCurrentProcessId()) + "." +
                             std::to_string(made++));
        if (fs::create_directory(t)) {
            path = t.string();
            return;
        }
    }
#else
    std::string t = (base / "vorlex_test.XXXXXX").string();
    // mkdtemp replaces the X's in t itself, hence the writable string.
    if (!mkdtemp(t.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path = t;
#endif
}

TempDir::~TempDir() {
    std::error_code ec;
    // The root needs its rights back before the iterator opens it. Errors go to ec, because a
    // destructor must not throw.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code kind;
        // Rights are restored before increment enters the folder. is_directory follows links, so
        // without the second test a folder outside the tree could have its rights changed.
        if (it->is_directory(kind) && !it->is_symlink(kind))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, kind);
    }
    fs::remove_all(path, ec);
}

std::string TempDir::operator/(std::string_view name) const { return platform::join(path, name); }

}  // namespace support
