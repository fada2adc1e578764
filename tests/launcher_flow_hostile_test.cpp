// Pack folders written by whatever downloads packs, tried as an attacker and as an unlucky user
// would: FIFOs, links to an endless device and sparse files of gigabytes in the places of the
// markers and the description, a hard-linked count, a dangling marker and a file system mounted
// inside an outdated pack. The start goes on in bounded memory (the shell runs with a small address
// space) and time, and nothing outside the packs folder is read through a link or written.
#include <gtest/gtest.h>

#include "tests/launcher_flow_support.h"

namespace flow {
namespace {

const std::string confirming = core_app("confirm()");
constexpr rlim_t shell_memory = rlim_t(256) << 20;  // about eight times what a start needs

enum class Entry { fifo, endless_link, sparse };

struct HostileCase {
    const char* name;
    const char* place;  // .trying of the pack that runs, or pack.json / pack.sig of a newer pack
    Entry entry;
};
FLOW_PRINT_CASE(HostileCase)

const HostileCase hostile_cases[] = {
    {"trying_fifo", ".trying", Entry::fifo},
    {"trying_link_to_dev_zero", ".trying", Entry::endless_link},
    {"trying_sparse", ".trying", Entry::sparse},
    {"description_fifo", "pack.json", Entry::fifo},
    {"description_link_to_dev_zero", "pack.json", Entry::endless_link},
    {"description_sparse", "pack.json", Entry::sparse},
    {"signature_fifo", "pack.sig", Entry::fifo},
    {"signature_link_to_dev_zero", "pack.sig", Entry::endless_link},
    {"signature_sparse", "pack.sig", Entry::sparse},
};

// What the entry puts in path's place, and the error that reading it gives.
std::string make_entry(Entry e, const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    const std::string named = ": '" + path.string() + "'";
    switch (e) {
        case Entry::fifo:
            if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
            return "[Errno 22] Not a regular file" + named;
        case Entry::endless_link:
            fs::create_symlink("/dev/zero", path);
            return "[Errno 40] Too many levels of symbolic links" + named;
        case Entry::sparse:
            put_sparse(path, uintmax_t(8) << 30);
            return "[Errno 27] File too large" + named;
    }
    return "";
}

class Hostile : public testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, EntryFailsAsItsFileWithoutStoppingTheStart) {
    const HostileCase& c = GetParam();
    Install in;
    fs::path good = make_pack(in.packs, {.name = "1.5", .app = confirming});
    const bool count = std::string_view(c.place) == ".trying";
    fs::path newer = count ? fs::path() : make_pack(in.packs, {.name = "1.6", .app = confirming});
    std::string error = make_entry(c.entry, (count ? good : newer) / c.place);

    Outcome r = run(in, in.base_env(), {.memory_limit = shell_memory});
    ASSERT_EQ(r.status, 0) << r.err;
    auto reports = in.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text("VORLEX_PACK"), "1.5");
    if (count) {
        // Counted 0: the raised count replaced the entry, and the core saw it.
        EXPECT_EQ(reports[0].text("trying"), "1");
        EXPECT_EQ(reports[0].text("VORLEX_PACK_BACK"), "");
    } else {
        EXPECT_EQ(get(newer / ".bad"), failed(error));
        EXPECT_EQ(reports[0].text("VORLEX_PACK_BACK"), "1.6");
    }
    EXPECT_FALSE(present(good / ".bad"));
}

INSTANTIATE_TEST_SUITE_P(Flow, Hostile, testing::ValuesIn(hostile_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A .trying that is a hard link to a file outside the packs folder: the count is read from it, but
// the raised count is a new file in the pack folder, and the outside file stays as it was.
TEST(HostileFolder, HardLinkedCountLeavesTheOutsideFileAlone) {
    Install in;
    fs::path good = make_pack(in.packs, {.name = "1.5", .app = confirming});
    fs::path outside = in.tmp / "outside-count";
    put_new(outside, "1");
    fs::create_hard_link(outside, good / ".trying");
    Outcome r = run(in, in.base_env(), {.memory_limit = shell_memory});
    ASSERT_EQ(r.status, 0) << r.err;
    auto reports = in.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text("trying"), "2");
    EXPECT_EQ(get(outside), "1");
    EXPECT_EQ(fs::hard_link_count(outside), 1u);
}

// A dangling link named .bad marks the pack: it is skipped, nothing is written through the link,
// and a skipped pack is no pack made unusable by this start.
TEST(HostileFolder, DanglingBadLinkMarksThePack) {
    Install in;
    make_pack(in.packs, {.name = "1.5", .app = confirming});
    fs::path newer = make_pack(in.packs, {.name = "1.6", .app = confirming});
    fs::create_symlink(in.tmp / "nowhere", newer / ".bad");
    auto before = snapshot(newer);
    Outcome r = run(in, in.base_env(), {.memory_limit = shell_memory});
    ASSERT_EQ(r.status, 0) << r.err;
    auto reports = in.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text("VORLEX_PACK"), "1.5");
    EXPECT_EQ(reports[0].text("VORLEX_PACK_BACK"), "");
    EXPECT_TRUE(fs::is_symlink(newer / ".bad"));
    EXPECT_FALSE(present(in.tmp / "nowhere"));
    EXPECT_EQ(snapshot(newer), before);
}

using support::bind_in_own_namespace;

// The removal of an outdated pack stays on the pack's own file system: a folder bound onto a
// folder inside the pack keeps its files, though it lies on the same device.
TEST(HostileFolder, RemovalNeverEntersAMountInsideAnOutdatedPack) {
    {
        TempDir probe;
        fs::create_directories(probe / "a");
        fs::create_directories(probe / "b");
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) _exit(bind_in_own_namespace(probe / "a", probe / "b") ? 0 : 1);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            GTEST_SKIP() << "this system lets the test make no mount namespace with a bind mount "
                            "(it needs root and unshare(CLONE_NEWNS))";
    }
    Install in;
    fs::path outside = in.tmp / "documents";
    fs::create_directories(outside / "deep");
    put_new(outside / "keep.txt", "keep");
    put_new(outside / "deep" / "keep.txt", "keep too");
    fs::path old = make_pack(in.packs, {.name = "1.0", .app = confirming});
    fs::create_directories(old / "assets" / "mounted");
    make_pack(in.packs, {.name = "1.5", .app = confirming});
    auto before = snapshot(outside);

    Outcome r = run(in, in.base_env(), {.memory_limit = shell_memory, .in_child = [&] {
                                            return bind_in_own_namespace(
                                                outside, old / "assets" / "mounted");
                                        }});
    ASSERT_NE(r.status, 123) << "the bind mount failed";
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(in.reports().at(0).text("VORLEX_PACK"), "1.5");
    EXPECT_EQ(snapshot(outside), before);
    // Everything else in the outdated pack went; the mount point could not.
    EXPECT_FALSE(present(old / "pack.json"));
    EXPECT_FALSE(present(old / "app.py"));
    EXPECT_TRUE(fs::is_directory(old / "assets" / "mounted"));
}

}  // namespace
}  // namespace flow
