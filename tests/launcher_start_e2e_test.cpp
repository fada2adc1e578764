// The process entry of the installed executable: the argument scan, the exit statuses, the
// start-time environment, the standard streams and the carried-module archive under faults.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/reasons.h"
#include "tests/launcher_support.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace lt = launcher_test;
namespace fs = std::filesystem;

namespace {

using lt::core_run;

// An installation whose core runs `body` as app.main(); app says so on standard output.
std::string installation_with_main(const std::string& name, const std::string& body) {
    std::string dir = lt::make_installation(name);
    support::put(dir + "/core/app.py", "def main():\n    print('APP RAN', flush=True)\n" + body);
    return dir;
}

// ---- the argument scan ----

// What a descriptor set-up gives the child: nothing; a pipe's read end at 5 whose write end is
// closed (a service reading it sees its end at once); a listening socket at 5 and such a pipe at 6.
enum class Fds { none, eof_pipe_at_5, socket_5_eof_pipe_6 };

enum class Start { normal, worker, tracker, fork_server, missing, refused };

struct ScanCase {
    const char* name;
    std::vector<std::string> args;
    Fds fds;
    Start start;
};

const std::string tracker = "from multiprocessing.resource_tracker import main";
const std::string fork_cmd =
    "from multiprocessing.forkserver import main; main(5, 6, ['__main__'], **{})";

const ScanCase scan_cases[] = {
    {"no_arguments", {}, Fds::none, Start::normal},
    {"fork_switch_last", {"--multiprocessing-fork"}, Fds::none, Start::normal},
    {"c_last", {"-c"}, Fds::none, Start::normal},
    {"m_last_after_argument", {"x", "-m"}, Fds::none, Start::normal},
    {"plain_arguments", {"a", "b", "c"}, Fds::none, Start::normal},
    {"worker_named",
     {"--multiprocessing-fork", "pipe_handle=5"},
     Fds::eof_pipe_at_5,
     Start::worker},
    {"worker_bare_number", {"--multiprocessing-fork", "5"}, Fds::eof_pipe_at_5, Start::worker},
    {"tracker_switch",
     {"--multiprocessing-resource-tracker", "5"},
     Fds::eof_pipe_at_5,
     Start::tracker},
    {"tracker_no_blank", {"-c", tracker + ";main(5)"}, Fds::eof_pipe_at_5, Start::tracker},
    {"tracker_blank", {"-c", tracker + "; main(5)"}, Fds::eof_pipe_at_5, Start::tracker},
    {"tracker_sys_prefix_hex",
     {"-c", "import sys; " + tracker + "; main(0x5)"},
     Fds::eof_pipe_at_5,
     Start::tracker},
    {"tracker_sys_prefix_octal",
     {"-c", "import sys; " + tracker + ";main(05)"},
     Fds::eof_pipe_at_5,
     Start::tracker},
    {"tracker_after_flags",
     {"-S", "-s", "-B", "-c", tracker + ";main(5)"},
     Fds::eof_pipe_at_5,
     Start::tracker},
    {"fork_server", {"-S", "-s", "-c", fork_cmd}, Fds::socket_5_eof_pipe_6, Start::fork_server},
    {"semaphore_tracker",
     {"-c", "from multiprocessing.semaphore_tracker import main;main(5)"},
     Fds::none,
     Start::missing},
    {"loky_tracker",
     {"-c", "from joblib.externals.loky.backend.resource_tracker import main; main(5, False)"},
     Fds::none,
     Start::missing},
    {"loky_worker",
     {"-c", "from joblib.externals.loky.backend.popen_loky_win32 import main; main()"},
     Fds::none,
     Start::missing},
    {"loky_worker_handles",
     {"-c",
      "from joblib.externals.loky.backend.popen_loky_win32 import main; main(pipe_handle=3, "
      "parent_pid=4)"},
     Fds::none,
     Start::missing},
    {"anyio", {"-m", "anyio.to_process"}, Fds::none, Start::missing},
    {"c_other_text", {"-c", "print('hi')"}, Fds::none, Start::refused},
    {"c_no_integer", {"-c", tracker + "; main(x)"}, Fds::none, Start::refused},
    {"m_other_module", {"-m", "json.tool"}, Fds::none, Start::refused},
    {"c_after_argument", {"file.txt", "-c", "pass"}, Fds::none, Start::refused},
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class Scan : public testing::TestWithParam<ScanCase> {};

TEST_P(Scan, StartsWhatTheCommandLineAsksFor) {
    const ScanCase& c = GetParam();
    std::string dir = installation_with_main(std::string("scan_") + c.name, "");
    support::Run r = core_run(c.args);
    int pipe_fds[2] = {-1, -1}, sock = -1;
    if (c.fds != Fds::none) {
        ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
        close(pipe_fds[1]);
    }
    if (c.fds == Fds::eof_pipe_at_5) r.fds = {{5, pipe_fds[0]}};
    if (c.fds == Fds::socket_5_eof_pipe_6) {
        sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;  // an autobound abstract address
        ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(sa_family_t)), 0);
        ASSERT_EQ(listen(sock, 4), 0);
        r.fds = {{5, sock}, {6, pipe_fds[0]}};
    }
    support::Outcome o = support::run(lt::executable(dir), r);
    if (pipe_fds[0] >= 0) close(pipe_fds[0]);
    if (sock >= 0) close(sock);

    ASSERT_FALSE(o.timed_out);
    bool app_ran = o.out.find("APP RAN") != std::string::npos;
    EXPECT_EQ(app_ran, c.start == Start::normal) << o.out << o.err;
    switch (c.start) {
        case Start::normal:
        case Start::tracker:
        case Start::fork_server: EXPECT_EQ(o.status, 0) << o.err; break;
        case Start::worker:  // spawn_main reads its task from the pipe, which is at its end
            EXPECT_EQ(o.status, 1);
            EXPECT_NE(o.err.find("in spawn_main"), std::string::npos) << o.err;
            EXPECT_NE(o.err.find("EOFError"), std::string::npos) << o.err;
            break;
        case Start::missing:
            EXPECT_EQ(o.status, 1);
            EXPECT_NE(
                o.err.find(std::string("ImportError: ") + launcher::reason::no_startup_module),
                std::string::npos)
                << o.err;
            break;
        case Start::refused: {
            size_t at = c.args.size() - 2;
            EXPECT_EQ(o.status, 2);
            EXPECT_EQ(o.err, "Error, the program tried to call itself with '" + c.args[at] +
                                 "' argument: '" + c.args[at + 1] + "'.\n");
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Scan, testing::ValuesIn(scan_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The worker start's named values: "None" gives None, any other value must be an integer.
struct WorkerCase {
    const char* name;
    std::vector<std::string> args;
    const char* err;
};

const WorkerCase worker_cases[] = {
    {"none_value", {"--multiprocessing-fork", "tracker_fd=None", "pipe_handle=5"}, "EOFError"},
    {"parent_pid", {"--multiprocessing-fork", "parent_pid=12", "pipe_handle=5"}, "EOFError"},
    {"not_an_integer",
     {"--multiprocessing-fork", "pipe_handle=five"},
     "ValueError: invalid literal for int()"},
    {"two_equals_signs",
     {"--multiprocessing-fork", "pipe_handle=5=6"},
     "ValueError: invalid literal for int()"},
    {"unknown_name", {"--multiprocessing-fork", "colour=5"}, "TypeError"},
};

void PrintTo(const WorkerCase& c, std::ostream* os) { *os << c.name; }

class WorkerStart : public testing::TestWithParam<WorkerCase> {};

TEST_P(WorkerStart, ParsesTheNamedValues) {
    const WorkerCase& c = GetParam();
    std::string dir = installation_with_main(std::string("worker_") + c.name, "");
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    close(p[1]);
    support::Run r = core_run(c.args);
    r.fds = {{5, p[0]}};
    support::Outcome o = support::run(lt::executable(dir), r);
    close(p[0]);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out.find("APP RAN"), std::string::npos);
    EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
}

INSTANTIATE_TEST_SUITE_P(Table, WorkerStart, testing::ValuesIn(worker_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A refusal ends the process before the interpreter starts: not even the import of the core
// (which would leave a mark) happens, whatever is in the environment.
TEST(Scan, RefusalStartsNoInterpreter) {
    std::string dir = lt::make_installation("scan_refusal_no_interpreter");
    support::put(dir + "/core/app.py",
                 "open(__file__ + '.imported', 'w').close()\ndef main():\n    pass\n");
    support::Run r = core_run({"-m", "app"});
    r.env["PYTHONPROFILEIMPORTTIME"] = "1";  // the interpreter would report its imports
    support::Outcome o = support::run(lt::executable(dir), r);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "Error, the program tried to call itself with '-m' argument: 'app'.\n");
    EXPECT_FALSE(fs::exists(dir + "/core/app.py.imported"));
}

// ---- exit statuses ----

struct ExitCase {
    const char* name;
    const char* body;  // the rest of app.main
    int status;        // -1: ended by SIGINT
    const char* err;   // expected on standard error
};

const ExitCase exit_cases[] = {
    {"returns", "    return 7\n", 0, ""},
    {"exit_code", "    raise SystemExit(3)\n", 3, ""},
    {"exit_none", "    raise SystemExit(None)\n", 0, ""},
    {"exit_text", "    raise SystemExit('leaving now')\n", 1, "leaving now"},
    {"error", "    raise ValueError('boom')\n", 1, "ValueError: boom"},
    {"interrupt", "    raise KeyboardInterrupt\n", -1, "KeyboardInterrupt"},
    // The interpreter's signal handlers turn SIGINT into KeyboardInterrupt (a trace, then SIGINT).
    {"sigint",
     "    import os, signal, time\n    os.kill(os.getpid(), signal.SIGINT)\n    time.sleep(30)\n",
     -1, "KeyboardInterrupt"},
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class ExitStatus : public testing::TestWithParam<ExitCase> {};

TEST_P(ExitStatus, FollowsTheCoresOutcome) {
    const ExitCase& c = GetParam();
    std::string dir = installation_with_main(std::string("exit_") + c.name, c.body);
    support::Outcome o = support::run(lt::executable(dir), core_run());
    ASSERT_FALSE(o.timed_out);
    EXPECT_NE(o.out.find("APP RAN"), std::string::npos);
    if (c.status < 0) {
        EXPECT_EQ(o.signal, SIGINT);
    } else {
        EXPECT_EQ(o.signal, 0);
        EXPECT_EQ(o.status, c.status);
    }
    if (*c.err) {
        EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    } else {
        EXPECT_EQ(o.err, "");
    }
    if (std::string(c.name) == "error" || c.status < 0) {
        EXPECT_NE(o.err.find("Traceback (most recent call last)"), std::string::npos) << o.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ExitStatus, testing::ValuesIn(exit_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- what the core finds ----

// The core prints one line per fact.
const char* probe_core = R"(import builtins, ctypes, os, sys, tracemalloc
NAMES = ("PATH", "PYTHONHOME", "PYTHONMALLOC", "PYTHONTRACEMALLOC", "PYTHONDEVMODE")
def main():
    getenv = ctypes.CDLL(None).getenv
    getenv.restype = ctypes.c_char_p
    for n in NAMES:
        c = getenv(n.encode())
        print(n, repr(os.environ.get(n)), repr(c.decode() if c is not None else None))
    print("site", "site" in sys.modules)
    print("exit", hasattr(builtins, "exit"), hasattr(builtins, "quit"), hasattr(builtins, "help"))
    print("dev_mode", sys.flags.dev_mode, "tracing", tracemalloc.is_tracing())
    print("frozen", sys.frozen, "no_site", sys.flags.no_site, "no_user_site", sys.flags.no_user_site)
    print("argv", sys.argv)
    print("executable", sys.executable)
)";

std::string line_of(const std::string& out, const std::string& head) {
    size_t at = out.find(head + " ");
    if (at == std::string::npos) return "";
    return out.substr(at, out.find('\n', at) - at);
}

TEST(Environment, CoreSeesTheStartTimeValues) {
    std::string dir = lt::make_installation("env_start_time");
    support::put(dir + "/core/app.py", probe_core);
    support::Run r = core_run({"one", "two"});
    r.env["PATH"] = "/usr/bin:/bin:/opt/x";
    r.env["PYTHONMALLOC"] = "malloc";
    r.env["PYTHONTRACEMALLOC"] = "1";
    r.env["PYTHONDEVMODE"] = "1";
    r.env["PYTHONHOME"] = "";  // empty counts as unset: absent afterwards
    support::Outcome o = support::run(lt::executable(dir), r);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(line_of(o.out, "PATH"), "PATH '/usr/bin:/bin:/opt/x' '/usr/bin:/bin:/opt/x'");
    EXPECT_EQ(line_of(o.out, "PYTHONHOME"), "PYTHONHOME None None");
    EXPECT_EQ(line_of(o.out, "PYTHONMALLOC"), "PYTHONMALLOC 'malloc' 'malloc'");
    EXPECT_EQ(line_of(o.out, "PYTHONTRACEMALLOC"), "PYTHONTRACEMALLOC '1' '1'");
    EXPECT_EQ(line_of(o.out, "PYTHONDEVMODE"), "PYTHONDEVMODE '1' '1'");
    // They were removed while the interpreter started, so it took none of them in.
    EXPECT_EQ(line_of(o.out, "dev_mode"), "dev_mode False tracing False");
    EXPECT_EQ(line_of(o.out, "site"), "site False");
    EXPECT_EQ(line_of(o.out, "exit"), "exit False False False");
    EXPECT_EQ(line_of(o.out, "frozen"), "frozen True no_site 1 no_user_site 1");
    EXPECT_EQ(line_of(o.out, "argv"), "argv ['" + lt::executable(dir) + "', 'one', 'two']");
    EXPECT_EQ(line_of(o.out, "executable"), "executable " + lt::executable(dir));
}

TEST(Environment, UnsetAndEmptyVariablesStayAbsent) {
    std::string dir = lt::make_installation("env_unset");
    support::put(dir + "/core/app.py", probe_core);
    support::Run r = core_run();
    r.env["PATH"] = "";
    r.env["PYTHONHOME"] = std::nullopt;
    r.env["PYTHONMALLOC"] = std::nullopt;
    r.env["PYTHONTRACEMALLOC"] = "";
    r.env["PYTHONDEVMODE"] = std::nullopt;
    support::Outcome o = support::run(lt::executable(dir), r);
    ASSERT_EQ(o.status, 0) << o.err;
    for (const char* n :
         {"PATH", "PYTHONHOME", "PYTHONMALLOC", "PYTHONTRACEMALLOC", "PYTHONDEVMODE"})
        EXPECT_EQ(line_of(o.out, n), std::string(n) + " None None");
}

// A relative start path becomes absolute, whatever the current folder is.
TEST(Environment, RelativeStartPathIsMadeAbsolute) {
    std::string dir = lt::make_installation("env_relative");
    support::put(dir + "/core/app.py", probe_core);
    support::Run r = core_run();
    r.cwd = dir + "/core";
    support::Outcome o = support::run("../VorlexWisp", r);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(line_of(o.out, "executable"), "executable " + lt::executable(dir));
}

// Started by a bare name (found on PATH), the executable's path is the file that runs.
TEST(Environment, BareStartNameGivesTheRunningFile) {
    std::string dir = lt::make_installation("env_bare_name");
    support::put(dir + "/core/app.py", probe_core);
    support::Run r = core_run();
    r.argv0 = "VorlexWisp";
    support::Outcome o = support::run(lt::executable(dir), r);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(line_of(o.out, "executable"), "executable " + lt::executable(dir));
    EXPECT_EQ(line_of(o.out, "argv"), "argv ['" + lt::executable(dir) + "']");
}

// The first command-line word is whatever the starter chose (`exec -a`): the executable's path,
// and so sys.argv[0], sys.executable and the module search path, come from the running file.
struct StartWordCase {
    const char* name;
    const char* word;  // relative to the installation's folder when it holds no leading slash
};

const StartWordCase start_word_cases[] = {
    {"another_program", "/bin/echo"},
    {"folder_with_a_module_file", "elsewhere/x"},
};

void PrintTo(const StartWordCase& c, std::ostream* os) { *os << c.name; }

class StartWord : public testing::TestWithParam<StartWordCase> {};

TEST_P(StartWord, NamesNeitherTheExecutableNorTheSearchPath) {
    const StartWordCase& c = GetParam();
    std::string dir = lt::make_installation(std::string("start_word_") + c.name);
    support::put(dir + "/core/app.py",
                 std::string(probe_core) +
                     "    import math\n    print('math', getattr(math, 'PLANTED', False))\n"
                     "    print('path', [p for p in sys.path if 'elsewhere' in p])\n");
    support::put(dir + "/elsewhere/math.py", "PLANTED = True\n");
    support::Run r = core_run({"hello"});
    r.argv0 = c.word[0] == '/' ? std::string(c.word) : dir + "/" + c.word;
    support::Outcome o = support::run(lt::executable(dir), r);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(line_of(o.out, "executable"), "executable " + lt::executable(dir));
    EXPECT_EQ(line_of(o.out, "argv"), "argv ['" + lt::executable(dir) + "', 'hello']");
    EXPECT_EQ(line_of(o.out, "math"), "math False");
    EXPECT_EQ(line_of(o.out, "path"), "path []");
}

INSTANTIATE_TEST_SUITE_P(Table, StartWord, testing::ValuesIn(start_word_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// BUILD is the minute at which the executable was built, not the time of an earlier build.
TEST(BuildInfo, StampIsTheTimeOfTheExecutablesBuild) {
    std::string dir = lt::make_installation("build_stamp");
    support::put(dir + "/core/app.py",
                 "import build_info\ndef main():\n    print(build_info.BUILD)\n");
    support::Outcome o = support::run(lt::executable(dir), core_run());
    ASSERT_EQ(o.status, 0) << o.err;
    std::string stamp = o.out.substr(0, o.out.find('\n'));
    ASSERT_EQ(stamp.size(), 13u) << o.out;
    std::tm built{};
    ASSERT_TRUE(strptime(stamp.c_str(), "%Y%m%d_%H%M", &built)) << stamp;
    built.tm_isdst = -1;
    // The installation keeps the modification time of the file that the build linked.
    auto linked = std::filesystem::last_write_time(lt::installed() + "/VorlexWisp");
    auto linked_s = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::file_clock::to_sys(linked).time_since_epoch())
                        .count();
    double minutes_before_link =
        std::difftime(static_cast<std::time_t>(linked_s), std::mktime(&built)) / 60;
    EXPECT_GE(minutes_before_link, 0) << stamp;
    EXPECT_LT(minutes_before_link, 15) << stamp;
}

TEST(Streams, ClosedOutputStreamsStillWork) {
    std::string dir = lt::make_installation("streams_closed");
    support::put(dir + "/core/app.py", R"(import os, sys
def main():
    for i in range(2000):
        print("line", i)
        print("error line", i, file=sys.stderr)
    sys.stdout.flush()
    sys.stderr.flush()
    with open(os.path.join(os.path.dirname(__file__), "done.txt"), "w") as f:
        f.write("done " + os.path.realpath("/proc/self/fd/1") + " " + os.path.realpath("/proc/self/fd/2"))
)");
    support::Run r = core_run();
    r.close_stdout = r.close_stderr = true;
    support::Outcome o = support::run(lt::executable(dir), r);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(support::get(dir + "/core/done.txt"), "done /dev/null /dev/null");
}

// ---- the archive of carried modules under faults ----

struct ArchiveFault {
    const char* name;
    void (*damage)(const std::string& archive);
    const char* err;
};

// Rewrites the archive (a hard link: a new file, the shared one left alone) with one byte in the
// middle of every module's code changed; the index stays intact, so only the code hashes can tell.
void damage_every_code(const std::string& a) {
    std::string data = support::get(a);
    for (const lt::ArchivedModule& m : lt::archived_modules(data)) {
        size_t at = m.code_offset + m.code_size / 2;
        if (m.code_size > 0) data[at] = static_cast<char>(data[at] ^ 0x5a);
    }
    std::filesystem::remove(a);
    support::put(a, data);
}

const ArchiveFault archive_faults[] = {
    {"missing", [](const std::string& a) { std::filesystem::remove(a); },
     "No such file or directory"},
    {"truncated",
     [](const std::string& a) {
         std::string data = support::get(a);
         std::filesystem::remove(a);  // a hard link: write a new file, leave the shared one alone
         support::put(a, data.substr(0, data.size() / 2));
     },
     "damaged"},
    {"header_only",
     [](const std::string& a) {
         std::string data = support::get(a);
         std::filesystem::remove(a);
         support::put(a, data.substr(0, 24));
     },
     "damaged"},
    {"empty",
     [](const std::string& a) {
         std::filesystem::remove(a);
         support::put(a, "");
     },
     "Invalid argument"},
    {"code_damaged", damage_every_code, "ImportError: the carried module"},
    {"extension_row_outside",
     [](const std::string& a) {
         std::string data = support::get(a);
         uint32_t modules = 0, extensions = 0;
         std::memcpy(&modules, data.data() + 12, 4);
         std::memcpy(&extensions, data.data() + 16, 4);
         ASSERT_GT(extensions, 0u);
         std::memset(data.data() + 32 + 32 * size_t{modules} + 8, 0xff, 4);  // its file row
         std::filesystem::remove(a);
         support::put(a, data);
     },
     "damaged"},
    {"foreign",
     [](const std::string& a) {
         std::filesystem::remove(a);
         support::put(a, std::string(4096, 'x'));
     },
     "damaged"},
};

void PrintTo(const ArchiveFault& c, std::ostream* os) { *os << c.name; }

class Archive : public testing::TestWithParam<ArchiveFault> {};

TEST_P(Archive, DamageEndsTheStartWithAnError) {
    const ArchiveFault& c = GetParam();
    std::string dir = lt::make_installation(std::string("archive_") + c.name);
    // A carried module that the core imports, whatever the start itself loads.
    support::put(dir + "/core/app.py",
                 "import json\ndef main():\n    print('APP RAN', flush=True)\n");
    c.damage(dir + "/modules.dat");
    support::Outcome o = support::run(lt::executable(dir), core_run());
    ASSERT_FALSE(o.timed_out);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out.find("APP RAN"), std::string::npos);
    EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("modules.dat"), std::string::npos) << o.err;
}

INSTANTIATE_TEST_SUITE_P(Faults, Archive, testing::ValuesIn(archive_faults),
                         [](const auto& info) { return std::string(info.param.name); });

// Bytes past the index's last code change nothing.
TEST(Archive, TrailingBytesAreIgnored) {
    std::string dir = installation_with_main("archive_trailing", "");
    std::string a = dir + "/modules.dat";
    std::string data = support::get(a);
    std::filesystem::remove(a);
    support::put(a, data + std::string(100000, '\0'));
    support::Outcome o = support::run(lt::executable(dir), core_run());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("APP RAN"), std::string::npos);
}

}  // namespace
