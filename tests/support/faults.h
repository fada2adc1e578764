// File-system faults that the tests make: sparse files of any size, and a bind mount or a small
// tmpfs in a mount namespace of the calling process's own.
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace fsfault {

// A file of `size` bytes that takes no room on disk, made in place of path.
inline void put_sparse(const std::filesystem::path& path, uintmax_t size) {
    std::filesystem::remove(path);
    std::ofstream(path, std::ios::binary).flush();
    std::filesystem::resize_file(path, size);
}

// Moves the calling process into a mount namespace of its own and binds `from` onto `onto` there
// (a fork's child, so that nothing else sees it). False when this system lets it make none: not
// root, or no mount namespaces.
inline bool bind_in_own_namespace(const std::string& from, const std::string& onto) {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// Moves the calling process into a mount namespace of its own and mounts a tmpfs of `bytes` on
// `onto` there, which this process and the processes it starts then see, and nothing else. False
// when this system lets it make none: not root, or no mount namespaces.
inline bool tmpfs_in_own_namespace(const std::string& onto, size_t bytes) {
    std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", onto.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

}  // namespace fsfault
