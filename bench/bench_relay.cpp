// links: core_network zv_testing core_services vpn netlibs netbase zbase OpenSSL::SSL OpenSSL::Crypto
// Relayed Ethernet frames (message 0x80007): in memory through the message
// build, the framing decision and the network core's dispatch to its driver,
// beside a memcpy of the same bytes (the baseline); between two members
// through the test relay over loopback TLS, once from blocking test clients
// and once from network core to network core (the frame handed over as the
// driver's sender thread hands it, counted where the driver would write it),
// each beside a TLS echo of the same bytes through a plain TLS server (the
// baseline of the transport itself: as many encryptions and decryptions).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/frame_buffer.h"
#include "base/logger/flogger.h"
#include "core/network/tests/network_doubles.h"
#include "core/network/vpn_network_base.h"
#include "netlibs/kwstream/framing.h"
#include "netlibs/kwstream/tests/test_pki.h"
#include "netlibs/kwstream/tests/tls_test_server.h"
#include "platform/route/fake_route_system.h"
#include "testing/fakes/fake_services.h"
#include "testing/relay/relay_client.h"
#include "testing/relay/relay_server.h"
#include "netlibs/kwstream/sslctx.h"
#include "testing/webapi/webapi_server.h"
#include "vpn/relay/relay_codec.h"
#include "vpn/relay/relay_settings.h"
#include "vpn/utun/ethernet_driver.h"
#include "vpn/vpn_public_func.h"

namespace {

using namespace vpnmsg;

// Counts frames and bytes; keeps nothing.
class CountingDriver : public IVpnEthernetDriver {
public:
    // The counters belong to the caller and must outlive the driver, which only holds pointers to
    // them. A null in_place turns off the count of frames that arrive as buffers; bytes is used
    // without a null check.
    explicit CountingDriver(std::atomic<uint64_t>* bytes, std::atomic<uint64_t>* in_place = nullptr)
        : bytes_(bytes), in_place_(in_place)
    {
    }
    // Opens no device and reports success, so a join can go on without a real network interface.
    bool Run(const _MACADDR&, SimulateDHCP*, const char*, unsigned) override { return true; }
    bool Stop() override { return true; }
    bool WriteFrame(IBuffer* f) override
    {
        // Handed as a buffer: the driver may write its device prefix in place.
        if (in_place_) in_place_->fetch_add(1, std::memory_order_relaxed);
        return Count(f->GetSize());
    }
    // Leaves in_place_ alone, so comparing that counter with the number of frames sent shows how
    // many took the buffer overload instead of this one.
    bool WriteFrame(const char*, unsigned len) override { return Count(len); }
    void AddEventListener(IVncEventListener*) override {}
    void RemoveEventListener(IVncEventListener*) override {}
    void Debug(std::ostream&) override {}
    bool UpdateFirewallRules(const std::string&) override { return false; }

private:
    // Both WriteFrame overloads end here. Relaxed order is enough because readers use only the
    // running total and no other data is published through it.
    bool Count(uint64_t n)
    {
        bytes_->fetch_add(n, std::memory_order_relaxed);
        return true;
    }
    std::atomic<uint64_t>* bytes_;
    std::atomic<uint64_t>* in_place_;
};

// Builds a frame of len bytes with fixed destination and source MACs. len must be at least 12,
// since both copies are unchecked. Everything from byte 12 on stays 'b', EtherType included, so a
// caller whose frame has to pass as IPv4 must fill in those header bytes itself.
std::string Frame(size_t len)
{
    std::string f(len, 'b');
    const uint8_t dst[6] = {0x02, 0x0A, 0x0F, 0x0D, 0x0C, 0x0B};
    const uint8_t src[6] = {0x02, 0x0A, 0x0E, 0x0D, 0x0C, 0x0B};
    std::memcpy(f.data(), dst, 6);
    std::memcpy(f.data() + 6, src, 6);
    return f;
}

// The output buffer is allocated once, outside the timed loop, and is 20 bytes longer than the
// frame: a 1300-byte frame lands in bytes 20 to 1319.
void BM_MemcpyFrame(benchmark::State& state)
{
    const std::string frame = Frame(static_cast<size_t>(state.range(0)));
    std::vector<char> out(frame.size() + 20);
    for (auto _ : state) {
        std::memcpy(out.data() + 20, frame.data(), frame.size());
        // These two calls make the compiler treat the copied bytes as used; without them it could
        // drop the memcpy and time an empty loop.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_MemcpyFrame)->Arg(100)->Arg(1300);

// Drives one core without any connection: the join result and the other member are put in by hand,
// then each iteration builds a message, checks its framing and passes it to SeparationMessage on
// the benchmark's own thread. The byte total is compared straight after the loop without waiting,
// so only frames the driver has had by then count.
void BM_RelayFrameBuildFrameDispatch(benchmark::State& state)
{
    flogger::GetInitance()->Flag(0);
    zv::platform::ScopedFakeRoutes routes;  // the join's routes stay off the host
    CReactor reactor;
    reactor.Run(1);
    // Declared before the core because the driver made by the factory below keeps a pointer to it.
    std::atomic<uint64_t> written{0};
    zv_test::FakeVpnServices services;
    auto core = std::make_unique<VpnNetworkBase>(
        reactor, nullptr, nullptr, services.Services(),
        [&](IVncEventListener*, IMemQueryInterface*, IBypassInterface*, bool, vnc_mode_t) {
            return std::make_unique<CountingDriver>(&written);
        });
    const uint8_t run_mode[32] = {};
    core->OnJoinGroup(0, 1001, 0, 0, 0, 0, 1, run_mode);
    // The inbound check passes only IPv4 frames whose source is another
    // member's address: the frame comes from member 1002.
    const uint32_t peer_vip = htonl((100u << 24) | (64u << 16) | 2u);
    {
        auto m = std::make_shared<MyVPNGrpMbr>();
        m->id = 1002;
        m->vip = peer_vip;
        m->online = true;
        std::memcpy(m->mac.b, "\x02\x0A\x0E\x0D\x0C\x0B", 6);
        core->Members().InsertMemeber(m);
        core->Members().UpdateOnlineMemberCount();
    }
    std::string frame = Frame(static_cast<size_t>(state.range(0)));
    // EtherType 0x0800 marks IPv4, and 0x45 means version 4 with a header of five 32-bit words, 20
    // bytes.
    frame[12] = 0x08;
    frame[13] = 0x00;
    frame[14] = 0x45;
    // The IP header starts after the 14-byte Ethernet header and holds the source address at
    // offset 12, hence 14 + 12 = 26. The value is already in network order and is copied as it is.
    std::memcpy(frame.data() + 26, &peer_vip, 4);
    for (auto _ : state) {
        CRefObj<IBuffer> msg = BuildMessage(g_pMemAlloctor.get(), kEthernetFrame, AsBytes(frame));
        kwstream::FrameStep step = kwstream::NextFrameStep<_ZOVO_MSG_HEAD>(
            msg->GetPointer(), msg->GetSize(), msg->GetBufferSize(), false, kwstream::kDefaultMaxMessageLength, 0);
        if (step.kind != kwstream::FrameStep::kComplete) state.SkipWithError("framing");
        core->SeparationMessage(msg->GetPointer(), static_cast<unsigned long>(msg->GetSize()), msg.get());
    }
    // Adds up every verdict except kPass, so the error below can tell frames refused by the
    // inbound check from frames that went missing elsewhere.
    uint64_t dropped = 0;
    for (int v = 0; v < static_cast<int>(InboundVerdict::kCount); ++v)
        if (static_cast<InboundVerdict>(v) != InboundVerdict::kPass)
            dropped += core->GetInboundDrops(static_cast<InboundVerdict>(v));
    state.counters["dropped"] = static_cast<double>(dropped);
    // The driver counts Ethernet bytes without the message head, so ten iterations of a 100-byte
    // frame must give exactly 1000.
    if (written.load() != static_cast<uint64_t>(state.iterations()) * frame.size()) {
        state.SkipWithError(dropped ? "frames dropped by the inbound check" : "frames did not reach the driver");
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
    // The core is destroyed on the reactor's thread, and done is set only after that. The task
    // refers to locals of this function, so the loop below waits for it, up to 5000 sleeps of 1
    // ms, before the reactor is stopped.
    std::atomic<bool> done{false};
    reactor.SetTimer(MakeTask([&] {
                         core.reset();
                         done = true;
                     }),
                     0, true);
    for (int i = 0; i < 5000 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    reactor.Stop();
}
BENCHMARK(BM_RelayFrameBuildFrameDispatch)->Arg(100)->Arg(1300);

// Both accounts are in network 5001. The host ids, keys and addresses are repeated in the joins
// and sessions further down and must be changed together with them.
const char* kFixture = R"({"accounts": [
  {"account": "alice", "hostid": 1001, "key": "a2V5LWFsaWNl",
   "session": {"mac": "MDI6MEE6MEI6MEM6MEQ6MEU=", "ip": "10.26.0.2"}, "network": [{"networkid": 5001}]},
  {"account": "bob", "hostid": 1002, "key": "a2V5LWJvYg==",
   "session": {"mac": "MDI6MEE6MEI6MEM6MEQ6MEY=", "ip": "10.26.0.3"}, "network": [{"networkid": 5001}]}]})";

// Frames sent per iteration before waiting for them. A larger batch spreads the wait for the last
// arrival over more frames; the item and byte figures multiply by it.
constexpr int kBatch = 64;

// The test relay on loopback with a certificate of `ca`, its fixture loaded
// and no records kept; false (the benchmark skipped) when it cannot start.
bool StartRelay(zvtest::TestCA& ca, zv_test::RelayServer& relay, benchmark::State& state)
{
    // The clients connect by the name localhost, so the certificate has to carry it.
    auto leaf = ca.Issue("relay", "DNS:localhost,IP:127.0.0.1");
    std::string error;
    zv_test::RelayServer::Options o;
    o.cert_pem = leaf.CertPem();
    o.key_pem = zv_test::PrivateKeyPem(leaf.key.get());
    o.keep_records = false;
    // The fixture is loaded before the relay starts, and whichever of the two fails leaves its
    // text in error for the skip message.
    if (relay.LoadFixtureText(kFixture, error) && relay.Start(o, error)) return true;
    state.SkipWithError(error.c_str());
    return false;
}

void BM_FramesBetweenMembersThroughTheTestRelay(benchmark::State& state)
{
    flogger::GetInitance()->Flag(0);
    zvtest::TestCA ca;
    zv_test::RelayServer relay;
    if (!StartRelay(ca, relay, state)) return;
    zv_test::RelayClient alice, bob;
    zv_test::RelayClient::Message m;
    // Both join answers are read before anything is sent, so bob is already a member when alice's
    // first frame reaches the relay.
    if (!alice.Connect(relay.port(), "localhost") || !alice.Join("h", 5001, 1001, "a2V5LWFsaWNl") ||
        !bob.Connect(relay.port(), "localhost") || !bob.Join("h", 5001, 1002, "a2V5LWJvYg==") ||
        !alice.ReadType(kJoinGroupRes, m) || !bob.ReadType(kJoinGroupRes, m)) {
        state.SkipWithError("join failed");
        return;
    }
    std::string batch;
    // The message is built once and repeated, so the timed loop holds no building cost and one
    // SendRaw carries 64 whole messages. The frame keeps its filler EtherType, as no network core
    // inspects it at the receiving end.
    const std::string one = FrameMessage(kEthernetFrame, Frame(static_cast<size_t>(state.range(0))));
    for (int i = 0; i < kBatch; ++i) batch += one;
    for (auto _ : state) {
        if (!alice.SendRaw(batch)) state.SkipWithError("send");
        // The next batch is sent only once this one has been read in full, which keeps at most 64
        // frames under way.
        for (int i = 0; i < kBatch; ++i)
            if (!bob.ReadType(kEthernetFrame, m)) {
                state.SkipWithError("lost");
                break;
            }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * kBatch * state.range(0));
}
// Much of the work happens on the relay's threads, so rates are taken from wall time; the CPU time
// of this thread alone would flatter them.
BENCHMARK(BM_FramesBetweenMembersThroughTheTestRelay)->Arg(100)->Arg(1300)->UseRealTime();

// A network core of its own reactor, as in the daemon, with a driver that counts.
struct BenchMember {
    // The factory captures this, and the driver points at this object's counters, so a BenchMember
    // must stay where it was built.
    BenchMember()
        : core(reactor, &listener, &sink, services.Services(),
               [this](IVncEventListener*, IMemQueryInterface*, IBypassInterface*, bool, vnc_mode_t) {
                   return std::make_unique<CountingDriver>(&bytes, &in_place);
               })
    {
    }
    // The reactor is stopped in this body, before any field is destroyed; the core then goes
    // first, being declared last.
    ~BenchMember()
    {
        zv_test::RunOnReactor(reactor, [] {});
        reactor.Stop();
    }
    // Field order matters: the core is given references or pointers to the fields above it, so
    // they must be built before it and destroyed after it.
    CReactor reactor;
    std::atomic<uint64_t> bytes{0}, in_place{0};
    zv_test::RecordingNetworkListener listener;
    zv_test::FakeP2PInfoSink sink;
    zv_test::FakeVpnServices services;
    VpnNetworkBase core;
};

VpnClientSession BenchSession(uint32_t id, const char* key, const char* ip, uint16_t port)
{
    VpnClientSession s;
    s.hostid = static_cast<int32_t>(id);
    s.server = "localhost:" + std::to_string(port);
    s.join_key = MakeJoinCredentialFromBase64(id, key);
    s.ip = inet_addr(ip);
    s.mask = inet_addr("255.255.0.0");
    return s;
}

// Runs two complete cores, each on its own reactor, against one relay. Frames enter at alice's
// OnReadVNCFrame on this thread, cross the relay and are counted by bob's driver, whose byte total
// is polled here to learn that a batch has arrived.
void BM_FramesBetweenNetworkCoresThroughTheTestRelay(benchmark::State& state)
{
    flogger::GetInitance()->Flag(LOG_LEVEL_ERROR);
    zv::platform::ScopedFakeRoutes routes;  // the joins' routes stay off the host
    // Answers address probes with loopback, and refuses destinations containing a colon. The probe
    // is set for the whole process and is taken out again at the end.
    VpnIPHelper::SetProbe([](const char* destination, std::string& ip) {
        if (std::strchr(destination, ':')) return false;
        ip = "127.0.0.1";
        return true;
    });
    zvtest::TestCA ca;
    // The CA is made afresh for this run, so the client side must be told of it before either core
    // connects.
    CSSLctx::SetCAFile(ca.CAFile());
    CSSLctx::SetAuthMode(true);
    zv_test::RelayServer relay;
    if (!StartRelay(ca, relay, state)) return;
    {
        // The enclosing block makes both members go away before the relay is stopped.
        auto alice = std::make_unique<BenchMember>();
        auto bob = std::make_unique<BenchMember>();
        // The reactors must be running before RunOnReactor can hand them the calls below.
        alice->reactor.Run(1);
        bob->reactor.Run(1);
        VpnGroupItem g;
        g.networkid = 5001;
        g.type = 1;
        zv_test::RunOnReactor(alice->reactor, [&] {
            alice->core.Run(BenchSession(1001, "a2V5LWFsaWNl", "10.26.0.2", relay.port()), g, _LINK_DIAGNOSIS_CONFIG{});
        });
        zv_test::RunOnReactor(bob->reactor, [&] {
            bob->core.Run(BenchSession(1002, "a2V5LWJvYg==", "10.26.0.3", relay.port()), g, _LINK_DIAGNOSIS_CONFIG{});
        });
        if (!alice->listener.WaitFor("OnVpnNetworkSuccess") || !bob->listener.WaitFor("OnVpnNetworkSuccess")) {
            state.SkipWithError("join failed");
        } else {
            // An IPv4 frame from alice's address: bob's inbound check passes nothing else.
            std::string frame = Frame(static_cast<size_t>(state.range(0)));
            frame[12] = 0x08;
            frame[13] = 0x00;
            frame[14] = 0x45;
            // The member lists come after the join: both sides know each other first.
            VpnMemberMgr::member_ptr seen;
            // Waits up to 500 times 10 ms, about 5 seconds, until bob has a nonzero address for
            // alice and alice has bob in her table. The first is needed to fill in the frame's
            // source.
            for (int i = 0; i < 500; ++i) {
                seen = bob->core.Members().GetMbrByID(1001);
                if (seen && seen->vip != 0 && alice->core.Members().GetMbrByID(1002)) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // Alice's address as bob's member table has it from the relay.
            const uint32_t alice_ip = seen ? seen->vip : 0;
            std::memcpy(frame.data() + 26, &alice_ip, 4);
            // Reads 1 when the address was found and 0 when the wait ran out, which explains a run
            // where bob's inbound check refuses the frames.
            state.counters["alice_vip_known"] = alice_ip != 0;
            // The device reader's allocator: its fixed capacity is a read of the largest frame.
            CRefObj<IMemAlloctor> alloc(
                new CFrameAlloctor(CEthernetDriver::kFrameHeadroom, CEthernetDriver::ReadBufferSize(false, 1500)));
            // Grows over the whole run because bob's counter is not reset between iterations: with
            // 1300-byte frames it is 83200 after the first batch and 166400 after the second.
            uint64_t expected = 0;
            for (auto _ : state) {
                for (int i = 0; i < kBatch; ++i) {
                    // As the driver hands a frame read from the device: headroom in front.
                    CRefObj<IBuffer> b = alloc->GetFreeBuffer(frame.size());
                    std::memcpy(b->GetPointer(), frame.data(), frame.size());
                    b->SetSize(frame.size());
                    alice->core.OnReadVNCFrame(b.get());
                }
                expected += kBatch * frame.size();
                // Each batch gets its own 10 seconds, so a lost frame ends the run with an error
                // instead of hanging it.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (bob->bytes.load(std::memory_order_relaxed) < expected) {
                    if (std::chrono::steady_clock::now() > deadline) {
                        // Lists bob's drop counters by name, so the error shows whether the
                        // missing frames were refused on arrival or are not accounted for there.
                        std::string why = "lost: bob wrote " + std::to_string(bob->bytes.load()) + " of " +
                                          std::to_string(expected) + " bytes;";
                        for (int v = 1; v < static_cast<int>(InboundVerdict::kCount); ++v)
                            why += std::string(" ") + InboundVerdictName(static_cast<InboundVerdict>(v)) + " " +
                                   std::to_string(bob->core.GetInboundDrops(static_cast<InboundVerdict>(v)));
                        state.SkipWithError(why.c_str());
                        break;
                    }
                    // Yields instead of sleeping, since a sleep's granularity would be added to
                    // the measured time.
                    std::this_thread::yield();
                }
                // The break above leaves only the waiting loop; this one ends the timed loop as
                // well.
                if (state.error_occurred()) break;
            }
            // Share of frames that reached bob's driver through the buffer overload: 1.0 means all
            // of them, 0.5 half. The lower bound of 1 avoids dividing by zero when no iteration
            // ran.
            state.counters["in_place"] = benchmark::Counter(
                static_cast<double>(bob->in_place.load()) / static_cast<double>(std::max<int64_t>(1, state.iterations() * kBatch)));
        }
        // Each core is closed on its own reactor, then both disconnect events get up to 2 seconds
        // to arrive while the members still exist.
        zv_test::RunOnReactor(alice->reactor, [&] { alice->core.Close(); });
        zv_test::RunOnReactor(bob->reactor, [&] { bob->core.Close(); });
        zv_test::WaitUntil([&] { return alice->listener.Count("OnVpnNetworkDisconnect") > 0; }, 2000);
        zv_test::WaitUntil([&] { return bob->listener.Count("OnVpnNetworkDisconnect") > 0; }, 2000);
    }
    relay.Stop();
    // The CA file and the probe are process-wide, so they are cleared here to keep them from the
    // benchmarks that run afterwards.
    CSSLctx::SetCAFile("");
    VpnIPHelper::SetProbe(nullptr);
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * kBatch * state.range(0));
}
BENCHMARK(BM_FramesBetweenNetworkCoresThroughTheTestRelay)->Arg(100)->Arg(1300)->UseRealTime();

// A single client sends the batch and reads its own bytes back. They are the same messages as in
// the relay benchmark between blocking clients, so the difference between the two figures is what
// the relay adds to plain TLS.
void BM_TlsEchoOfTheSameBytes(benchmark::State& state)
{
    zvtest::TestCA ca;
    auto leaf = ca.Issue("server", "DNS:localhost");
    zvtest::TlsTestServer server(leaf);
    zv_test::RelayClient c;
    if (!c.Connect(server.port(), "localhost")) {
        state.SkipWithError("connect");
        return;
    }
    std::string batch;
    const std::string one = FrameMessage(kEthernetFrame, Frame(static_cast<size_t>(state.range(0))));
    for (int i = 0; i < kBatch; ++i) batch += one;
    zv_test::RelayClient::Message m;
    for (auto _ : state) {
        if (!c.SendRaw(batch)) state.SkipWithError("send");
        // The echo returns whole messages in the order sent, so they can be read back one by one
        // and counted without checking their type.
        for (int i = 0; i < kBatch; ++i)
            if (!c.Read(m)) {
                state.SkipWithError("lost");
                break;
            }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * kBatch * state.range(0));
}
// Uses the same frame sizes and wall-clock timing as the relay benchmarks, so results can be
// compared size by size.
BENCHMARK(BM_TlsEchoOfTheSameBytes)->Arg(100)->Arg(1300)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
