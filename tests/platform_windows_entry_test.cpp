// The Windows steps of the process entry in a program of the graphical subsystem started as the
// system starts the executable (tests/platform_windows_probe.cpp): its own path and folder, the
// standard streams with and without a console, the DLL search and the status of an interrupt.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/wide_windows.h"
#include "tests/support/windows.h"

namespace {

using winsupport::quoted;

const std::wstring probe_name = L"platform_windows_probe.exe";

std::wstring probe() { return winsupport::own_folder() + L"\\" + probe_name; }

std::map<std::string, std::string> parse(const std::string& report) {
    std::map<std::string, std::string> values;
    size_t at = 0;
    while (at < report.size()) {
        size_t end = report.find('\n', at);
        if (end == std::string::npos) end = report.size();
        std::string line = report.substr(at, end - at);
        size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
        at = end + 1;
    }
    return values;
}

struct ProbeRun {
    DWORD code;
    std::map<std::string, std::string> report;
};

ProbeRun run_probe(const std::wstring& program, const std::wstring& args,
                   const winsupport::TempFolder& t, const wchar_t* folder = nullptr) {
    const std::wstring report = t.path + L"\\report.txt";
    DeleteFileW(report.c_str());
    DWORD code = winsupport::run(program, quoted(program) + L" " + args + L" " + quoted(report),
                                 DETACHED_PROCESS, folder);
    return {code, parse(support::get(report))};
}

std::wstring short_form(const std::wstring& p) {
    wchar_t buf[32768];
    DWORD n = GetShortPathNameW(p.c_str(), buf, 32768);
    return n ? std::wstring(buf, n) : p;
}

std::wstring long_form(const std::wstring& p) {
    wchar_t buf[32768];
    DWORD n = GetLongPathNameW(p.c_str(), buf, 32768);
    return n ? std::wstring(buf, n) : p;
}

std::wstring lower(std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
    return s;
}

std::wstring folder_of(const std::wstring& p) { return p.substr(0, p.rfind(L'\\')); }
std::wstring name_of(const std::wstring& p) { return p.substr(p.rfind(L'\\') + 1); }

void copy_probe(const std::wstring& to) {
    ASSERT_TRUE(CopyFileW(probe().c_str(), (L"\\\\?\\" + to).c_str(), FALSE)) << GetLastError();
}

// ---- the executable's path and folder ----

TEST(ExecutablePaths, FolderPartInTheShortFormAndTheFileNameAsItIs) {
    winsupport::TempFolder t;
    const std::wstring folder = t.path + L"\\a folder with a rather long name \xac12";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring exe = folder + L"\\probe with a long file name.exe";
    copy_probe(exe);
    ProbeRun r = run_probe(exe, L"paths", t);
    ASSERT_EQ(r.code, 0u) << r.report["error"];
    const std::wstring path = platform::wide(r.report["path"]);
    const std::wstring here = platform::wide(r.report["folder"]);
    EXPECT_EQ(name_of(path), L"probe with a long file name.exe");
    EXPECT_EQ(folder_of(path), short_form(folder));
    EXPECT_EQ(here, short_form(folder));
    EXPECT_EQ(lower(long_form(here)), lower(folder));
    if (short_form(folder) != folder) {  // the system gives a short form: it is used
        EXPECT_EQ(folder_of(path).find(L"rather long"), std::wstring::npos);
    }
}

// The link made beside the probe by the build: the path is the link's, the folder the target's.
TEST(ExecutablePaths, FolderIsThatOfTheFinalPathThroughALink) {
    const std::wstring link = winsupport::own_folder() + L"\\probe-link\\linked-probe.exe";
    if (GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "no link was made";
    winsupport::TempFolder t;
    ProbeRun r = run_probe(link, L"paths", t);
    ASSERT_EQ(r.code, 0u) << r.report["error"];
    const std::wstring path = platform::wide(r.report["path"]);
    EXPECT_EQ(name_of(path), L"linked-probe.exe");
    EXPECT_EQ(lower(long_form(folder_of(path))), lower(folder_of(link)));
    EXPECT_EQ(platform::wide(r.report["folder"]), short_form(winsupport::own_folder()));
}

// Nested folders of short names under t, so that a file of the given name in the innermost one has
// a path of exactly length characters.
std::wstring folder_for_path_length(const winsupport::TempFolder& t, size_t length,
                                    const std::wstring& name) {
    std::wstring folder = t.path;
    const size_t target = length - 1 - name.size();  // less the backslash before the name
    while (folder.size() < target) {
        const size_t left = target - folder.size() - 1;  // after the next backslash
        size_t part = std::min<size_t>(8, left);
        if (left - part == 1) --part;  // a last part needs a backslash and a character
        folder += L"\\" + std::wstring(part, L'D');
        EXPECT_TRUE(CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr)) << GetLastError();
    }
    return folder;
}

struct LengthCase {
    size_t length;  // of the path that the probe is started with
    bool path_fits;
    bool folder_fits;  // its final path has "\\?\" before it, four characters more
};

TEST(ExecutablePaths, FitIn256CharactersAndLongerOnesStopTheStart) {
    const std::wstring name = L"P.EXE";
    const std::vector<LengthCase> cases = {
        {200, true, true},  {252, true, true},   {253, true, false},
        {256, true, false}, {257, false, false}, {259, false, false},
    };
    for (const LengthCase& c : cases) {
        winsupport::TempFolder t;
        const std::wstring folder = folder_for_path_length(t, c.length, name);
        const std::wstring exe = folder + L"\\" + name;
        ASSERT_EQ(exe.size(), c.length);
        copy_probe(exe);
        ProbeRun r = run_probe(exe, L"paths", t);
        EXPECT_EQ(r.code, c.path_fits && c.folder_fits ? 0u : 1u) << c.length;
        if (c.path_fits) {
            EXPECT_EQ(platform::wide(r.report["path"]), short_form(folder) + L"\\" + name)
                << c.length;
        } else {
            EXPECT_EQ(r.report.count("path"), 0u) << c.length;
        }
        if (c.folder_fits) {
            EXPECT_EQ(platform::wide(r.report["folder"]), short_form(folder)) << c.length;
        } else {
            EXPECT_EQ(r.report.count("folder"), 0u) << c.length;
            EXPECT_NE(r.report["error"].find("longer than 256 characters"), std::string::npos)
                << r.report["error"];
        }
    }
}

// ---- standard streams ----

bool has_console() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

// A child started without a console may still attach to this program's, when it has one.
TEST(StandardStreams, WithoutAConsoleAllEndOnTheNullDeviceAndWritingWorks) {
    if (has_console()) GTEST_SKIP() << "this test program has a console";
    winsupport::TempFolder t;
    ProbeRun r = run_probe(probe(), L"streams", t);
    ASSERT_EQ(r.code, 0u);
    EXPECT_EQ(r.report["marks"], "---");
    for (const char* s : {"stdin", "stdout", "stderr"}) {
        EXPECT_EQ(r.report[std::string(s) + ".c"], "none") << s;
        EXPECT_EQ(r.report[std::string(s) + ".descriptor"], "device") << s;
        EXPECT_EQ(r.report.count(std::string(s) + ".mode"), 0u) << s;
    }
    for (const char* s : {"stdout", "stderr"}) {
        EXPECT_EQ(r.report[std::string(s) + ".standard"], "device") << s;
        EXPECT_EQ(r.report[std::string(s) + ".write"], "ok") << s;
    }
}

// Run by the test list inside a terminal (script(1)), which gives this process a console. Where
// the C run-time cannot reopen a stream that has no descriptor (Wine's cannot), the output
// streams are marked and reach the console through its file; either way output ends on it with
// the console modes set.
TEST(StandardStreams, FromAConsoleOutputEndsOnItWithItsModes) {
    if (!has_console()) {
        if (std::getenv("VORLEX_EXPECT_CONSOLE"))
            FAIL() << "started in a terminal, yet without a console";
        GTEST_SKIP() << "this test program has no console";
    }
    winsupport::TempFolder t;
    ProbeRun r = run_probe(probe(), L"streams", t);
    ASSERT_EQ(r.code, 0u);
    const std::string marks = r.report["marks"];
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(marks[1] == 'o', r.report["stdout.c"] == "none");
    EXPECT_EQ(marks[2] == 'e', r.report["stderr.c"] == "none");
    for (const char* s : {"stdout", "stderr"}) {
        EXPECT_EQ(r.report[std::string(s) + ".descriptor"], "console") << s;
        EXPECT_EQ(r.report[std::string(s) + ".standard"], "console") << s;
        EXPECT_EQ(r.report[std::string(s) + ".write"], "ok") << s;
        EXPECT_EQ(std::stoul(r.report[std::string(s) + ".mode"]) & 0x7, 0x7u) << s;
    }
    EXPECT_EQ(r.report["stdin.standard"], "console");
    EXPECT_EQ(marks[0], '-') << "a console whose input mode has 0x100 leaves standard input alone";
}

// ---- DLL search and exit status ----

TEST(DllSearch, TheCurrentFolderIsLeftOut) {
    winsupport::TempFolder t;
    const std::wstring lib = L"vorlex_probe_lib.dll";
    ASSERT_TRUE(CopyFileW((winsupport::own_folder() + L"\\" + lib).c_str(),
                          (t.path + L"\\" + lib).c_str(), FALSE));
    winsupport::TempFolder reports;
    const std::wstring report = reports.path + L"\\report.txt";
    auto search = [&](const wchar_t* mode) {
        DeleteFileW(report.c_str());
        DWORD code = winsupport::run(
            probe(), quoted(probe()) + L" dll-search " + quoted(report) + L" " + lib + L" " + mode,
            DETACHED_PROCESS, t.path.c_str());
        EXPECT_EQ(code, 0u);
        return parse(support::get(report))["loaded"];
    };
    if (search(L"keep") != "yes") GTEST_SKIP() << "this system does not search the current folder";
    const std::string left_out = search(L"leave");
    if (left_out == "yes" && winsupport::under_wine())
        GTEST_SKIP() << "Wine keeps the current folder in the search order whatever the call says";
    EXPECT_EQ(left_out, "no");
}

TEST(ExitStatus, AnInterruptEndsWithTheConsoleInterruptStatus) {
    EXPECT_EQ(winsupport::run(probe(), quoted(probe()) + L" interrupt"), 0xC000013Au);
}

}  // namespace
