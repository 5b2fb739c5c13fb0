// The overlay link under threads: senders on both sides while one side keeps
// asking for the connection again under new and old names, so connections
// are closed, dialled and announced on the reactor while frames go out from
// other threads; then Stop while senders still run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/network/tests/direriz_fixture.h"

using namespace direriz_test;

namespace {

class OverlayLinkThreads : public OverlayLinkPair {};

// Sends on whatever connection each side last announced, until told to stop
// or its budget of sends is spent.
void SendLoop(Side& s, const std::atomic<bool>& stop, std::atomic<uint64_t>& ok, int budget)
{
    static const char kFrame[] = "frame-under-threads";
    for (int i = 0; i < budget && !stop.load(); ++i) {
        const uint32_t conn = s.listener.LastConnect().conn_id;
        if (conn != 0 && s.link->sendDireriz(conn, kFrame, sizeof kFrame - 1) == 0) ok.fetch_add(1);
        if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

TEST_F(OverlayLinkThreads, SendsWhileTheConnectionIsAskedForAgainAndStopped)
{
    Connect();
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> sent{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 2; ++i) {
        senders.emplace_back([&] { SendLoop(*a, stop, sent, 20000); });
        senders.emplace_back([&] { SendLoop(*b, stop, sent, 20000); });
    }
    // The dialling side asks again: the live name (announced again), and the
    // node names read from other threads meanwhile.
    std::thread asker([&] {
        for (int i = 0; i < 40 && !stop.load(); ++i) {
            b->link->addConnectTask(7, "node-7", false);
            a->link->addConnectTask(9, "node-9", true);
            (void)a->link->GetNodeName();
            b->link->SetNodeName("node-9");
            (void)b->link->ConnectionCount();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    asker.join();
    EXPECT_TRUE(WaitUntil([&] { return a->network.Frames().size() + b->network.Frames().size() > 0; }));
    // Stopped while the senders still run: sends after it are refused or
    // delivered, never a crash or a race.
    a->link->Stop();
    b->link->Stop();
    stop = true;
    for (auto& t : senders) t.join();
    EXPECT_GT(sent.load(), 0u);
}

}  // namespace
