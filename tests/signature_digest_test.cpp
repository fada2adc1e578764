// The file digest: block boundaries, failures, and that no descriptor is left open.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "signature/signature.h"
#include "tests/support/files.h"
#include "tests/support/hex.h"

namespace fs = std::filesystem;

namespace {

int open_fds() {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) (void)e, ++n;
    return n;
}

using support::sha256_hex;

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + i / 977) & 0xff);
    return s;
}

TEST(SignatureDigest, MatchesHashOfWholeContent) {
    support::TempDir tmp;
    const fs::path dir = tmp.path;
    constexpr size_t MiB = 1'048'576;
    struct Case {
        const char* name;
        size_t size;
    } cases[] = {{"empty", 0},
                 {"one byte", 1},
                 {"just under a block", MiB - 1},
                 {"one block", MiB},
                 {"one block and a byte", MiB + 1},
                 {"three blocks and some", 3 * MiB + 12345}};
    for (const auto& c : cases) {
        const std::string data = pattern(c.size);
        const fs::path p = dir / c.name;
        support::put(p, data);
        const std::string got = signature::sha_file(p.string());
        EXPECT_EQ(got, sha256_hex(data)) << c.name;
        EXPECT_EQ(got.size(), 64u);
        EXPECT_EQ(got.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    EXPECT_EQ(signature::sha_file((dir / "empty").string()),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(SignatureDigest, RelativePathAndLinkTarget) {
    support::TempDir tmp;
    const fs::path dir = tmp.path;
    support::put(dir / "f", "abc");
    fs::create_symlink(dir / "f", dir / "link");
    const auto cwd = fs::current_path();
    fs::current_path(dir);
    const std::string rel = signature::sha_file("f");
    fs::current_path(cwd);
    const std::string want = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_EQ(rel, want);
    EXPECT_EQ(signature::sha_file((dir / "link").string()), want);
}

// Each failure raises the platform's error and leaves no descriptor behind.
TEST(SignatureDigest, FailuresRaiseAndCloseEverything) {
    support::TempDir tmp;
    const fs::path dir = tmp.path;
    support::put(dir / "locked", "secret");
    fs::permissions(dir / "locked", fs::perms::none);
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    struct Case {
        const char* name;
        fs::path path;
        int err;
        bool needs_non_root;
    } cases[] = {
        {"missing", dir / "missing", ENOENT, false},
        {"folder", dir, EISDIR, false},
        {"dangling link", dir / "dangling", ENOENT, false},
        {"below a file", dir / "locked" / "x", ENOTDIR, false},
        {"unreadable", dir / "locked", EACCES, true},
        // Opens, then the first read fails: address 0 of the process is not mapped.
        {"read error", "/proc/self/mem", EIO, false},
    };
    for (const auto& c : cases) {
        if (c.needs_non_root && geteuid() == 0) continue;  // root reads through mode 000
        const int before = open_fds();
        try {
            signature::sha_file(c.path.string());
            ADD_FAILURE() << c.name << ": no error";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::error_code(c.err, std::generic_category())) << c.name;
            EXPECT_NE(std::string(e.what()).find(c.path.string()), std::string::npos) << c.name;
        }
        EXPECT_EQ(open_fds(), before) << c.name;
    }
}

// With no descriptor left the open itself fails, and EMFILE is passed on.
TEST(SignatureDigest, NoDescriptorLeft) {
    support::TempDir tmp;
    const fs::path dir = tmp.path;
    support::put(dir / "f", "x");
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    // One file error while descriptors are free: the first time an error is made, clang's
    // sanitizer checks its dynamic type, and that check needs descriptors of its own.
    try {
        signature::sha_file((dir / "missing").string());
    } catch (const std::system_error&) {
    }
    const int before = open_fds();
    const int lowest_free = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    rlimit tight = old;
    tight.rlim_cur = rlim_t(lowest_free);  // no free number below the limit
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    int err = 0;
    try {
        signature::sha_file((dir / "f").string());
    } catch (const std::system_error& e) {
        setrlimit(RLIMIT_NOFILE, &old);  // first: the sanitizers' checks may need a descriptor
        err = e.code().value();
    }
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(err, EMFILE);
    // Many successful calls leave the count unchanged.
    for (int i = 0; i < 50; ++i) signature::sha_file((dir / "f").string());
    EXPECT_EQ(open_fds(), before);
}

}  // namespace
