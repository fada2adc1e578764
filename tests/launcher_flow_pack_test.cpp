// Packs at start: the switches, a pack's hand-over, the roll-back with its self-restart, the
// endings that are not rolled back, and a pack that never confirms its screen.
#include <gtest/gtest.h>

#include "launcher/reasons.h"
#include "tests/launcher_flow_support.h"

namespace flow {
namespace {

// Tests here build a throwaway installation, write packs whose cores are small Python bodies, run
// the shell as a process and then look at what is left behind. Evidence comes from three places:
// the exit status or signal, the reports written by the cores that ran, and two marker files in
// the pack folder. `.trying` counts starts and goes away when the core calls confirm(); `.bad`
// holds the reason why a pack is out of use. Environment and pack files must be in place before
// run(), and reports and markers are read only after it returns. A second report from a single run
// means that the shell restarted itself on the installed core.
const std::string confirming = core_app("confirm()");

// ---- switches ----

struct SwitchCase {
    const char* name;
    Env env;
    // For VORLEX_PACK_SAME this also says whether the pack folder is still there afterwards,
    // because a pack that may not run there is removed as outdated.
    bool pack_runs;
};
FLOW_PRINT_CASE(SwitchCase)

const SwitchCase no_pack_cases[] = {
    {"one_switches_packs_off", {{"VORLEX_NO_PACK", "1"}}, false},
    {"zero_does_not", {{"VORLEX_NO_PACK", "0"}}, true},
    {"true_does_not", {{"VORLEX_NO_PACK", "true"}}, true},
    {"empty_does_not", {{"VORLEX_NO_PACK", ""}}, true},
    {"unset_does_not", {}, true},
};

// The fixture holds no state. The installation is made inside the test body, so the cases share no
// files and can run in any order.
class NoPack : public testing::TestWithParam<SwitchCase> {};

// Two packs tell the outcomes apart. When packs are on, 1.0 is cleared away and 1.5 runs; with the
// value "1" both folders must stay exactly as they were. Values such as "0", "true" and the empty
// string count as not switched off.
TEST_P(NoPack, OnlyOneSwitchesPacksOff) {
    const SwitchCase& c = GetParam();
    Install in;
    make_pack(in.packs, {.name = "1.0", .app = confirming});  // outdated
    // This core returns without confirming, so its counter stays behind as proof that the shell
    // counted the start.
    make_pack(in.packs, {.name = "1.5", .app = core_app("pass")});
    // Taken after both packs exist and before the run, so any marker written or folder removed by
    // the shell shows up as a difference.
    auto before = snapshot(in.packs);
    Env env = in.base_env();
    env.insert(c.env.begin(), c.env.end());
    Outcome r = run(in, env);
    ASSERT_EQ(r.status, 0) << r.err;
    auto reports = in.reports();
    // ASSERT stops the test here, because reports[0] below would be out of bounds on an empty
    // list.
    ASSERT_EQ(reports.size(), 1u);
    if (c.pack_runs) {
        EXPECT_EQ(reports[0].text("VORLEX_PACK"), "1.5");
        EXPECT_FALSE(present(in.packs / "1.0"));
        // One start without a confirmation: the counter went from no file to "1" and nothing took
        // it away.
        EXPECT_EQ(get(in.packs / "1.5" / ".trying"), "1");
    } else {
        EXPECT_EQ(reports[0].text("VORLEX_PACK"), "");
        EXPECT_EQ(snapshot(in.packs), before);  // nothing read into markers, nothing removed
    }
}

// gtest adds the case's name to the test's name, so names must be unique within a table and may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Flow, NoPack, testing::ValuesIn(no_pack_cases),
                         [](const auto& info) { return std::string(info.param.name); });

const SwitchCase same_cases[] = {
    {"one_allows_the_installed_version", {{"VORLEX_PACK_SAME", "1"}}, true},
    {"true_does_not", {{"VORLEX_PACK_SAME", "true"}}, false},
    {"unset_does_not", {}, false},
};

class PackSame : public testing::TestWithParam<SwitchCase> {};

// The pack carries the installed version's own number, 1.01. With the switch at "1" it runs and
// its folder stays; otherwise the installed core runs, VORLEX_PACK is empty and the folder is
// deleted.
TEST_P(PackSame, OnlyOneAllowsAPackOfTheInstalledVersion) {
    const SwitchCase& c = GetParam();
    Install in;
    make_pack(in.packs, {.name = "1.01", .app = confirming});
    Env env = in.base_env();
    env.insert(c.env.begin(), c.env.end());
    Outcome r = run(in, env);
    ASSERT_EQ(r.status, 0) << r.err;
    auto reports = in.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text("VORLEX_PACK"), c.pack_runs ? "1.01" : "");
    EXPECT_EQ(present(in.packs / "1.01"), c.pack_runs);  // otherwise outdated and removed
}

INSTANTIATE_TEST_SUITE_P(Flow, PackSame, testing::ValuesIn(same_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct PacksFolderCase {
    const char* name;
    // The optional keeps a variable that is set to an empty string apart from one that is missing;
    // both have to lead to the same folder.
    std::optional<std::string> packs;  // VORLEX_PACKS; nullopt: unset
};
FLOW_PRINT_CASE(PacksFolderCase)

const PacksFolderCase packs_folder_cases[] = {{"empty", ""}, {"unset", std::nullopt}};

class PacksFolder : public testing::TestWithParam<PacksFolderCase> {};

// The two folders hold different versions, so the reported version alone shows which folder was
// searched.
TEST_P(PacksFolder, FallsBackToTheDataFolder) {
    Install in;
    fs::path data_packs = in.home / ".vorlexwisp" / "packs";
    make_pack(data_packs, {.name = "1.5", .app = confirming});
    // Its number is higher than 1.5, so it would win the choice if this folder were searched as
    // well.
    make_pack(in.packs, {.name = "1.6", .app = confirming});  // never looked at
    Env env = in.base_env();
    // Erased first, so that the "unset" case really starts without the variable; the "empty" case
    // then puts it back with no text.
    env.erase("VORLEX_PACKS");
    if (GetParam().packs) env["VORLEX_PACKS"] = *GetParam().packs;
    Outcome r = run(in, env);
    ASSERT_EQ(r.status, 0) << r.err;
    auto reports = in.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text("VORLEX_PACK"), "1.5");
    EXPECT_EQ(reports[0].text("path0"), (data_packs / "1.5").string());
    EXPECT_FALSE(present(in.packs / "1.6" / ".trying"));
}

INSTANTIATE_TEST_SUITE_P(Flow, PacksFolder, testing::ValuesIn(packs_folder_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a pack's hand-over ----

TEST(Pack, ValidPackRunsWithItsOwnHandOver) {
    Install in;
    std::string page = get(in.core() / "ui.html");
    // With the installed page altered, a start on the installed core would differ from a normal
    // one; VORLEX_TAMPER must still be unset below because a pack is running.
    put_new(in.core() / "ui.html",
            page + "changed");  // the installed page is not checked for a pack
    make_pack(in.packs, {.name = "1.5", .app = confirming});
    make_pack(in.packs, {.name = "1.2", .app = confirming});
    Outcome r = run(in, in.base_env(), {.args = {"a b"}});
    ASSERT_EQ(r.status, 0) << r.err;
    auto reports = in.reports();
    ASSERT_EQ(reports.size(), 1u);
    const Report& rep = reports[0];
    fs::path pack = in.packs / "1.5";
    EXPECT_EQ(rep.text("path0"), pack.string());
    EXPECT_EQ(rep.text("VORLEX_CORE"), pack.string());
    EXPECT_EQ(rep.text("VORLEX_PACK"), "1.5");
    // The base folder is handed over with links resolved, hence the canonical form here, while the
    // pack path is compared as it was given.
    EXPECT_EQ(rep.text("VORLEX_BASE"), fs::canonical(in.dir).string());
    EXPECT_EQ(rep.text("VORLEX_SHELL"), "1");
    EXPECT_EQ(rep.text("VORLEX_PY"), py_tag());
    EXPECT_EQ(rep.text("VORLEX_PACK_BACK"), "");
    // nullopt means that the variable does not exist at all, unlike VORLEX_PACK_BACK above, which
    // is set but empty.
    EXPECT_EQ(rep.text("VORLEX_TAMPER"), std::nullopt);
    // The core read this value while it was running. By the time the test looks at the folder,
    // confirm() has removed the file, so the two checks on `.trying` do not contradict each other.
    EXPECT_EQ(rep.text("trying"), "1");  // raised by one before the hand-over
    // Index 0 is the executable. The argument has to arrive as one word, with its space intact.
    EXPECT_EQ(rep.argv().at(1), "a b");
    EXPECT_FALSE(present(pack / ".trying"));  // the core confirmed
    EXPECT_FALSE(present(pack / ".bad"));
    EXPECT_FALSE(present(in.packs / "1.2" / ".trying"));
}

// `back` is the expected VORLEX_PACK_BACK, the variable that names a pack put out of use.
struct BackCase {
    const char* name;
    Env inherited;
    std::string back;
};
FLOW_PRINT_CASE(BackCase)

const BackCase back_cases[] = {
    {"from_the_choice", {}, "1.6"},
    {"inherited_wins", {{"VORLEX_PACK_BACK", "1.9"}}, "1.9"},
};

class PackBack : public testing::TestWithParam<BackCase> {};

// 1.6 is considered first because it is higher, fails its signature check and is marked; the shell
// then goes on to 1.5 in the same start. The variable names 1.6 unless the environment already had
// a value: with 1.9 inherited, 1.9 is passed on.
TEST_P(PackBack, FirstPackMadeUnusableUnlessInherited) {
    Install in;
    make_pack(in.packs, {.name = "1.6", .app = confirming, .bad_signature = true});
    make_pack(in.packs, {.name = "1.5", .app = confirming});
    Env env = in.base_env();
    env.insert(GetParam().inherited.begin(), GetParam().inherited.end());
    Outcome r = run(in, env);
    ASSERT_EQ(r.status, 0) << r.err;
    auto reports = in.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text("VORLEX_PACK"), "1.5");
    EXPECT_EQ(reports[0].text("VORLEX_PACK_BACK"), GetParam().back);
    // The marker is written in both cases; an inherited value changes only what is reported, not
    // what is marked.
    EXPECT_EQ(get(in.packs / "1.6" / ".bad"), failed(reason::bad_signature));
}

INSTANTIATE_TEST_SUITE_P(Flow, PackBack, testing::ValuesIn(back_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A shell built without a key refuses every pack, a validly signed one too, and runs the
// installed core.
TEST(NoKey, EveryPackIsRefused) {
    Install in;
    fs::path pack = make_pack(in.packs, {.name = "1.5", .app = confirming});
    Outcome r = run(in, in.base_env(), {}, in.dir / "VorlexWisp_nokey");
    ASSERT_EQ(r.status, 0) << r.err;
    auto reports = in.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text("VORLEX_PACK"), "");
    EXPECT_EQ(reports[0].text("VORLEX_PACK_BACK"), "1.5");
    EXPECT_EQ(reports[0].text("path0"), (fs::canonical(in.dir) / "core").string());
    EXPECT_EQ(get(pack / ".bad"), failed(reason::bad_signature));
    // The signature is judged before the start is counted, so a refused pack gets `.bad` but no
    // counter.
    EXPECT_FALSE(present(pack / ".trying"));
}

// ---- roll-back ----

struct RollBackCase {
    const char* name;
    std::string pack_app;   // empty: the pack has no app.py
    const char* installed;  // body of the installed core
    // The shell's own exit status, which is that of the restarted child: 3 when the installed core
    // raises SystemExit(3), although the pack failed with a RuntimeError.
    int code;
    const char* trace_end;  // how the trace in .bad ends
};
FLOW_PRINT_CASE(RollBackCase)

const RollBackCase roll_back_cases[] = {
    {"core_raises", core_app("print('pack says')\nraise RuntimeError('pack boom')"),
     "print('installed says')", 0, "RuntimeError: pack boom\n"},
    {"app_cannot_be_imported", "", "print('installed says')", 0,
     "ModuleNotFoundError: No module named 'app'\n"},
    {"import_fails", "raise ImportError('broken pack')\n", "print('installed says')", 0,
     "ImportError: broken pack\n"},
    {"child_status_passes_on", core_app("raise RuntimeError('pack boom')"),
     "print('installed says')\nraise SystemExit(3)", 3, "RuntimeError: pack boom\n"},
};

class RollBack : public testing::TestWithParam<RollBackCase> {};

// The pack fails, its trace goes into `.bad`, and the shell starts itself again with packs
// switched off. The test then follows the arguments, the environment, the log and the exit status
// through to that second process.
TEST_P(RollBack, MarksThePackAndRestartsOnTheInstalledCore) {
    const RollBackCase& c = GetParam();
    Install in(c.installed);
    fs::path pack = make_pack(in.packs, {.name = "1.5", .app = c.pack_app});
    // Its bad signature makes the first process start with VORLEX_PACK_BACK at 1.6. The restart
    // must replace that with 1.5, so a value merely inherited by the child would be caught.
    make_pack(in.packs, {.name = "1.6", .app = confirming, .bad_signature = true});
    fs::path log = in.tmp / "shell.log";
    Env env = in.base_env();
    env["VORLEX_LOG"] = log.string();
    // A space and both kinds of quote show whether arguments are passed on as a list; joining them
    // into one command line would split or alter them.
    std::vector<std::string> args = {"--flag", "two words", "q'\"q"};
    Outcome r = run(in, env, {.args = args});
    EXPECT_EQ(r.status, c.code) << r.err << get(log);

    std::string bad = get(pack / ".bad");
    EXPECT_TRUE(bad.starts_with("Traceback (most recent call last):\n")) << bad;
    EXPECT_TRUE(bad.ends_with(c.trace_end)) << bad;
    // The roll-back leaves the counter alone: one start was counted and none was confirmed.
    EXPECT_EQ(get(pack / ".trying"), "1");

    auto reports = in.reports();
    // The last report is the child's in every case. It is the only one when the pack's app.py is
    // missing or fails while being imported, because main() is never reached there.
    const Report& child = reports.back();
    EXPECT_EQ(child.text("VORLEX_PACK"), "");
    EXPECT_EQ(child.text("VORLEX_NO_PACK"), "1");
    EXPECT_EQ(child.text("VORLEX_PACK_BACK"),
              "1.5");  // the failed pack, not the one marked by the choice
    EXPECT_EQ(child.text("path0"), (fs::canonical(in.dir) / "core").string());
    std::vector<std::string> argv = child.argv();
    // The extra one is the executable. The size must match before the next line, since std::equal
    // with three iterators does not check the length of the second range.
    ASSERT_EQ(argv.size(), args.size() + 1);
    EXPECT_TRUE(std::equal(args.begin(), args.end(), argv.begin() + 1));
    if (reports.size() == 2) {  // the pack's core reported before it failed
        EXPECT_EQ(reports[0].text("VORLEX_PACK"), "1.5");
        EXPECT_EQ(reports[0].text("VORLEX_PACK_BACK"), "1.6");
        // The installed core's parent is the process that ran the pack, so the shell stays alive
        // and starts a child instead of replacing itself.
        EXPECT_EQ(child.rec.find("ppid")->number, reports[0].rec.find("pid")->number);
    }
    // The child's output follows the parent's in the one log file.
    std::string text = get(log);
    size_t parent_line = text.find("pack says"), child_line = text.find("installed says");
    EXPECT_NE(child_line, std::string::npos) << text;
    // Only core_raises prints this text. In the other cases parent_line is npos, the largest
    // size_t, and the comparison would fail; for core_raises the same property makes a missing
    // parent line count as a failure.
    if (c.pack_app.find("pack says") != std::string::npos) {
        EXPECT_LT(parent_line, child_line) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Flow, RollBack, testing::ValuesIn(roll_back_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The message alone is 5000 characters long, so the cut at 3000 falls inside the run of x. The
// text therefore keeps its heading and ends in x, without the newline that closes a full trace.
// All of it is ASCII, so bytes and characters agree.
TEST(RollBackTrace, LongTraceIsCutToItsFirst3000Characters) {
    Install in;
    fs::path pack =
        make_pack(in.packs, {.name = "1.5", .app = core_app("raise RuntimeError('x' * 5000)")});
    Outcome r = run(in, in.base_env());
    EXPECT_EQ(r.status, 0) << r.err;
    std::string bad = get(pack / ".bad");
    EXPECT_EQ(bad.size(), 3000u);
    EXPECT_TRUE(bad.starts_with("Traceback (most recent call last):\n"));
    EXPECT_TRUE(bad.ends_with("xxxx"));
}

// ---- a roll-back whatever the failed core did ----

const char* const drop_modules =
    "for m in ('traceback', 'linecache', 'tokenize', 'subprocess', 'os', 'posixpath', 'select',\n"
    "          'selectors', '_posixsubprocess', 'ast', 'unicodedata', 'signal', 'threading'):\n"
    "    sys.modules.pop(m, None)\n";

// A core that spoils its own interpreter before it fails, or a pack whose signed files share names
// with standard modules.
struct HostileCase {
    const char* name;
    std::string before_failing;  // what the pack's core does before it fails
    std::vector<std::pair<std::string, std::string>> listed;  // signed modules of the pack
};
FLOW_PRINT_CASE(HostileCase)

const HostileCase hostile_cases[] = {
    {"pack_holds_select", "", {{"select.py", "raise RuntimeError('the pack\'s select')\n"}}},
    {"pack_holds_subprocess",
     "",
     {{"subprocess.py", "raise RuntimeError('the pack\'s subprocess')\n"}}},
    {"pack_holds_traceback",
     "",
     {{"traceback.py", "raise RuntimeError('the pack\'s traceback')\n"}}},
    {"broken_meta_path",
     std::string("class Broken:\n    def find_spec(self, *args, **kwargs):\n        raise "
                 "RuntimeError('finder')\n"
                 "sys.meta_path.insert(0, Broken())\n") +
         drop_modules,
     {}},
    {"broken_import",
     std::string("import builtins\n") + drop_modules +
         "def refuse(*args, **kwargs):\n    raise RuntimeError('no imports')\n"
         "builtins.__import__ = refuse\n",
     {}},
    {"emptied_search_path",
     "sys.path[:] = []\nsys.path_hooks[:] = []\nsys.path_importer_cache.clear()\n",
     {}},
    {"changed_command_line", "sys.argv[:] = [sys.argv[0], '--other']\n", {}},
    {"broken_streams",
     "class Broken:\n    def write(self, s):\n        raise OSError('write')\n"
     "    def flush(self):\n        raise OSError('flush')\nsys.stdout = sys.stderr = Broken()\n",
     {}},
    // The trace shows the lines that ran; nothing is read from the pack folder, where a FIFO that
    // nobody writes has taken the place of app.py.
    {"source_swapped_for_a_fifo",
     "import linecache\nos.remove(__file__)\nos.mkfifo(__file__)\nlinecache.clearcache()\n",
     {}},
};

class HostileCore : public testing::TestWithParam<HostileCase> {};

// Whatever the core did to imports, search paths, streams or arguments, the result must be that of
// a plain failure: a trace that ends in the core's own error and a restart on the installed core.
// An error from the spoiled parts, such as "finder" or "no imports", must not take its place.
TEST_P(HostileCore, IsRolledBackAllTheSame) {
    const HostileCase& c = GetParam();
    Install in("print('installed says')");
    // Each non-empty `before_failing` ends with a newline, so the raise added after it starts on a
    // line of its own.
    fs::path pack =
        make_pack(in.packs, {.name = "1.5",
                             .app = core_app(c.before_failing + "raise RuntimeError('pack boom')"),
                             .extra_files = c.listed});
    std::vector<std::string> args = {"--flag", "two words"};
    Outcome r = run(in, in.base_env(), {.args = args});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string bad = get(pack / ".bad");
    EXPECT_TRUE(bad.starts_with("Traceback (most recent call last):\n")) << bad;
    EXPECT_TRUE(bad.ends_with("RuntimeError: pack boom\n")) << bad;
    auto reports = in.reports();
    // The pack's core writes its report before the spoiling code runs, so both processes are
    // counted.
    ASSERT_EQ(reports.size(), 2u) << r.err;
    EXPECT_EQ(reports[1].text("VORLEX_PACK"), "");
    EXPECT_EQ(reports[1].text("VORLEX_PACK_BACK"), "1.5");
    // In changed_command_line the core has overwritten sys.argv with '--other'; the child still
    // has to receive the arguments the shell was started with.
    std::vector<std::string> argv = reports[1].argv();
    ASSERT_EQ(argv.size(), args.size() + 1);
    EXPECT_TRUE(std::equal(args.begin(), args.end(), argv.begin() + 1));
    // In broken_streams only the stream objects of the pack's process are replaced. The child is a
    // new process and prints normally.
    EXPECT_NE(r.out.find("installed says"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Flow, HostileCore, testing::ValuesIn(hostile_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The trace in .bad quotes the signed source that ran.
TEST(RollBackTrace, ShowsTheLinesThatRan) {
    Install in;
    fs::path pack =
        make_pack(in.packs, {.name = "1.5", .app = core_app("raise RuntimeError('pack boom')")});
    Outcome r = run(in, in.base_env());
    EXPECT_EQ(r.status, 0) << r.err;
    // Python indents a quoted source line by four spaces, so this matches the line of code in the
    // trace and not the closing "RuntimeError: pack boom".
    EXPECT_NE(get(pack / ".bad").find("    raise RuntimeError('pack boom')\n"), std::string::npos)
        << get(pack / ".bad");
}

struct ChildSignalCase {
    const char* name;
    const char* installed;  // body of the installed core that the restart runs
    int signal;
};
FLOW_PRINT_CASE(ChildSignalCase)

const ChildSignalCase child_signal_cases[] = {
    {"interrupt", "raise KeyboardInterrupt", SIGINT},
    {"killed", "import signal\nos.kill(os.getpid(), signal.SIGKILL)", SIGKILL},
    {"terminated", "import signal\nos.kill(os.getpid(), signal.SIGTERM)", SIGTERM},
};

class ChildSignal : public testing::TestWithParam<ChildSignalCase> {};

// The restarted child ends by a signal: so does the shell, by the same one.
TEST_P(ChildSignal, EndsTheShellTheSameWay) {
    Install in(GetParam().installed);
    fs::path pack =
        make_pack(in.packs, {.name = "1.5", .app = core_app("raise RuntimeError('pack boom')")});
    Outcome r = run(in, in.base_env());
    EXPECT_EQ(r.signal, GetParam().signal) << r.status << r.err;
    EXPECT_TRUE(get(pack / ".bad").ends_with("RuntimeError: pack boom\n"));
    // The child reported before it ended, which shows that the signal came from the installed
    // core's body and not from a failed start.
    EXPECT_EQ(in.reports().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Flow, ChildSignal, testing::ValuesIn(child_signal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Whatever the first command-line word says, the restart starts the running executable.
TEST(FirstCommandLineWord, IsNotWhatTheRestartStarts) {
    Install in;
    fs::path pack =
        make_pack(in.packs, {.name = "1.5", .app = core_app("raise RuntimeError('pack boom')")});
    Outcome r = run(in, in.base_env(), {.args = {"hello"}, .argv0 = "/bin/echo"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("hello"), std::string::npos) << r.out;
    auto reports = in.reports();
    ASSERT_EQ(reports.size(), 2u) << r.err;
    const std::string exe = (fs::canonical(in.dir) / "VorlexWisp").string();
    // Even the first process shows its core the real executable in place of "/bin/echo", and the
    // restart shows the same.
    EXPECT_EQ(reports[0].argv(), (std::vector<std::string>{exe, "hello"}));
    EXPECT_EQ(reports[1].argv(), (std::vector<std::string>{exe, "hello"}));
    EXPECT_EQ(reports[1].text("VORLEX_PACK_BACK"), "1.5");
}

// `code` is -1 when the process ended by a signal, and `signal` is 0 when it exited by itself. An
// empty `trying` means that the file is gone.
struct NoRollBackCase {
    const char* name;
    const char* body;
    int code;
    int signal;
    std::optional<std::string> trying;  // .trying after the run
};
FLOW_PRINT_CASE(NoRollBackCase)

const NoRollBackCase no_roll_back_cases[] = {
    {"fails_after_confirming", "confirm()\nraise RuntimeError('late boom')", 1, 0, std::nullopt},
    {"exit_request", "raise SystemExit(5)", 5, 0, "1"},
    {"interrupt", "raise KeyboardInterrupt", -1, SIGINT, "1"},
    {"exit_request_subclass", "class Quit(SystemExit): pass\nraise Quit(6)", 6, 0, "1"},
};

class NoRollBack : public testing::TestWithParam<NoRollBackCase> {};

// Two things rule out a roll-back: the core has already confirmed, or it ended by an exit request
// or an interrupt and not by an error. A subclass of SystemExit counts as an exit request too, so
// Quit(6) simply ends the shell with 6.
TEST_P(NoRollBack, EndsTheShellWithoutMarkOrRestart) {
    const NoRollBackCase& c = GetParam();
    Install in;
    fs::path pack = make_pack(in.packs, {.name = "1.5", .app = core_app(c.body)});
    Outcome r = run(in, in.base_env());
    EXPECT_EQ(r.status, c.code) << r.err;
    EXPECT_EQ(r.signal, c.signal);
    EXPECT_FALSE(present(pack / ".bad"));
    // A missing file becomes nullopt and an existing one its text, so an empty file would not pass
    // for a missing one.
    EXPECT_EQ(present(pack / ".trying") ? std::optional(get(pack / ".trying")) : std::nullopt,
              c.trying);
    EXPECT_EQ(in.reports().size(), 1u);  // no second process
}

INSTANTIATE_TEST_SUITE_P(Flow, NoRollBack, testing::ValuesIn(no_roll_back_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The two cases remove different paths to the same program while it is running.
struct RestartTargetCase {
    const char* name;
    bool via_link;  // started through a link that the core removes; else the executable removed
    bool restarts;  // the restart finds the executable
};
FLOW_PRINT_CASE(RestartTargetCase)

// The executable to start again is the running file as the system records it: the path by which
// it was started does not matter, only whether that file is still there.
const RestartTargetCase restart_target_cases[] = {
    {"executable_removed", false, false},
    {"start_path_removed", true, true},
};

class RestartTarget : public testing::TestWithParam<RestartTargetCase> {};

// Removing the link does no harm, because the restart uses the file behind it. Removing the file
// itself leaves nothing to start: the shell then ends with status 1 and shows both the restart
// error and the pack's own error.
TEST_P(RestartTarget, IsTheRunningFile) {
    const RestartTargetCase& c = GetParam();
    Install in;
    fs::path link = in.tmp / "start-link";
    // The path that the pack's core will delete, worked out beforehand because it is written into
    // the core's source.
    fs::path gone = c.via_link ? link : fs::canonical(in.dir) / "VorlexWisp";
    if (c.via_link) fs::create_symlink(in.exe(), link);
    // The path goes into a Python string literal in single quotes, so it must not contain a quote
    // or a backslash.
    std::string body =
        "os.remove(" + std::string("'") + gone.string() + "')\nraise RuntimeError('gone')";
    fs::path pack = make_pack(in.packs, {.name = "1.5", .app = core_app(body)});
    Outcome r = run(in, in.base_env(), {}, c.via_link ? link : fs::path());
    // Checked for both cases: the pack is marked even when no restart can follow.
    EXPECT_TRUE(get(pack / ".bad").ends_with("RuntimeError: gone\n"));
    if (!c.restarts) {
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(std::string("RuntimeError: ") + launcher::reason::cannot_restart),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("RuntimeError: gone"), std::string::npos) << r.err;  // chained
        EXPECT_EQ(in.reports().size(), 1u);
        // What follows describes the second process, which exists only when the executable was
        // found.
        return;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    auto reports = in.reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].text("VORLEX_PACK_BACK"), "1.5");
    // The link was the start path, yet the child's first word is the real file.
    EXPECT_EQ(reports[1].argv().at(0), (fs::canonical(in.dir) / "VorlexWisp").string());
}

INSTANTIATE_TEST_SUITE_P(Flow, RestartTarget, testing::ValuesIn(restart_target_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Started twice without confirming, the pack is marked bad at the third start without being run.
TEST(NeverConfirms, MarkedAtTheThirdStart) {
    Install in;
    fs::path pack = make_pack(in.packs, {.name = "1.5", .app = core_app("pass")});
    for (const char* expected : {"1", "2"}) {
        Outcome r = run(in, in.base_env());
        ASSERT_EQ(r.status, 0) << r.err;
        // Reports pile up over the runs, so the last one belongs to the run just made.
        EXPECT_EQ(in.reports().back().text("VORLEX_PACK"), "1.5");
        EXPECT_EQ(get(pack / ".trying"), expected);
        EXPECT_FALSE(present(pack / ".bad"));
    }
    Outcome r = run(in, in.base_env());
    ASSERT_EQ(r.status, 0) << r.err;
    // Held by value, so it stays valid after the list it was taken from is gone.
    const Report third = in.reports().back();
    EXPECT_EQ(third.text("VORLEX_PACK"), "");
    EXPECT_EQ(third.text("VORLEX_PACK_BACK"), "1.5") << get(in.report);
    // The marker is the bare reason, with no trace, because the pack's code was not run this time.
    EXPECT_EQ(get(pack / ".bad"), reason::started_twice);
    // Still "2": a start that refuses the pack is not counted.
    EXPECT_EQ(get(pack / ".trying"), "2");
    // One report for each run: the refusal at the third start needs no restart.
    EXPECT_EQ(in.reports().size(), 3u);
}

}  // namespace
}  // namespace flow
