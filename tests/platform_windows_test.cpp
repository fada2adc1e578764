// The Windows platform layer inside one process: text at the boundary, the environment as every
// C run-time sees it, names and paths, mapped files, console modes and the application identity.
#include <windows.h>

#include <objbase.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/console_windows.h"
#include "platform/lookup_windows.h"
#include "platform/platform.h"
#include "platform/wide_windows.h"
#include "tests/support/windows.h"

namespace {

// ---- text ----

struct TextCase {
    // Names the case in the failure message, since the texts themselves may be unprintable.
    const char* name;
    std::string utf8;
    std::wstring wide;
};

// Every case is checked in both directions, so the two functions must be exact inverses even for
// text that is not valid UTF-16. A lone surrogate is carried as the three bytes its code point
// would take: 0xD800 becomes ED A0 80 and comes back as the same single unit.
TEST(WindowsText, ConvertsBothWaysKeepingLoneSurrogates) {
    // For U+1F600 the pair is found by taking off 0x10000, which leaves 0xF600: the upper ten
    // bits, 0x3D, give D83D and the lower ten, 0x200, give DE00. The "nul inside" case passes its
    // length of 3, because a string built from the bare literal would end at the nul.
    const std::vector<TextCase> cases = {
        {"empty", "", L""},
        {"ascii", "C:\\packs\\1.2", L"C:\\packs\\1.2"},
        {"two bytes", "\xc3\xa9", L"\x00e9"},
        {"Korean", "\xed\x99\x95\xec\x9d\xb8", L"\xd655\xc778"},
        {"beyond the basic plane", "\xf0\x9f\x98\x80", L"\xd83d\xde00"},
        {"highest code point", "\xf4\x8f\xbf\xbf", L"\xdbff\xdfff"},
        {"lone high surrogate", "a\xed\xa0\x80z", std::wstring{L'a', wchar_t(0xd800), L'z'}},
        {"lone low surrogate at the end", "\xed\xbf\xbf", std::wstring{wchar_t(0xdfff)}},
        {"nul inside", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(platform::wide(c.utf8), c.wide) << c.name;
        EXPECT_EQ(platform::utf8(c.wide), c.utf8) << c.name;
    }
}

TEST(WindowsText, RefusesBytesThatAreNoText) {
    // The groups are: bytes that cannot start a character, sequences cut short or broken by
    // another byte, overlong forms (C0 AF would spell "/"), F4 90 80 80, which would be 0x110000
    // and so one past the last code point, a five-byte form, and a surrogate missing its last
    // byte. The last case starts with good text, so a bad tail must refuse the whole string.
    const std::vector<std::string> bad = {
        "\xff",
        "\x80",
        "\xc3",
        "\xc3(",
        "\xe2\x82",
        "\xc0\xaf",
        "\xe0\x80\xaf",
        "\xf0\x80\x80\xaf",
        "\xf4\x90\x80\x80",
        "\xf8\x88\x80\x80\x80",
        "ok\xed\xa0",
    };
    for (const std::string& s : bad) {
        try {
            platform::wide(s);
            // Reached only when wide() returns instead of throwing.
            ADD_FAILURE() << "accepted " << testing::PrintToString(s);
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), ERROR_NO_UNICODE_TRANSLATION);
        }
    }
}

// ---- environment ----

// A variable of the process environment set for one test and given its old value back after it.
struct ScopedVariable {
    std::wstring name;
    // Empty optional: the variable did not exist, so the destructor deletes it. An optional
    // holding an empty string: it existed with no value.
    std::optional<std::wstring> old;
    ScopedVariable(const wchar_t* n, const wchar_t* value) : name(n) {
        wchar_t buf[32768];
        // GetEnvironmentVariableW returns 0 both for an empty variable and for a missing one, and
        // only the last error tells them apart. It is cleared first so that a "not found" left by
        // an earlier call is not mistaken for this one's.
        SetLastError(ERROR_SUCCESS);
        DWORD len = GetEnvironmentVariableW(n, buf, 32768);
        if (len > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND) old = std::wstring(buf, len);
        // A null value deletes the variable. This changes the system's copy of the environment
        // only; the copies that C run-times keep for themselves are not touched, so code that
        // reads through getenv does not see it.
        SetEnvironmentVariableW(n, value);
    }
    ~ScopedVariable() { SetEnvironmentVariableW(name.c_str(), old ? old->c_str() : nullptr); }
};

// Reads the system's copy directly, past both the platform layer and the C run-times, so the tests
// can check what was really stored. Empty and missing are told apart by the last error, as in
// ScopedVariable.
std::optional<std::wstring> system_variable(const wchar_t* name) {
    wchar_t buf[32768];
    SetLastError(ERROR_SUCCESS);
    DWORD len = GetEnvironmentVariableW(name, buf, 32768);
    if (len == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::wstring(buf, len);
}

// What one C run-time's getenv and _wgetenv give for a name.
struct RuntimeView {
    const wchar_t* runtime;
    // Addresses taken from that very DLL. Calling getenv by name would reach only the run-time
    // this test is linked with.
    const char* (*get)(const char*);
    const wchar_t* (*wget)(const wchar_t*);
};

// The modules are never released, so the function addresses in the result stay valid for the rest
// of the process.
std::vector<RuntimeView> runtimes() {
    std::vector<RuntimeView> views;
    for (const wchar_t* name : {L"msvcrt.dll", L"ucrtbase.dll"}) {
        HMODULE m =
            LoadLibraryW(name);  // ucrtbase is loaded here first, before any variable is set
        // A run-time that does not load is left out here; the count check in the test then reports
        // it.
        if (!m) continue;
        views.push_back(
            {name, platform::system_function<const char* (*)(const char*)>(m, "getenv"),
             platform::system_function<const wchar_t* (*)(const wchar_t*)>(m, "_wgetenv")});
    }
    return views;
}

// Each C run-time keeps its own copy of the environment. Both DLLs are loaded before the first
// change, so a new value seen through them must have been passed on to them and cannot have been
// picked up while they were loading.
TEST(WindowsEnvironment, SetVariableIsSeenByEveryRuntimeAndRemovedFromAll) {
    const std::vector<RuntimeView> views = runtimes();
    // Stops the test here, because with a missing run-time the loops below would pass without
    // checking it.
    ASSERT_EQ(views.size(), 2u) << "msvcrt and ucrtbase";
    struct Case {
        const char* value;
        const wchar_t* wide;
    };
    for (const Case& c : {Case{"plain", L"plain"}, Case{"C:\\a b\\c", L"C:\\a b\\c"},
                          Case{"\xea\xb0\x92 value", L"\xac12 value"}}) {
        platform::set_process_variable("VORLEX_TEST_VARIABLE", c.value);
        EXPECT_EQ(system_variable(L"VORLEX_TEST_VARIABLE"), std::wstring(c.wide));
        EXPECT_EQ(platform::get_variable("VORLEX_TEST_VARIABLE"), std::string(c.value));
        EXPECT_STREQ(_wgetenv(L"VORLEX_TEST_VARIABLE"), c.wide) << "own run-time";
        for (const RuntimeView& v : views) {
            ASSERT_TRUE(v.get && v.wget);
            EXPECT_STREQ(v.wget(L"VORLEX_TEST_VARIABLE"), c.wide) << platform::utf8(v.runtime);
            // The narrow getenv answers in a code page, not in UTF-8, so the value with the Korean
            // character (first byte EA) is compared through _wgetenv only.
            if (std::string(c.value).find('\xea') == std::string::npos) {
                EXPECT_STREQ(v.get("VORLEX_TEST_VARIABLE"), c.value) << platform::utf8(v.runtime);
            }
        }
    }
    // A null value removes the variable, and it must go from the system and from every run-time's
    // copy, not merely become empty.
    platform::set_process_variable("VORLEX_TEST_VARIABLE", nullptr);
    EXPECT_EQ(system_variable(L"VORLEX_TEST_VARIABLE"), std::nullopt);
    EXPECT_EQ(platform::get_variable("VORLEX_TEST_VARIABLE"), std::nullopt);
    EXPECT_EQ(_wgetenv(L"VORLEX_TEST_VARIABLE"), nullptr);
    for (const RuntimeView& v : views) {
        EXPECT_EQ(v.get("VORLEX_TEST_VARIABLE"), nullptr) << platform::utf8(v.runtime);
        EXPECT_EQ(v.wget(L"VORLEX_TEST_VARIABLE"), nullptr) << platform::utf8(v.runtime);
    }
}

TEST(WindowsEnvironment, TellsAnEmptyVariableFromAMissingOne) {
    {
        ScopedVariable empty(L"VORLEX_TEST_EMPTY", L"");
        EXPECT_EQ(platform::get_variable("VORLEX_TEST_EMPTY"), std::string());
    }
    // The inner block has ended and its guard has deleted the variable again, so the same name
    // must now read as missing.
    EXPECT_EQ(platform::get_variable("VORLEX_TEST_EMPTY"), std::nullopt);
    // 5000 characters make a lookup fail that cuts the value at a shorter fixed buffer.
    std::wstring longer(5000, L'x');
    ScopedVariable big(L"VORLEX_TEST_LONG", longer.c_str());
    EXPECT_EQ(platform::get_variable("VORLEX_TEST_LONG"), std::string(5000, 'x'));
}

// One setting of the three variables. A null pointer removes that variable for the case, whatever
// the machine running the test has set.
struct HomeCase {
    const char* name;
    const wchar_t* profile;  // nullptr: unset
    const wchar_t* drive;
    const wchar_t* path;
    const char* home;
};

// As ntpath.expanduser("~") gives it.
TEST(WindowsEnvironment, HomeFolderFollowsTheInterpretersRule) {
    // USERPROFILE wins outright. Without it HOMEPATH is needed, and "~" comes back unchanged when
    // that is missing too, even with a drive set. Drive and path are joined by path rules and not
    // simply appended: "D:" and "lee" give "D:lee" with no separator, while a share and "lee" get
    // a backslash between them.
    const std::vector<HomeCase> cases = {
        {"profile wins", L"C:\\Users\\kim", L"D:", L"\\other", "C:\\Users\\kim"},
        {"drive and path", nullptr, L"D:", L"\\Users\\lee", "D:\\Users\\lee"},
        {"path without a drive", nullptr, nullptr, L"\\Users\\lee", "\\Users\\lee"},
        {"relative path on a drive", nullptr, L"D:", L"lee", "D:lee"},
        {"share and path", nullptr, L"\\\\srv\\share", L"lee", "\\\\srv\\share\\lee"},
        {"nothing known", nullptr, L"D:", nullptr, "~"},
    };
    for (const HomeCase& c : cases) {
        // The guards live for one round of the loop, so each case starts from the machine's own
        // values and leaves nothing behind for the next.
        ScopedVariable p(L"USERPROFILE", c.profile), d(L"HOMEDRIVE", c.drive),
            h(L"HOMEPATH", c.path);
        EXPECT_EQ(platform::home_folder(), c.home) << c.name;
    }
}

// ---- names ----

TEST(WindowsNames, AreThoseOfTheInterpreterOnWindows) {
    EXPECT_EQ(platform::system_name(), "Windows");
    EXPECT_STREQ(platform::interpreter_platform, "win32");
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    // The name is checked on this one architecture only. GetNativeSystemInfo gives the real
    // processor even to a 32-bit process running under emulation.
    if (info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64) {
        EXPECT_EQ(platform::machine_name(), "AMD64");
    }
    EXPECT_EQ(platform::line_end, "\r\n");
    EXPECT_STREQ(platform::null_device, "NUL:");
    EXPECT_STREQ(platform::console_output, "CONOUT$");
    EXPECT_STREQ(platform::console_input, "CONIN$");
    // The cast lets the comparison hold whether the constant is signed or not, as the value does
    // not fit a positive 32-bit int.
    EXPECT_EQ(static_cast<unsigned>(platform::interrupt_status), 0xC000013Au);
}

TEST(WindowsNames, LineEndsBecomeCarriageReturnAndLineFeed) {
    // Every line feed gains a carriage return, with no look at what stands before it. The
    // conversion must therefore run once only: a second pass would double the carriage returns.
    EXPECT_EQ(platform::with_line_ends("a\nb\n\nc"), "a\r\nb\r\n\r\nc");
    EXPECT_EQ(platform::with_line_ends("\r\n"), "\r\r\n");  // a carriage return is kept as it is
    EXPECT_EQ(platform::with_line_ends(""), "");
}

// ---- paths ----

struct PathCase {
    const char* given;
    const char* absolute;  // as ntpath.abspath gives it
};

TEST(WindowsPaths, AbsolutePathFollowsTheInterpretersRules) {
    // A ".." at the root is dropped instead of failing, and for a network path the root is server
    // and share together, so "//server/share/../x" keeps the share. Forward slashes, repeated
    // separators and a trailing one are normalised, but "C:\" keeps its backslash because it is
    // the root.
    const std::vector<PathCase> cases = {
        {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
        {"C:/a/b/", "C:\\a\\b"},
        {"C:\\..", "C:\\"},
        {"C:\\a\\..\\..\\b", "C:\\b"},
        {"C:\\a\\\\\\b", "C:\\a\\b"},
        {"Z:\\x\\.\\", "Z:\\x"},
        {"\\\\server\\share\\x\\..\\y", "\\\\server\\share\\y"},
        {"//server/share/../x", "\\\\server\\share\\x"},
        {"\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\b"},
    };
    for (const PathCase& c : cases)
        EXPECT_EQ(platform::absolute_path(c.given), c.absolute) << c.given;

    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    std::string here = platform::utf8(cwd);
    // Only a drive root such as "C:\" ends in a backslash. Without this the expected path would
    // read "C:\\a\c" with two separators.
    if (here.back() == '\\') here.pop_back();
    EXPECT_EQ(platform::absolute_path("a\\b\\..\\c"), here + "\\a\\c");
    EXPECT_EQ(platform::absolute_path(""), platform::absolute_path("."));
    EXPECT_EQ(platform::absolute_path("."), platform::utf8(cwd));
}

TEST(WindowsMappedFile, MapsAWholeFileAndRefusesOthers) {
    winsupport::TempFolder t;
    // The space and the Korean character show that the UTF-8 path is widened before the file is
    // opened.
    const std::wstring file = t.path + L"\\mapped \xac12.bin";
    support::put(file, "mapped bytes");
    platform::MappedFile m = platform::map_file(platform::utf8(file));
    ASSERT_TRUE(m.data);
    // The length comes from the mapping, since the mapped bytes have no terminating nul.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data), m.size), "mapped bytes");
    EXPECT_FALSE(platform::map_file(platform::utf8(t.path + L"\\missing")).data);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(platform::map_file(platform::utf8(t.path)).data);  // a folder
    // errno separates the refusals: a missing file is ENOENT, while something that exists but
    // cannot be mapped, a folder or an empty file, is EINVAL.
    EXPECT_EQ(errno, EINVAL);
    const std::wstring empty = t.path + L"\\empty";
    support::put(empty, "");
    EXPECT_FALSE(platform::map_file(platform::utf8(empty)).data);
    EXPECT_EQ(errno, EINVAL);
}

TEST(WindowsMappedFile, SizeOfRegularFilesOnly) {
    winsupport::TempFolder t;
    support::put(t.path + L"\\twelve", "twelve bytes");
    support::put(t.path + L"\\empty", "");
    EXPECT_EQ(platform::regular_file_size(platform::utf8(t.path + L"\\twelve")), 12u);
    EXPECT_EQ(platform::regular_file_size(platform::utf8(t.path + L"\\empty")), 0u);
    // The folder itself, a missing name and the NUL device. None has a size, which must stay
    // distinct from the 0 of an empty regular file.
    for (const wchar_t* other : {L"", L"\\missing", L"\\NUL"})
        EXPECT_EQ(platform::regular_file_size(platform::utf8(t.path + other)), std::nullopt)
            << platform::utf8(other);
}

// ---- console modes ----

// A console buffer whose mode the test sets and whose refusals it chooses.
struct FakeConsole {
    static inline bool is_console = true;
    static inline DWORD mode = 0;
    static inline DWORD refused_bits = 0;
    static inline std::vector<DWORD> tried;
    static BOOL WINAPI get(HANDLE, LPDWORD m) {
        if (!is_console) return FALSE;
        *m = mode;
        return TRUE;
    }
    static BOOL WINAPI set(HANDLE, DWORD m) {
        // Recorded before the refusal, so the list shows failed attempts too.
        tried.push_back(m);
        // One refused bit rejects the whole request and leaves the mode as it was.
        if (m & refused_bits) return FALSE;
        mode = m;
        return TRUE;
    }
};

struct ModeCase {
    const char* name;
    bool input;
    bool is_console;
    DWORD before;
    DWORD refused;
    std::vector<DWORD> tried;
    DWORD after;
};

TEST(WindowsConsoleModes, AddVirtualTerminalModesOrFallBackWithoutThem) {
    // Bits already set are kept: output 0x10 becomes 0x17. If that is refused, a second try leaves
    // out the terminal bit 0x4 and gives 0x13. Input works the same way with 0x200: 0x6 becomes
    // 0x207, or 0x7 on the second try. Where reading the mode fails, nothing is tried at all.
    const std::vector<ModeCase> cases = {
        {"output accepted", false, true, 0x10, 0, {0x17}, 0x17},
        {"output refusing terminal processing", false, true, 0x10, 0x4, {0x17, 0x13}, 0x13},
        {"input accepted", true, true, 0x6, 0, {0x207}, 0x207},
        {"input refusing terminal input", true, true, 0x6, 0x200, {0x207, 0x7}, 0x7},
        {"no console", false, false, 0x10, 0, {}, 0x10},
    };
    for (const ModeCase& c : cases) {
        FakeConsole::is_console = c.is_console;
        FakeConsole::mode = c.before;
        FakeConsole::refused_bits = c.refused;
        FakeConsole::tried.clear();
        // The null handle does no harm here, as both fakes ignore it.
        platform::set_console_modes(nullptr, c.input, {FakeConsole::get, FakeConsole::set});
        EXPECT_EQ(FakeConsole::tried, c.tried) << c.name;
        EXPECT_EQ(FakeConsole::mode, c.after) << c.name;
    }
}

// On a handle that is no console nothing is set and nothing fails.
TEST(WindowsConsoleModes, LeaveAHandleThatIsNoConsoleAlone) {
    HANDLE nul =
        CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(nul, INVALID_HANDLE_VALUE);
    platform::set_console_modes(nul, false);
    DWORD mode;
    EXPECT_FALSE(GetConsoleMode(nul, &mode));
    DWORD n = 0;
    // A successful write shows that the handle is still open and usable after the call.
    EXPECT_TRUE(WriteFile(nul, "x", 1, &n, nullptr));
    CloseHandle(nul);
}

// ---- application identity ----

TEST(WindowsIdentity, IsSetWhereTheSystemOffersIt) {
    platform::set_application_identity();  // never fails, whatever the system offers
    // Finds the DLL only if it is already loaded and does not load it, so this must come after the
    // call above.
    HMODULE shell = GetModuleHandleW(L"shell32.dll");
    ASSERT_TRUE(shell) << "the identity is looked up in Shell32.dll";
    using GetIdentity = HRESULT(WINAPI*)(PWSTR*);
    auto get =
        platform::system_function<GetIdentity>(shell, "GetCurrentProcessExplicitAppUserModelID");
    PWSTR id = nullptr;
    // Skipping also ends the test here, so the lines below run only with a valid string.
    if (!get || get(&id) != S_OK || !id)
        GTEST_SKIP() << "this system does not report the identity back";
    EXPECT_STREQ(id, platform::application_identity);
    // The system allocates the string and the caller has to release it with this function.
    CoTaskMemFree(id);
}

}  // namespace
