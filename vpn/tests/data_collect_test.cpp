/*
 * Checks how the login collector turns stamps, memory samples and counters into a JSON report, and
 * when that report is uploaded. A manual clock, a fake system information source and a recording
 * sink stand behind the collector, so durations and memory figures are exact. The collector is a
 * singleton shared by the tests: values go in through its setters, come out through GetJson or
 * upload, and reset separates one test from the next. The last two tests take the analytics token
 * apart and check that it depends on the key setting.
 */
#include <gtest/gtest.h>
#include <json/reader.h>
#include <openssl/sha.h>

#include <set>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/manual_clock.h"
#include "core/other/global.h"
#include "platform/sysinfo/fake_sysinfo.h"
#include "vpn/VpnDataCollect.h"
#include "vpn/package_info.h"

namespace {

struct Upload {
    std::string base, topic, body;
};

// Sink that keeps each upload in order instead of sending it, so a test can inspect address, topic
// and body.
struct RecordingTelemetry : IVpnTelemetryUpload {
    void Upload(const std::string& base, const std::string& topic, const std::string& body) override
    {
        uploads.push_back({base, topic, body});
    }
    // The qualifier is needed because, inside this struct, the plain name Upload means the method.
    std::vector<::Upload> uploads;
};

// As a set, the keys compare exactly and without regard to order, so both a missing and an extra
// key fail the test.
std::set<std::string> Keys(const Json::Value& v)
{
    std::set<std::string> keys;
    for (const std::string& k : v.getMemberNames()) keys.insert(k);
    return keys;
}

// The collector keeps raw pointers to members of this fixture, so TearDown detaches them before
// they are destroyed. The reason code survives reset and can carry over from an earlier test; the
// tests that check it set it first.
class LoginDataCollectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zv::platform::SetSysInfo(&sysinfo);
        mgr->SetTelemetry(&telemetry);
        mgr->reset();
        g_AppInfo.Reset();
    }
    void TearDown() override
    {
        mgr->SetTelemetry(nullptr);
        mgr->reset();
        zv::platform::SetSysInfo(nullptr);
        g_AppInfo.Reset();
    }
    Json::Value Report()
    {
        Json::Value v;
        mgr->GetJson(v);
        return v;
    }

    ManualClock clock;
    // Declared after the clock, so it is destroyed first and the process clock is put back while
    // the manual one still exists.
    CScopedProcessClock scope{clock};
    zv::platform::FakeSysInfo sysinfo;
    RecordingTelemetry telemetry;
    VpnDataCollectLoginMgr* mgr = VpnDataCollectLoginMgr::Instance();
};

TEST_F(LoginDataCollectTest, CountsWebApiCallsUntilTheNetworkIsUp)
{
    EXPECT_EQ(mgr, CSingleton_T<VpnDataCollectLoginMgr>::Instance());
    mgr->Init();
    EXPECT_EQ(mgr->GetApiCount(), 0);
    mgr->CountApiCall();
    mgr->CountApiCall();
    EXPECT_EQ(mgr->GetApiCount(), 2);
    mgr->StopApiCount();
    mgr->CountApiCall();
    EXPECT_EQ(mgr->GetApiCount(), 2);
    // Init both lifts the stop and sets the count to zero, so a new login counts from the start
    // again.
    mgr->Init();
    EXPECT_FALSE(mgr->IsApiCountStopped());
    EXPECT_EQ(mgr->GetApiCount(), 0);
}

TEST_F(LoginDataCollectTest, ReportKeysByHowTheLoginEnded)
{
    // Each later outcome reports all the keys of the one before it plus its own: 5 for a failed
    // login, 14 without a network and 28 for a complete one.
    const std::set<std::string> failed = {"result", "reason", "uuid", "login_type", "total_duration"};
    std::set<std::string> no_network = failed;
    for (const char* k : {"uid", "api_count", "api_duration", "vpn_server_addr", "support_quic", "login_pram_after",
                          "login_pram_diff", "login_vram_after", "login_vram_diff"})
        no_network.insert(k);
    std::set<std::string> complete = no_network;
    for (const char* k : {"login_vpn_server", "load_member_duration", "member_count", "is_quic", "load_vnic",
                          "network_callback", "vnic_pram_after", "vnic_pram_diff", "vnic_vram_after",
                          "vnic_vram_diff", "member_pram_after", "member_pram_diff", "member_vram_after",
                          "member_vram_diff"})
        complete.insert(k);
    struct Case {
        VpnDataCollectLoginMgr::EState state;
        const std::set<std::string>* keys;
    };
    for (const Case& c : {Case{VpnDataCollectLoginMgr::StateFailed, &failed},
                          Case{VpnDataCollectLoginMgr::StateNoNetwork, &no_network},
                          Case{VpnDataCollectLoginMgr::StateComplete, &complete}}) {
        mgr->reset();
        mgr->SetState(c.state, 21);
        Json::Value v = Report();
        EXPECT_EQ(Keys(v), *c.keys) << "state " << c.state;
        // This must follow the key comparison, because operator[] on a non-const Json::Value adds
        // a missing member and would change the set of keys.
        EXPECT_EQ(v["result"].asInt(), c.state);
    }
}

// Total time spans all three advances, 250 + 40 + 10 = 300, while the inner phases see only their
// own part. Memory reports the second sample and its difference from the first: 1600 - 1000 = 600
// resident and 4800 - 5000 = -200 virtual, so the difference has to be signed.
TEST_F(LoginDataCollectTest, DurationsAreTicksOfTheProcessClockAndMemoryAfterAndDiff)
{
    mgr->SetLoginType("account");
    sysinfo.resident_bytes = 1000;
    sysinfo.virtual_bytes = 5000;
    mgr->Begin(VpnDataCollectLoginMgr::TotalDuration);
    mgr->Begin(VpnDataCollectLoginMgr::ApiDuration);
    mgr->SampleBefore(VpnDataCollectLoginMgr::LoginMemory);
    EXPECT_TRUE(mgr->IsOpen());
    ASSERT_TRUE(clock.Advance(250));
    mgr->End(VpnDataCollectLoginMgr::ApiDuration);
    mgr->Begin(VpnDataCollectLoginMgr::LoadVnic);
    ASSERT_TRUE(clock.Advance(40));
    mgr->End(VpnDataCollectLoginMgr::LoadVnic);
    sysinfo.resident_bytes = 1600;
    sysinfo.virtual_bytes = 4800;
    mgr->SampleAfter(VpnDataCollectLoginMgr::LoginMemory);
    ASSERT_TRUE(clock.Advance(10));
    mgr->End(VpnDataCollectLoginMgr::TotalDuration);
    mgr->SetMemberCount(3);
    mgr->SetQuic(true);
    mgr->SetUid("42");
    mgr->SetVpnServerAddr("127.0.0.1:4433");
    mgr->SetState(VpnDataCollectLoginMgr::StateComplete);
    Json::Value v = Report();
    EXPECT_EQ(v["login_type"].asString(), "account");
    EXPECT_EQ(v["total_duration"].asUInt64(), 300u);
    EXPECT_EQ(v["api_duration"].asUInt64(), 250u);
    EXPECT_EQ(v["load_vnic"].asUInt64(), 40u);
    EXPECT_EQ(v["login_pram_after"].asInt64(), 1600);
    EXPECT_EQ(v["login_pram_diff"].asInt64(), 600);
    EXPECT_EQ(v["login_vram_after"].asInt64(), 4800);
    EXPECT_EQ(v["login_vram_diff"].asInt64(), -200);
    EXPECT_EQ(v["member_count"].asInt(), 3);
    EXPECT_EQ(v["is_quic"].asInt(), 1);
    EXPECT_EQ(v["uid"].asString(), "42");
    EXPECT_EQ(v["vpn_server_addr"].asString(), "127.0.0.1:4433");
    // Never set here, and it stays 0 although is_quic is 1: the two are separate values.
    EXPECT_EQ(v["support_quic"].asInt(), 0);
}

TEST_F(LoginDataCollectTest, AHalfRecordedPhaseReportsZeroAndIsCleared)
{
    mgr->Begin(VpnDataCollectLoginMgr::LoginVpnServer);
    ASSERT_TRUE(clock.Advance(100));
    // A phase with a start but no end reports 0. Making the report also clears the stamps, so
    // reading it is not free of side effects, and the End that follows finds no start to pair
    // with.
    Json::Value v = Report();
    EXPECT_EQ(v["login_vpn_server"].asUInt64(), 0u);
    mgr->End(VpnDataCollectLoginMgr::LoginVpnServer);  // the start is gone
    EXPECT_EQ(Report()["login_vpn_server"].asUInt64(), 0u);
    // An end left from before a new start never gives a wrapped figure.
    mgr->End(VpnDataCollectLoginMgr::LoadMemberDuration);
    // Puts the end 5 ticks before the start. Subtracted as unsigned 64-bit numbers, that would be
    // close to the maximum instead of 0.
    ASSERT_TRUE(clock.Advance(5));
    mgr->Begin(VpnDataCollectLoginMgr::LoadMemberDuration);
    EXPECT_EQ(Report()["load_member_duration"].asUInt64(), 0u);
}

TEST_F(LoginDataCollectTest, AFailedMemoryReadingKeepsTheValues)
{
    sysinfo.resident_bytes = 700;
    mgr->SampleBefore(VpnDataCollectLoginMgr::VnicMemory);
    mgr->SampleAfter(VpnDataCollectLoginMgr::VnicMemory);
    // From here readings fail, and the changed 9999 must not reach the report: the sample of 700
    // stays, with a difference of 0.
    sysinfo.memory_error = EIO;
    sysinfo.resident_bytes = 9999;
    mgr->SampleAfter(VpnDataCollectLoginMgr::VnicMemory);
    Json::Value v = Report();
    EXPECT_EQ(v["vnic_pram_after"].asInt64(), 700);
    EXPECT_EQ(v["vnic_pram_diff"].asInt64(), 0);
    long long r = 1, virt = 2;
    // The error code is returned as it is, and the output argument keeps the caller's value.
    EXPECT_EQ(VpnDataCollectUsedMemory::GetCurrentMemmory(r, virt), EIO);
    EXPECT_EQ(r, 1);
}

TEST_F(LoginDataCollectTest, UploadGoesToTheLoginTopicAsStyledJsonWithANewUuidEachTime)
{
    mgr->SetState(VpnDataCollectLoginMgr::StateFailed, 22);
    // Both uploads describe the same login state, yet each body gets its own uuid, so the
    // identifier belongs to the upload and not to the login.
    mgr->upload("https://127.0.0.1:8443");
    mgr->upload("https://127.0.0.1:8443");
    ASSERT_EQ(telemetry.uploads.size(), 2u);
    EXPECT_EQ(telemetry.uploads[0].base, "https://127.0.0.1:8443");
    EXPECT_EQ(telemetry.uploads[0].topic, "vynperflogintopic");
    Json::Value a, b;
    ASSERT_TRUE(Json::Reader().parse(telemetry.uploads[0].body, a));
    ASSERT_TRUE(Json::Reader().parse(telemetry.uploads[1].body, b));
    EXPECT_NE(telemetry.uploads[0].body.find('\n'), std::string::npos);  // styled
    EXPECT_EQ(a["reason"].asInt(), 22);
    EXPECT_FALSE(a["uuid"].asString().empty());
    EXPECT_NE(a["uuid"].asString(), b["uuid"].asString());
}

// Three separate conditions stop an upload. Each call meets only one of them, which is why the
// application record is reset before the sink is removed. With no sink attached nothing could be
// recorded anyway, so the last call shows that upload copes with a null one.
TEST_F(LoginDataCollectTest, NothingIsSentForAnEmptyAddressACustomApplicationOrWithoutASink)
{
    mgr->upload("");
    PackageInfo::Record custom;
    custom.app_type = 2;
    g_AppInfo.Set(custom);
    mgr->upload("https://127.0.0.1:8443");
    g_AppInfo.Reset();
    mgr->SetTelemetry(nullptr);
    mgr->upload("https://127.0.0.1:8443");
    EXPECT_TRUE(telemetry.uploads.empty());
}

// The phase is begun and left open so that IsOpen has something to lose. The reason stays readable
// after reset, and since only a failure replaces it here, the 5 passed along with StateComplete is
// ignored.
TEST_F(LoginDataCollectTest, ResetClearsEverythingButTheReason)
{
    mgr->SetLoginType("phone");
    mgr->SetUid("7");
    mgr->Begin(VpnDataCollectLoginMgr::TotalDuration);
    mgr->SetState(VpnDataCollectLoginMgr::StateFailed, 400001);
    mgr->SetMemberCount(9);
    mgr->CountApiCall();
    mgr->StopApiCount();
    mgr->reset();
    EXPECT_FALSE(mgr->IsOpen());
    EXPECT_EQ(mgr->GetState(), 0);
    EXPECT_EQ(mgr->GetErrorCode(), 400001);
    EXPECT_EQ(mgr->GetApiCount(), 0);
    EXPECT_FALSE(mgr->IsApiCountStopped());
    Json::Value v = Report();
    EXPECT_EQ(v["login_type"].asString(), "");
    EXPECT_EQ(v["uid"].asString(), "");
    EXPECT_EQ(v["member_count"].asInt(), 0);
    EXPECT_EQ(v["reason"].asInt(), 400001);
    // A success does not overwrite the reason either.
    mgr->SetState(VpnDataCollectLoginMgr::StateComplete, 5);
    EXPECT_EQ(mgr->GetErrorCode(), 400001);
}

// The token, taken apart as the analytics endpoint does.
TEST(DataCollectToken, IsTheBase64OfTheDeviceDocumentAndItsKeyedDigest)
{
    const std::string key(40, 'k');
    std::string outer;
    ASSERT_TRUE(Base64Decode(MakeDataCollectToken("MC-0042", 1700000123, key), outer));
    ASSERT_EQ(outer.rfind("SHA1:", 0), 0u) << outer;
    const size_t semi = outer.find(';');
    ASSERT_NE(semi, std::string::npos);
    // Skips the five characters of "SHA1:". The first semicolon is the separator, as the Base64
    // alphabet has none.
    const std::string b = outer.substr(5, semi - 5);
    std::string doc;
    ASSERT_TRUE(Base64Decode(b, doc));
    EXPECT_EQ(doc, "{\"device_id\": \"MC-0042\", \"time\": 1700000123}");
    // The digest covers the encoded document followed by the key, not the decoded JSON, and its 20
    // raw bytes are encoded directly rather than as hex.
    const std::string signed_text = b + key;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size(), digest);
    EXPECT_EQ(outer.substr(semi + 1), Base64Encode(std::string(reinterpret_cast<const char*>(digest), sizeof digest)));

    // Another key or another second gives another token.
    EXPECT_NE(MakeDataCollectToken("MC-0042", 1700000123, std::string(40, 'j')),
              MakeDataCollectToken("MC-0042", 1700000123, key));
    // The time is part of the signed document, so one second more changes the token even with the
    // same key.
    EXPECT_NE(MakeDataCollectToken("MC-0042", 1700000124, key), MakeDataCollectToken("MC-0042", 1700000123, key));
}

TEST(DataCollectToken, ThisMachinesTokenIsMadeWithTheKeySetting)
{
    // Holds the process clock still, so the key is what differs between the calls and the last
    // check can expect the first token again.
    ManualClock clock;
    CScopedProcessClock scope{clock};
    EXPECT_EQ(std::string(kDefaultCollectKey).size(), 40u);
    const std::string before = GetDataCollecToken();
    SetGlobalString(g_strCollectKey, std::string(40, 'z'));
    const std::string after = GetDataCollecToken();
    // The key is a global setting that outlives the test, so the default has to go back.
    SetGlobalString(g_strCollectKey, kDefaultCollectKey);
    EXPECT_NE(before, after);
    EXPECT_EQ(GetDataCollecToken(), before);
}

}  // namespace
