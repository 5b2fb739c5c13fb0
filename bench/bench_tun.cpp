// Packets per second through the virtual-interface driver, 1300 bytes each.
// On a real TUN (root; in a network namespace of its own): host packets read
// by the driver and delivered as frames, and frames written through the driver,
// each beside a raw read or write loop on a TUN set up the same way (for
// writes the driver's own) in the same run. And the
// driver alone on the in-memory FakeTun. Counters: raw_pps, driver_pps, ratio.
// links: vpn zv_testing
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "core/other/global.h"
#include "platform/tun/fake_tun.h"
#include "platform/tun/linux_tun.h"
#include "testing/fakes/fake_member_directory.h"
#include "testing/netlab/packets.h"
#include "testing/netlab/scoped_netns.h"
#include "vpn/utun/vpn_ethernet_driver.h"

using namespace zv_test;

namespace {

constexpr size_t kPacket = 1300;
constexpr int kBatch = 512;
// Host sends stay below the interface's 500-packet transmit queue: the kernel
// drops what overflows it without failing the send, and a round would then
// wait for packets that never come.
constexpr int kHostBatch = 256;
using Clock = std::chrono::steady_clock;

class CountingListener : public IVncEventListener {
public:
    bool OnReadVNCFrame(IBuffer*) override
    {
        count.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    std::atomic<uint64_t> count{0};
};

// Waits (bounded) until `c` reaches `target`.
bool Reach(const std::atomic<uint64_t>& c, uint64_t target)
{
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (c.load(std::memory_order_relaxed) < target) {
        if (Clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

double Rate(uint64_t packets, Clock::duration d)
{
    const double s = std::chrono::duration<double>(d).count();
    return s > 0 ? static_cast<double>(packets) / s : 0;
}

struct Directory : FakeMemberDirectory {
    Directory()
    {
        SetSelf(5, Ip("10.0.0.5"), _MACADDR("02-00-05-00-00-00"));
        AddMember({Ip("10.0.0.2"), _MACADDR("02-00-00-00-00-02"), Ip("10.0.0.0"), Ip("255.255.255.0"), "SN"});
    }
};

// The driver's rate beside the raw loop's, measured in the same run.
void Report(benchmark::State& state, double raw_pps, double driver_pps)
{
    state.counters["raw_pps"] = raw_pps;
    state.counters["driver_pps"] = driver_pps;
    state.counters["ratio"] = raw_pps > 0 ? driver_pps / raw_pps : 0;
}

// A network namespace of the benchmark's own, or null with the benchmark skipped.
std::unique_ptr<ScopedNetns> OwnNamespace(benchmark::State& state)
{
    if (!RunningAsRoot()) {
        state.SkipWithError("needs root for a TUN device in a network namespace");
        return nullptr;
    }
    auto ns = std::make_unique<ScopedNetns>();
    if (!ns->ok()) {
        state.SkipWithError(ns->error().c_str());
        return nullptr;
    }
    return ns;
}

// Starts the driver as self 10.0.0.5/24 with MTU 1300; skips with `why` when it does not start.
bool Start(VpnNLEthernetDriver& driver, benchmark::State& state, const char* why)
{
    SimulateDHCP d{Ip("10.0.0.5"), 0, Ip("255.255.255.0")};
    if (driver.Run(_MACADDR("02-00-05-00-00-00"), &d, "zovo_vnc", 1300)) return true;
    state.SkipWithError(why);
    return false;
}

// UDP datagrams to a member: the kernel routes each through the TUN as one 1300-byte packet.
class HostSender {
public:
    HostSender()
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(9);
        to.sin_addr.s_addr = Ip("10.0.0.2");
        ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to);
        int big = 8 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big);
    }
    ~HostSender() { ::close(fd_); }
    int Send(int n)
    {
        char payload[kPacket - 28] = {};
        int sent = 0;
        for (int i = 0; i < n; ++i) sent += ::send(fd_, payload, sizeof payload, 0) > 0 ? 1 : 0;
        return sent;
    }

private:
    int fd_ = -1;
};

void BM_TunReadDriverVsRaw(benchmark::State& state)
{
    std::unique_ptr<ScopedNetns> ns = OwnNamespace(state);
    if (!ns) return;
    // Raw: the same kind of device read in a plain loop.
    zv::platform::LinuxTun raw;
    raw.Open(zv::platform::TunMode::kTun, "utun%d");
    raw.SetAddress(Ip("10.0.0.5"), Ip("255.255.255.0"));
    raw.SetMtu(1300);
    raw.SetUp();
    Clock::duration raw_time{}, driver_time{};
    uint64_t raw_n = 0, driver_n = 0;
    std::vector<uint8_t> buf(2048);
    {
        HostSender host;
        for (auto _ : state) {
            const auto t0 = Clock::now();
            const int sent = host.Send(kHostBatch);
            int got = 0;
            while (got < sent) {
                std::span<uint8_t> b[1] = {buf};
                size_t sz[1];
                const int r = raw.Read(b, sz, 4);
                if (r > 0) {
                    got += r;
                } else if (raw.Wait(1000) != zv::platform::TunWait::kReadable) {
                    break;
                }
            }
            raw_time += Clock::now() - t0;
            raw_n += static_cast<uint64_t>(got);
        }
    }
    raw.Close();

    Directory dir;
    CountingListener main;
    VpnNLEthernetDriver driver(&main, &dir, &dir, true, VNC_MODE_NL);
    if (!Start(driver, state, "driver did not start")) return;
    {
        HostSender host;
        for (int i = 0; i < 4; ++i) {  // as many rounds as the raw loop had, at most four
            const auto t0 = Clock::now();
            const uint64_t before = main.count.load();
            const int sent = host.Send(kHostBatch);
            Reach(main.count, before + static_cast<uint64_t>(sent));
            driver_time += Clock::now() - t0;
            driver_n += main.count.load() - before;
        }
    }
    driver.Stop();
    Report(state, Rate(raw_n, raw_time), Rate(driver_n, driver_time));
}
BENCHMARK(BM_TunReadDriverVsRaw)->Iterations(4)->UseRealTime();

void BM_TunWriteDriverVsRaw(benchmark::State& state)
{
    std::unique_ptr<ScopedNetns> ns = OwnNamespace(state);
    if (!ns) return;
    Directory dir;
    CountingListener main;
    VpnNLEthernetDriver driver(&main, &dir, &dir, true, VNC_MODE_NL);
    if (!Start(driver, state, "driver did not start")) return;
    // A member's datagram to a port nobody listens on: the kernel takes it and drops it.
    const Bytes ip = Ipv4(Ip("10.0.0.2"), Ip("10.0.0.5"), 17, Bytes(kPacket - 20, 0));
    const Bytes frame = Ethernet(reinterpret_cast<const uint8_t*>("\0\0\0\0\0\0"),
                                 reinterpret_cast<const uint8_t*>("\2\0\0\0\0\2"), 0x0800, ip);
    CRefObj<IBuffer> buf = cpy2buf(frame.data(), frame.size());
    Clock::duration raw_time{}, driver_time{};
    uint64_t raw_n = 0, driver_n = 0;
    const int fd = driver.GetPlatformDriver()->GetDeviceFd();
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) driver_n += driver.WriteFrame(buf.get()) ? 1 : 0;
        driver_time += Clock::now() - t0;
        // Raw: the same packets written straight to the driver's device.
        t0 = Clock::now();
        // The device carries a virtio-net header in front of every packet.
        uint8_t header[zv::platform::kVnetHeaderSize] = {};
        iovec iov[2] = {{header, sizeof header}, {const_cast<uint8_t*>(ip.data()), ip.size()}};
        for (int i = 0; i < kBatch; ++i)
            raw_n += ::writev(fd, iov, 2) == static_cast<ssize_t>(sizeof header + ip.size());
        raw_time += Clock::now() - t0;
    }
    driver.Stop();
    Report(state, Rate(raw_n, raw_time), Rate(driver_n, driver_time));
}
BENCHMARK(BM_TunWriteDriverVsRaw)->Iterations(8)->UseRealTime();

// The driver alone on the FakeTun: host packets in, frames out; frames in, packets out.
void BM_DriverOnFakeTun(benchmark::State& state)
{
    auto control = std::make_shared<zv::platform::FakeTunControl>();
    zv::platform::SetTunDeviceMaker(control->Maker());
    Directory dir;
    CountingListener main;
    {
        VpnNLEthernetDriver driver(&main, &dir, &dir, true, VNC_MODE_NL);
        if (!Start(driver, state, "driver did not start on the fake")) {
            zv::platform::SetTunDeviceMaker(nullptr);
            return;
        }
        const Bytes pkt = Ipv4(Ip("10.0.0.5"), Ip("10.0.0.2"), 17, Bytes(kPacket - 20, 0));
        const Bytes frame = Ethernet(reinterpret_cast<const uint8_t*>("\0\0\0\0\0\0"),
                                     reinterpret_cast<const uint8_t*>("\2\0\0\0\0\2"), 0x0800, pkt);
        uint64_t n = 0;
        for (auto _ : state) {
            const uint64_t before = main.count.load();
            int sent = 0;
            for (int i = 0; i < kBatch; ++i) sent += control->Inject(pkt) ? 1 : 0;
            Reach(main.count, before + static_cast<uint64_t>(sent));
            for (int i = 0; i < kBatch; ++i)
                driver.WriteFrame(reinterpret_cast<const char*>(frame.data()), static_cast<unsigned>(frame.size()));
            control->TakeAll();
            n += static_cast<uint64_t>(sent) + kBatch;
        }
        state.SetItemsProcessed(static_cast<int64_t>(n));
        driver.Stop();
    }
    zv::platform::SetTunDeviceMaker(nullptr);
}
BENCHMARK(BM_DriverOnFakeTun)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
