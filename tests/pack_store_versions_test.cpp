// The data folder, version keys and the two name patterns.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pack_store/pack_store.h"
#include "platform/platform.h"

using namespace pack_store;

namespace {

// Holds the version and name patterns, version keys, the platform tag and data_dir to expected
// answers, mostly in tables. Wanted keys are built by hand from digit texts, a leading minus
// becoming the negative flag, and compared with what vnum makes of a text or a Value. ver_re_match
// and vnum judge the same texts independently: a text can fail the pattern and still have a key.
// The tag and folder tests differ by platform, and the folder tests change the process environment
// through objects that restore it when each case ends.
VersionKey key(std::vector<std::string> parts) {
    VersionKey k;
    for (auto& p : parts) {
        PyInt n;
        if (!p.empty() && p[0] == '-') {
            n.negative = true;
            p.erase(0, 1);
        }
        // The digits go in as written, so a wanted part must have no leading zeros: "1" for the 01
        // of "1.01".
        n.digits = p;
        k.push_back(n);
    }
    return k;
}

// matches is the answer wanted of ver_re_match, key that of vnum; an empty key means that the text
// gives no version.
struct VersionCase {
    std::string text;
    bool matches;
    VersionKey key;
};

TEST(Versions, KeyAndPatternOfTexts) {
    const std::string arabic_1_2 = "\xd9\xa1.\xd9\xa2";             // U+0661 . U+0662
    const std::string fullwidth_1_2 = "\xef\xbc\x91.\xef\xbc\x92";  // U+FF11 . U+FF12
    // vnum strips the text and reads only its first three parts, so "1.2.3.x" has the key 1, 2, 3
    // although the pattern refuses it. One unreadable part among those three empties the whole
    // key, as the gap in "1..2" does. The pattern lets a single final line feed pass, but not \r\n
    // or a second line feed.
    const std::vector<VersionCase> cases = {
        {"1.01", true, key({"1", "1"})},
        {"1.1", true, key({"1", "1"})},
        {"1.2.0", true, key({"1", "2", "0"})},
        {"1.10", true, key({"1", "10"})},
        {"01.002", true, key({"1", "2"})},
        {"1.2.3.4", false, key({"1", "2", "3"})},
        {"1.2.3.x", false, key({"1", "2", "3"})},
        {"1.2.3.", false, key({"1", "2", "3"})},
        {"2", false, key({"2"})},
        {"", false, {}},
        {"abc", false, {}},
        {"ver1.2", false, {}},
        {"1..2", false, {}},
        {"1.2.", false, {}},
        {"1.2\n", true, key({"1", "2"})},
        {"1.2\r\n", false, key({"1", "2"})},
        {"1.2\n\n", false, key({"1", "2"})},
        {" 1.2 ", false, key({"1", "2"})},
        {"1 . 2", false, key({"1", "2"})},
        {"+1.-2", false, key({"1", "-2"})},
        {"1_0.2", false, key({"10", "2"})},
        {arabic_1_2, true, key({"1", "2"})},
        {fullwidth_1_2, true, key({"1", "2"})},
        {"1.\xc2\xb2", false, {}},  // superscript two: no decimal digit
        {"1.2.3\n", true, key({"1", "2", "3"})},
        {".1.2", false, {}},
        {"1.2\xed\xa0\x80", false, {}},  // a kept lone surrogate
        {"1.2\xff", false, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ver_re_match(c.text), c.matches) << c.text;
        EXPECT_EQ(vnum(std::string_view(c.text)), c.key) << c.text;
    }
}

TEST(Versions, DigitLimitOfAPart) {
    std::string ok = "1." + std::string(4300, '7');
    // 4,300 digits is Python's default limit for turning text into an integer. The pattern knows
    // no such limit, so the longer text still matches, but its key is empty: even the readable
    // first part is dropped.
    std::string over = "1." + std::string(4301, '7');
    EXPECT_TRUE(ver_re_match(ok));
    EXPECT_EQ(vnum(std::string_view(ok)).size(), 2u);
    EXPECT_TRUE(ver_re_match(over));
    EXPECT_TRUE(vnum(std::string_view(over)).empty());
}

TEST(Versions, KeysOfDescriptionValues) {
    Value real15;
    real15.kind = Value::Kind::real;
    real15.real = 1.5;
    Value real110 = real15;
    // 1.10 and 1.1 are the same double, so the key is 1, 1; only the text "1.10" can give 1, 10.
    real110.real = 1.10;
    Value boolean;
    boolean.kind = Value::Kind::boolean;
    Value array;
    array.kind = Value::Kind::array;
    // The array holds a readable 1 and must still give no key.
    array.items.push_back(Value::make_integer("1"));
    Value object;
    object.kind = Value::Kind::object;
    const std::vector<std::pair<Value, VersionKey>> cases = {
        {Value{}, {}},
        {boolean, {}},
        {array, {}},
        {object, {}},
        {Value::make_integer("2"), key({"2"})},
        {real15, key({"1", "5"})},
        {real110, key({"1", "1"})},
        {Value::make_text("1.2.3"), key({"1", "2", "3"})},
    };
    for (const auto& [v, k] : cases) EXPECT_EQ(vnum(v), k) << text_form(v);
}

TEST(Versions, KeyOrder) {
    EXPECT_EQ(vnum(std::string_view("1.01")), vnum(std::string_view("1.1")));
    // A key that is the beginning of another sorts below it, so 1.2 and 1.2.0 are different
    // versions.
    EXPECT_LT(vnum(std::string_view("1.2")), vnum(std::string_view("1.2.0")));
    EXPECT_GT(vnum(std::string_view("1.10")), vnum(std::string_view("1.9")));
    // A version that cannot be read sorts below even "0".
    EXPECT_LT(VersionKey{}, vnum(std::string_view("0")));
    // Parts of 39 and 40 digits are past 64 bits and must still compare as numbers.
    EXPECT_GT(vnum(std::string_view("1." + std::string(40, '9'))),
              vnum(std::string_view("1." + std::string(39, '9'))));
}

TEST(Versions, NamePattern) {
    // A name is one letter, digit or underscore and up to 80 more characters, so 81 in all pass
    // and 82 do not. One final line feed is let through and not counted. Backslash and colon are
    // refused on every platform, not just where they have a meaning in paths.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"ui.html", true},
        {"_x", true},
        {"9-a.b_c", true},
        {"a" + std::string(80, 'b'), true},
        {"a" + std::string(81, 'b'), false},
        {"a/b", false},
        {"a\\b", false},
        {"C:x", false},
        {".hidden", false},
        {"-x", false},
        {"a b", false},
        {"caf\xc3\xa9", false},
        {"", false},
        {"app.py\n", true},
        {"app.py\n\n", false},
        {"app.py\r", false},
        {"app.py\nx", false},
        {"a" + std::string(80, 'b') + "\n", true},
    };
    for (const auto& [name, ok] : cases) EXPECT_EQ(name_re_match(name), ok) << name;
}

#ifdef _WIN32
TEST(Versions, PlatformTag) {
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    // The wanted tag is a fixed text for x86-64, so other processors skip the test.
    if (info.wProcessorArchitecture != PROCESSOR_ARCHITECTURE_AMD64) GTEST_SKIP() << "not x86-64";
    EXPECT_EQ(py_tag(), "cp312-win32-amd64");
}

// Variables of the process environment set (even to the empty text, as a parent may pass one) or
// removed for the case, and put back afterwards.
class Variables {
  public:
    void set(const wchar_t* name, const wchar_t* value) {
        wchar_t buf[32768];
        // GetEnvironmentVariableW returns 0 for an empty variable and for a missing one; only the
        // last error tells them apart. It is cleared first because an older error could otherwise
        // be taken for this call's.
        SetLastError(ERROR_SUCCESS);
        DWORD n = GetEnvironmentVariableW(name, buf, 32768);
        bool had = n > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
        old_.push_back({name, std::wstring(buf, n), had});
        // A null value removes the variable, which is how the unset cases are made.
        SetEnvironmentVariableW(name, value);
    }
    ~Variables() {
        // Going backwards, a name that was set twice ends with the value it had before the first
        // change.
        for (auto it = old_.rbegin(); it != old_.rend(); ++it)
            SetEnvironmentVariableW(it->name.c_str(), it->had ? it->value.c_str() : nullptr);
    }

  private:
    struct Old {
        std::wstring name, value;
        bool had;
    };
    std::vector<Old> old_;
};

// APPDATA when set, even to the empty text (then the bare name, relative to the current folder);
// the home folder when it is not; joined by the Windows path rules, the name in its own case.
TEST(Versions, DataFolderOnWindows) {
    struct Case {
        const char* name;
        const wchar_t* appdata;  // nullptr: unset
        const wchar_t* profile;
        std::string want;
    };
    // "E:" gets no backslash, because "E:\" would mean the root of the drive and not its current
    // folder. A backslash already at the end is not doubled. With no home known, the "~" stays in
    // the path as it is.
    const std::vector<Case> cases = {
        {"set", L"C:\\Users\\kim\\AppData\\Roaming", L"C:\\Users\\kim",
         "C:\\Users\\kim\\AppData\\Roaming\\VorlexWisp"},
        {"set with a final backslash", L"D:\\data\\", L"C:\\Users\\kim", "D:\\data\\VorlexWisp"},
        {"a drive alone", L"E:", L"C:\\Users\\kim", "E:VorlexWisp"},
        {"empty", L"", L"C:\\Users\\kim", "VorlexWisp"},
        {"unset", nullptr, L"C:\\Users\\kim", "C:\\Users\\kim\\VorlexWisp"},
        {"unset, no home known", nullptr, nullptr, "~\\VorlexWisp"},
    };
    ASSERT_EQ(platform::system_name(), "Windows");
    for (const auto& c : cases) {
        Variables v;
        v.set(L"APPDATA", c.appdata);
        v.set(L"USERPROFILE", c.profile);
        // HOMEPATH could also supply a home folder, so it is removed; otherwise the case without a
        // home would depend on the machine.
        v.set(L"HOMEPATH", nullptr);
        EXPECT_EQ(data_dir("VorlexWisp"), c.want) << c.name;
    }
}
#else
// The tag as the build's interpreter forms it from its own version, platform and machine.
TEST(Versions, PlatformTag) {
    // The shell takes the program in single quotes, so the Python text uses only double quotes.
    // The empty end keeps a line feed out of the tag.
    const char* cmd =
        "'" VORLEX_PYTHON
        "' -c 'import sys, platform; print(\"cp%d%d-%s-%s\" % "
        "(*sys.version_info[:2], sys.platform, platform.machine().lower()), end=\"\")'";
    FILE* p = popen(cmd, "r");
    ASSERT_NE(p, nullptr);
    std::string tag;
    // c is an int so that EOF stays distinct from each byte value.
    for (int c; (c = std::fgetc(p)) != EOF;) tag += static_cast<char>(c);
    // An interpreter that failed is reported here with its command, before its output is compared
    // as a tag.
    ASSERT_EQ(pclose(p), 0) << cmd;
    EXPECT_EQ(py_tag(), tag);
}

// The process environment is changed for the case and put back afterwards.
class HomeVariable {
  public:
    // old_ is initialised before the body runs, so it holds the value from before the change.
    explicit HomeVariable(const char* value) : old_(platform::get_variable("HOME")) {
        platform::set_process_variable("HOME", value);
    }
    // An unset HOME is kept as nullopt and handed back as a null pointer, not as the empty text,
    // which is a value of its own: the table below wants "/.vorlexwisp" for it.
    ~HomeVariable() { platform::set_process_variable("HOME", old_ ? old_->c_str() : nullptr); }

  private:
    std::optional<std::string> old_;
};

TEST(Versions, DataFolderInTheHomeFolder) {
    struct Case {
        const char* home;
        std::string name, want;
    };
    // The folder is the name in lower case behind a dot, also for letters outside ASCII: Ä becomes
    // ä. Slashes at the end of HOME are dropped, so "/" and the empty text both lead to the root.
    const std::vector<Case> cases = {
        {"/home/u", "VorlexWisp", "/home/u/.vorlexwisp"},
        {"/home/u/", "VorlexWisp", "/home/u/.vorlexwisp"},
        {"/home/u//", "A", "/home/u/.a"},
        {"", "VorlexWisp", "/.vorlexwisp"},
        {"/", "X", "/.x"},
        {"/h", "\xc3\x84\xce\xa9\xd0\x96", "/h/.\xc3\xa4\xcf\x89\xd0\xb6"},  // ÄΩЖ
    };
    ASSERT_NE(platform::system_name(), "Windows");
    // The wanted paths hold for neither Windows nor Darwin, so the test stops here on those
    // systems.
    ASSERT_NE(platform::system_name(), "Darwin");
    for (const auto& c : cases) {
        HomeVariable home(c.home);
        EXPECT_EQ(data_dir(c.name), c.want) << c.home;
    }
}

#endif

}  // namespace
