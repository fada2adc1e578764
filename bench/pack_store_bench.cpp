// Speed of the complete pack check against its floor (hashing the same files with OpenSSL plus
// one signature check), and of the pack choice over packs folders of growing size.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "pack_store/pack_store.h"
#include "signature/signature.h"
#include "tests/pack_store_fixture.h"

using namespace fixture;

namespace {

constexpr int FILE_COUNT = 200;
// The count does not divide this evenly: 67108864 / 200 gives blocks of 335544 bytes, so the files
// hold 67108800 bytes, 64 fewer than the figure that both throughput benchmarks report.
constexpr size_t TOTAL_BYTES = 64u << 20;

// A valid pack of 200 files, 64 MiB in all, made once.
struct BigPack {
    TempDir tmp;
    std::string d = tmp / "1.2";
    std::vector<std::string> paths;
    std::string message;  // PACK_HEAD + pack.json
    std::vector<uint8_t> sig, pub;

    BigPack() {
        Files files;
        std::string block(TOTAL_BYTES / FILE_COUNT, '\0');
        for (int i = 0; i < FILE_COUNT; ++i) {
            // One byte in each 64 is rewritten for every file, so nothing of the previous file's
            // pattern stays. At k = 0 the byte is i itself, and as i stays below 256, no two files
            // have the same content.
            for (size_t k = 0; k < block.size(); k += 64) block[k] = static_cast<char>(i + k / 64);
            files.push_back({i == 0 ? "ui.html" : "f" + std::to_string(i) + ".bin", block});
        }
        write_pack(d, "1.2", files);
        // Only the listed files go into paths. pack.json and pack.sig are read once here, so the
        // floor takes the message and the signature from memory.
        for (const auto& f : files) paths.push_back(join(d, f.first));
        message = std::string(pack_store::PACK_HEAD) + get(join(d, "pack.json"));
        sig = bytes(get(join(d, "pack.sig")));
        pub = bytes(keys().pub_hex());
    }
    // Decodes two hex digits per byte: "0aff" gives 10 and 255. An odd last digit is dropped, an
    // empty text gives an empty vector, and std::stoi throws on a pair that does not start as a
    // number.
    static std::vector<uint8_t> bytes(const std::string& hex) {
        std::vector<uint8_t> out;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return out;
    }
};

// Built at the first call, which both users make before their timed loop. The library may enter a
// benchmark function several times to settle the iteration count, and the static keeps the pack
// from being written again.
BigPack& big_pack() {
    static BigPack p;
    return p;
}

void BM_CheckPack(benchmark::State& state) {
    BigPack& p = big_pack();
    std::string pub = keys().pub_hex();
    for (auto _ : state) benchmark::DoNotOptimize(pack_store::check_pack(p.d, pub));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(TOTAL_BYTES));
}

// The floor: the same files through OpenSSL's SHA-256 in 1 MiB reads, and one signature check.
void BM_HashFloor(benchmark::State& state) {
    BigPack& p = big_pack();
    std::vector<char> buf(1 << 20);
    for (auto _ : state) {
        benchmark::DoNotOptimize(signature::ed_verify(
            p.pub, std::span(reinterpret_cast<const uint8_t*>(p.message.data()), p.message.size()),
            p.sig));
        for (const std::string& path : p.paths) {
            EVP_MD_CTX* ctx = EVP_MD_CTX_new();
            EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
            std::FILE* f = std::fopen(path.c_str(), "rb");
            size_t n;
            // A file of 335544 bytes fits in the buffer, so each takes one read with data and one
            // that returns 0 and ends the loop.
            while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0)
                EVP_DigestUpdate(ctx, buf.data(), n);
            std::fclose(f);
            unsigned char md[32];
            EVP_DigestFinal_ex(ctx, md, nullptr);
            EVP_MD_CTX_free(ctx);
            benchmark::DoNotOptimize(md);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(TOTAL_BYTES));
}

// A packs folder of n entries above the installed version 1.0: 80 % marked bad, 15 % outdated
// (made again before every call, since the call removes them), and a few valid packs.
struct PacksFolder {
    TempDir tmp;
    std::string root = tmp / "packs";
    std::vector<std::string> outdated;
    std::string chosen;

    explicit PacksFolder(int n) {
        fs::create_directory(root);
        // The divisions round down and the valid packs take the rest: n = 250 gives 200 bad, 37
        // outdated and 13 valid. Any positive n leaves at least one valid pack, which chosen
        // relies on.
        int bad = n * 80 / 100, old = n * 15 / 100, valid = n - bad - old;
        for (int i = 0; i < bad; ++i) {
            std::string d = join(root, "3." + std::to_string(i));
            fs::create_directory(d);
            put(join(d, ".bad"), failed(pack_store::reason::bad_signature));
        }
        // Only the paths are noted; refill makes the folders.
        for (int i = 0; i < old; ++i) outdated.push_back(join(root, "0." + std::to_string(i)));
        for (int i = 0; i < valid; ++i)
            write_pack(join(root, "2." + std::to_string(i)), "2." + std::to_string(i));
        // The highest valid version by number: with 13 valid packs it is 2.12, which as text would
        // sort before 2.9.
        chosen = join(root, "2." + std::to_string(valid - 1));
    }
    // Works whatever the last call left behind: create_directory accepts a folder that exists, and
    // remove accepts a missing file.
    void refill() {
        for (const std::string& d : outdated) {
            fs::create_directory(d);
            put(join(d, "pack.json"), "{}");
        }
        fs::remove(join(chosen, ".trying"));
    }
};

void BM_Choose(benchmark::State& state) {
    PacksFolder packs(static_cast<int>(state.range(0)));
    std::string pub = keys().pub_hex();
    for (auto _ : state) {
        // Remaking the folders is kept out of the measured time.
        state.PauseTiming();
        packs.refill();
        state.ResumeTiming();
        pack_store::PackChoice c = pack_store::choose(packs.root, "1.0", pub);
        if (c.folder != packs.chosen) state.SkipWithError("the valid pack was not chosen");
        benchmark::DoNotOptimize(c);
    }
    state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_CheckPack)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_HashFloor)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// main prints these times as "us" without converting them, so the unit here and that text must
// change together.
BENCHMARK(BM_Choose)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

// Keeps the mean real times so that the ratios can be printed after the run.
class Reporter : public benchmark::ConsoleReporter {
  public:
    Reporter() : ConsoleReporter(isatty(1) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        // Aggregate rows, such as the fitted complexity, are skipped. The key is the function name
        // plus its arguments, as in "BM_Choose/250", without the minimum-time suffix of the full
        // name.
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration)
                times[r.run_name.function_name +
                      (r.run_name.args.empty() ? "" : "/" + r.run_name.args)] =
                    r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.times;
    // A benchmark filter can leave either out; the count test comes first because operator[] would
    // insert a zero time.
    if (t.count("BM_CheckPack") && t.count("BM_HashFloor"))
        std::printf(
            "check_pack / (OpenSSL hashing + one ed_verify): %.3fx (target: at most 1.15x)\n",
            t["BM_CheckPack"] / t["BM_HashFloor"]);
    const char* sizes[] = {"BM_Choose/250", "BM_Choose/500", "BM_Choose/1000"};
    // The entry count is read back from the key: "BM_Choose/250" without its first 10 characters
    // is 250.
    for (const char* s : sizes)
        if (t.count(s))
            std::printf(
                "%s: %.1f us, %.3f us per entry\n", s, t[s],
                t[s] / std::stoi(std::string(s).substr(std::string_view("BM_Choose/").size())));
    benchmark::Shutdown();
}
