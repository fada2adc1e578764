// Wall time from the start of the installed executable to the return of a core whose main returns
// at once, against `python3.12 -S -c "import app; app.main()"` started in the same core folder.
// The ratio of the two is printed at the end (target: at most 1.1).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/start_timing.h"

using start_timing::run;

namespace {

const std::string dist = VORLEX_BENCH_DIR;
const std::string core = dist + "/core";
const std::string packs = dist + "/no_packs";

void bm_shell(benchmark::State& state) {
    for (auto _ : state) {
        if (!run({dist + "/VorlexWisp"})) state.SkipWithError("the executable failed");
    }
}

void bm_python(benchmark::State& state) {
    for (auto _ : state) {
        if (!run({VORLEX_BENCH_PYTHON, "-S", "-c", "import app; app.main()"}))
            state.SkipWithError("the interpreter failed");
    }
}

BENCHMARK(bm_shell)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(bm_python)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);

// The installation of this build, with a core whose main returns at once (compiled beforehand,
// so that neither start compiles it) and an empty packs folder.
bool prepare() {
    std::string cmd = std::string("\"") + VORLEX_BENCH_CMAKE + "\" --install \"" + VORLEX_BENCH_BUILD +
                      "\" --prefix \"" + dist + "\" >/dev/null";
    std::filesystem::remove_all(dist);
    if (std::system(cmd.c_str()) != 0) return false;
    std::filesystem::create_directories(packs);
    std::ofstream(core + "/app.py", std::ios::trunc) << "def main():\n    pass\n";
    std::string compile = std::string(VORLEX_BENCH_PYTHON) + " -c \"import py_compile; py_compile.compile('" +
                          core + "/app.py', cfile='" + core + "/__pycache__/app.cpython-312.pyc')\"";
    if (std::system(compile.c_str()) != 0) return false;
    // The interpreter started in the core folder finds app there; the executable ignores the folder.
    if (chdir(core.c_str()) != 0) return false;
    setenv("VORLEX_PACKS", packs.c_str(), 1);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!prepare()) {
        std::fprintf(stderr, "launcher_bench: the installation could not be made\n");
        return 1;
    }
    start_timing::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (double ratio = reporter.ratio("bm_shell", "bm_python"))
        std::printf("start-up ratio shell / python -S: %.3f (target at most 1.1)\n", ratio);
    benchmark::Shutdown();
    return 0;
}
