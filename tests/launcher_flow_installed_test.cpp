// The installed core: the hand-over variables, the page check, the exit statuses, and the output
// streams with VORLEX_LOG.
#include <gtest/gtest.h>

#include "tests/launcher_flow_support.h"

namespace flow {
namespace {

// State of ui.html in the installed core when the shell starts: left as Install made it, altered
// by one bit, or removed. The last two must both set VORLEX_TAMPER to 1.
enum class Page { shipped, changed, missing };

struct HandOverCase {
    const char* name;
    Env inherited;
    Page page;
    // nullopt means the core must not find the variable at all, which is not the same as finding
    // it empty.
    std::optional<std::string> tamper;  // VORLEX_TAMPER as the core sees it
    std::string back;                   // VORLEX_PACK_BACK as the core sees it
};
FLOW_PRINT_CASE(HandOverCase)

const HandOverCase hand_over_cases[] = {
    {"plain", {}, Page::shipped, std::nullopt, ""},
    {"inherited_tamper_one_stays", {{"VORLEX_TAMPER", "1"}}, Page::shipped, "1", ""},
    {"inherited_tamper_other_stays", {{"VORLEX_TAMPER", "0"}}, Page::shipped, "0", ""},
    {"changed_page", {}, Page::changed, "1", ""},
    {"changed_page_overrides_inherited", {{"VORLEX_TAMPER", "0"}}, Page::changed, "1", ""},
    {"missing_page", {}, Page::missing, "1", ""},
    {"inherited_hand_over_overwritten",
     {{"VORLEX_PACK", "9.9"},
      {"VORLEX_BASE", "/x"},
      {"VORLEX_CORE", "/y"},
      {"VORLEX_SHELL", "7"},
      {"VORLEX_PY", "z"}},
     Page::shipped,
     std::nullopt,
     ""},
    {"inherited_back_kept", {{"VORLEX_PACK_BACK", "1.7"}}, Page::shipped, std::nullopt, "1.7"},
};

class HandOver : public testing::TestWithParam<HandOverCase> {};

TEST_P(HandOver, InstalledCoreGetsTheSixVariables) {
    const HandOverCase& c = GetParam();
    Install in;
    if (c.page == Page::changed) {
        std::string page = get(in.core() / "ui.html");
        // Flipping the lowest bit of the last byte keeps the length, so a check by size alone
        // would not notice: a final 0x0a becomes 0x0b. The page must not be empty, since back()
        // needs a last byte.
        page.back() ^= 1;  // one byte differs
        put_new(in.core() / "ui.html", page);
    } else if (c.page == Page::missing) {
        fs::remove(in.core() / "ui.html");
    }
    Env env = in.base_env();
    // insert() leaves a key that is already there alone, so an inherited value takes effect only
    // for a variable that base_env() does not set.
    env.insert(c.inherited.begin(), c.inherited.end());
    // The space and the quotes show whether arguments arrive whole: an argument split or unquoted
    // on the way would change argv.
    Outcome r = run(in, env, {.args = {"one", "two words", "it's \"quoted\""}});
    ASSERT_EQ(r.status, 0) << r.err;
    auto reports = in.reports();
    // One report means the core ran once, without a restart. It has to be an ASSERT because the
    // next line indexes the vector.
    ASSERT_EQ(reports.size(), 1u) << r.err;
    const Report& rep = reports[0];
    // The paths are compared with links resolved, since the temporary folder itself may be reached
    // through one.
    fs::path dir = fs::canonical(in.dir);
    EXPECT_EQ(rep.text("VORLEX_BASE"), dir.string());
    EXPECT_EQ(rep.text("VORLEX_CORE"), (dir / "core").string());
    EXPECT_EQ(rep.text("VORLEX_SHELL"), "1");
    EXPECT_EQ(rep.text("VORLEX_PY"), py_tag());
    // Set but empty is how the core learns that it is the installed one, and it must hold even
    // where the case hands in 9.9.
    EXPECT_EQ(rep.text("VORLEX_PACK"), "");
    EXPECT_EQ(rep.text("VORLEX_PACK_BACK"), c.back);
    EXPECT_EQ(rep.text("VORLEX_TAMPER"), c.tamper);
    EXPECT_EQ(rep.text("path0"), (dir / "core").string());
    std::vector<std::string> argv = rep.argv();
    // The program name and the three arguments. The name is left unchecked.
    ASSERT_EQ(argv.size(), 4u);
    EXPECT_EQ(argv[1], "one");
    EXPECT_EQ(argv[2], "two words");
    EXPECT_EQ(argv[3], "it's \"quoted\"");
}

INSTANTIATE_TEST_SUITE_P(Flow, HandOver, testing::ValuesIn(hand_over_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The shell writes the variables before the core has imported os: the core's os.environ, made
// later, and the C library's environment (which child processes and native code see) must agree.
TEST(HandOverEnvironment, OsEnvironAndTheProcessEnvironmentAgree) {
    Install in;
    // The top-level part runs on import, before this script imports os, and main() compares both
    // views later. CDLL(None) looks in the running process itself, and restype is needed because
    // ctypes would otherwise cut the returned pointer to an int. A variable missing from both
    // views also compares as True, so the value is printed beside the result.
    put_new(in.core() / "app.py", R"(import sys
try:  # a value that is no text is refused as os.environ refuses it
    sys.modules["__main__"]._run(sys.path[0], 5, "")
except TypeError as e:
    print("refused", e)
import ctypes, os
KEYS = ("VORLEX_BASE", "VORLEX_CORE", "VORLEX_SHELL", "VORLEX_PY", "VORLEX_PACK",
        "VORLEX_PACK_BACK", "VORLEX_TAMPER")
def main():
    getenv = ctypes.CDLL(None).getenv
    getenv.restype = ctypes.c_char_p
    for k in KEYS:
        c = getenv(k.encode())
        print(k, os.environ.get(k) == (os.fsdecode(c) if c is not None else None), repr(os.environ.get(k)))
)");
    std::string page = get(in.core() / "ui.html");
    page.back() ^= 1;  // VORLEX_TAMPER is written too
    put_new(in.core() / "ui.html", page);
    Env env = in.base_env();
    env["VORLEX_PACK"] = "9.9";  // inherited, overwritten with the empty text
    Outcome r = run(in, env);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string dir = fs::canonical(in.dir).string();
    // The trailing newline pins the end of a line, so a longer value cannot pass for a shorter
    // one. The plain literals are wrapped in std::string because a braced list in a range-for
    // needs one element type.
    for (const std::string& line :
         {std::string("refused str expected, not int"), "VORLEX_BASE True '" + dir + "'",
          "VORLEX_CORE True '" + dir + "/core'", std::string("VORLEX_SHELL True '1'"),
          "VORLEX_PY True '" + py_tag() + "'", std::string("VORLEX_PACK True ''"),
          std::string("VORLEX_PACK_BACK True ''"), std::string("VORLEX_TAMPER True '1'")})
        EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line << "\n" << r.out;
}

// Exactly one of code and signal tells how the process ended in the interrupt row: killed by
// SIGINT, it has no exit status and code is -1. The other rows exit by themselves and expect
// signal 0.
struct EndingCase {
    const char* name;
    const char* body;
    int code;
    int signal;
    const char* err;  // text the standard error must hold
};
FLOW_PRINT_CASE(EndingCase)

const EndingCase ending_cases[] = {
    {"returns_a_value", "return 42", 0, 0, ""},
    {"exit_request", "raise SystemExit(3)", 3, 0, ""},
    {"error", "raise RuntimeError('installed boom')", 1, 0, "RuntimeError: installed boom"},
    {"interrupt", "raise KeyboardInterrupt", -1, SIGINT, "KeyboardInterrupt"},
};

class InstalledEnding : public testing::TestWithParam<EndingCase> {};

// The installed core is never rolled back: whatever it does, no pack is touched, nothing restarts.
TEST_P(InstalledEnding, EndsTheShellWithoutMarkers) {
    const EndingCase& c = GetParam();
    Install in(c.body);
    // A usable pack has to be there, or the unchanged snapshot and the single report would prove
    // nothing about packs.
    make_pack(in.packs, {.name = "1.5", .app = core_app("confirm()")});
    auto before = snapshot(in.packs);
    Env env = in.base_env();
    env["VORLEX_NO_PACK"] = "1";
    Outcome r = run(in, env);
    EXPECT_EQ(r.status, c.code) << r.err;
    EXPECT_EQ(r.signal, c.signal);
    // An empty c.err is found at position 0 of whatever was printed, so those rows make no demand
    // on the standard error.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // A restart would have left a second report.
    EXPECT_EQ(in.reports().size(), 1u);
    EXPECT_EQ(snapshot(in.packs), before);
}

INSTANTIATE_TEST_SUITE_P(Flow, InstalledEnding, testing::ValuesIn(ending_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- VORLEX_LOG ----

// Writes a line to each stream; between them it reads the log to see that the first line is
// already in the file.
const char* const two_lines =
    "print('out line')\n"
    "log = os.environ.get('VORLEX_LOG')\n"
    "seen = open(log, encoding='utf-8').read() if log and os.path.exists(log) else ''\n"
    "print('err line', file=sys.stderr)\n"
    "report(seen=seen)";

TEST(Log, BothStreamsAppendToOneFileLineByLine) {
    Install in(two_lines);
    fs::path log = in.tmp / "shell.log";
    // Text already in the file tells appending from truncating.
    put_new(log, "earlier\n");
    Env env = in.base_env();
    env["VORLEX_LOG"] = log.string();
    Outcome r = run(in, env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get(log), "earlier\nout line\nerr line\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    auto reports = in.reports();
    // The first report comes from the core's start, the second from the report() call in
    // two_lines, which is the one that carries seen.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[1].flag("same_stream"));
    // The body does not flush, yet its first line is in the file before the second is written, so
    // a crash in between would not lose it.
    EXPECT_EQ(reports[1].text("seen"), "earlier\nout line\n");
}

TEST(Log, RelativePathIsTakenAgainstTheCurrentFolder) {
    Install in(two_lines);
    fs::path cwd = in.tmp / "work";
    // Only the working folder gets a logs folder. A path taken against the installation would find
    // none there, and the text would be missing here.
    fs::create_directories(cwd / "logs");
    Env env = in.base_env();
    env["VORLEX_LOG"] = "logs/shell.log";
    Outcome r = run(in, env, {.cwd = cwd});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get(cwd / "logs" / "shell.log"), "out line\nerr line\n");
    EXPECT_FALSE(present(in.dir / "logs"));
}

struct NoLogCase {
    const char* name;
    std::optional<std::string> value;  // relative to the temporary folder; nullopt: unset
};
FLOW_PRINT_CASE(NoLogCase)

const NoLogCase no_log_cases[] = {
    {"unset", std::nullopt},
    {"empty", ""},
    {"missing_folder", "nowhere/shell.log"},
};

class NoLog : public testing::TestWithParam<NoLogCase> {};

TEST_P(NoLog, StreamsStayAsTheyWereAndNothingIsCreated) {
    const NoLogCase& c = GetParam();
    Install in(two_lines);
    Env env = in.base_env();
    // The empty value needs its own branch: in.tmp / "" would name the temporary folder instead of
    // giving an empty variable.
    if (c.value) env["VORLEX_LOG"] = c.value->empty() ? "" : in.tmp / *c.value;
    Outcome r = run(in, env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "out line\n");
    EXPECT_EQ(r.err, "err line\n");
    // The shell must not create missing parent folders for a log.
    EXPECT_FALSE(present(in.tmp / "nowhere"));
    auto reports = in.reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_FALSE(reports[1].flag("same_stream"));
}

INSTANTIATE_TEST_SUITE_P(Flow, NoLog, testing::ValuesIn(no_log_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Log, TraceOfAnUnhandledErrorEndsTheFile) {
    Install in("print('before')\nraise RuntimeError('log boom')");
    fs::path log = in.tmp / "shell.log";
    Env env = in.base_env();
    env["VORLEX_LOG"] = log.string();
    Outcome r = run(in, env);
    EXPECT_EQ(r.status, 1);
    std::string text = get(log);
    // Only the two ends are compared, because the frames between them hold paths and line
    // positions that change with the installation.
    EXPECT_TRUE(text.starts_with("before\nTraceback (most recent call last):\n")) << text;
    EXPECT_TRUE(text.ends_with("RuntimeError: log boom\n")) << text;
    EXPECT_EQ(r.err, "");
}

// ---- the streams of the process ----

// What native code writes through the C library reaches a redirected file at once, in its order
// with the interpreter's own output.
TEST(Streams, NativeAndInterpreterOutputKeepTheirOrder) {
    // The C library normally buffers stdout in full when it goes to a file, so two and four would
    // come out only at exit, after three. The interpreter's lines are flushed explicitly, which
    // leaves the C library's buffering as the thing under test. in_dll reads the stderr pointer
    // variable out of the library.
    Install in(
        "import ctypes\n"
        "libc = ctypes.CDLL(None)\n"
        "print('one', flush=True)\n"
        "libc.puts(b'two')\n"
        "print('three', flush=True)\n"
        "libc.printf(b'four\\n')\n"
        "print('five', file=sys.stderr, flush=True)\n"
        "libc.fputs(b'six\\n', ctypes.c_void_p.in_dll(libc, 'stderr'))\n"
        "print('seven', file=sys.stderr, flush=True)");
    Env env = in.base_env();
    env["VORLEX_NO_PACK"] = "1";
    Outcome r = run(in, env);
    ASSERT_EQ(r.status, 0) << r.err;
    // The two streams are captured apart, so order is checked within each, not between them.
    EXPECT_EQ(r.out, "one\ntwo\nthree\nfour\n");
    EXPECT_EQ(r.err, "five\nsix\nseven\n");
}

// Under the C locale, as services and containers have it, the streams and file names are UTF-8.
TEST(Streams, TheCLocaleGivesUtf8) {
    Install in(
        "print('안녕하세요')\n"
        "open(os.path.join(HERE, '가나.txt'), 'w').close()\n"
        "print(sys.getfilesystemencoding(), sys.stdout.encoding)");
    for (const char* locale : {"C", "POSIX"}) {
        Env env = in.base_env();
        env.erase("LANG");
        // LC_ALL outranks the other locale variables, so the test machine's own settings cannot
        // bring UTF-8 in.
        env["LC_ALL"] = locale;
        env["VORLEX_NO_PACK"] = "1";
        Outcome r = run(in, env);
        EXPECT_EQ(r.status, 0) << locale << ": " << r.err;
        EXPECT_EQ(r.out, "안녕하세요\nutf-8 utf-8\n") << locale;
        EXPECT_TRUE(present(in.core() / "가나.txt")) << locale;
        // Both rounds share one installation. A file left by the first would satisfy the check of
        // the second.
        fs::remove(in.core() / "가나.txt");
    }
}

}  // namespace
}  // namespace flow
