// links: app_upgrade core_client
// Checking a large upgrade package: a 200 MB file in the build tree, read
// by the app's MD5 (1 MiB blocks through OpenSSL's EVP) beside md5sum, and
// the daemon's check (the package copied block by block while its SHA-256
// signature is verified, as root) beside sha256sum, all in the same run.
// Each figure is MB/s with "vs_baseline" its time over the tool's; the peak
// resident size's growth over the run shows that no file is held whole.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/shell/upgrade/file_digest.h"
#include "bench/bench_baseline.h"
#include "core/client/package_upgrade.h"
#include "core/client/vpn_client_settings.h"

namespace {

constexpr uint64_t kFileBytes = 200ull * 1000 * 1000;
const std::string kDir = std::filesystem::absolute("bench_file_digest.d").string();
const std::string kFile = kDir + "/package.deb";

long PeakRssKiB()
{
    struct rusage ru {};
    ::getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

void MakeFile()
{
    static bool made = [] {
        std::filesystem::create_directories(kDir);
        struct stat st {};
        if (::stat(kFile.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) == kFileBytes) return true;
        std::ofstream out(kFile, std::ios::binary | std::ios::trunc);
        std::vector<uint32_t> block((1 << 20) / 4);
        uint32_t x = 2463534242u;
        for (uint64_t written = 0; written < kFileBytes;) {
            for (uint32_t& w : block) {
                x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                w = x;
            }
            const uint64_t n = std::min<uint64_t>(kFileBytes - written, block.size() * 4);
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
            written += n;
        }
        return true;
    }();
    (void)made;
}

bool Tool(const std::string& command)
{
    return std::system((command + " > /dev/null").c_str()) == 0;
}

void Report(benchmark::State& state, const std::string& group, bool baseline, double seconds)
{
    const double per = seconds / static_cast<double>(state.iterations());
    state.counters["MB/s"] = static_cast<double>(kFileBytes) / 1e6 / per;
    if (baseline) {
        Baselines()[group] = per;
    } else if (auto it = Baselines().find(group); it != Baselines().end() && it->second > 0) {
        state.counters["vs_baseline"] = per / it->second;
    }
}

template <class F>
void Timed(benchmark::State& state, const std::string& group, bool baseline, F&& body)
{
    MakeFile();
    const long before = PeakRssKiB();
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!body()) {
            state.SkipWithError("the step failed");
            return;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    Report(state, group, baseline, seconds);
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(PeakRssKiB() - before) / 1024.0;
}

void BM_Md5sum(benchmark::State& state)
{
    Timed(state, "md5", true, [] { return Tool("md5sum " + kFile); });
}
BENCHMARK(BM_Md5sum)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_AppMd5(benchmark::State& state)
{
    Timed(state, "md5", false, [] { return RuzDigestFile(kFile, "md5").has_value(); });
}
BENCHMARK(BM_AppMd5)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Sha256sum(benchmark::State& state)
{
    Timed(state, "sha256", true, [] { return Tool("sha256sum " + kFile); });
}
BENCHMARK(BM_Sha256sum)->Iterations(3)->Unit(benchmark::kMillisecond);

// The daemon's whole check: the private copy and the signature over it
// (the installer is /bin/true); root only, for the key must be root's.
void BM_DaemonCheck(benchmark::State& state)
{
    if (::geteuid() != 0) {
        state.SkipWithError("needs root (the pinned key must be root's)");
        return;
    }
    MakeFile();
    static bool keyed = [] {
        return Tool("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + kDir + "/key.pem") &&
               Tool("openssl pkey -in " + kDir + "/key.pem -pubout -out " + kDir + "/pub.pem") &&
               Tool("openssl dgst -sha256 -sign " + kDir + "/key.pem -out " + kFile + ".sig " + kFile);
    }();
    if (!keyed) {
        state.SkipWithError("openssl could not make the key");
        return;
    }
    CVpnClientSettings::SetUpgradeKeyFile(kDir + "/pub.pem");
    CVpnClientSettings::SetUpgradeDir(kDir + "/work");
    CVpnClientSettings::SetUpgradeInstaller({"/bin/true"});
    Timed(state, "sha256", false, [] { return VpnPackageUpgrade::Install(kFile).code == 1; });
    CVpnClientSettings::Reset();
}
BENCHMARK(BM_DaemonCheck)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
