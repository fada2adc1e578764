// The runtime libraries' fetch and install as scripts/setup and the build run them
// (tools/runtime_libraries.py): a full wheel cache is used without the package index, an empty
// one with no index to reach stops with a message that says what to do, and a cached file whose
// hash is not the pinned one is never installed.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/launcher_support.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace lt = launcher_test;
namespace fs = std::filesystem;

namespace {

// The tool with a package index that refuses every connection and no pip configuration.
support::Outcome tool(const std::vector<std::string>& args) {
    support::Run r;
    r.args = {VORLEX_TEST_LIBRARIES_TOOL};
    r.args.insert(r.args.end(), args.begin(), args.end());
    r.env["PIP_INDEX_URL"] = "http://127.0.0.1:9/simple";
    r.env["PIP_CONFIG_FILE"] = "/dev/null";
    r.env["PIP_FIND_LINKS"] = std::nullopt;
    return support::run(VORLEX_TEST_PYTHON, r);
}

TEST(WheelCache, AFullCacheNeedsNoIndex) {
    support::Outcome o = tool({"fetch", "--cache", VORLEX_TEST_WHEELS});
    EXPECT_EQ(o.status, 0) << o.err;
}

TEST(WheelCache, AnEmptyCacheWithoutTheIndexStopsWithAMessage) {
    std::string empty = lt::work_folder("wheels_empty");
    support::Outcome o = tool({"fetch", "--cache", empty});
    EXPECT_EQ(o.status, 1);
    for (const char* part : {"requirements/runtime.txt", "not all in the wheel cache ",
                             "Run scripts/setup again where PyPI can be reached"})
        EXPECT_NE(o.err.find(part), std::string::npos) << part << "\n" << o.err;
}

struct Altered {
    const char* name;
    const char* file;  // the start of the cached file's name
};

void PrintTo(const Altered& a, std::ostream* os) { *os << a.name; }

class AlteredCache : public testing::TestWithParam<Altered> {};

TEST_P(AlteredCache, FileIsNeverInstalled) {
    std::string cache = lt::work_folder(std::string("wheels_") + GetParam().name);
    bool altered = false;
    for (const fs::directory_entry& e : fs::directory_iterator(VORLEX_TEST_WHEELS)) {
        std::string n = e.path().filename(), copy = cache + "/" + n;
        if (n.rfind(GetParam().file, 0) == 0) {
            support::put(copy, support::get(e.path()) + std::string(1, '\0'));  // a byte more
            altered = true;
            continue;
        }
        std::error_code ec;
        fs::create_hard_link(e.path(), copy, ec);
        if (ec) fs::copy_file(e.path(), copy);
    }
    ASSERT_TRUE(altered);
    std::string target = lt::work_folder(std::string("libraries_") + GetParam().name) + "/site";
    support::Outcome o = tool({"install", "--cache", cache, "--target", target});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("DO NOT MATCH THE HASHES"), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(target));
}

INSTANTIATE_TEST_SUITE_P(Faults, AlteredCache,
                         testing::Values(Altered{"wheel", "bottle-"},
                                         Altered{"source_archive", "proxy_tools-"},
                                         Altered{"build_tool", "setuptools-"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
