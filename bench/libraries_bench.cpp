// Wall time from the start of the installed executable to the return of a core whose module
// imports the runtime libraries (numpy, cv2, pi_heif, webview, and PIL with the twelve submodules
// that _deps names), against `python3.12 -S` importing the same from a folder where pip installed
// the same wheels (with their compiled bytecode), in the same run. Prints the ratio (target: at
// most 1.0) and the size of the installation.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/start_timing.h"

namespace fs = std::filesystem;

namespace {

const std::string dist = VORLEX_BENCH_DIR "/dist";
const std::string site = VORLEX_BENCH_DIR "/site";
const std::string core = dist + "/core";

const char* app = R"(def main():
    import numpy, cv2, pi_heif, webview
    from PIL import (Image, ImageOps, ImageDraw, ImageFont, ImageFilter, ImageEnhance, ImageChops,
                     ImageStat, ImageColor, ImageSequence, ExifTags, TiffTags)
)";

void bm_shell(benchmark::State& state) {
    for (auto _ : state) {
        if (!start_timing::run({dist + "/VorlexWisp"}))
            state.SkipWithError("the executable failed");
    }
}

void bm_python(benchmark::State& state) {
    std::string code = "import sys; sys.path.append('" + site + "'); import app; app.main()";
    for (auto _ : state) {
        if (!start_timing::run({VORLEX_BENCH_PYTHON, "-S", "-c", code}))
            state.SkipWithError("the interpreter failed");
    }
}

BENCHMARK(bm_shell)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(5);
BENCHMARK(bm_python)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(5);

uint64_t folder_size(const std::string& folder) {
    uint64_t total = 0;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder)) {
        if (e.is_regular_file() && !e.is_symlink()) total += e.file_size();
    }
    return total;
}

bool sh(const std::string& cmd) { return std::system((cmd + " >/dev/null").c_str()) == 0; }

// The installation of this build and the pip-installed folder, each with the core compiled
// beforehand, so that neither start compiles it; no packs.
bool prepare() {
    fs::remove_all(VORLEX_BENCH_DIR);
    if (!sh(std::string("\"") + VORLEX_BENCH_CMAKE + "\" --install \"" + VORLEX_BENCH_BUILD +
            "\" --prefix \"" + dist + "\""))
        return false;
    if (!sh(std::string(VORLEX_BENCH_PYTHON) + " " + VORLEX_BENCH_TOOL +
            " install --compile --cache \"" + VORLEX_BENCH_WHEELS + "\" --target \"" + site + "\""))
        return false;
    std::ofstream(core + "/app.py", std::ios::trunc) << app;
    if (!sh(std::string(VORLEX_BENCH_PYTHON) + " -c \"import py_compile; py_compile.compile('" +
            core + "/app.py', cfile='" + core + "/__pycache__/app.cpython-312.pyc')\""))
        return false;
    if (chdir(core.c_str()) != 0) return false;  // the interpreter finds app here
    setenv("VORLEX_NO_PACK", "1", 1);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!prepare()) {
        std::fprintf(stderr,
                     "libraries_bench: the installation or the pip folder could not be made\n");
        return 1;
    }
    start_timing::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (double ratio = reporter.ratio("bm_shell", "bm_python"))
        std::printf("libraries ratio shell / python -S: %.3f (target at most 1.0)\n", ratio);
    std::printf("installation: %.1f MiB (the pip folder: %.1f MiB)\n",
                folder_size(dist) / 1048576.0, folder_size(site) / 1048576.0);
    benchmark::Shutdown();
    return 0;
}
