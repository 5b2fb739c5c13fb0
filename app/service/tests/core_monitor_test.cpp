// The daemon's process as the core monitor finds it in a /proc of the test's
// own, and the transitions it reports.
#include <fstream>

#include "app/foundation/runtime/dispatch.h"
#include "app/service/tests/service_test_env.h"

namespace {

using namespace service_test;

// Writes the two files of a process entry. The uid goes into the real and effective fields of the
// Uid line while the saved and filesystem ones stay 0, so a scan reading the wrong field would
// take user 1000 for root.
void AddProcess(const std::filesystem::path& proc, int pid, const std::string& argv0, int uid)
{
    const auto dir = proc / std::to_string(pid);
    std::filesystem::create_directories(dir);
    // The NULs are streamed as characters because a string literal would end at them. The
    // temporary stream closes at the end of the statement, so the file is complete before a scan.
    std::ofstream(dir / "cmdline") << argv0 << '\0' << "-p" << '\0';
    std::ofstream(dir / "status") << "Name:\tx\nState:\tS\nUid:\t" << uid << "\t" << uid << "\t0\t0\n";
}

// ScanProc answers 0 when the daemon is found and 1 when not. The program's last path component
// must match in full: neither "vynvpn" nor a longer name counts, and the right name under uid 1000
// does not either.
TEST(CoreMonitorScan, RootsDaemonByItsProgramName)
{
    const struct {
        const char* argv0;
        int uid;
        int64_t health;
    } rows[] = {
        {"/usr/sbin/vynvpn-enterprise", 0, 0},   {"vynvpn-enterprise", 0, 0},
        {"/usr/sbin/vynvpn-enterprise", 1000, 1}, {"/tmp/vynvpn-enterprise-x", 0, 1},
        {"/usr/sbin/vynvpn", 0, 1},
    };
    // The test's pid in the name keeps concurrent runs apart, and each row gets a numbered tree of
    // its own so no earlier process is found again.
    const auto base = std::filesystem::temp_directory_path() / ("proc-scan-" + std::to_string(::getpid()));
    int n = 0;
    for (const auto& row : rows) {
        const auto proc = base / std::to_string(n++);
        AddProcess(proc, 1, "/sbin/init", 0);
        AddProcess(proc, 4242, row.argv0, row.uid);
        // An entry that is not a pid, which the scan has to pass over.
        std::filesystem::create_directories(proc / "self");
        EXPECT_EQ(RuzVpnCoreMonitorService::ScanProc(proc.c_str()), row.health) << row.argv0 << " " << row.uid;
    }
    EXPECT_EQ(RuzVpnCoreMonitorService::ScanProc((base / "none").c_str()), 1);
    // Only the caller's network namespace, when asked.
    const auto proc = base / "ns";
    AddProcess(proc, 4242, "/usr/sbin/vynvpn-enterprise", 0);
    std::filesystem::create_directories(proc / "4242" / "ns");
    std::filesystem::create_directories(proc / "self" / "ns");
    // The targets do not exist; the namespace is known only by the link's text. Process 4242
    // differs from "self", so it is found without the restriction and missed with it, until 4243
    // appears with the same text as "self".
    std::filesystem::create_symlink("net:[4026531840]", proc / "self" / "ns" / "net");
    std::filesystem::create_symlink("net:[4026532999]", proc / "4242" / "ns" / "net");
    EXPECT_EQ(RuzVpnCoreMonitorService::ScanProc(proc.c_str(), "vynvpn-enterprise", false), 0);
    EXPECT_EQ(RuzVpnCoreMonitorService::ScanProc(proc.c_str(), "vynvpn-enterprise", true), 1);
    AddProcess(proc, 4243, "/usr/sbin/vynvpn-enterprise", 0);
    std::filesystem::create_directories(proc / "4243" / "ns");
    std::filesystem::create_symlink("net:[4026531840]", proc / "4243" / "ns" / "net");
    EXPECT_EQ(RuzVpnCoreMonitorService::ScanProc(proc.c_str(), "vynvpn-enterprise", true), 0);
    std::filesystem::remove_all(base);
}

// Collects both calls in one text, so a single comparison checks their number and their order.
class Transitions : public RuzVpnCoreMonitorServiceDelegate {
public:
    void coreMonitorServiceCoreProcessDidBecomeUnavailable(RuzVpnCoreMonitorService&) override { seen += "-"; }
    void coreMonitorServiceCoreProcessDidBecomeAvailable(RuzVpnCoreMonitorService&) override { seen += "+"; }
    std::string seen;
};

TEST(CoreMonitorScan, TransitionsAreToldOnceEach)
{
    ScopedManualRuntime rt;
    auto monitor = std::make_shared<FakeCoreMonitor>();
    auto delegate = std::make_shared<Transitions>();
    monitor->setDelegate(delegate);
    // The state starts as available, so the two leading zeros are silent. The first 1 gives "-",
    // the next 1 and the 2 are still unavailable and add nothing, the following 0 gives "+", and
    // the last 1 gives "-".
    const int64_t sequence[] = {0, 0, 1, 1, 2, 0, 0, 1};
    // The blocking form serves the heartbeat's queue; its transition is
    // posted to the main queue.
    for (int64_t h : sequence) {
        monitor->health = h;
        int64_t got = -1;
        SerialQueue("heartbeat").Sync([&] { got = monitor->checkCoreProcessNow(); });
        rt->RunUntilIdle();
        EXPECT_EQ(got, h);
    }
    EXPECT_EQ(delegate->seen, "-+-");
    // The completion form: the transition and the answer on the main queue.
    monitor->health = 0;
    int64_t got = -1;
    monitor->checkCoreProcessNow([&](int64_t h) { got = h; });
    // The answer is not given inside the call; it needs the queues to run.
    EXPECT_EQ(got, -1);
    rt->RunUntilIdle();
    EXPECT_EQ(got, 0);
    EXPECT_EQ(delegate->seen, "-+-+");
    EXPECT_TRUE(monitor->isCoreProcessAlive());
}

TEST(CoreMonitorScan, AFirstCheckWithoutTheProcessTellsUnavailable)
{
    ScopedManualRuntime rt;
    auto monitor = std::make_shared<FakeCoreMonitor>();
    auto delegate = std::make_shared<Transitions>();
    monitor->setDelegate(delegate);
    // With no earlier check the process is presumed alive, so even the first failing check is a
    // transition.
    monitor->health = 1;
    SerialQueue("heartbeat").Sync([&] { monitor->checkCoreProcessNow(); });
    rt->RunUntilIdle();
    EXPECT_EQ(delegate->seen, "-");
    EXPECT_FALSE(monitor->isCoreProcessAlive());
}

}  // namespace
