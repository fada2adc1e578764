// ed_verify of a valid signature over 1 KiB against libsodium's verification of the same input,
// and sha_file of a 256 MiB file against SHA-256 of the same bytes from memory. The ratios are
// printed at the end, with the peak memory growth of sha_file for two file sizes.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "signature/signature.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMiB = 1'048'576;
constexpr size_t kBigFile = 256 * kMiB;

struct Signed {
    std::vector<uint8_t> pub, msg, sig;
};

// A key pair from a fixed seed, made when the benchmark runs.
const Signed& signed_input() {
    static const Signed s = [] {
        Signed r;
        unsigned char seed[crypto_sign_SEEDBYTES];
        for (size_t i = 0; i < sizeof seed; ++i) seed[i] = uint8_t(i * 7 + 1);
        unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
        crypto_sign_seed_keypair(pk, sk, seed);
        r.pub.assign(pk, pk + sizeof pk);
        r.msg.resize(1024);
        for (size_t i = 0; i < r.msg.size(); ++i) r.msg[i] = uint8_t(i * 31 + 3);
        r.sig.resize(crypto_sign_BYTES);
        crypto_sign_detached(r.sig.data(), nullptr, r.msg.data(), r.msg.size(), sk);
        sodium_memzero(sk, sizeof sk);
        return r;
    }();
    return s;
}

struct TempFiles {
    fs::path dir;
    TempFiles() {
        std::string tmpl = (fs::temp_directory_path() / "sig_bench_XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        dir = tmpl;
    }
    ~TempFiles() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // A file of n bytes written one block at a time.
    std::string make(const std::string& name, size_t n) {
        fs::path p = dir / name;
        std::ofstream f(p, std::ios::binary);
        std::vector<char> block(kMiB);
        uint64_t x = 0x9e3779b97f4a7c15ull;
        for (size_t done = 0; done < n; done += block.size()) {
            for (auto& c : block)
                c = char((x = x * 6364136223846793005ull + 1442695040888963407ull) >> 56);
            f.write(block.data(), std::streamsize(std::min(block.size(), n - done)));
        }
        return p.string();
    }
};

TempFiles& files() {
    static TempFiles t;
    return t;
}

const std::string& big_file() {
    static const std::string p = files().make("big", kBigFile);
    return p;
}

void BM_ed_verify(benchmark::State& state) {
    const Signed& s = signed_input();
    for (auto _ : state) {
        bool ok = signature::ed_verify(s.pub, s.msg, s.sig);
        benchmark::DoNotOptimize(ok);
        if (!ok) state.SkipWithError("signature refused");
    }
}
BENCHMARK(BM_ed_verify)->Unit(benchmark::kMicrosecond);

void BM_sodium_verify(benchmark::State& state) {
    const Signed& s = signed_input();
    for (auto _ : state) {
        int r = crypto_sign_verify_detached(s.sig.data(), s.msg.data(), s.msg.size(), s.pub.data());
        benchmark::DoNotOptimize(r);
        if (r != 0) state.SkipWithError("signature refused");
    }
}
BENCHMARK(BM_sodium_verify)->Unit(benchmark::kMicrosecond);

void BM_sha_file(benchmark::State& state) {
    const std::string& p = big_file();
    for (auto _ : state) benchmark::DoNotOptimize(signature::sha_file(p));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBigFile));
}
BENCHMARK(BM_sha_file)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_sha256_memory(benchmark::State& state) {
    std::vector<uint8_t> data(kBigFile);
    std::ifstream(big_file(), std::ios::binary)
        .read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()));
    const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    for (auto _ : state) {
        uint8_t d[32];
        unsigned len = 0;
        EVP_Digest(data.data(), data.size(), d, &len, md, nullptr);
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBigFile));
}
BENCHMARK(BM_sha256_memory)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A "VmHWM:" or "VmRSS:" figure of this process, in KiB.
long status_kib(const std::string& field) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
    return -1;
}

// Peak resident memory of one sha_file call above the resident memory before it; the peak is
// reset to the current use first (clear_refs 5), so earlier peaks do not hide it.
long hwm_growth_kib(const std::string& p) {
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    long before = status_kib("VmRSS:");
    benchmark::DoNotOptimize(signature::sha_file(p));
    return status_kib("VmHWM:") - before;
}

// Keeps each benchmark's time per iteration for the ratios printed at the end: the median when
// there are repetitions, else the run itself.
struct Recorder : benchmark::ConsoleReporter {
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if ((r.run_type == Run::RT_Iteration || median) && !r.error_occurred)
                seconds[r.run_name.function_name] =
                    r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    // Memory first, before the in-memory reference holds the whole file.
    const std::string small = files().make("small", 16 * kMiB);
    const long first_growth = hwm_growth_kib(big_file());  // includes the library's start-up
    const long small_growth = hwm_growth_kib(small);
    const long big_growth = hwm_growth_kib(big_file());

    Recorder rec;
    benchmark::RunSpecifiedBenchmarks(&rec);

    auto t = [&](const char* n) { return rec.seconds.count(n) ? rec.seconds[n] : 0.0; };
    if (t("BM_ed_verify") > 0 && t("BM_sodium_verify") > 0)
        std::printf("ed_verify / libsodium verify time: %.2fx (target at most 3x)\n",
                    t("BM_ed_verify") / t("BM_sodium_verify"));
    if (t("BM_sha_file") > 0 && t("BM_sha256_memory") > 0)
        std::printf("sha_file throughput / SHA-256 from memory: %.3fx (target at least 0.9x)\n",
                    t("BM_sha256_memory") / t("BM_sha_file"));
    std::printf(
        "sha_file peak memory growth: first call (256 MiB) %ld KiB; then 16 MiB %ld KiB, "
        "256 MiB %ld KiB\n",
        first_growth, small_growth, big_growth);
    benchmark::Shutdown();
    return 0;
}
