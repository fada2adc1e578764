// Faults during a start: the shell killed before the choice, during it and while a pack runs, and
// a packs folder that cannot be written. A kill never makes a bad pack usable, and the next start
// goes on from what is on disk. "During the choice" is while the newest pack's listed file, a
// sparse one of many gigabytes, is being hashed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/launcher_flow_support.h"

namespace flow {
namespace {

// Bounded wait until the process is blocked opening a FIFO (as /proc shows it); a kernel that does
// not show it leaves the wait at its bound, and the kill comes a little later than it could.
void wait_blocked_on_fifo(pid_t pid) {
    fs::path wchan = fs::path("/proc") / std::to_string(pid) / "wchan";
    for (int i = 0; i < 200; ++i) {
        if (get(wchan).find("wait_for_partner") != std::string::npos) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Nothing in a start waits before the choice, so the start is held before the executable runs
// at all: the dynamic loader opens a preloaded library that is a FIFO nobody writes.
void block_before_start(const Install& in, Env& env) {
    fs::path fifo = in.tmp / "preload.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    env["LD_PRELOAD"] = fifo.string();
}

enum class Where { before_choice, during_choice, pack_running };

// Pack 1.7, checked first: its signature passes, and hashing its listed file takes seconds (the
// digest listed for it is another's, which is never reached). The path of that file.
fs::path slow_pack(const fs::path& packs) {
    fs::path d = make_pack(
        packs, {.name = "1.7", .app = core_app("pass"), .extra_files = {{"big.bin", ""}}});
    put_sparse(d / "big.bin", uintmax_t(16) << 30);
    return d / "big.bin";
}

struct KillCase {
    const char* name;
    Where where;
};
FLOW_PRINT_CASE(KillCase)

const KillCase kill_cases[] = {
    {"before_the_choice", Where::before_choice},
    {"during_the_choice", Where::during_choice},
    {"while_a_pack_runs", Where::pack_running},
};

class Killed : public testing::TestWithParam<KillCase> {};

TEST_P(Killed, LeavesEveryPackUnchangedCountedOrMarked) {
    const Where where = GetParam().where;
    Install in;
    fs::path up = in.tmp / "up";
    std::string blocking = core_app(
        "if os.environ.get('FLOW_BLOCK'):\n"
        "    import time\n"
        "    open(os.environ['FLOW_BLOCK'], 'w').close()\n"
        "    time.sleep(300)\n"
        "confirm()");
    make_pack(in.packs, {.name = "1.0", .app = blocking});                    // outdated
    fs::path marked = make_pack(in.packs, {.name = "1.3", .app = blocking});  // already bad
    put_new(marked / ".bad", "earlier reason");
    fs::path good = make_pack(in.packs, {.name = "1.4", .app = blocking});
    fs::path forged = make_pack(in.packs, {.name = "1.6", .app = blocking, .bad_signature = true});
    fs::path slow;
    Env env = in.base_env();
    if (where == Where::before_choice) {
        block_before_start(in, env);
    } else if (where == Where::during_choice) {
        slow = slow_pack(in.packs);
    } else {
        env["FLOW_BLOCK"] = up.string();
    }
    auto before = snapshot(in.packs);

    Outcome r = run(in, env, {.while_running = [&](pid_t pid) {
                        if (where == Where::pack_running)
                            wait_for(up);
                        else if (where == Where::during_choice)
                            EXPECT_TRUE(wait_reading(pid, slow));
                        else
                            wait_blocked_on_fifo(pid);
                        kill(pid, SIGKILL);
                    }});
    EXPECT_EQ(r.signal, SIGKILL);

    auto after = snapshot(in.packs);
    if (where == Where::before_choice) {
        EXPECT_EQ(after, before);
    } else {
        EXPECT_FALSE(present(in.packs / "1.0"));  // removals come before any check
        EXPECT_EQ(get(marked / ".bad"), "earlier reason");
        EXPECT_FALSE(present(marked / ".trying"));
        EXPECT_FALSE(present(forged / ".trying"));
        if (where == Where::during_choice) {
            EXPECT_FALSE(present(forged / ".bad"));  // not reached yet
            EXPECT_FALSE(present(good / ".trying"));
        } else {
            EXPECT_EQ(get(forged / ".bad"), failed(reason::bad_signature));
            EXPECT_EQ(get(good / ".trying"), "1");  // counted, not marked
            EXPECT_FALSE(present(good / ".bad"));
        }
    }

    // The next start goes on from there: only the good pack runs.
    if (!slow.empty()) fs::remove_all(slow.parent_path());
    env.erase("LD_PRELOAD");
    env.erase("FLOW_BLOCK");
    Outcome next = run(in, env);
    ASSERT_EQ(next.status, 0) << next.err;
    const Report rep = in.reports().back();
    EXPECT_EQ(rep.text("VORLEX_PACK"), "1.4");
    EXPECT_EQ(rep.text("trying"), where == Where::pack_running ? "2" : "1");
    EXPECT_EQ(get(forged / ".bad"), failed(reason::bad_signature));
    EXPECT_EQ(get(marked / ".bad"), "earlier reason");
    EXPECT_FALSE(present(good / ".trying"));
}

INSTANTIATE_TEST_SUITE_P(Flow, Killed, testing::ValuesIn(kill_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct InterruptCase {
    const char* name;
    Where where;
    bool trace;  // the interpreter runs and prints the interrupt's trace
};
FLOW_PRINT_CASE(InterruptCase)

const InterruptCase interrupt_cases[] = {
    {"before_the_choice", Where::before_choice, false},  // before the interpreter, even
    {"during_the_choice", Where::during_choice, true},
    {"while_a_pack_runs", Where::pack_running, true},
};

class Interrupted : public testing::TestWithParam<InterruptCase> {};

// An interrupt passes through: the shell ends by it, nothing is marked and nothing restarts.
TEST_P(Interrupted, EndsTheShellWithoutMarkOrRestart) {
    const Where where = GetParam().where;
    Install in;
    fs::path up = in.tmp / "up";
    fs::path pack = make_pack(
        in.packs,
        {.name = "1.5",
         .app = core_app(
             "open(os.environ['FLOW_BLOCK'], 'w').close()\nimport time\ntime.sleep(300)")});
    Env env = in.base_env();
    env["FLOW_BLOCK"] = up.string();
    fs::path slow;
    if (where == Where::before_choice) {
        block_before_start(in, env);
    } else if (where == Where::during_choice) {
        slow = slow_pack(in.packs);
    }
    auto before = snapshot(in.packs);
    Outcome r = run(in, env, {.while_running = [&](pid_t pid) {
                        if (where == Where::pack_running)
                            wait_for(up);
                        else if (where == Where::during_choice)
                            EXPECT_TRUE(wait_reading(pid, slow));
                        else
                            wait_blocked_on_fifo(pid);
                        kill(pid, SIGINT);
                    }});
    EXPECT_EQ(r.signal, SIGINT) << r.err;
    if (GetParam().trace) {
        EXPECT_NE(r.err.find("KeyboardInterrupt"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(present(pack / ".bad"));
    if (where != Where::pack_running) {  // the interrupted pack is not marked either
        EXPECT_EQ(snapshot(in.packs), before);
        EXPECT_FALSE(present(in.report));
    } else {
        EXPECT_EQ(get(pack / ".trying"), "1");
        EXPECT_EQ(in.reports().size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Flow, Interrupted, testing::ValuesIn(interrupt_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct UnwritableCase {
    const char* name;
    bool with_valid_pack;
};
FLOW_PRINT_CASE(UnwritableCase)

const UnwritableCase unwritable_cases[] = {{"only_unusable_packs", false},
                                           {"with_a_valid_pack", true}};

class Unwritable : public testing::TestWithParam<UnwritableCase> {};

// Nothing can be removed or marked; the start goes on all the same. As root the shell runs as an
// unprivileged user, for whom the permissions hold.
TEST_P(Unwritable, PacksFolderThatCannotBeWrittenStillStarts) {
    // In the system's temporary folder: the unprivileged user may not reach the build tree.
    Install in("pass", fs::temp_directory_path());
    make_pack(in.packs, {.name = "1.0", .app = core_app("pass")});
    make_pack(in.packs, {.name = "1.6", .app = core_app("pass"), .bad_signature = true});
    if (GetParam().with_valid_pack) make_pack(in.packs, {.name = "1.5", .app = core_app("pass")});
    support::Run opt = packs_unwritable(in);
    auto before = snapshot(in.packs);
    Outcome r = run(in, in.base_env(), opt);
    ASSERT_EQ(r.status, 0) << r.err;
    auto reports = in.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text("VORLEX_PACK"), GetParam().with_valid_pack ? "1.5" : "");
    EXPECT_EQ(reports[0].text("trying"), std::nullopt);  // the count could not be written
    EXPECT_EQ(snapshot(in.packs), before);
}

INSTANTIATE_TEST_SUITE_P(Flow, Unwritable, testing::ValuesIn(unwritable_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the safety net when markers cannot be written ----

enum class Markers { read_only, full };

struct SafetyNetCase {
    const char* name;
    Markers markers;
};
FLOW_PRINT_CASE(SafetyNetCase)

const SafetyNetCase safety_net_cases[] = {{"read_only", Markers::read_only},
                                          {"full", Markers::full}};

class SafetyNet : public testing::TestWithParam<SafetyNetCase> {};

// The start count of a failing pack cannot be raised and its failure cannot be marked: every start
// still ends on the installed core, which learns which pack failed.
TEST_P(SafetyNet, FailingPackFallsBackWhenMarkersCannotBeWritten) {
    const Markers markers = GetParam().markers;
    Install in("pass", fs::temp_directory_path());
    std::optional<SmallFileSystem> small;
    if (markers == Markers::full) {
        small.emplace(in.packs, 256 * 1024);
        if (!small->mounted)
            GTEST_SKIP() << "a small file system needs a mount namespace of the test's own (root)";
    }
    fs::path pack =
        make_pack(in.packs, {.name = "1.5", .app = core_app("raise RuntimeError('pack boom')")});
    support::Run opt;
    if (markers == Markers::read_only)
        opt = packs_unwritable(in);
    else
        small->fill();

    size_t seen = 0;
    for (int start = 1; start <= 3; ++start) {
        Outcome r = run(in, in.base_env(), opt);
        ASSERT_EQ(r.status, 0) << "start " << start << ": " << r.err;
        auto reports = in.reports();
        ASSERT_GT(reports.size(), seen) << "start " << start;
        EXPECT_EQ(reports.back().text("VORLEX_PACK"), "") << "start " << start;
        if (start == 1) {  // the pack's core, then the installed core told of it
            ASSERT_EQ(reports.size(), 2u);
            EXPECT_EQ(reports[0].text("VORLEX_PACK"), "1.5");
            EXPECT_EQ(reports[1].text("VORLEX_PACK_BACK"), "1.5");
        }
        seen = reports.size();
    }
}

INSTANTIATE_TEST_SUITE_P(Flow, SafetyNet, testing::ValuesIn(safety_net_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a log that cannot take the output ----

enum class Log { device_full, file_system_full, fifo_without_reader };

struct LogFaultCase {
    const char* name;
    Log log;
};
FLOW_PRINT_CASE(LogFaultCase)

const LogFaultCase log_fault_cases[] = {
    {"device_full", Log::device_full},
    {"file_system_full", Log::file_system_full},
    {"fifo_without_reader", Log::fifo_without_reader},
};

class LogFault : public testing::TestWithParam<LogFaultCase> {};

// Output that the log cannot take is dropped, and a log that cannot be opened at once leaves the
// streams as they were: a pack whose core prints stays good, and the start never waits.
TEST_P(LogFault, NeitherFailsNorStopsTheCore) {
    const Log log = GetParam().log;
    Install in;
    fs::path pack =
        make_pack(in.packs, {.name = "1.5",
                             .app = core_app("for i in range(20000):\n    print('line', "
                                             "i)\nprint('err line', file=sys.stderr)\nconfirm()")});
    Env env = in.base_env();
    std::optional<SmallFileSystem> small;
    if (log == Log::device_full) {
        env["VORLEX_LOG"] = "/dev/full";
    } else if (log == Log::file_system_full) {
        fs::path logs = in.tmp / "logs";
        fs::create_directories(logs);
        small.emplace(logs, 64 * 1024);
        if (!small->mounted)
            GTEST_SKIP() << "a small file system needs a mount namespace of the test's own (root)";
        env["VORLEX_LOG"] = (logs / "shell.log").string();
    } else {
        fs::path fifo = in.tmp / "log.fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        env["VORLEX_LOG"] = fifo.string();
    }
    Outcome r = run(in, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.signal, 0);
    EXPECT_FALSE(present(pack / ".bad")) << get(pack / ".bad");
    EXPECT_FALSE(present(pack / ".trying"));  // the core ran to its confirmation
    ASSERT_EQ(in.reports().size(), 1u);
    if (log == Log::fifo_without_reader) {  // the streams as they were
        EXPECT_TRUE(r.out.starts_with("line 0\n")) << r.out.substr(0, 100);
        EXPECT_TRUE(r.out.ends_with("line 19999\n"));
        EXPECT_EQ(r.err, "err line\n");
    } else {
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
    if (log == Log::file_system_full) {
        EXPECT_TRUE(get(in.tmp / "logs/shell.log").starts_with("line 0\nline 1\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(Flow, LogFault, testing::ValuesIn(log_fault_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace flow
