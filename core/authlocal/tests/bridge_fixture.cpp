/*
 * Gives each test its own service document, with a state directory under the test's scratch
 * directory, and takes it away again afterwards.
 */
#include "core/authlocal/tests/bridge_fixture.h"

#include <thread>

#include "localauth/config.h"
#include "localauth/json_text.h"
#include "localauth/local_auth_sdk.h"
#include "localauth/tests/server_support.h"

void BridgeTest::SetUp()
{
    LogCapture::SetUp();
    ASSERT_TRUE(peer.ok());
    localauth::ordered_json doc;
    ASSERT_TRUE(localauth::ParseJson(peer.local_auth().ServiceDocument(localauth::Config::BuiltInDocument()), doc));
    doc["ports"]["http_ports"] = localauth::ordered_json::array({localauth_test::LoopbackAddr(0)});
    doc["settings"]["state_dir"] = dir + "/state";
    doc["log"] = localauth::ordered_json::array();
    localauth::SetDefaultConfigDocument(localauth::Compact(doc));
}

void BridgeTest::TearDown()
{
    // The bridge may have stopped the service already, so the result is ignored.
    LocalAuthSDK_Shutdown();
    localauth::SetDefaultConfigDocument(std::string());
    LogCapture::TearDown();
}

bool BridgeTest::Eventually(const std::function<bool()>& done)
{
    for (int i = 0; i < 2000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One more look after the last sleep, so a condition met during it still counts.
    return done();
}
