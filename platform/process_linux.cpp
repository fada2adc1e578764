/*
 * Prepares the standard streams, finds the process's paths and ends the process, through POSIX
 * calls and /proc. The executable's path is read once and its folder cut from it, both kept in
 * function statics; a throw leaves the static unset, so the next call tries again. Other paths are
 * made absolute by text alone, so links are not resolved and the file need not exist. The streams
 * should be bound before other files are opened, since a new file takes the lowest free descriptor
 * and could land on 0, 1 or 2.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/platform.h"

namespace platform {
namespace {

constexpr const char* unknown_path = "the executable's own path is unknown";

bool descriptor_open(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// The current folder; the root folder when the system cannot tell it (a folder removed while the
// process stood in it).
std::string current_folder() {
    std::vector<char> buf(PATH_MAX);
    while (!getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE) return "/";
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

std::string link_target(const char* link) {
    std::vector<char> buf(PATH_MAX);
    for (;;) {
        ssize_t n = readlink(link, buf.data(), buf.size());
        if (n < 0) return "";
        // readlink cuts a long target silently and adds no terminating zero, so a result that
        // fills the buffer counts as cut and is read again into twice the room.
        if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), n);
        buf.resize(buf.size() * 2);
    }
}

// posixpath.normpath: an empty path is ".", exactly two leading slashes are kept.
std::string normalise(std::string_view path) {
    if (path.empty()) return ".";
    size_t lead = 0;
    while (lead < path.size() && path[lead] == '/') ++lead;
    std::string_view initial = lead == 2 ? "//" : lead > 0 ? "/" : "";
    std::vector<std::string_view> parts;
    for (size_t i = lead; i < path.size();) {
        size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(i, end - i);
        if (part.empty() || part == ".") {
        } else if (part != ".." || (initial.empty() && (parts.empty() || parts.back() == ".."))) {
            parts.push_back(part);
        } else if (!parts.empty()) {
            parts.pop_back();
        }
        i = end + 1;
    }
    std::string out(initial);
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out.empty() ? "." : out;
}

}  // namespace

void bind_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (descriptor_open(fd)) continue;
        // open takes the lowest free number, which is normally fd itself as the lower ones were
        // filled first; dup2 covers the other case.
        int null = open(null_device, fd == 0 ? O_RDONLY : O_WRONLY);
        if (null < 0) continue;
        if (null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
}

std::string absolute_path(std::string_view path) {
    if (!path.empty() && path.front() == '/') return normalise(path);
    return normalise(join(current_folder(), path));
}

const std::string& executable_path() {
    static const std::string path = [] {
        std::string p = link_target("/proc/self/exe");
        if (p.empty()) throw std::runtime_error(unknown_path);
        return p;
    }();
    return path;
}

const std::string& executable_folder() {
    static const std::string folder = [] {
        const std::string& final_path = executable_path();
        size_t slash = final_path.rfind('/');
        if (slash == std::string::npos) throw std::runtime_error(unknown_path);
        // "/opt/app/tool" gives "/opt/app"; "/tool" gives "/", where a plain cut would leave an
        // empty string.
        return slash == 0 ? std::string("/") : final_path.substr(0, slash);
    }();
    return folder;
}

std::string machine_name() {
    utsname u{};
    if (uname(&u) != 0) return "";
    return u.machine;
}

void end_process(int status) {
    // Ending by the signal itself lets a waiting parent, such as a shell, see an interrupt and not
    // an ordinary exit.
    if (status == interrupt_status) end_by_signal(SIGINT);
    std::exit(status);
}

void end_by_signal(int sig) {
    // Both the default action and the unblocking are needed: a handler or an ignored signal would
    // let raise return, and a blocked signal would stay pending.
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    std::exit(128 + sig);  // a signal whose default action is to be ignored
}

}  // namespace platform
