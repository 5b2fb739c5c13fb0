// A network core on a reactor that runs on a manual clock, with fake
// neighbour services, a fake driver and a fake relay stream: messages are
// handed to its dispatcher on its reactor and what it sends is kept.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "base/manual_clock.h"
#include "core/network/link_diagnosis.h"
#include "core/network/tests/network_doubles.h"
#include "core/network/vpn_network_base.h"
#include "platform/route/fake_route_system.h"
#include "testing/fakes/fake_services.h"
#include "vpn/relay/relay_codec.h"
#include "vpn/relay/relay_settings.h"
#include "vpn/tests/log_capture.h"
#include "vpn/vpn_public_func.h"

namespace zv_test {

// A network core whose relay connection is a fake stream.
class FakeRelayNetworkBase : public VpnNetworkBase {
public:
    using VpnNetworkBase::VpnNetworkBase;
    CRefObj<FakeStreamHandle> stream{new FakeStreamHandle()};
    int connect_result = 0;
    std::string connected_host, connected_target;

protected:
    int _ConnectRelayStream(const std::string& host, const std::string& target) override
    {
        connected_host = host;
        connected_target = target;
        if (connect_result == 0) UseStreamHandle(CRefObj<VpnStreamHandle>(stream.get()));
        return connect_result;
    }
};

inline VpnClientSession AliceSession(const std::string& server = "127.0.0.1:7443")
{
    VpnClientSession s;
    s.hostid = 1001;
    s.server = server;
    s.join_key = vpnmsg::MakeJoinCredentialFromBase64(1001, "a2V5LWFsaWNl");
    s.ip = inet_addr("10.26.0.2");
    s.mask = inet_addr("255.255.0.0");
    const uint8_t mac[6] = {0x02, 0x0A, 0x0E, 0x0D, 0x0C, 0x0B};
    std::memcpy(s.mac, mac, 6);
    s.nat_server = "127.0.0.1:3478";
    s.isuploadlink = true;
    return s;
}

inline VpnGroupItem AliceNetwork(uint32_t type = 1)
{
    VpnGroupItem g;
    g.networkid = 5001;
    g.type = type;
    g.name = "alice-net";
    return g;
}

// Keeps the process switches of the channel choice for one test.
struct SwitchScope {
    bool tcp_first = g_bP2PTcpFirst, no_fwd = g_bNoP2PFwd, no_relay = g_bNoTCPFwd;
    ~SwitchScope()
    {
        g_bP2PTcpFirst = tcp_first;
        g_bNoP2PFwd = no_fwd;
        g_bNoTCPFwd = no_relay;
    }
};

// A member record "SN-<id>" of "user<id>"; with function bit 0x10 it has a
// probe ring of ten slots.
inline std::shared_ptr<MyVPNGrpMbr> NewMember(uint32_t id, const char* ip, const uint8_t mac[6], uint32_t funcs,
                                              bool online = true, uint8_t kcp = 0)
{
    auto m = std::make_shared<MyVPNGrpMbr>();
    m->id = id;
    m->sn = "SN-" + std::to_string(id);
    m->name = "user" + std::to_string(id);
    m->ip = ip;
    m->vip = inet_addr(ip);
    std::memcpy(m->mac.b, mac, 6);
    m->online = online;
    m->funcs = funcs;
    m->kcp = kcp;
    if (funcs & 0x10) m->link_diag = std::make_shared<link_diagnosis>(10, 0, 10000);
    return m;
}

class NetworkSession : public LogCapture {
protected:
    void SetUp() override
    {
        LogCapture::SetUp();
        CVpnRelaySettings::Reset();
        UseLoopbackOutputAddress();
        // The interface the fake driver stands for, and the host's Ethernet.
        routes.sys.AddDevice("utun0", true);
        routes.sys.AddAddress("utun0", inet_addr("10.26.0.2"), 16);
        routes.sys.AddDevice("eth0", false);
        routes.sys.AddAddress("eth0", inet_addr("192.168.1.20"), 24);
        routes.sys.AddHostRoute({0, 0, inet_addr("192.168.1.1"), "eth0"});
        saved_vnc_name = g_strVncName;
        g_strVncName = "utun0";
        reactor.SetName("main_reactor");
        reactor.SetClock(&clock);
        ASSERT_TRUE(reactor.Run(1));
        core = std::make_unique<FakeRelayNetworkBase>(
            reactor, &listener, &sink, MakeServices(),
            [this](IVncEventListener*, IMemQueryInterface*, IBypassInterface*, bool tun, vnc_mode_t mode) {
                driver_tun = tun;
                driver_mode = mode;
                return std::make_unique<FakeEthernetDriver>(driver);
            });
    }
    // The neighbour services the core is made with; a suite may put a real one in.
    virtual VpnServices MakeServices() { return services.Services(); }
    void TearDown() override
    {
        OnReactor([this] { core.reset(); });
        reactor.Stop();
        VpnIPHelper::SetProbe(nullptr);
        CVpnRelaySettings::Reset();
        g_strVncName = saved_vnc_name;
        LogCapture::TearDown();
    }

    // Runs `fn` on the core's reactor and waits for it.
    void OnReactor(const std::function<void()>& fn) { ASSERT_TRUE(RunOnReactor(reactor, fn, &clock)); }
    // One relay message into the dispatcher, on the reactor.
    void Deliver(uint32_t type, const std::string& payload)
    {
        const std::string msg = vpnmsg::FrameMessage(type, payload);
        OnReactor([&] {
            CRefObj<IBuffer> buf = cpy2buf(msg.data(), msg.size());
            core->SeparationMessage(buf->GetPointer(), static_cast<unsigned long>(buf->GetSize()), buf.get());
        });
    }
    // Puts `m` into the member table, on the reactor.
    void InsertMember(const std::shared_ptr<MyVPNGrpMbr>& m)
    {
        OnReactor([&] {
            core->Members().InsertMemeber(m);
            core->Members().UpdateOnlineMemberCount();
        });
    }
    int Run(const VpnClientSession& s = AliceSession(), const VpnGroupItem& g = AliceNetwork())
    {
        int r = -1;
        OnReactor([&] { r = core->Run(s, g, _LINK_DIAGNOSIS_CONFIG{}); });
        return r;
    }
    // Run, connect and join with a plain join reply.
    void Join(const VpnClientSession& s = AliceSession(), const VpnGroupItem& g = AliceNetwork())
    {
        ASSERT_EQ(Run(s, g), 0);
        OnReactor([&] { core->OnConnect(false); });
        const size_t before = listener.Count("OnVpnNetworkSuccess");
        Deliver(vpnmsg::kJoinGroupRes, vpnmsg::EncodeJoinGroupReply(0, 1001, 0x0100007F, 0x3930));
        ASSERT_EQ(listener.Count("OnVpnNetworkSuccess"), before + 1);
        core->stream->Clear();
    }
    // The messages sent on the fake stream, as (type, payload).
    std::vector<std::pair<uint32_t, std::string>> Sent()
    {
        std::vector<std::pair<uint32_t, std::string>> out;
        for (const std::string& m : core->stream->Sent()) {
            if (m.size() >= 20 && _ZOVO_MSG_HEAD::TotalLength(m.data()) == m.size())
                out.emplace_back(_ZOVO_MSG_HEAD::Type(m.data()), m.substr(20));
            else
                out.emplace_back(0, m);  // raw bytes (the upgrade text)
        }
        return out;
    }

    zv::platform::ScopedFakeRoutes routes;
    std::string saved_vnc_name;
    ManualClock clock;
    CScopedProcessClock clock_scope{clock};
    CReactor reactor;
    RecordingNetworkListener listener;
    FakeP2PInfoSink sink;
    FakeVpnServices services;
    std::unique_ptr<FakeRelayNetworkBase> core;
    std::shared_ptr<FakeDriverLog> driver = std::make_shared<FakeDriverLog>();
    bool driver_tun = false;
    vnc_mode_t driver_mode = VNC_MODE_NL;
};

}  // namespace zv_test
