// The overlay link's test scenes: one link against raw sockets playing the
// overlay process, and two links with two test overlays meeting at one hub.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/network/tests/direriz_doubles.h"
#include "core/network/tests/network_doubles.h"
#include "vpn/tests/log_capture.h"

namespace direriz_test {

using namespace zv_test;

inline std::string Handshake(uint32_t type, const std::string& json) { return FramedMessage(type, json); }

class OverlayLink : public LogCapture {
protected:
    void SetUp() override
    {
        LogCapture::SetUp();
        reactor.SetName("direriz_test");
        ASSERT_TRUE(reactor.Run(1));
    }
    void TearDown() override
    {
        for (auto& s : sides) {
            if (s->link) s->link->Stop();
            s->link.reset();
        }
        reactor.Stop();
        LogCapture::TearDown();
    }

    // A link for member `member` listening on a free port and dialling the
    // overlay at `overlay_port`.
    Side& MakeSide(uint32_t member, uint16_t overlay_port, IClock* clock = nullptr)
    {
        auto s = std::make_unique<Side>();
        s->network.member_id = member;
        VpnDireRiz::Settings settings = TestSettings(RawTcp::FreePort(), overlay_port, s->book);
        settings.clock = clock;
        s->link = std::make_unique<VpnDireRiz>(reactor, &s->network, &s->listener, settings);
        sides.push_back(std::move(s));
        return *sides.back();
    }

    // A raw socket dialling the link as the overlay process does, after
    // the link started.
    RawTcp Dial(Side& s) { return RawTcp::Connect("127.0.0.1", s.link->settings().listen_port); }

    // `raw`, dialled to the link, established as a connection from
    // "node-9" for member 9.
    uint32_t Establish(Side& s, RawTcp& raw, int conn_type = 1)
    {
        s.book.Set(9, "node-9");
        const std::string req = R"({"peerNode":"node-9","connType":)" + std::to_string(conn_type) +
                                R"(,"content":{"mbrID":9,"connID":77}})";
        EXPECT_TRUE(raw.Send(Handshake(1, req)));
        std::string res;
        EXPECT_TRUE(raw.ReadMessage(res));
        EXPECT_TRUE(WaitUntil([&] { return s.listener.Connects() >= 1; }));
        return s.listener.LastConnect().conn_id;
    }

    CReactor reactor;
    std::vector<std::unique_ptr<Side>> sides;
};

// ---------------------------------------------------------------- two links

class OverlayLinkPair : public OverlayLink {
protected:
    void SetUp() override
    {
        OverlayLink::SetUp();
        std::string error;
        ASSERT_TRUE(hub.Start("127.0.0.1", 0, error)) << error;
        const uint16_t p7 = RawTcp::FreePort(), p9 = RawTcp::FreePort();
        ASSERT_TRUE(StartOverlay(ov7, "node-7", p7));
        ASSERT_TRUE(StartOverlay(ov9, "node-9", p9));
        a = &MakeSide(7, ov7.port());
        b = &MakeSide(9, ov9.port());
        Retarget(*a, p7, ov7.port());
        Retarget(*b, p9, ov9.port());
        a->book.Set(9, "node-9");
        b->book.Set(7, "node-7");
        a->link->SetNodeName("node-7");
        b->link->SetNodeName("node-9");
        ASSERT_EQ(a->link->Start(), 0);
        ASSERT_EQ(b->link->Start(), 0);
        ASSERT_TRUE(WaitUntil([&] { return ov7.Registered() && ov9.Registered(); }));
    }
    void TearDown() override
    {
        OverlayLink::TearDown();
        ov7.Stop();
        ov9.Stop();
        hub.Stop();
    }

    bool StartOverlay(TestOverlay& ov, const std::string& node, uint16_t service_port)
    {
        OverlayOptions o;
        o.listen_port = 0;
        o.node = node;
        o.hub = "127.0.0.1:" + std::to_string(hub.port());
        o.service_port = service_port;
        std::string error;
        return ov.Start(o, error);
    }
    // The link of `s` again, on the ports its overlay expects.
    void Retarget(Side& s, uint16_t listen_port, uint16_t overlay_port)
    {
        VpnDireRiz::Settings settings = TestSettings(listen_port, overlay_port, s.book);
        s.link = std::make_unique<VpnDireRiz>(reactor, &s.network, &s.listener, settings);
    }
    // Both sides announce the connection.
    void Connect()
    {
        a->link->addConnectTask(9, "node-9", true);
        b->link->addConnectTask(7, "node-7", false);
        ASSERT_TRUE(WaitUntil([&] { return a->listener.Connects() >= 1 && b->listener.Connects() >= 1; }));
    }

    TestOverlayHub hub;
    TestOverlay ov7, ov9;
    Side* a = nullptr;
    Side* b = nullptr;
};

}  // namespace direriz_test
