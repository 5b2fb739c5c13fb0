// The collect key of the login figures' token comes from the INI file's
// "base" section when it has the right length; anything else keeps the
// default. Callers without authority never read it back.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/other/config.h"
#include "core/other/global.h"
#include "core/startup/service_main_rpc.h"
#include "testing/fakes/recording_vpn_client.h"
#include "vpn/tests/log_capture.h"

namespace {

// Fills in what ServiceMainRpc leaves to its subclasses, so that InitGlobal can run inside a test:
// the client is a recording fake and the mutex calls do nothing.
class KeyMain : public ServiceMainRpc {
public:
    const char* GetVersion() override { return "1.0.0"; }
    VpnClientBase* CreateVpnClient() override { return new zv_test::RecordingVpnClient(); }
    bool CreateRpcMutex() override { return true; }
    void DestroyRpcMutex() override {}
};

class CollectKey : public LogCapture {
protected:
    void TearDown() override
    {
        // The key and the Configure singleton outlive a test, so both are reset here, before the
        // base class tears down.
        SetGlobalString(g_strCollectKey, kDefaultCollectKey);
        Configure::instance().LoadFile(dir + "/unused.ini");
        LogCapture::TearDown();
    }
    void Start(const std::string& ini_text)
    {
        const std::string ini = dir + "/vynvpn.ini";
        std::ofstream(ini) << ini_text;
        // A failed assertion leaves just this helper; the calling test goes on to its own checks.
        ASSERT_TRUE(Configure::instance().LoadFile(ini));
        KeyMain main;
        main.InitGlobal();
    }
};

TEST_F(CollectKey, TheIniFileSetsAKeyOfFortyCharacters)
{
    const std::string key(40, 'q');
    Start("[base]\ncollect_key = " + key + "\n");
    EXPECT_EQ(GetGlobalString(g_strCollectKey), key);
    // The accepted key must not show up in the log either.
    EXPECT_FALSE(logged_has(key));
    EXPECT_TRUE(VPNClientRpcService::IsSecretIniKey("base", "collect_key"));
    EXPECT_FALSE(VPNClientRpcService::IsSecretIniKey("base", "quic_port"));
}

TEST_F(CollectKey, AnyOtherLengthKeepsTheDefault)
{
    // One below and one above the required 40, so a check for a mere minimum or maximum would fail
    // here.
    for (const std::string& given : {std::string(39, 'q'), std::string(41, 'q')}) {
        Start("[base]\ncollect_key = " + given + "\n");
        EXPECT_EQ(GetGlobalString(g_strCollectKey), kDefaultCollectKey) << given.size();
    }
    EXPECT_TRUE(logged_has("[ServiceMainRpc] collect_key is not 40 characters long"));
    // An INI file without the entry has to give the default as well.
    Start("[base]\nquic_port = 1\n");
    EXPECT_EQ(GetGlobalString(g_strCollectKey), kDefaultCollectKey);
}

}  // namespace
