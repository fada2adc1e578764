// Pack folders written by whatever downloads packs: entries in the places of the markers and the
// description that are no regular files, links, files far larger than any valid content, a count
// that is a hard link to a file elsewhere, a full file system and a file system mounted inside an
// outdated pack. Each is a failure of that file, never a wait, an unbounded read or a write
// outside.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "pack_store/pack_store.h"
#include "tests/pack_store_fixture.h"
#include "tests/support/faults.h"

using namespace pack_store;
using namespace fixture;

namespace {

// "ok", or the failure as "<kind>: <text>", as the check test writes it.
std::string check(const std::string& d) {
    try {
        check_pack(d, keys().pub_hex());
        return "ok";
    } catch (const PackError& e) {
        return std::string("pack: ") + e.what();
    } catch (const platform::FileError& e) {
        return std::string("system: ") + e.what();
    }
}

std::set<std::string> names(const std::string& d) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(d)) out.insert(e.path().filename().string());
    return out;
}

// What a case puts in the place of the file at path (which holds valid content), and the error
// text that reading it must give; "" when it must be read as it stands.
struct Entry {
    std::string name;
    std::function<std::string(const std::string& path, size_t limit)> make;
};

std::string named(const std::string& path) { return ": '" + path + "'"; }

const std::vector<Entry> entries = {
    {"FIFO",
     [](const std::string& p, size_t) {
         fs::remove(p);
         if (::mkfifo(p.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
         return "[Errno 22] Not a regular file" + named(p);
     }},
    {"link to /dev/zero",
     [](const std::string& p, size_t) {
         fs::remove(p);
         fs::create_symlink("/dev/zero", p);
         return "[Errno 40] Too many levels of symbolic links" + named(p);
     }},
    {"link to its own valid content",
     [](const std::string& p, size_t) {
         fs::rename(p, p + ".real");
         fs::create_symlink(fs::path(p).filename().string() + ".real", p);
         return "[Errno 40] Too many levels of symbolic links" + named(p);
     }},
    {"folder",
     [](const std::string& p, size_t) {
         fs::remove(p);
         fs::create_directory(p);
         return "[Errno 21] Is a directory" + named(p);
     }},
    {"sparse file of 8 GiB",
     [](const std::string& p, size_t) {
         support::put_sparse(p, uintmax_t(8) << 30);
         return "[Errno 27] File too large" + named(p);
     }},
    {"one byte above the limit",
     [](const std::string& p, size_t limit) {
         std::string content = get(p);
         put(p, content + std::string(limit + 1 - content.size(), ' '));
         return "[Errno 27] File too large" + named(p);
     }},
    {"exactly the limit",
     [](const std::string& p, size_t limit) {
         std::string content = get(p);
         put(p, content + std::string(limit - content.size(), ' '));
         return std::string();
     }},
};

// pack.sig and pack.json: the check fails with the entry's error, or passes at the limit (the
// description padded with blanks at its end is signed as it stands).
TEST(Hostile, DescriptionAndSignature) {
    struct Place {
        const char* file;
        size_t limit;
    };
    for (const Place& place : {Place{"pack.sig", SIG_LIMIT}, Place{"pack.json", DESC_LIMIT}}) {
        for (const Entry& e : entries) {
            SCOPED_TRACE(std::string(place.file) + ", " + e.name);
            TempDir t;
            std::string d = t / "1.2";
            write_pack(d, "1.2");
            std::string path = join(d, place.file);
            std::string error = e.make(path, place.limit);
            if (error.empty() && std::string_view(place.file) == "pack.json")
                put(join(d, "pack.sig"), keys().sign_hex(std::string(PACK_HEAD) + get(path)));
            EXPECT_EQ(check(d), error.empty() ? "ok" : "system: " + error);
        }
    }
}

// .trying: every such entry counts 0, at once; at the limit the count is read.
TEST(Hostile, StartCount) {
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.name);
        TempDir t;
        std::string path = t / ".trying";
        put(path, "1");
        bool read = e.make(path, TRYING_LIMIT).empty();
        EXPECT_EQ(tries(t.path).str(), read ? "1" : "0");
    }
}

// Ignores SIGXFSZ and limits the size of every file this process writes, for its lifetime.
struct FullDisk {
    rlimit old{};
    void (*handler)(int);
    explicit FullDisk(rlim_t bytes) {
        handler = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit lim{bytes, old.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FullDisk() {
        ::setrlimit(RLIMIT_FSIZE, &old);
        ::signal(SIGXFSZ, handler);
    }
};

// The raised count is a new file renamed into place: whatever was in .trying's place is replaced,
// never written into; when the new file cannot be written whole, the old count stays whole, and
// no new file is left behind. `counted` tells which.
TEST(Hostile, RaisedCountReplacesTheEntry) {
    struct Case {
        std::string name;
        std::function<void(const std::string& d, const std::string& outside)> make;
        bool counted;
        std::optional<std::string>
            trying;  // .trying afterwards as a regular file; nullopt: untouched
        rlim_t file_limit = RLIM_INFINITY;
    };
    const std::vector<Case> cases = {
        {"none", [](auto, auto) {}, true, "1"},
        {"count of one", [](auto d, auto) { put(join(d, ".trying"), "1"); }, true, "2"},
        {"hard link to a file outside",
         [](auto d, auto out) {
             put(out, "1");
             fs::create_hard_link(out, join(d, ".trying"));
         },
         true, "2"},
        {"link to a file outside",
         [](auto d, auto out) {
             put(out, "1");
             fs::create_symlink(out, join(d, ".trying"));
         },
         true, "1"},
        {"FIFO", [](auto d, auto) { ::mkfifo(join(d, ".trying").c_str(), 0600); }, true, "1"},
        {"folder", [](auto d, auto) { fs::create_directory(join(d, ".trying")); }, false,
         std::nullopt},
        {"full disk", [](auto d, auto) { put(join(d, ".trying"), "1"); }, false, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        std::string root = t / "packs", d = join(root, "1.2"), outside = t / "outside";
        write_pack(d, "1.2");
        c.make(d, outside);
        std::string old_outside = get(outside);
        std::set<std::string> before = names(d);
        before.insert(".trying");
        PackChoice got;
        {
            FullDisk disk(c.file_limit);
            got = choose(root, "1.01", keys().pub_hex());
        }
        ASSERT_TRUE(got.folder);
        EXPECT_EQ(got.counted, c.counted);
        EXPECT_EQ(get(outside), old_outside);
        if (c.trying) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(join(d, ".trying"))));
            EXPECT_EQ(get(join(d, ".trying")), *c.trying);
        }
        if (c.file_limit == 0) {
            EXPECT_EQ(get(join(d, ".trying")), "1");
        }
        EXPECT_EQ(names(d), before);  // no new file left behind
    }
}

// On a full disk the reason cannot be written, yet the pack is marked: an empty .bad is left, and
// no new file besides.
TEST(Hostile, MarkOnAFullDisk) {
    TempDir t;
    {
        FullDisk disk(0);
        mark_bad(t.path, failed(reason::bad_signature));
    }
    EXPECT_EQ(names(t.path), std::set<std::string>{".bad"});
    EXPECT_EQ(get(t / ".bad"), "");
}

// The removal of an outdated pack never enters a folder bound onto a folder inside it (same
// device, another mount), nor one of another file system; the rest of the pack goes.
TEST(Hostile, RemovalStaysOnThePacksOwnMount) {
    TempDir t;
    std::string root = t / "packs", old = join(root, "1.0"), outside = t / "documents";
    write_pack(old, "1.0");
    fs::create_directories(join(old, "assets/bound"));
    fs::create_directories(join(old, "assets/tmpfs"));
    fs::create_directories(join(outside, "deep"));
    put(join(outside, "deep/keep.txt"), "keep");
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!support::bind_in_own_namespace(outside, join(old, "assets/bound")) ||
            ::mount("tmpfs", join(old, "assets/tmpfs").c_str(), "tmpfs", 0, nullptr) != 0)
            _exit(77);
        put(join(old, "assets/tmpfs/keep.txt"), "keep");
        choose(root, "1.01", keys().pub_hex());
        bool kept = get(join(outside, "deep/keep.txt")) == "keep" &&
                    get(join(old, "assets/tmpfs/keep.txt")) == "keep" &&
                    !fs::exists(join(old, "pack.json"));
        _exit(kept ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "this system lets the test make no mount namespace with a bind mount and a "
                        "tmpfs (it needs root and unshare(CLONE_NEWNS))";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(get(join(outside, "deep/keep.txt")), "keep");
}

}  // namespace
