// File-system faults that the tests make: sparse files of any size, a bind mount or a small
// tmpfs in a mount namespace of the calling process's own, and access rights that hold even for
// root. Linux only.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

namespace support {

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
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// Moves the calling process into a mount namespace of its own and mounts a tmpfs of `bytes` on
// `onto` there, which this process and the processes it starts then see, and nothing else. False
// when this system lets it make none: not root, or no mount namespaces.
inline bool tmpfs_in_own_namespace(const std::string& onto, size_t bytes) {
    std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", onto.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// A tmpfs of `bytes` mounted on `dir` in a mount namespace of this test process alone, so that no
// mount outlives the process; unmounted when the guard goes. `mounted` is false where the system
// allows none.
struct SmallFileSystem {
    std::filesystem::path dir;
    bool mounted = false;
    SmallFileSystem(std::filesystem::path d, size_t bytes) : dir(std::move(d)) {
        mounted = tmpfs_in_own_namespace(dir.string(), bytes);
    }
    ~SmallFileSystem() {
        if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
    }
    // Fills the file system until it takes no more byte.
    void fill() const {
        int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::string block(4096, 'f');
        while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
        }
        while (fd >= 0 && ::write(fd, block.data(), 1) > 0) {
        }
        if (fd >= 0) ::close(fd);
    }
};

// Runs body where access rights hold. Root passes every access test, so as root the body runs in
// a child process that has given root up (to the nobody user) and makes its own folders there;
// its failures are printed by the child and fail the test here.
inline void without_root(const std::function<void()>& body) {
    if (geteuid() != 0) return body();
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        constexpr uid_t nobody = 65534;
        if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(77);
        body();
        std::fflush(nullptr);
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "root cannot be given up";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace support
