/*
 * Walks a tree into a map from relative path to a text of kind and content, so that two states can
 * be compared as plain maps. Links are recorded but not entered.
 */
#include "tests/support/snapshot.h"

#include <system_error>

#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace support {
namespace {

constexpr uintmax_t read_limit = uintmax_t{16} << 20;

std::string entry(const fs::path& path, fs::file_status status) {
    std::error_code ec;
    if (fs::is_symlink(status)) return "link " + fs::read_symlink(path, ec).string();
    if (fs::is_directory(status)) return "dir";
    // Must come before the reading below, since opening a fifo to read can block until a writer
    // appears.
    if (fs::is_fifo(status)) return "fifo";
    uintmax_t size = fs::file_size(path, ec);
    // A file of exactly 16777216 bytes is still read; one byte more gives the size alone.
    if (!ec && size > read_limit) return "file of " + std::to_string(size) + " bytes";
    return "file " + get(path);
}

}  // namespace

std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::error_code ec;
    fs::file_status status = fs::symlink_status(root, ec);
    if (!fs::exists(status)) return {};
    if (!fs::is_directory(status)) return {{"", entry(root, status)}};
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code kind;
        out[it->path().lexically_relative(root).string()] =
            entry(it->path(), it->symlink_status(kind));
    }
    return out;
}

}  // namespace support
