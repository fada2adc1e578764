// The parts of files.h that every platform shares: the text of a file error, the interrupt check
// and the bounded reading of a whole file.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/files.h"

namespace platform {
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

bool (*interrupt_check)() = nullptr;

}  // namespace

FileError::FileError(int number, std::string path)
    : FileError(number, std::strerror(number), std::move(path)) {}

FileError::FileError(int number, std::string msg, std::string p)
    : std::system_error(number, std::generic_category()),
      message(std::move(msg)),
      path(std::move(p)) {
    text = "[Errno " + std::to_string(number) + "] " + message;
    if (!path.empty()) text += ": " + quoted(path);
}

#ifdef _WIN32
FileError::FileError(int number, std::string msg, std::string p, unsigned long win)
    : FileError(number, std::move(msg), std::move(p)) {
    winerror = win;
    text = "[WinError " + std::to_string(win) + "] " + message;
    if (!path.empty()) text += ": " + quoted(path);
}
#endif

void set_interrupt_check(bool (*check)()) { interrupt_check = check; }

void check_interrupt() {
    if (interrupt_check && interrupt_check()) throw Interrupted{};
}

// The file's size is the first guess of what to hold, and a size above the limit is refused before
// anything is read; a file that grows while it is read is stopped at the limit all the same.
void read_whole(const std::string& path, size_t limit, std::string& out) {
    File f = open_regular(path);
    uint64_t size = size_of(f, path);
    if (size > limit) throw FileError(EFBIG, path);
    size_t start = out.size(), have = start, most = start + limit + 1;
    out.resize(start + static_cast<size_t>(size) + 1);
    for (;;) {
        if (have == out.size()) out.resize(std::min(most, out.size() + out.size() / 2 + 4096));
        size_t n = read_some(
            f, std::span(reinterpret_cast<uint8_t*>(out.data()) + have, out.size() - have));
        if (n == 0) break;
        have += n;
        if (have - start > limit) throw FileError(EFBIG, path);
    }
    out.resize(have);
}

}  // namespace platform
