// Links to folders in a packs folder on Windows (where the system shows them: under Wine, links
// made by the Linux ln): a link named like a version is no pack, is never removed through, and a
// link inside an outdated pack goes without what it leads to.
#include <gtest/gtest.h>

#include <string>

#include "pack_store/pack_store.h"
#include "platform/files.h"
#include "platform/wide_windows.h"
#include "tests/pack_store_fixture.h"
#include "tests/support/windows.h"

using namespace pack_store;
using namespace fixture;

namespace {

bool link_folder(const std::string& target, const std::string& link) {
    return winsupport::make_link(platform::wide(target), platform::wide(link), true);
}

TEST(ChooseOnWindows, AFolderLinkNamedLikeAVersionIsNoPack) {
    TempDir t;
    const std::string root = t / "packs", real_new = t / "real-new", real_old = t / "real-old";
    fs::create_directory(root);
    write_pack(real_new, "1.9");
    write_pack(real_old, "1.0");
    if (!link_folder(real_new, join(root, "1.9")) || !link_folder(real_old, join(root, "1.0")))
        GTEST_SKIP() << "this system shows no link to a folder";
    PackChoice c = choose(root, "1.01", keys().pub_hex());
    EXPECT_FALSE(c.folder);
    EXPECT_EQ(c.back, "");
    EXPECT_EQ(platform::entry_kind(join(root, "1.0")), platform::Kind::link)
        << "the outdated link stays";
    EXPECT_TRUE(fs::exists(join(real_old, "pack.json"))) << "nothing removed through it";
    EXPECT_FALSE(fs::exists(join(real_new, ".trying"))) << "nothing written through it";
    EXPECT_FALSE(fs::exists(join(real_new, ".bad")));
}

TEST(ChooseOnWindows, RemovingAnOutdatedPackLeavesWhatItsLinksLeadTo) {
    TempDir t;
    const std::string root = t / "packs", outside = t / "outside";
    fs::create_directories(join(outside, "deep"));
    put(join(join(outside, "deep"), "keep.txt"), "keep");
    fs::create_directory(root);
    const std::string d = join(root, "1.0");
    write_pack(d, "1.0");
    fs::create_directory(join(d, "sub"));
    if (!link_folder(outside, join(d, "linked-dir")) ||
        !link_folder(outside, join(join(d, "sub"), "linked-dir")))
        GTEST_SKIP() << "this system shows no link to a folder";
    put(join(d, ".bad"), "x");
    PackChoice c = choose(root, "1.01", keys().pub_hex());
    EXPECT_FALSE(c.folder);
    EXPECT_EQ(get(join(join(outside, "deep"), "keep.txt")), "keep");
    EXPECT_FALSE(fs::exists(join(d, "pack.json"))) << "the pack itself is removed";
    EXPECT_FALSE(fs::exists(join(d, ".bad")));
}

}  // namespace
