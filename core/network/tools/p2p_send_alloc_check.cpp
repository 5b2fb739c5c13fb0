// The P2P manager's send operations allocate nothing of their own: with
// every allocation of this thread counted, each send to a channel that
// allocates nothing itself (the TCP side and the overlay link here, the UDP
// engine before it is initialised) leaves the count where it was. A program
// of its own, since it replaces the global allocation functions.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "core/network/tests/p2p_manager_doubles.h"
#include "core/network/vpn_p2p_manager.h"
#include "testing/fakes/fake_services.h"

namespace {
thread_local bool t_counting = false;
thread_local uint64_t t_allocations = 0;
}  // namespace

void* operator new(std::size_t n)
{
    if (t_counting) ++t_allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
// With optimisation, g++ 12 inlines these into the standard library's
// allocators and then takes the free() of a block from the operator new above
// (malloc) for a mismatch (-Wmismatched-new-delete): both sides are ours.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

// A TCP side and an overlay link that accept every frame without allocating.
class QuietTcp final : public p2pmgr_test::RecordingTcpPaths {
public:
    uint32_t SendP2P(uint32_t, const char*, uint32_t) override { return 0; }
    uint32_t SendFwdTcp(uint32_t, const char*, uint32_t) override { return 0; }
};

class QuietOverlay final : public IVpnDireRizLink {
public:
    int Start() override { return 0; }
    void Stop() override {}
    int Send(uint32_t, const char*, uint32_t) override { return 0; }
    int SendFrame(uint32_t, uint32_t, uint32_t, const char*, uint32_t) override { return 0; }
    std::string GetNodeName() override { return {}; }
    void SetNodeName(const std::string&) override {}
    void AddConnectTask(uint32_t, const std::string&, bool) override {}
};

TEST(P2PSendAllocations, SendOperationsAllocateNothing)
{
    p2pmgr_test::FakeP2PNetwork net;
    VpnMemberMgr members{nullptr};
    zv_test::FakeP2PInfoSink sink;
    CReactor reactor;
    VpnP2PManager::Parts parts;
    parts.tcp = std::make_shared<QuietTcp>();
    parts.direriz = std::make_shared<QuietOverlay>();
    parts.app_type = [] { return 2; };
    parts.no_event_loop = true;
    VpnP2PManager mgr(&net, members, reactor, &sink, std::move(parts));
    const char frame[64] = {};
    t_allocations = 0;
    t_counting = true;
    for (int i = 0; i < 100; ++i) {
        mgr.SendP2PTcp(1, frame, sizeof(frame));
        mgr.SendFwdTcp(1, frame, sizeof(frame));
        mgr.SendDireRiz(1, frame, sizeof(frame));
        mgr.SendFrameByDireRiz(1, 1001, 1002, frame, sizeof(frame));
        mgr.SendP2PTcpPing(1, 1, 0);
        mgr.SendFwdPingTcp(1, 1, 0);
        mgr.SendP2P(1, frame, sizeof(frame));
        mgr.SendP2PKcp(1, frame, sizeof(frame));
        mgr.SendFwd(1, frame, sizeof(frame), false);
        mgr.SendFwd6(1, frame, sizeof(frame), false);
        mgr.SendP2PPing(1, 1, 0);
        mgr.SendFwdPing(1, 1, 0);
    }
    t_counting = false;
    EXPECT_EQ(t_allocations, 0u);
    // The counter does count: one allocation is seen.
    t_counting = true;
    auto* probe = new int(1);
    t_counting = false;
    delete probe;
    EXPECT_EQ(t_allocations, 1u);
}

}  // namespace
