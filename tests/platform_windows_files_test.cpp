// The file-system part of the Windows platform layer: path joining by the interpreter's Windows
// rules, the kinds of entries, errors as the interpreter reports them, the bounded read of a
// regular file, markers replaced through the folder's handle, and the removal of a tree.
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/system_error_windows.h"
#include "platform/wide_windows.h"
#include "tests/support/windows.h"

namespace {

using platform::Kind;
using platform::utf8;

// Builds the path by hand rather than with platform::join, so these tests do not lean on another
// function of the layer. The result is UTF-8, as the platform calls take it.
std::string in(const winsupport::TempFolder& t, const std::wstring& name) {
    return utf8(t.path + L"\\" + name);
}

// The attributes are those of the name itself: a link counts as existing whatever has become of
// its target.
bool exists(const std::string& p) {
    return GetFileAttributesW(platform::wide(p).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> names(const winsupport::TempFolder& t) {
    std::vector<std::string> n = platform::list_folder(utf8(t.path));
    // Sorted so that comparing with a fixed list does not depend on the order in which the system
    // lists a folder.
    std::sort(n.begin(), n.end());
    return n;
}

TEST(WindowsJoin, AsNtpathJoins) {
    // A rooted second part keeps the first one's drive ("C:a" and "\r" give "C:\r"), and another
    // drive drops the first part. The same drive in another case goes on with the folder but takes
    // the second part's letter: "C:\a" and "c:b" give "c:\a\b". A bare "C:" gets no backslash,
    // since "C:x" and "C:\x" are different paths.
    const struct {
        const char *a, *b, *want;
    } cases[] = {
        {"C:\\p", "pack.json", "C:\\p\\pack.json"},
        {"C:\\p\\", "x", "C:\\p\\x"},
        {"", "x", "x"},
        {"C:", "x", "C:x"},
        {"C:\\", "packs", "C:\\packs"},
        {"a", "C:\\abs", "C:\\abs"},
        {"a", "\\rooted", "\\rooted"},
        {"C:a", "\\r", "C:\\r"},
        {"C:\\a", "D:b", "D:b"},
        {"C:\\a", "c:b", "c:\\a\\b"},
        {"\\\\srv\\share", "x", "\\\\srv\\share\\x"},
        {"a/", "b", "a/b"},
        {"a", "", "a\\"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::join(c.a, c.b), c.want) << c.a << " + " << c.b;
}

TEST(WindowsKinds, EntryAndTarget) {
    winsupport::TempFolder t;
    support::put(t.path + L"\\file \xac12", "x");
    CreateDirectoryW((t.path + L"\\folder").c_str(), nullptr);
    const struct {
        std::wstring name;
        Kind entry, target;
    } cases[] = {
        {L"file \xac12", Kind::file, Kind::file},
        {L"folder", Kind::folder, Kind::folder},
        {L"missing", Kind::missing, Kind::missing},
        {L"NUL", Kind::other, Kind::other},  // a device name, in any folder
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::entry_kind(in(t, c.name)), c.entry) << utf8(c.name);
        EXPECT_EQ(platform::target_kind(in(t, c.name)), c.target) << utf8(c.name);
    }
    // The byte 0xff never occurs in UTF-8, so no wide name can be made from it. The answer must be
    // a plain "missing", not an exception.
    EXPECT_EQ(platform::entry_kind("\xff"), Kind::missing) << "a name that is no text";
}

TEST(WindowsKinds, FolderLinksAreLinks) {
    winsupport::TempFolder t;
    CreateDirectoryW((t.path + L"\\folder").c_str(), nullptr);
    if (!winsupport::make_link(t.path + L"\\folder", t.path + L"\\folder-link", true))
        GTEST_SKIP() << "this system shows no link to a folder";
    EXPECT_EQ(platform::entry_kind(in(t, L"folder-link")), Kind::link);
    EXPECT_EQ(platform::target_kind(in(t, L"folder-link")), Kind::folder);
    // Here the path goes on past the link instead of ending on it, and must still come to the
    // folder.
    EXPECT_EQ(platform::target_kind(in(t, L"folder-link\\.")), Kind::folder);
}

TEST(WindowsKinds, FileLinksAreLinks) {
    winsupport::TempFolder t;
    support::put(t.path + L"\\file", "x");
    if (!winsupport::make_link(t.path + L"\\file", t.path + L"\\link", false) ||
        !winsupport::make_link(t.path + L"\\nowhere", t.path + L"\\dangling", false))
        GTEST_SKIP() << "this system shows no link to a file";
    EXPECT_EQ(platform::entry_kind(in(t, L"link")), Kind::link);
    EXPECT_EQ(platform::target_kind(in(t, L"link")), Kind::file);
    EXPECT_EQ(platform::entry_kind(in(t, L"dangling")), Kind::link);
    EXPECT_EQ(platform::target_kind(in(t, L"dangling")), Kind::missing);
    try {
        // The link leads to a regular file, yet opening must fail: open_regular judges the entry
        // itself. ELOOP is the number POSIX systems give for a link opened with O_NOFOLLOW.
        platform::open_regular(in(t, L"link"));
        ADD_FAILURE() << "a link was opened";
    } catch (const platform::FileError& e) {
        EXPECT_EQ(e.code().value(), ELOOP);
    }
}

// A failure of a Windows call reads as the interpreter's OSError with the system's error.
TEST(WindowsFileErrors, ListingNamesTheSystemsError) {
    winsupport::TempFolder t;
    support::put(t.path + L"\\file", "x");
    // A missing folder gives "path not found" even when only its last name is missing, and that
    // still maps to ENOENT, as "file not found" would.
    const struct {
        std::wstring name;
        unsigned long winerror;
        int number;
    } cases[] = {
        {L"missing", ERROR_PATH_NOT_FOUND, ENOENT},
        {L"missing\\deeper", ERROR_PATH_NOT_FOUND, ENOENT},
        {L"file", ERROR_DIRECTORY, ENOTDIR},
    };
    for (const auto& c : cases) {
        const std::string p = in(t, c.name);
        try {
            platform::list_folder(p);
            ADD_FAILURE() << "no error for " << p;
        } catch (const platform::FileError& e) {
            // Wine calls a file in a folder's place an invalid name, where Windows says it names no
            // folder.
            if (c.winerror != ERROR_DIRECTORY || e.winerror != ERROR_INVALID_NAME) {
                EXPECT_EQ(e.winerror, c.winerror) << p;
                EXPECT_EQ(e.code().value(), c.number) << p;
            }
            EXPECT_EQ(e.path, p);
            std::string shown;
            // The message shows the path as Python's repr does, with each backslash doubled: C:\a
            // appears as C:\\a.
            for (char ch : p) shown += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
            EXPECT_EQ(std::string(e.what()), "[WinError " + std::to_string(e.winerror) + "] " +
                                                 platform::message_of(e.winerror) + ": '" + shown +
                                                 "'");
        }
    }
    // A dot left at the end would stand before the colon that leads to the path in the text above.
    EXPECT_EQ(platform::message_of(ERROR_FILE_NOT_FOUND).back() != '.', true) << "no final dot";
}

TEST(WindowsFileErrors, OpeningUsesTheRuntimesNumbers) {
    winsupport::TempFolder t;
    const struct {
        std::wstring name;
        int number;
    } cases[] = {{L"missing", ENOENT}, {L"missing\\f", ENOENT}, {L"", EACCES}};
    for (const auto& c : cases) {
        // The empty name stands for the temporary folder itself: opening a folder as a file gives
        // EACCES here, whereas read_whole below reports EISDIR for one.
        const std::string p = c.name.empty() ? utf8(t.path) : in(t, c.name);
        try {
            platform::open_file(p);
            ADD_FAILURE() << "opened " << p;
        } catch (const platform::FileError& e) {
            EXPECT_EQ(e.code().value(), c.number) << p;
            // Finding the prefix at position 0 means that the text starts with it: the errors of
            // opening read "[Errno", not "[WinError" as those of listing do.
            EXPECT_EQ(std::string(e.what()).rfind("[Errno ", 0), 0u) << e.what();
        }
    }
}

TEST(WindowsReadWhole, RegularFilesWithinTheLimit) {
    winsupport::TempFolder t;
    support::put(t.path + L"\\f", "abcd");
    CreateDirectoryW((t.path + L"\\folder").c_str(), nullptr);
    std::string out = "head:";
    platform::read_whole(in(t, L"f"), 4, out);
    EXPECT_EQ(out, "head:abcd");
    // Each row fails for a reason of its own: four bytes against a limit of three, a folder, a
    // device that exists but is no regular file, and a name that is not there.
    const struct {
        std::wstring name;
        size_t limit;
        int number;
    } failures[] = {
        {L"f", 3, EFBIG},
        {L"folder", 100, EISDIR},
        {L"NUL", 100, EINVAL},
        {L"missing", 100, ENOENT},
    };
    for (const auto& c : failures) {
        std::string more;
        try {
            platform::read_whole(in(t, c.name), c.limit, more);
            ADD_FAILURE() << "read " << utf8(c.name);
        } catch (const platform::FileError& e) {
            EXPECT_EQ(e.code().value(), c.number) << utf8(c.name);
            EXPECT_EQ(e.path, in(t, c.name));
        }
        // A failed read adds nothing to the buffer, not even the first bytes of a file that is too
        // long, so a caller cannot take part of a file for the whole.
        EXPECT_EQ(more, "") << utf8(c.name);
    }
}

TEST(WindowsReplaceFile, ReplacesWholeAndLeavesNoNewFile) {
    winsupport::TempFolder t;
    const std::string folder = utf8(t.path);
    // The line break must come back as the same two bytes: the content is written as it is,
    // without translation.
    ASSERT_TRUE(platform::replace_file(folder, ".bad", "first\r\nreason"));
    EXPECT_EQ(support::get(t.path + L"\\.bad"), "first\r\nreason");
    // One byte takes the place of thirteen: anything left of the older text would show here.
    ASSERT_TRUE(platform::replace_file(folder, ".bad", "x"));
    EXPECT_EQ(support::get(t.path + L"\\.bad"), "x");
    // Empty content must still make the file. The list of names below proves that it is there,
    // which reading back an empty string alone might not.
    ASSERT_TRUE(platform::replace_file(folder, ".trying", ""));
    EXPECT_EQ(support::get(t.path + L"\\.trying"), "");
    EXPECT_EQ(names(t), (std::vector<std::string>{".bad", ".trying"}));

    // A new file left by a killed process of the same number is replaced, and gone afterwards.
    const std::wstring stale =
        t.path + L"\\.bad." + std::to_wstring(GetCurrentProcessId()) + L".new";
    support::put(stale, "stale");
    ASSERT_TRUE(platform::replace_file(folder, ".bad", "y"));
    EXPECT_EQ(support::get(t.path + L"\\.bad"), "y");
    EXPECT_EQ(names(t), (std::vector<std::string>{".bad", ".trying"}));
}

TEST(WindowsReplaceFile, FailsWithoutLeavingAnything) {
    winsupport::TempFolder t;
    support::put(t.path + L"\\file", "keep");
    CreateDirectoryW((t.path + L"\\pack").c_str(), nullptr);
    // A folder that already has the marker's name stands in the way, so the replacement cannot be
    // completed.
    CreateDirectoryW((t.path + L"\\pack\\.bad").c_str(), nullptr);
    EXPECT_FALSE(platform::replace_file(in(t, L"missing"), ".bad", "x"));
    EXPECT_FALSE(platform::replace_file(in(t, L"file"), ".bad", "x"))
        << "a file in the folder's place";
    EXPECT_FALSE(platform::replace_file(in(t, L"pack"), ".bad", "x"))
        << "a folder in the file's place";
    // Only the folder in the way is listed, so no new file stays behind after the failure.
    EXPECT_EQ(platform::list_folder(in(t, L"pack")), std::vector<std::string>{".bad"});
    EXPECT_EQ(support::get(t.path + L"\\file"), "keep");
    // A missing folder is not created just to hold the marker.
    EXPECT_FALSE(exists(in(t, L"missing")));
}

TEST(WindowsReplaceFile, NeverWritesIntoALinkedFolder) {
    winsupport::TempFolder t;
    CreateDirectoryW((t.path + L"\\elsewhere").c_str(), nullptr);
    if (!winsupport::make_link(t.path + L"\\elsewhere", t.path + L"\\linked-pack", true))
        GTEST_SKIP() << "this system shows no link to a folder";
    EXPECT_FALSE(platform::replace_file(in(t, L"linked-pack"), ".bad", "x"));
    // The listing looks into the real folder, where a marker written through the link would
    // appear.
    EXPECT_TRUE(platform::list_folder(in(t, L"elsewhere")).empty());
}

// The rename replaces the link itself; the file it led to keeps its content.
TEST(WindowsReplaceFile, NeverWritesThroughALinkedFile) {
    winsupport::TempFolder t;
    CreateDirectoryW((t.path + L"\\pack").c_str(), nullptr);
    support::put(t.path + L"\\outside", "keep");
    if (!winsupport::make_link(t.path + L"\\outside", t.path + L"\\pack\\.bad", false))
        GTEST_SKIP() << "this system shows no link to a file";
    EXPECT_TRUE(platform::replace_file(in(t, L"pack"), ".bad", "x"));
    EXPECT_EQ(support::get(t.path + L"\\outside"), "keep");
    // The name is now a regular file of its own: had the content gone through the link, this would
    // still be a link and the file outside would hold "x".
    EXPECT_EQ(platform::entry_kind(in(t, L"pack\\.bad")), Kind::file);
}

TEST(WindowsRemoveTree, RemovesWhatItCanAndGoesOn) {
    winsupport::TempFolder t;
    const std::wstring d = t.path + L"\\1.0";
    CreateDirectoryW(d.c_str(), nullptr);
    CreateDirectoryW((d + L"\\sub").c_str(), nullptr);
    CreateDirectoryW((d + L"\\sub\\deeper").c_str(), nullptr);
    // With many files beside the held one, the removal has to go on past the failure, wherever the
    // held file comes in the listing.
    for (int i = 0; i < 20; ++i) support::put(d + L"\\f" + std::to_wstring(i), "x");
    support::put(d + L"\\sub\\deeper\\\xd30c\xc77c", "x");
    support::put(d + L"\\held", "x");
    // A share mode of 0 refuses every other opening of the file, for deletion too, until the
    // handle is closed. This makes "held" the one entry that cannot be removed.
    HANDLE holder =
        CreateFileW((d + L"\\held").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    platform::remove_tree(utf8(d));
    // The folder itself has to stay, since it is not empty, while "sub" and all below it are gone.
    // The failure shows only in what is left: the call throws nothing.
    EXPECT_EQ(platform::list_folder(utf8(d)), std::vector<std::string>{"held"})
        << "the rest is gone";
    // Closing the handle lifts the lock, so a second call finishes what the first had to leave,
    // the folder included.
    CloseHandle(holder);
    platform::remove_tree(utf8(d));
    EXPECT_FALSE(exists(utf8(d)));
}

TEST(WindowsRemoveTree, RemovesNothingButAFolder) {
    winsupport::TempFolder t;
    support::put(t.path + L"\\file", "keep");
    // A file in the folder's place and a missing name both pass without an exception, and the file
    // is not deleted.
    platform::remove_tree(in(t, L"file"));
    platform::remove_tree(in(t, L"missing"));
    EXPECT_EQ(support::get(t.path + L"\\file"), "keep");
}

TEST(WindowsRemoveTree, NeverFollowsALinkToAFolder) {
    winsupport::TempFolder t;
    const std::wstring outside = t.path + L"\\outside", d = t.path + L"\\1.0";
    CreateDirectoryW(outside.c_str(), nullptr);
    CreateDirectoryW((outside + L"\\deep").c_str(), nullptr);
    support::put(outside + L"\\keep", "keep");
    support::put(outside + L"\\deep\\keep", "keep");
    CreateDirectoryW(d.c_str(), nullptr);
    CreateDirectoryW((d + L"\\sub").c_str(), nullptr);
    // The first link decides whether the test can run. The later ones are asserted, as the system
    // has by then shown that it makes such links.
    if (!winsupport::make_link(outside, d + L"\\folder-link", true))
        GTEST_SKIP() << "this system shows no link to a folder";
    // A second link one level down checks that the rule holds in subfolders too, not only for the
    // entries directly in the folder.
    ASSERT_TRUE(winsupport::make_link(outside, d + L"\\sub\\folder-link", true));
    ASSERT_TRUE(winsupport::make_link(outside, t.path + L"\\1.1", true));
    platform::remove_tree(utf8(t.path + L"\\1.1"));  // a link in the folder's place: nothing
    // This looks at the link itself, so it proves that the link was left in place, not merely that
    // its target is still there.
    EXPECT_TRUE(exists(utf8(t.path + L"\\1.1")));
    platform::remove_tree(utf8(d));
    // Wine cannot remove a link to a folder that holds something (it sees the folder), so there
    // the links stay; what they lead to stays in any case.
    if (!winsupport::under_wine()) {
        EXPECT_FALSE(exists(utf8(d)));
    }
    // Both levels are read back: a removal that went through a link could have emptied the
    // subfolder and still left the file at the top.
    EXPECT_EQ(support::get(outside + L"\\keep"), "keep");
    EXPECT_EQ(support::get(outside + L"\\deep\\keep"), "keep");
}

}  // namespace
