// Wall time from the start of the installed executable to the return of a core whose main returns
// at once, against `python3.12 -S -c "import app; app.main()"` started in the same core folder;
// the ratio of the two is printed at the end (target: at most 1.0). Beside them, in the same run:
// the start of a valid signed pack of 200 files, 64 MiB in all, whose core returns at once, and
// the complete check of that pack alone.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/start_timing.h"
#include "pack_store/pack_store.h"
#include "tests/launcher_flow_support.h"

using start_timing::run;

namespace {

const std::string dist = VORLEX_BENCH_DIR;
const std::string core = dist + "/core";
const std::string no_packs = dist + "/no_packs";
const std::string packs = dist + "/packs";
const std::string pack = packs + "/1.5";
const std::string signed_shell = dist + "/VorlexWisp_signed";

constexpr int pack_files = 200;
constexpr size_t pack_bytes = size_t{64} << 20;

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

// Each start raises the pack's count, which its core does not lower: the count is taken away after
// each start, so that the pack stays usable.
void bm_pack_start(benchmark::State& state) {
    setenv("VORLEX_PACKS", packs.c_str(), 1);
    for (auto _ : state) {
        if (!run({signed_shell})) state.SkipWithError("the executable failed");
        std::filesystem::remove(pack + "/.trying");
        if (std::filesystem::exists(pack + "/.bad")) state.SkipWithError("the pack was refused");
    }
    setenv("VORLEX_PACKS", no_packs.c_str(), 1);
}

void bm_check_pack(benchmark::State& state) {
    const std::string key = flow::signing_key().pub_hex();
    for (auto _ : state) benchmark::DoNotOptimize(pack_store::check_pack(pack, key));
}

BENCHMARK(bm_shell)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(bm_python)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(bm_pack_start)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(bm_check_pack)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);

// A valid pack of 200 files, 64 MiB in all: its page, an app.py whose main returns at once, and
// data files.
void make_pack() {
    std::vector<std::pair<std::string, std::string>> data;
    std::string block(pack_bytes / (pack_files - 2), '\0');
    for (int i = 0; i < pack_files - 2; ++i) {
        for (size_t k = 0; k < block.size(); k += 64) block[k] = static_cast<char>(i + k / 64);
        data.emplace_back("data" + std::to_string(i) + ".bin", block);
    }
    flow::make_pack(packs, {.name = "1.5", .app = "def main():\n    pass\n", .extra_files = data});
}

// The installation of this build, with a core whose main returns at once (compiled beforehand,
// so that neither start compiles it), an empty packs folder, the shell of the test key beside the
// executable and a packs folder with one pack signed with that key.
bool prepare() {
    std::string cmd = std::string("\"") + VORLEX_BENCH_CMAKE + "\" --install \"" +
                      VORLEX_BENCH_BUILD + "\" --prefix \"" + dist + "\" >/dev/null";
    std::filesystem::remove_all(dist);
    if (std::system(cmd.c_str()) != 0) return false;
    std::filesystem::create_directories(no_packs);
    std::filesystem::copy_file(VORLEX_BENCH_SIGNED_SHELL, signed_shell);
    make_pack();
    std::ofstream(core + "/app.py", std::ios::trunc) << "def main():\n    pass\n";
    std::string compile = std::string(VORLEX_BENCH_PYTHON) +
                          " -c \"import py_compile; py_compile.compile('" + core +
                          "/app.py', cfile='" + core + "/__pycache__/app.cpython-312.pyc')\"";
    if (std::system(compile.c_str()) != 0) return false;
    // The interpreter started in the core folder finds app there; the executable ignores the
    // folder.
    if (chdir(core.c_str()) != 0) return false;
    setenv("VORLEX_PACKS", no_packs.c_str(), 1);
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
        std::printf("start-up ratio shell / python -S: %.3f (target at most 1.0)\n", ratio);
    auto& t = reporter.real;
    if (t.count("bm_pack_start") && t.count("bm_shell") && t.count("bm_check_pack"))
        std::printf(
            "pack of %d files, %zu MiB: start %.1f ms = bare start %.1f ms + check %.1f ms + %.1f "
            "ms\n",
            pack_files, pack_bytes >> 20, t["bm_pack_start"], t["bm_shell"], t["bm_check_pack"],
            t["bm_pack_start"] - t["bm_shell"] - t["bm_check_pack"]);
    benchmark::Shutdown();
    return 0;
}
