#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "core/authlocal/auth_local_web_server_service.h"
#include "core/authlocal/tests/bridge_fixture.h"
#include "localauth/event_channel.h"

namespace {

// Pages keep asking while the daemon drops its bridge: every raised event
// either reaches a live bridge or finds it gone; none meets freed memory.
TEST_F(BridgeTest, DestroyedWhileAuthRequestsArrive)
{
    for (int round = 0; round < 3; ++round) {
        auto svc = std::make_shared<AuthLocalWebServerService>();
        ASSERT_EQ(svc->GetState(), IAuthLocalWebServerService::kStateRunning);
        std::atomic<int> asked{0};
        svc->SetAuthRequestCallback([&asked] { ++asked; });
        std::atomic<bool> stop{false};
        std::thread pages([&stop] {
            for (int i = 0; i < 2000 && !stop; ++i) localauth::sdk::PostEventFromGo(1002, localauth::ordered_json{{"i", i}});
        });
        ASSERT_TRUE(Eventually([&asked] { return asked.load() > 0; }));
        svc.reset();
        stop = true;
        pages.join();
        const int seen = asked.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(asked.load(), seen);  // nothing after the bridge went
    }
}

}  // namespace
