// The file-system part of the platform layer: path joining, the kinds of entries, the errors with
// their number and path as data, and the bounded read.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"

namespace {

namespace fs = std::filesystem;

// Each test holds its folder as a local, so the destructor clears it even when a failed ASSERT
// leaves the test early.
struct Dir {
    std::string path;
    Dir() {
        // mkdtemp writes the real name over the six X's, so it needs a string it may change, and t
        // holds the final path afterwards.
        std::string t = (fs::temp_directory_path() / "platform_files_test.XXXXXX").string();
        if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
        path = t;
    }
    ~Dir() {
        // With an error code remove_all reports a failure instead of throwing, which a destructor
        // must not do.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string operator/(const std::string& n) const { return path + "/" + n; }
};

// The stream is a temporary: it is closed at the end of the statement, so the content is in the
// file before the next call reads it.
void put(const std::string& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

TEST(Join, AsPosixpathJoins) {
    // An absolute second part drops the first, an empty one leaves a closing slash, and slashes
    // already there are neither added to nor merged.
    const struct {
        const char *a, *b, *want;
    } cases[] = {
        {"/p", "pack.json", "/p/pack.json"},
        {"/p/", "x", "/p/x"},
        {"", "x", "x"},
        {"/", "packs", "/packs"},
        {"a", "/abs", "/abs"},
        {"a//", "b", "a//b"},
        {"a", "", "a/"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::join(c.a, c.b), c.want) << c.a << " + " << c.b;
}

TEST(Kinds, EntryAndTarget) {
    Dir d;
    put(d / "file", "x");
    fs::create_directory(d / "folder");
    // The target is relative to the folder that holds the link, not to the current one, so it
    // leads to the file made above.
    fs::create_symlink("file", d / "link");
    fs::create_symlink("nowhere", d / "dangling");
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
    using K = platform::Kind;
    // The entry kind is that of the name itself, the target kind that of what it leads to. They
    // differ only for links: a dangling one is there as an entry, yet its target is missing.
    const struct {
        const char* name;
        K entry, target;
    } cases[] = {
        {"file", K::file, K::file},   {"folder", K::folder, K::folder},
        {"link", K::link, K::file},   {"dangling", K::link, K::missing},
        {"fifo", K::other, K::other}, {"missing", K::missing, K::missing},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::entry_kind(d / c.name), c.entry) << c.name;
        EXPECT_EQ(platform::target_kind(d / c.name), c.target) << c.name;
    }
}

TEST(FileError, NumberPathAndText) {
    // The path is quoted as Python's repr does it: in double quotes when it holds an apostrophe,
    // with a tab written as \t. An empty path leaves out the colon and the quotes.
    const struct {
        int number;
        std::string message, path, text;
    } cases[] = {
        {2, "No such file or directory", "/p/pack.json",
         "[Errno 2] No such file or directory: '/p/pack.json'"},
        {5, "Input/output error", "", "[Errno 5] Input/output error"},
        {2, "No such file or directory", "/it's", "[Errno 2] No such file or directory: \"/it's\""},
        {22, "Not a regular file", "/a\tb", "[Errno 22] Not a regular file: '/a\\tb'"},
    };
    for (const auto& c : cases) {
        platform::FileError e(c.number, c.message, c.path);
        EXPECT_EQ(e.code().value(), c.number);
        EXPECT_EQ(e.path, c.path);
        EXPECT_EQ(e.message, c.message);
        EXPECT_STREQ(e.what(), c.text.c_str());
    }
    // Without a message given, the text comes from the error number.
    EXPECT_EQ(platform::FileError(2, "/x").message, "No such file or directory");
}

// The whole file appended to what the buffer held; the limit itself passes, a byte more fails
// with EFBIG, naming the path.
TEST(ReadWhole, AppendsWithinTheLimit) {
    Dir d;
    put(d / "f", "abcd");
    std::string out = "head:";
    // The limit counts the file's four bytes only: the buffer ends with nine, and the call still
    // passes.
    platform::read_whole(d / "f", 4, out);
    EXPECT_EQ(out, "head:abcd");
    std::string more;
    try {
        platform::read_whole(d / "f", 3, more);
        ADD_FAILURE() << "no error";
    } catch (const platform::FileError& e) {
        EXPECT_EQ(e.code().value(), EFBIG);
        EXPECT_EQ(e.path, d / "f");
    }
}

}  // namespace
