// The parts of files.h that every platform shares: the text of a file error and the interrupt
// check.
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

}  // namespace platform
