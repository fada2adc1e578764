// The markers `.bad` and `.trying`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack_store/pack_store.h"
#include "platform/platform.h"
#include "tests/pack_store_fixture.h"

using namespace pack_store;
using namespace fixture;

namespace {

// Checks what mark_bad leaves in a pack folder and what tries reads from one, on real files under
// a TempDir. Most tests put a marker or a link in place, call one of the two and compare the bytes
// on disk, so encoding, cutting and line ends are judged as stored. Where a write must fail or
// must not happen, the test looks at the file system afterwards, since mark_bad is expected to
// return without an exception.
std::string repeat(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// A why of nullopt is a reason that has no text form. stored is written with plain line feeds and
// goes through with_line_ends before the comparison, so one table serves both platforms.
struct BadCase {
    std::string name;
    std::optional<std::string> why;
    std::string stored;
};

TEST(MarkBad, StoredText) {
    const std::string syllable = "\xea\xb0\x80";  // 가
    // The limit counts characters, not bytes: 3,000 syllables of three bytes fill 9,000 bytes,
    // 3,000 four-byte characters 12,000. Text that cannot be encoded leaves an empty marker, not a
    // part of the text. The cut comes first, so a lone surrogate at place 3,001 is gone before it
    // can do harm and the 3,000 letters stay.
    const std::vector<BadCase> cases = {
        {"short reason", failed(reason::bad_signature), failed(reason::bad_signature)},
        {"line feeds kept as the platform's line end", "a\nb\n", "a\nb\n"},
        {"cut to 3,000 characters", std::string(3001, 'x') + "END", std::string(3000, 'x')},
        {"exactly 3,000", std::string(3000, 'y'), std::string(3000, 'y')},
        {"3,000 Korean syllables of 3,005", repeat(syllable, 3005), repeat(syllable, 3000)},
        {"four-byte characters", repeat("\xf0\x9f\x98\x80", 3001),
         repeat("\xf0\x9f\x98\x80", 3000)},
        {"lone surrogate", "trace \xed\xa0\x80 end", ""},
        {"lone surrogate after the cut", std::string(3000, 'z') + "\xed\xb2\x80",
         std::string(3000, 'z')},
        {"undecodable byte", "name \xff.py", ""},
        {"no text form", std::nullopt, ""},
        {"empty reason", "", ""},
    };
    for (const auto& c : cases) {
        TempDir t;
        mark_bad(t.path, c.why);
        std::string bad = get(t / ".bad");
        EXPECT_EQ(bad, platform::with_line_ends(c.stored)) << c.name;
        // The marker must be there as a regular file even when its text is empty.
        EXPECT_TRUE(fs::is_regular_file(t / ".bad")) << c.name;
    }
}

// As stored on this platform, byte for byte.
TEST(MarkBad, LineFeedsAreStoredAsThePlatformsLineEnd) {
    TempDir t;
    mark_bad(t.path, std::string("Traceback:\n  line 1\nError\n"));
#ifdef _WIN32
    EXPECT_EQ(get(t / ".bad"), "Traceback:\r\n  line 1\r\nError\r\n");
#else
    EXPECT_EQ(get(t / ".bad"), "Traceback:\n  line 1\nError\n");
#endif
}

TEST(MarkBad, KoreanCutIs9000Bytes) {
    TempDir t;
    mark_bad(t.path, repeat("\xed\x95\x9c", 4000));  // 한
    EXPECT_EQ(get(t / ".bad").size(), 9000u);
}

TEST(MarkBad, ReplacesNeverAppends) {
    TempDir t;
    // The old text is longer than the new one, so that an append and an overwrite without
    // truncation would both leave old bytes behind.
    put(t / ".bad", std::string(5000, 'o'));
    mark_bad(t.path, std::string("new"));
    EXPECT_EQ(get(t / ".bad"), "new");
}

TEST(MarkBad, FailuresAreIgnored) {
    TempDir t;
    // Marking a pack that is gone must not create its folder again.
    mark_bad(t / "gone", std::string("x"));
    EXPECT_FALSE(fs::exists(t / "gone"));
    fs::create_directory(t / ".bad");  // a folder in the marker's place
    mark_bad(t.path, std::string("x"));
    EXPECT_TRUE(fs::is_directory(t / ".bad"));
}

TEST(MarkBad, NeverWritesThroughALink) {
    LINUX_LINKS_ONLY();
    TempDir t;
    std::string outside = t / "outside.txt";
    put(outside, "keep");
    fs::create_directory(t / "1.2");
    fs::create_symlink(outside, t / "1.2/.bad");
    // A dangling link has no target to compare, so the check below is that nowhere was not
    // created.
    fs::create_symlink(t / "nowhere", t / "1.2/.trying");
    mark_bad(t / "1.2", std::string("x"));
    EXPECT_EQ(get(outside), "keep");
    EXPECT_FALSE(fs::exists(t / "nowhere"));
    // A link put in the place of the pack folder itself.
    fs::create_directory(t / "elsewhere");
    fs::create_directory_symlink(t / "elsewhere", t / "1.3");
    // The path 1.3/.bad would lead into elsewhere if the folder link were followed.
    mark_bad(t / "1.3", std::string("x"));
    EXPECT_TRUE(fs::is_empty(t / "elsewhere"));
}

#ifndef _WIN32  // access rights by mode bits
// The marker needs the right to write in the folder, not to list it.
TEST(MarkBad, FolderRights) {
    // Root passes over mode bits, and the first case would then be written.
    without_root([] {
        // Creating an entry in a folder takes the write and search rights; the read right only
        // serves listing.
        const std::vector<std::pair<fs::perms, bool>> cases = {
            {fs::perms::owner_read | fs::perms::owner_exec, false},
            {fs::perms::owner_write | fs::perms::owner_exec, true},
        };
        for (const auto& [rights, written] : cases) {
            TempDir t;
            fs::create_directory(t / "1.2");
            fs::permissions(t / "1.2", rights);
            mark_bad(t / "1.2", std::string("x"));
            // Full rights come back before the checks, so that their outcome does not hang on the
            // rights under test.
            fs::permissions(t / "1.2", fs::perms::owner_all);
            EXPECT_EQ(fs::exists(t / "1.2/.bad"), written) << static_cast<int>(rights);
            if (written) {
                EXPECT_EQ(get(t / "1.2/.bad"), "x");
            }
        }
    });
}
#endif

// The reasons that .bad holds are read by people and by cores: the other tests take them from the
// pack store, and this table holds them to their texts.
TEST(MarkBad, ReasonsAreTheSystemsOwnTexts) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {reason::bad_signature, "서명이 안 맞음"},
        {reason::bad_version, "번호가 이상함"},
        {reason::other_shell, "다른 껍데기용"},
        {reason::other_platform, "다른 기기용"},
        {reason::bad_file_list, "목록이 이상함"},
        {reason::bad_file_name, "파일 이름이 이상함"},
        {reason::file_differs, "파일이 다름: "},
        {reason::unknown_file, "모르는 파일: "},
        {reason::version_not_folder, "번호가 폴더와 다름"},
        {reason::check_failed, "확인 실패: "},
        {reason::started_twice, "두 번 켜 봤지만 화면이 뜨지 않음"},
    };
    for (const auto& [defined, text] : cases) EXPECT_EQ(defined, text);
}

TEST(Tries, Count) {
    // The count follows Python's int() for ASCII text: white space around it, a sign, leading
    // zeros and an underscore between digits are accepted, and other content counts as 0. The
    // thirty digits must come back whole, so the number cannot live in a machine integer. Some
    // literals are split because a hex escape would swallow the digit after it.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, "0"},
        {"", "0"},
        {" \t\r\n ", "0"},
        {"1", "1"},
        {"2\n", "2"},
        {"2\r\n", "2"},
        {"\x1c"
         "3\x1f",
         "3"},
        {"+3", "3"},
        {"1_0", "10"},
        {"-1", "-1"},
        {"007", "7"},
        {"2.0", "0"},
        {"abc", "0"},
        {"1 2", "0"},
        {"1\r2", "0"},
        {"\xef\xbb\xbf"
         "2",
         "0"},
        {"\xd9\xa2", "0"},  // a byte outside ASCII, even a digit of another script
        {"123456789012345678901234567890", "123456789012345678901234567890"},
    };
    for (const auto& [content, want] : cases) {
        TempDir t;
        if (content) put(t / ".trying", *content);
        EXPECT_EQ(tries(t.path).str(), want) << (content ? *content : "(missing)");
    }
}

TEST(Tries, FolderOrMissingPackCountsZero) {
    TempDir t;
    fs::create_directory(t / ".trying");
    EXPECT_EQ(tries(t.path).str(), "0");
    EXPECT_EQ(tries(t / "gone").str(), "0");
}

}  // namespace
