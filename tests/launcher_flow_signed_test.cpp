// Only signed code runs from a pack: while a pack's core runs, its folder serves the modules of its
// listed files alone, from the bytes whose digests the signed description lists, in the shell's
// process and in the core's multiprocessing children. A planted bytecode cache, a subfolder named
// like a module and a file swapped in after the check never run, and no bytecode cache is ever
// written into a pack folder.
#include <gtest/gtest.h>

#include <atomic>

#include "tests/launcher_flow_support.h"

namespace flow {
namespace {

// Code that must never run: it leaves a mark in $FLOW_PLANTED.
std::string planted(const std::string& what) {
    return "import os\nopen(os.environ['FLOW_PLANTED'], 'a').write('" + what +
           "\\n')\ndef main():\n    pass\n";
}

void put_package(const fs::path& pack, const std::string& name) {
    fs::create_directories(pack / name);
    put_new(pack / name / "__init__.py", planted(name));
}

struct PlantCase {
    const char* name;
    std::string body;  // of the pack's signed main(), after its report
    std::vector<std::pair<std::string, std::string>> listed;  // more signed files
    void (*plant)(const fs::path& pack);
    bool fails;  // the pack's core fails before its screen and is rolled back
};
FLOW_PRINT_CASE(PlantCase)

const PlantCase plant_cases[] = {
    {"cache_of_app",
     "confirm()",
     {},
     [](const fs::path& p) {
         plant_cache(p / "app.py", p / "__pycache__" / "app.cpython-312.pyc", planted("cache"));
     },
     false},
    {"cache_of_a_listed_module",
     "import helper\nassert helper.VALUE == 7\nconfirm()",
     {{"helper.py", "VALUE = 7\n"}},
     [](const fs::path& p) {
         plant_cache(p / "helper.py", p / "__pycache__" / "helper.cpython-312.pyc",
                     planted("helper cache"));
     },
     false},
    {"package_named_app", "confirm()", {}, [](const fs::path& p) { put_package(p, "app"); }, false},
    {"package_named_math",
     "import math\nassert math.pi > 3\nconfirm()",
     {},
     [](const fs::path& p) { put_package(p, "math"); },
     false},
    {"package_named_zlib",
     "import zlib\nzlib.crc32(b'x')\nconfirm()",
     {},
     [](const fs::path& p) { put_package(p, "zlib"); },
     false},
    {"package_named__json",
     "import json\njson.loads('[1]')\nconfirm()",
     {},
     [](const fs::path& p) { put_package(p, "_json"); },
     false},
    {"package_named__socket",
     "import socket\nconfirm()",
     {},
     [](const fs::path& p) { put_package(p, "_socket"); },
     false},
    {"package_the_roll_back_imports",
     "raise RuntimeError('pack boom')",
     {},
     [](const fs::path& p) { put_package(p, "_posixsubprocess"); },
     true},
    {"folder_without_code",
     "try:\n    import assets\nexcept ImportError:\n    pass\nelse:\n"
     "    open(os.environ['FLOW_PLANTED'], 'a').write('namespace package\\n')\nconfirm()",
     {},
     [](const fs::path& p) { put_new(p / "assets" / "data.txt", "data"); },
     false},
};

class Planted : public testing::TestWithParam<PlantCase> {};

TEST_P(Planted, NeverRunsAndTheSignedCodeDoes) {
    const PlantCase& c = GetParam();
    Install in("print('installed core')");
    fs::path pack =
        make_pack(in.packs, {.name = "1.5", .app = core_app(c.body), .extra_files = c.listed});
    fs::create_directories(pack / "assets");
    c.plant(pack);
    const bool cache_there = present(pack / "__pycache__");
    const auto cache_before = snapshot(pack / "__pycache__");
    fs::path mark = in.tmp / "planted";
    Env env = in.base_env();
    env["FLOW_PLANTED"] = mark.string();

    Outcome r = run(in, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(present(mark)) << get(mark);
    auto reports = in.reports();
    ASSERT_EQ(reports.size(), c.fails ? 2u : 1u) << r.err;
    EXPECT_EQ(reports[0].text("VORLEX_PACK"), "1.5");
    if (c.fails) {
        EXPECT_EQ(reports[1].text("VORLEX_PACK_BACK"), "1.5");
        EXPECT_TRUE(get(pack / ".bad").ends_with("RuntimeError: pack boom\n"))
            << get(pack / ".bad");
    } else {
        EXPECT_FALSE(present(pack / ".bad")) << get(pack / ".bad");
        EXPECT_FALSE(present(pack / ".trying"));  // the core ran to its confirmation
    }
    EXPECT_EQ(present(pack / "__pycache__"), cache_there);
    EXPECT_EQ(snapshot(pack / "__pycache__"),
              cache_before);  // nothing read into it, nothing written
}

INSTANTIATE_TEST_SUITE_P(Flow, Planted, testing::ValuesIn(plant_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A process swaps the pack's app.py between the signed file and a planted one as fast as it can,
// each swap a rename, while the shell starts again and again. Whenever the check or the import
// meets the planted file, the pack is refused or rolled back; the planted code never runs.
TEST(Swapped, FileChangedBetweenCheckAndImportNeverRuns) {
    Install in;
    const std::string signed_app = core_app("confirm()");
    fs::path pack = make_pack(in.packs, {.name = "1.5", .app = signed_app});
    fs::path staged_signed = in.tmp / "signed.py", staged_planted = in.tmp / "planted.py";
    put_new(staged_signed, signed_app);
    put_new(staged_planted, planted("swapped"));
    fs::path mark = in.tmp / "planted";
    Env env = in.base_env();
    env["FLOW_PLANTED"] = mark.string();

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        fs::path next = pack / ".swap", app = pack / "app.py";
        for (bool planted_next = true; !stop; planted_next = !planted_next) {
            ::unlink(next.c_str());
            if (::link((planted_next ? staged_planted : staged_signed).c_str(), next.c_str()) == 0)
                ::rename(next.c_str(), app.c_str());
        }
    });
    int ran = 0, refused = 0;
    for (int i = 0; i < 30; ++i) {
        Outcome r = run(in, env);
        EXPECT_EQ(r.status, 0) << r.err;
        bool rolled_back_or_refused = present(pack / ".bad");
        (rolled_back_or_refused ? refused : ran) += 1;
        fs::remove(pack / ".bad");
        fs::remove(pack / ".trying");
    }
    stop = true;
    swapper.join();
    EXPECT_FALSE(present(mark)) << get(mark);
    EXPECT_EQ(ran + refused, 30);
    for (const Report& rep : in.reports())  // whatever ran was the signed core or the installed one
        EXPECT_TRUE(rep.text("VORLEX_PACK") == "1.5" || rep.text("VORLEX_PACK") == "");
}

// ---- the core's multiprocessing children ----

struct WorkerCase {
    const char* name;
    const char* method;
    bool tampered;  // the core changes its pack.json before it starts the child
};
FLOW_PRINT_CASE(WorkerCase)

const WorkerCase worker_cases[] = {
    {"spawn", "spawn", false},
    {"forkserver", "forkserver", false},
    {"spawn_description_changed", "spawn", true},
    {"forkserver_description_changed", "forkserver", true},
};

class PackChildren : public testing::TestWithParam<WorkerCase> {};

// A child receives the core's sys.path with the pack folder first. It serves that folder as the
// core's process does, once the description's signature verifies again; a description that no
// longer verifies serves nothing, so the child cannot even import the core's module.
TEST_P(PackChildren, LoadOnlyWhatTheSignatureCovers) {
    const WorkerCase& c = GetParam();
    Install in;
    std::string app =
        "import multiprocessing\nimport helper\n"
        "def task(path):\n"
        "    with open(path, 'a') as f:\n"
        "        f.write('task %d\\n' % helper.VALUE)\n" +
        core_app(
            "if os.environ.get('FLOW_TAMPER'):\n"
            "    open(os.path.join(HERE, 'pack.json'), 'a').write(' ')\n"
            "ctx = multiprocessing.get_context(os.environ['FLOW_METHOD'])\n"
            "p = ctx.Process(target=task, args=(os.environ['FLOW_TASKS'],))\n"
            "p.start()\n"
            "p.join()\n"
            "report(exitcode=p.exitcode)\n"
            "confirm()");
    fs::path pack = make_pack(
        in.packs, {.name = "1.5", .app = app, .extra_files = {{"helper.py", "VALUE = 7\n"}}});
    plant_cache(pack / "app.py", pack / "__pycache__" / "app.cpython-312.pyc",
                planted("app cache"));
    plant_cache(pack / "helper.py", pack / "__pycache__" / "helper.cpython-312.pyc",
                planted("helper cache"));
    const auto cache_before = snapshot(pack / "__pycache__");
    fs::path mark = in.tmp / "planted", tasks = in.tmp / "tasks";
    Env env = in.base_env();
    env["FLOW_PLANTED"] = mark.string();
    env["FLOW_METHOD"] = c.method;
    env["FLOW_TASKS"] = tasks.string();
    if (c.tampered) env["FLOW_TAMPER"] = "1";

    Outcome r = run(in, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(present(mark)) << get(mark);
    auto reports = in.reports();
    ASSERT_EQ(reports.size(), 2u) << r.err;  // main() once, then its report of the child
    const pack_store::Value* exitcode = reports[1].rec.find("exitcode");
    ASSERT_TRUE(exitcode);
    if (c.tampered) {
        EXPECT_NE(exitcode->number, "0");
        EXPECT_FALSE(present(tasks));
        EXPECT_NE(r.err.find("No module named 'app'"), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(exitcode->number, "0") << r.err;
        EXPECT_EQ(get(tasks), "task 7\n");
    }
    EXPECT_EQ(snapshot(pack / "__pycache__"), cache_before);
}

INSTANTIATE_TEST_SUITE_P(Flow, PackChildren, testing::ValuesIn(worker_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace flow
