// The choice of the pack: removals, markers, the order of tries and the result.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pack_store/files.h"
#include "pack_store/pack_store.h"
#include "tests/pack_store_fixture.h"
#include "tests/support/snapshot.h"

using namespace pack_store;
using namespace fixture;

namespace {

using support::snapshot;

// A packs folder under a temporary folder; pack(name) writes a valid pack named name.
struct Packs {
    // Declared before root, whose initializer uses it: members are built in the order they are
    // declared.
    TempDir tmp;
    std::string root = tmp / "packs";
    Packs() { fs::create_directory(root); }
    std::string operator/(const std::string& n) const { return join(root, n); }
    // The folder is always named n. The version in pack.json is v, or n when v is empty, so the
    // two agree unless a test asks otherwise.
    std::string pack(const std::string& n, const std::string& v = "") {
        write_pack(join(root, n), v.empty() ? n : v);
        return join(root, n);
    }
    // An empty pub stands for the public key of the test's own pair, which write_pack signs with.
    // A test of an empty key therefore has to call pack_store::choose itself.
    PackChoice choose(std::string_view core_v = "1.01", bool same = false,
                      std::string_view pub = "") const {
        return pack_store::choose(root, core_v,
                                  pub.empty() ? std::string_view(keys().pub_hex()) : pub, same);
    }
};

// keys() builds its pair on first use, so this can be initialized before main without depending on
// the order of other globals.
const std::string pub_text = keys().pub_hex();

// Nothing was chosen. back is the highest pack that this call found unusable, or "" when there was
// none; packs skipped because of an earlier .bad are not named in it.
void expect_none(const PackChoice& c, const std::string& back) {
    EXPECT_FALSE(c.folder);
    EXPECT_FALSE(c.info);
    EXPECT_EQ(c.back, back);
    EXPECT_FALSE(c.counted);
}

// The two ASSERTs guard the dereferences below them, and leave this helper only, not the calling
// test. counted is not compared here, because a pack is also chosen when its raised count could
// not be stored.
void expect_chosen(const PackChoice& c, const std::string& folder, const std::string& back) {
    ASSERT_TRUE(c.folder);
    EXPECT_EQ(*c.folder, folder);
    ASSERT_TRUE(c.info);
    EXPECT_EQ(c.info->kind, Value::Kind::object);
    EXPECT_EQ(c.back, back);
}

// A missing root, a root that is a plain file and an empty folder all give the same empty result.
// The equal snapshots show that choose creates no folder or marker on the way.
TEST(Choose, NoPacksFolder) {
    TempDir t;
    put(t / "file", "x");
    fs::create_directory(t / "empty");
    for (const std::string& root : {t / "missing", t / "file", t / "empty"}) {
        auto before = snapshot(t.path);
        expect_none(pack_store::choose(root, "1.01", pub_text), "");
        EXPECT_EQ(snapshot(t.path), before) << root;
    }
}

// Versions compare by their numbers, so with 1.01 installed the names 1.01, 1.1 and 01.01 are all
// equal to it, while 1.1.0 has a third part and is higher. Without same, packs equal to the
// installed version go along with the lower ones; with same, 1.0 alone goes.
TEST(Choose, RemovesOutdatedPacks) {
    struct Case {
        bool same;
        std::vector<std::string> removed, kept;
        std::string chosen;
    };
    const std::vector<Case> cases = {
        {false, {"1.0", "1.01", "1.1", "01.01"}, {"1.2", "1.1.0"}, "1.2"},
        {true, {"1.0"}, {"1.01", "1.1", "1.2", "1.1.0", "01.01"}, "1.2"},
    };
    for (const auto& c : cases) {
        Packs p;
        for (auto n : {"1.0", "1.01", "1.1", "01.01", "1.2", "1.1.0"}) p.pack(n);
        expect_chosen(p.choose("1.01", c.same), p / c.chosen, "");
        for (const auto& n : c.removed) EXPECT_FALSE(fs::exists(p / n)) << n;
        for (const auto& n : c.kept) EXPECT_TRUE(fs::exists(p / n)) << n;
        EXPECT_EQ(get(p / c.chosen + "/.trying"), "1");
        // 1.2 passed first, so the search ended before it reached 1.1.0 and no start was counted
        // for it.
        EXPECT_FALSE(fs::exists(p / "1.1.0/.trying"));
    }
}

// The order of tries: every pack but the last fails its signature and is marked in turn.
TEST(Choose, TriesHighestFirst) {
    struct Case {
        std::string core;
        bool same;
        std::vector<std::string> order;  // highest first; the last one is valid
    };
    // Parts compare as numbers, so 1.10 comes before 1.9, and 1.2.0 before 1.2. Names with equal
    // numbers are tried in descending order as text: 1.2, then 1.02, then 01.2. An installed
    // version that cannot be read makes no pack outdated, which is why even 0.1 is still there to
    // be tried.
    const std::vector<Case> cases = {
        {"1.01", false, {"1.2", "1.1.0"}},
        {"1.01", true, {"1.2", "1.1.0", "1.1", "1.01", "01.01"}},
        {"1.0", false, {"1.10", "1.9", "1.2.0", "1.2", "1.02", "01.2"}},
        {"not a version", false, {"2.0", "1.10", "1.2", "01.2", "0.1"}},
    };
    for (const auto& c : cases) {
        Packs p;
        for (size_t i = 0; i < c.order.size(); ++i) {
            p.pack(c.order[i]);
            // The 128 zeros are well-formed hexadecimal, so the pack gets past the decoding of
            // pack.sig and fails at the signature itself.
            if (i + 1 < c.order.size()) put(p / c.order[i] + "/pack.sig", std::string(128, '0'));
        }
        // back must be the first pack that failed, the highest one, and not the one that failed
        // last before the valid pack.
        expect_chosen(p.choose(c.core, c.same), p / c.order.back(), c.order.front());
        for (size_t i = 0; i + 1 < c.order.size(); ++i)
            EXPECT_EQ(get(p / c.order[i] + "/.bad"), failed(reason::bad_signature)) << c.order[i];
    }
}

// 1.2 and 01.2 are both higher than 1.1, so both stay. 1.2 comes first as text and passes, which
// leaves 01.2 with neither a count nor a reason.
TEST(Choose, LeadingZerosShareAKey) {
    Packs p;
    p.pack("1.2");
    p.pack("01.2");
    expect_chosen(p.choose("1.1"), p / "1.2", "");
    EXPECT_FALSE(fs::exists(p / "01.2/.trying"));
    EXPECT_FALSE(fs::exists(p / "01.2/.bad"));
    // Both go together once the installed version reaches their key.
    p.choose("1.02");
    EXPECT_FALSE(fs::exists(p / "1.2"));
    EXPECT_FALSE(fs::exists(p / "01.2"));
}

// The version has to match the folder name character for character: an equal number such as 01.2,
// or a trailing line feed, is refused although the signature is valid. The first member of each
// case is raw JSON text, so quoted strings and bare numbers can both be given.
TEST(Choose, VersionMustBeTheFolderName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\"1.2.0\"", failed(reason::version_not_folder)},
        {"\"01.2\"", failed(reason::version_not_folder)},
        {"\"1.2\\n\"", failed(reason::version_not_folder)},
        {"1.10", failed(reason::version_not_folder)},  // the number 1.10 reads as 1.1
        {"1.2", ""},                                   // the number 1.2 passes
        {"\"1.2\"", ""},
    };
    for (const auto& [v, bad] : cases) {
        Packs p;
        // The bare number 1.10 gets a folder of exactly that name, so the mismatch comes from the
        // number losing its last zero and from nothing else.
        std::string n = v == "1.10" ? "1.10" : "1.2";
        std::string d = p / n;
        // Built by hand, since pack() would put the version in quotes and the bare numbers could
        // not be tested. The folder must exist before files_json writes the listed files into it.
        fs::create_directories(d);
        Desc desc;
        desc.v = v;
        sign_pack(d, description(files_json(d, default_files()), desc));
        PackChoice c = p.choose();
        if (bad.empty()) {
            expect_chosen(c, d, "");
        } else {
            expect_none(c, n);
            EXPECT_EQ(get(d + "/.bad"), bad) << v;
            EXPECT_FALSE(fs::exists(d + "/.trying"));
        }
    }
}

// The count is read as a whole number with blanks around it, a sign or underscores between digits
// allowed: " 1\r\n" is 1 and becomes 2, -5 becomes -4, 1_0 is 10. Empty or unreadable text counts
// as 0 and becomes 1. From 2 upwards the pack is refused.
TEST(Choose, StartCount) {
    struct Case {
        std::string trying;  // content of .trying in 1.4
        std::string after;
        bool chosen;
    };
    const std::vector<Case> cases = {
        {"", "1", true},     {"0", "1", true},    {"1", "2", true},      {" 1\r\n", "2", true},
        {"-5", "-4", true},  {"abc", "1", true},  {"2", "2", false},     {"2\n", "2\n", false},
        {"17", "17", false}, {"+2", "+2", false}, {"1_0", "1_0", false},
    };
    for (const auto& c : cases) {
        Packs p;
        std::string d = p.pack("1.4");
        put(d + "/.trying", c.trying);
        PackChoice r = p.choose();
        // A refused pack keeps its .trying byte for byte: "2\n" stays "2\n" and is not rewritten
        // as "2".
        EXPECT_EQ(get(d + "/.trying"), c.after) << c.trying;
        if (c.chosen) {
            expect_chosen(r, d, "");
            EXPECT_FALSE(fs::exists(d + "/.bad"));
        } else {
            expect_none(r, "1.4");
            // This reason stands alone in .bad, without the check_failed text that failed() puts
            // in front, because no check was made.
            EXPECT_EQ(get(d + "/.bad"), reason::started_twice) << c.trying;
        }
    }
}

TEST(Choose, CountOfTwoIsMarkedWithoutACheck) {
    Packs p;
    std::string d = p / "1.4";
    fs::create_directories(d);
    put(d + "/.trying", "2");  // no pack.json at all: a check would say so
    expect_none(p.choose(), "1.4");
    EXPECT_EQ(get(d + "/.bad"), reason::started_twice);
}

TEST(Choose, FailingPackThenAPassingOne) {
    Packs p;
    p.pack("1.6");
    put(p / "1.6/.trying", "2");
    p.pack("1.5");
    put(p / "1.5/pack.sig", std::string(128, 'f'));
    p.pack("1.4");
    expect_chosen(p.choose(), p / "1.4", "1.6");
    EXPECT_EQ(get(p / "1.6/.bad"), reason::started_twice);
    EXPECT_EQ(get(p / "1.5/.bad"), failed(reason::bad_signature));
    EXPECT_EQ(get(p / "1.4/.trying"), "1");
    EXPECT_FALSE(fs::exists(p / "1.5/.trying"));
}

// A platform tag that is not this build's.
std::string other_tag() {
    // One of two tags is picked by comparing with py_tag(), so the result differs from the running
    // build's tag on Windows as well as on Linux.
    return py_tag() == "cp312-win32-amd64" ? "cp312-linux-x86_64" : "cp312-win32-amd64";
}

// The reason in .bad for each kind of failing check.
TEST(Choose, ReasonsOfFailedChecks) {
    struct Case {
        std::string name;
        std::function<void(const std::string& d)> spoil;
        // Takes the folder because the system errors quote the full path, which is known only once
        // the temporary folder exists.
        std::function<std::string(const std::string& d)> reason;
    };
    // The text is captured by value: the returned function is called long after the parameter r is
    // gone.
    auto fixed = [](std::string r) { return [r](const std::string&) { return r; }; };
    // Signs the given text again, so the signature holds and the failure comes from a later step.
    // The JSON cases below each reach one step further: UTF-8, object, version, base, platform,
    // file list.
    auto signed_json = [](std::string json) {
        return [json](const std::string& d) { sign_pack(d, json); };
    };
    // Positions in the messages count bytes from 0. In {"v": "1.2 followed by 0xff, the bad byte
    // has ten bytes before it, hence position 10; in "a b" the blank is at position 1.
    const std::vector<Case> cases = {
        {"no pack.json", [](auto d) { fs::remove(d + "/pack.json"); },
         [](auto d) {
             // The message shows the path as a quoted literal, so on Windows its backslashes
             // appear doubled; shown() does the same to the expected text.
             return failed("[Errno 2] No such file or directory: '" + shown(join(d, "pack.json")) +
                           "'");
         }},
        {"no pack.sig", [](auto d) { fs::remove(d + "/pack.sig"); },
         [](auto d) {
             return failed("[Errno 2] No such file or directory: '" + shown(join(d, "pack.sig")) +
                           "'");
         }},
        {"pack.sig not ASCII", [](auto d) { put(d + "/pack.sig", "ab\xff"); },
         fixed(failed(
             "'ascii' codec can't decode byte 0xff in position 2: ordinal not in range(128)"))},
        {"pack.sig not hexadecimal", [](auto d) { put(d + "/pack.sig", "a b"); },
         fixed(failed("non-hexadecimal number found in fromhex() arg at position 1"))},
        {"bad signature", [](auto d) { put(d + "/pack.sig", std::string(128, '1')); },
         fixed(failed(reason::bad_signature))},
        {"not UTF-8", signed_json("{\"v\": \"1.2\xff\"}"),
         fixed(failed("'utf-8' codec can't decode byte 0xff in position 10: invalid start byte"))},
        {"not an object", signed_json("[]"),
         fixed(failed("list indices must be integers or slices, not str"))},
        {"bad version", signed_json("{\"v\": \"1.2.x\"}"), fixed(failed(reason::bad_version))},
        {"other shell", signed_json("{\"v\": \"1.2\", \"base\": 2}"),
         fixed(failed(reason::other_shell))},
        {"other platform",
         signed_json("{\"v\": \"1.2\", \"base\": 1, \"py\": " + json_text(other_tag()) + "}"),
         fixed(failed(reason::other_platform))},
        {"no file list",
         signed_json("{\"v\": \"1.2\", \"base\": 1, \"py\": " + json_text(py_tag()) + "}"),
         fixed(failed(reason::bad_file_list))},
        {"changed file", [](auto d) { put(d + "/app.py", "changed"); },
         fixed(failed(reason::file_differs, "app.py"))},
        {"truncated file", [](auto d) { put(d + "/app.py", "def"); },
         fixed(failed(reason::file_differs, "app.py"))},
        {"grown file", [](auto d) { put(d + "/ui.html", "<p>ui</p>" + std::string(3 << 20, 'x')); },
         fixed(failed(reason::file_differs, "ui.html"))},
        {"listed file replaced by a folder",
         [](auto d) {
             // The name is still present but no longer a regular file. This must be reported as a
             // differing file, not as a missing or an unknown one.
             fs::remove(d + "/ui.html");
             fs::create_directory(d + "/ui.html");
         },
         fixed(failed(reason::file_differs, "ui.html"))},
        {"unlisted code", [](auto d) { put(d + "/extra.so", ""); },
         fixed(failed(reason::unknown_file, "extra.so"))},
    };
    for (const auto& c : cases) {
        Packs p;
        std::string d = p.pack("1.2");
        c.spoil(d);
        expect_none(p.choose(), "1.2");
        EXPECT_EQ(get(d + "/.bad"), c.reason(d)) << c.name;
        EXPECT_TRUE(fs::exists(d + "/pack.json") || c.name == "no pack.json")
            << "pack left in place";
    }
}

// The signature is valid, so the failure comes from parsing the cut-off text. Just the common
// start and the presence of some detail are checked, which leaves the wording of the parser's
// message free.
TEST(Choose, JsonErrorReason) {
    Packs p;
    std::string d = p.pack("1.2");
    sign_pack(d, "{\"v\": ");
    expect_none(p.choose(), "1.2");
    std::string bad = get(d + "/.bad");
    EXPECT_TRUE(bad.starts_with(reason::check_failed)) << bad;
    EXPECT_GT(bad.size(), reason::check_failed.size());
}

// Calls pack_store::choose directly, since Packs::choose would replace the empty key by the test
// key. The empty key is a failed signature for each pack and not an error of the whole call, so
// both are marked and back is the higher one.
TEST(Choose, EmptyKeyMarksEveryCandidate) {
    Packs p;
    p.pack("1.3");
    p.pack("1.2");
    PackChoice c = pack_store::choose(p.root, "1.01", "", false);
    expect_none(c, "1.3");
    EXPECT_EQ(get(p / "1.3/.bad"), failed(reason::bad_signature));
    EXPECT_EQ(get(p / "1.2/.bad"), failed(reason::bad_signature));
}

// The kind and content of .bad do not matter, its presence does. A skipped pack is neither checked
// nor changed, and does not appear in back.
TEST(Choose, BadMarkerSkipsThePack) {
    struct Case {
        std::string name;
        std::function<void(const std::string& d)> mark;
    };
    const std::vector<Case> cases = {
        {"empty file", [](auto d) { put(d + "/.bad", ""); }},
        {"file with text", [](auto d) { put(d + "/.bad", "old reason"); }},
        {"folder", [](auto d) { fs::create_directory(d + "/.bad"); }},
#ifndef _WIN32  // LINUX_LINKS_ONLY
        {"link to a file",
         [](auto d) {
             // The link's text is relative to the pack folder, so it leads to the file written
             // here.
             put(d + "/elsewhere", "x");
             fs::create_symlink("elsewhere", d + "/.bad");
         }},
#endif
    };
    for (const auto& c : cases) {
        Packs p;
        std::string d = p.pack("1.3");
        put(d + "/pack.sig", "broken");  // a check would mark it
        c.mark(d);
        std::string v = p.pack("1.2");
        auto before = snapshot(d);
        expect_chosen(p.choose(), v, "");
        EXPECT_EQ(snapshot(d), before) << c.name;
        p.choose("1.3");  // outdated now: removed with its marker
        // symlink_status looks at the entry itself, so a leftover link with no target would count
        // as still present.
        EXPECT_FALSE(fs::exists(fs::symlink_status(d))) << c.name;
    }
}

// Any entry named .bad marks the pack, a link that leads nowhere too; nothing is written through
// it, and a skipped pack is no pack made unusable by this call.
TEST(Choose, DanglingBadLinkMarksThePackAndIsNeverWrittenThrough) {
    // On Windows this becomes GTEST_SKIP, which returns from the test, so it stands before the
    // first link is made.
    LINUX_LINKS_ONLY();
    Packs p;
    std::string d = p.pack("1.3");
    // Lies outside the packs folder and does not exist. Writing a reason through the link would
    // create it, which the check below would notice.
    std::string target = p.tmp / "outside-bad";
    fs::create_symlink(target, d + "/.bad");
    std::string v = p.pack("1.2");
    auto before = snapshot(d);
    expect_chosen(p.choose(), v, "");
    EXPECT_EQ(snapshot(d), before);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::is_symlink(d + "/.bad"));
}

// A candidate is a real folder whose name is a version of two or three numbers. Links are passed
// over even when they lead to a valid pack, and so are files.
TEST(Choose, LinksAndFilesNamedLikeVersions) {
    LINUX_LINKS_ONLY();
    Packs p;
    std::string real = p.tmp / "real-pack";
    write_pack(real, "1.0");
    write_pack(p.tmp / "real-new", "1.9");
    fs::create_symlink(real, p / "1.0");                // outdated name, points to a pack folder
    fs::create_symlink(p.tmp / "real-new", p / "1.9");  // newest name, points to a valid pack
    fs::create_symlink(p.tmp / "nowhere", p / "1.5");   // dangling
    put(p / "1.8", "a file");
    for (auto n : {"1", "1.2.3.4", "ver1.2", "1.2-beta", "0.1.x"}) fs::create_directory(p / n);
    auto before = snapshot(p.tmp.path);
    expect_none(p.choose("1.01"), "");
    EXPECT_EQ(snapshot(p.tmp.path), before);
    // Now 1.0, 1.5, 1.8 and 1.9 would all be outdated by name, yet none is a real folder, so none
    // is removed. The snapshot covers the whole temporary folder and thus the link targets too.
    expect_none(p.choose("99.0"), "");
    EXPECT_EQ(snapshot(p.tmp.path), before);
}

// Links to folders sit both at the top of the pack and one level down, so the descent into
// subfolders is tested as well. The markers do not protect an outdated pack from removal.
TEST(Choose, RemovalLeavesLinkTargetsAlone) {
    LINUX_LINKS_ONLY();
    Packs p;
    std::string outside_dir = p.tmp / "outside";
    fs::create_directories(outside_dir + "/deep");
    put(outside_dir + "/deep/keep.txt", "keep");
    put(p.tmp / "outside.txt", "keep too");
    std::string d = p.pack("1.0");
    fs::create_directories(d + "/sub");
    fs::create_directory_symlink(outside_dir, d + "/linked-dir");
    fs::create_directory_symlink(outside_dir, d + "/sub/linked-dir");
    fs::create_symlink(p.tmp / "outside.txt", d + "/linked-file");
    put(d + "/.bad", "x");
    put(d + "/.trying", "1");
    expect_none(p.choose("1.01"), "");
    EXPECT_FALSE(fs::exists(fs::symlink_status(d)));
    EXPECT_EQ(get(outside_dir + "/deep/keep.txt"), "keep");
    EXPECT_EQ(get(p.tmp / "outside.txt"), "keep too");
}

#ifndef _WIN32  // access rights by mode bits
// An outdated pack that can only partly be removed: everything else in it goes all the same, and
// what stayed goes at the next start.
TEST(Choose, PartialRemovalGoesOn) {
    // Root may write whatever the mode bits say, so the locked folder would hold nothing back if
    // this ran with root's rights.
    without_root([] {
        Packs p;
        std::string d = p.pack("1.0");
        fs::create_directories(d + "/locked");
        put(d + "/locked/keep", "x");
        fs::create_directories(d + "/sub/deeper");
        // With this many siblings, a removal that gave up at the locked folder would very likely
        // leave some of them, in whatever order the folder is listed.
        for (int i = 0; i < 20; ++i) put(d + "/f" + std::to_string(i), "x");
        // Without the write right the folder can still be listed and entered, but the file in it
        // cannot be unlinked, and so the folder and the pack around it stay.
        fs::permissions(d + "/locked", fs::perms::owner_read | fs::perms::owner_exec);
        expect_none(p.choose("1.01"), "");
        auto left = snapshot(d);
        // Given back before the comparison, so that the second call, and the clean-up of the
        // temporary folder, can remove what is left.
        fs::permissions(d + "/locked", fs::perms::owner_all);
        EXPECT_EQ(left, (std::map<std::string, std::string>{{"locked", "dir"},
                                                            {"locked/keep", "file x"}}));
        p.choose("1.01");
        EXPECT_FALSE(fs::exists(fs::symlink_status(d)));
    });
}
#endif

// The removal itself: a link or a file in the place of the folder removes nothing, a link inside
// goes as a link.
TEST(RemoveTree, NeverFollowsALink) {
    LINUX_LINKS_ONLY();
    struct Case {
        std::string name;
        std::function<void(const std::string& top, const std::string& outside)> make;
        // Whether the entry at top must survive. It is false for a missing top too, where there is
        // simply nothing to take out of the expected snapshot.
        bool top_stays;
    };
    const std::vector<Case> cases = {
        {"folder",
         [](auto top, auto) {
             fs::create_directories(top + "/a/b");
             put(top + "/a/b/f", "x");
         },
         false},
        {"link to a folder", [](auto top, auto out) { fs::create_directory_symlink(out, top); },
         true},
        {"link to nowhere", [](auto top, auto out) { fs::create_symlink(out + "/none", top); },
         true},
        {"file", [](auto top, auto) { put(top, "x"); }, true},
        {"missing", [](auto, auto) {}, false},
        {"links inside",
         [](auto top, auto out) {
             fs::create_directories(top + "/sub");
             fs::create_directory_symlink(out, top + "/dir-link");
             fs::create_directory_symlink(out, top + "/sub/dir-link");
             fs::create_symlink(out + "/f", top + "/file-link");
         },
         false},
    };
    for (const auto& c : cases) {
        TempDir t;
        std::string top = t / "1.0", outside = t / "outside";
        fs::create_directories(outside + "/deep");
        put(outside + "/f", "keep");
        put(outside + "/deep/f", "keep");
        c.make(top, outside);
        auto before = snapshot(t.path);
        platform::remove_tree(top);
        auto after = snapshot(t.path);
        // The expected state is the old snapshot without 1.0 and all below it. One comparison then
        // shows both that the tree is gone and that everything under outside is unchanged.
        if (!c.top_stays)
            std::erase_if(before, [](const auto& e) { return e.first.starts_with("1.0"); });
        EXPECT_EQ(after, before) << c.name;
    }
}

// A pack that passed its check is chosen even when a folder in the place of .trying keeps the
// count from being stored, and it is not marked for that. The link leads two levels up from the
// pack, to outside-trying in the temporary folder, which must not be created through it.
TEST(Choose, TryingThatCannotBeWritten) {
    struct Case {
        std::string name;
        std::function<void(const std::string& d)> block;
    };
    const std::vector<Case> cases = {
        {"folder", [](auto d) { fs::create_directory(d + "/.trying"); }},
#ifndef _WIN32  // LINUX_LINKS_ONLY
        {"link", [](auto d) { fs::create_symlink(d + "/../../outside-trying", d + "/.trying"); }},
#endif
    };
    for (const auto& c : cases) {
        Packs p;
        std::string d = p.pack("1.2");
        c.block(d);
        expect_chosen(p.choose(), d, "");
        EXPECT_FALSE(fs::exists(p.tmp / "outside-trying")) << c.name;
        EXPECT_FALSE(fs::exists(d + "/.bad")) << c.name;
    }
}

// The lower pack already has a count of 1. It must be neither raised nor reset, as the search ends
// at 1.3.
TEST(Choose, OnlyTheHigherOfTwoValidPacks) {
    Packs p;
    std::string hi = p.pack("1.3");
    std::string lo = p.pack("1.2");
    put(lo + "/.trying", "1");
    auto before = snapshot(lo);
    PackChoice c = p.choose();
    expect_chosen(c, hi, "");
    EXPECT_EQ(text_form(*c.info->find("v")), "1.3");
    EXPECT_EQ(snapshot(lo), before);
}

// The first start writes 1, the second 2, and the third finds 2 and marks the pack instead of
// choosing it. Nothing here removes .trying in between, as a confirmed start would have to.
TEST(Choose, ThirdStartMarksAPackThatNeverConfirms) {
    Packs p;
    std::string d = p.pack("1.2");
    expect_chosen(p.choose(), d, "");
    expect_chosen(p.choose(), d, "");
    EXPECT_EQ(get(d + "/.trying"), "2");
    expect_none(p.choose(), "1.2");
    EXPECT_EQ(get(d + "/.bad"), reason::started_twice);
    expect_none(p.choose(), "");  // skipped from now on, with nothing written
}

#ifndef _WIN32  // access rights by mode bits
// Neither marker can be created in these folders. The failing pack is still passed over and named
// in back, and the valid one is still chosen, with counted false to tell that its start was not
// recorded.
TEST(Choose, ReadOnlyPackFolders) {
    without_root([] {
        Packs p;
        std::string failing = p.pack("1.3"), valid = p.pack("1.2");
        put(failing + "/pack.sig", std::string(128, '0'));
        const auto read_only = fs::perms::owner_read | fs::perms::owner_exec;
        fs::permissions(failing, read_only);
        fs::permissions(valid, read_only);
        PackChoice c = p.choose();
        // Rights are restored before the checks, so the temporary folder can be emptied even when
        // one of them ends the test.
        fs::permissions(failing, fs::perms::owner_all);
        fs::permissions(valid, fs::perms::owner_all);
        expect_chosen(c, valid, "1.3");
        EXPECT_FALSE(c.counted);
        EXPECT_FALSE(fs::exists(failing + "/.bad"));
        EXPECT_FALSE(fs::exists(valid + "/.trying"));
    });
}
#endif

#ifndef _WIN32  // access rights by mode bits
TEST(Choose, UnlistablePacksFolder) {
    without_root([] {
        Packs p;
        p.pack("1.2");
        // Without the read right the folder cannot be listed, though names in it can still be
        // reached. choose treats this like a folder with no packs: an empty result and no error.
        fs::permissions(p.root, fs::perms::owner_write | fs::perms::owner_exec);
        expect_none(p.choose(), "");
        fs::permissions(p.root, fs::perms::owner_all);
        EXPECT_FALSE(fs::exists(p / "1.2/.trying"));
    });
}
#endif

}  // namespace
