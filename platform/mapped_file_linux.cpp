/*
 * Maps a regular file whole and read-only, or gives its size; links are followed in both.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace platform {

MappedFile map_file(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        // close may overwrite errno, from which the caller learns the cause.
        int err = errno;
        close(fd);
        errno = err;
        return {};
    }
    // mmap refuses a length of zero, so an empty file fails with EINVAL just as a folder does.
    if (!S_ISREG(st.st_mode) || st.st_size == 0) {  // nothing that a mapping could hold
        close(fd);
        errno = EINVAL;
        return {};
    }
    void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    int err = errno;
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    if (p == MAP_FAILED) {
        errno = err;
        return {};
    }
    return {static_cast<const unsigned char*>(p), static_cast<size_t>(st.st_size)};
}

std::optional<uint64_t> regular_file_size(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

}  // namespace platform
