// The file digest on Windows: known digests across block boundaries, wide paths, the platform's
// errors, and that no handle is left open on any path.
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/wide_windows.h"
#include "signature/signature.h"
#include "tests/support/windows.h"

namespace {

// Hashes files of known content through sha_file and compares the digests, then makes the open
// fail in several ways and checks the error. The handle count is read before and after the calls,
// so a handle left open shows as a difference. That count and the current directory belong to the
// whole process, so nothing else may change them in between.
DWORD open_handles() {
    DWORD n = 0;
    GetProcessHandleCount(GetCurrentProcess(), &n);
    return n;
}

// The digests in the table below depend on this formula. i * 131 alone repeats after 256 bytes; i
// / 977 shifts it further along the file. The block at offset 1048576 starts with 1073 & 0xff = 49
// and the first with 0, so hashing one block in place of another changes the digest.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + i / 977) & 0xff);
    return s;
}

TEST(SignatureDigestWindows, KnownDigestsAcrossBlocks) {
    winsupport::TempFolder dir;
    constexpr size_t MiB = 1'048'576;
    const struct {
        const char* name;
        size_t size;
        const char* digest;  // SHA-256 of pattern(size)
    } cases[] = {
        {"empty", 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"one byte", 1, "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
        {"just under a block", MiB - 1,
         "c4956073dd1c73e5daf54387476c32191a0aafbd827566cd2e45f2e384517516"},
        {"one block", MiB, "9e88c4002462f361503d2baf242beb4fa898db6721026cf750735bdd340949b2"},
        {"one block and a byte", MiB + 1,
         "cb69cb30bef319af37d08f3dfff9b2466bf0f0931a207518bd91cb67efc5b4a3"},
        {"three blocks and some", 3 * MiB + 12345,
         "74cbdc345a0ec34aea73685e3ee7f66c2efa5c85d1dbca99b0871592b7fe7862"},
    };
    for (const auto& c : cases) {
        const std::wstring p =
            dir.path + L"\\" + platform::wide(c.name) + L" \xd30c\xc77c";  // 파일
        support::put(p, pattern(c.size));
        EXPECT_EQ(signature::sha_file(platform::utf8(p)), c.digest) << c.name;
    }
}

TEST(SignatureDigestWindows, RelativePath) {
    winsupport::TempFolder dir;
    support::put(dir.path + L"\\f", "abc");
    wchar_t before[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, before);
    SetCurrentDirectoryW(dir.path.c_str());
    std::string got = signature::sha_file("f");
    // Restored before dir is destroyed, since Windows does not remove a folder that is a process's
    // current directory.
    SetCurrentDirectoryW(before);
    EXPECT_EQ(got, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Each failure raises the platform's error naming the path and leaves no handle behind.
TEST(SignatureDigestWindows, FailuresRaiseAndCloseEverything) {
    winsupport::TempFolder dir;
    const std::wstring locked = dir.path + L"\\locked";
    support::put(locked, "secret");
    // Share mode 0 refuses other opens while holder lives, even from this process; the last case
    // below relies on it.
    HANDLE holder =
        CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const struct {
        const char* name;
        std::wstring path;
        int err;
    } cases[] = {
        {"missing", dir.path + L"\\missing", ENOENT},
        {"missing folder", dir.path + L"\\none\\f", ENOENT},
        {"folder", dir.path, EACCES},  // as the interpreter's open() refuses a folder here
        {"held by another without sharing", locked, EACCES},
    };
    for (const auto& c : cases) {
        const DWORD before = open_handles();
        const std::string path = platform::utf8(c.path);
        try {
            signature::sha_file(path);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const std::system_error& e) {
            // Equality covers category and value, so a Win32 code in the system category would not
            // match, even where the number is the same, as with 2 for a missing file.
            EXPECT_EQ(e.code(), std::error_code(c.err, std::generic_category())) << c.name;
            EXPECT_NE(std::string(e.what()).find(path.substr(path.rfind('\\') + 1)),
                      std::string::npos)
                << c.name << ": " << e.what();
        }
        EXPECT_EQ(open_handles(), before) << c.name;
    }
    CloseHandle(holder);
    // With holder closed the file opens again; one leaked handle per call would raise the count by
    // 50.
    const DWORD before = open_handles();
    for (int i = 0; i < 50; ++i) signature::sha_file(platform::utf8(locked));
    EXPECT_EQ(open_handles(), before);
}

}  // namespace
