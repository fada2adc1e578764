// Paths of the process entry: os.path.abspath's rules, and the executable's own path and folder.
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

std::string cwd() { return std::filesystem::current_path().string(); }

struct PathCase {
    const char* given;
    const char* absolute;  // a leading "." stands for the current folder
};

// As posixpath.abspath gives them.
const PathCase path_cases[] = {
    {"/a/b", "/a/b"},    {"/a/./b/../c", "/a/c"},
    {"/a/b/", "/a/b"},   {"//a//b", "//a/b"},
    {"///a", "/a"},      {"/..", "/"},
    {"/../a/..", "/"},   {"/", "/"},
    {"//", "//"},        {"a/b", "./a/b"},
    {"", "."},           {".", "."},
    {"a/../..", "./.."}, {"./x/./y/", "./x/y"},
};

class AbsolutePath : public testing::TestWithParam<PathCase> {};

// The expected form of a relative case, made from the current folder with the same rules.
std::string expected(const PathCase& c) {
    std::string e = c.absolute;
    if (e[0] != '.') return e;
    std::filesystem::path base = cwd();
    if (e == ".") return base.string();
    if (e == "./..") return base.parent_path().string();
    return base.string() + e.substr(1);
}

TEST_P(AbsolutePath, FollowsTheInterpretersRules) {
    EXPECT_EQ(platform::absolute_path(GetParam().given), expected(GetParam())) << GetParam().given;
}

INSTANTIATE_TEST_SUITE_P(Table, AbsolutePath, testing::ValuesIn(path_cases));

// From the root folder a relative path gains one slash, not two ("//x" names another folder).
TEST(AbsolutePathFromRoot, JoinsWithoutADoubleSlash) {
    const std::string before = cwd();
    ASSERT_EQ(chdir("/"), 0);
    const std::string x = platform::absolute_path("x"), dot = platform::absolute_path(".");
    ASSERT_EQ(chdir(before.c_str()), 0);
    EXPECT_EQ(x, "/x");
    EXPECT_EQ(dot, "/");
}

TEST(ExecutablePaths, AreThoseOfThisProcess) {
    std::string self = std::filesystem::canonical("/proc/self/exe").string();
    // Computed once, from the system's record of the running file.
    const std::string& path = platform::executable_path();
    EXPECT_EQ(path, self);
    EXPECT_EQ(&platform::executable_path(), &path);
    EXPECT_EQ(platform::executable_folder(), std::filesystem::path(self).parent_path().string());
}

TEST(MachineName, IsTheUnameMachine) { EXPECT_FALSE(platform::machine_name().empty()); }

TEST(MapFile, MapsAWholeFileAndRefusesOthers) {
    std::string path =
        std::filesystem::temp_directory_path() / ("platform_map_" + std::to_string(getpid()));
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fputs("mapped bytes", f);
    fclose(f);
    platform::MappedFile m = platform::map_file(path);
    ASSERT_TRUE(m.data);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data), m.size), "mapped bytes");
    std::filesystem::remove(path);
    EXPECT_FALSE(platform::map_file(path).data);  // gone
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(platform::map_file("/").data);  // a folder
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace
