/*
 * Drives the bridge from the client's calls down to the local service and back, and judges it by
 * the stored account, the callback count and the log. Making an AuthLocalWebServerService starts
 * the service; posted events are handled and acknowledged some time later, so the tests wait with
 * Eventually before they compare. Resetting the pointer shuts the service down. The last test
 * needs no service: it calls the SDK's callback directly and can check each outcome at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "core/authlocal/auth_local_server_sdk.h"
#include "core/authlocal/auth_local_web_server_service.h"
#include "core/authlocal/tests/bridge_fixture.h"
#include "localauth/account_store.h"
#include "localauth/event_channel.h"
#include "localauth/local_auth_sdk.h"

namespace {

// SendUserInfo is given five values, but the envelope carries seven: the address comes from
// SetAuthUri, which must therefore be called first, and the bridge adds the provider.
TEST_F(BridgeTest, PostsTheStyledEnvelopeWithProviderAndUri)
{
    auto svc = std::make_shared<AuthLocalWebServerService>();
    ASSERT_EQ(svc->GetState(), IAuthLocalWebServerService::kStateRunning);
    svc->SetAuthUri("https://api.vynent.test/oauth2/authorize");
    EXPECT_TRUE(svc->SendUserInfo("client_ruz", "5.2.1", "alice", "https://a.test/p.png", 3001));
    // The service's 1001 handler stored what the envelope carried.
    ASSERT_TRUE(Eventually([] {
        // There may be no account until the event has been handled, so the pointer is tested
        // before the name.
        auto a = localauth::SdkMgr().GetCurrentAccount();
        return a && a->account == "alice";
    }));
    auto a = localauth::SdkMgr().GetCurrentAccount();
    EXPECT_EQ(a->client_name, "client_ruz");
    EXPECT_EQ(a->client_version, "5.2.1");
    EXPECT_EQ(a->userid, 3001);
    EXPECT_EQ(a->avatar, "https://a.test/p.png");
    EXPECT_EQ(a->auth_provider, "zovo");
    EXPECT_EQ(a->auth_uri, "https://api.vynent.test/oauth2/authorize");
    // Its acknowledgement comes back as 1001: not the bridge's to act on.
    ASSERT_TRUE(Eventually([this] {
        return logged_has("[AuthLocalWebServerService] GlobalOnAuthLocalServerSDKEvent unkown event: 1001");
    }));
    EXPECT_TRUE(logged_has("[AuthLocalServerSDK] SDK_Init init sucess"));
    // Matched as one exact text: key order, the three-space indent and the blank after each colon
    // all count.
    EXPECT_TRUE(logged_has("[AuthLocalServerSDK] LocalAuthSDK_PostEventAsync, event_id: 1001, json: {\n"
                           "   \"data\" : \n"
                           "   {\n"
                           "      \"payload\" : \n"
                           "      {\n"
                           "         \"account\" : \"alice\",\n"
                           "         \"auth_provider\" : \"zovo\",\n"
                           "         \"auth_uri\" : \"https://api.vynent.test/oauth2/authorize\",\n"
                           "         \"avatar\" : \"https://a.test/p.png\",\n"
                           "         \"client_name\" : \"client_ruz\",\n"
                           "         \"client_version\" : \"5.2.1\",\n"
                           "         \"userid\" : 3001\n"
                           "      },\n"
                           "      \"received_event\" : 1001\n"
                           "   },\n"
                           "   \"success\" : true\n"
                           "}"))
        << logged();
    // The destructor shuts the service down before reset returns, so its log lines are looked for
    // without waiting.
    svc.reset();
    EXPECT_TRUE(logged_has("[AuthLocalServerSDK] UnInit"));
    EXPECT_TRUE(logged_has("[AuthLocalServerSDK] destroy"));
    EXPECT_EQ(LocalAuthSDK_Shutdown(), 2);  // already stopped by the bridge
}

TEST_F(BridgeTest, SecretsOfTheAnswerAreMaskedInEveryLine)
{
    auto svc = std::make_shared<AuthLocalWebServerService>();
    ASSERT_EQ(svc->GetState(), IAuthLocalWebServerService::kStateRunning);
    EXPECT_TRUE(svc->SendAuthResult(true, "tok-SECRET-4711"));
    // Waits until the lines that could carry the secrets are written; finding no secret before
    // that would prove nothing.
    ASSERT_TRUE(Eventually([this] {
        return logged_has("[AuthLocalWebServerService] GlobalOnAuthLocalServerSDKEvent unkown event: 1003");
    }));
    // A raised event carrying the page's code and state.
    localauth::sdk::PostEventFromGo(1002, localauth::ordered_json{{"code", "CODE-0815"}, {"state", "STATE-0816"}});
    ASSERT_TRUE(Eventually([this] { return logged_has("GlobalOnAuthLocalServerSDKEvent: 1002"); }));
    svc.reset();
    // Searched after the reset, so the lines logged during shutdown are covered too.
    for (const char* secret : {"tok-SECRET-4711", "CODE-0815", "STATE-0816"})
        EXPECT_FALSE(logged_has(secret)) << secret;
}

TEST_F(BridgeTest, ARaisedAuthRequestRunsTheCallback)
{
    auto svc = std::make_shared<AuthLocalWebServerService>();
    ASSERT_EQ(svc->GetState(), IAuthLocalWebServerService::kStateRunning);
    std::atomic<int> asked{0};
    svc->SetAuthRequestCallback([&asked] { ++asked; });
    localauth::sdk::PostEventFromGo(1002, localauth::ordered_json{{"code", "c"}});
    ASSERT_TRUE(Eventually([&asked] { return asked.load() == 1; }));
    // asked is declared after svc and would be destroyed first, so the bridge, whose callback
    // refers to it, has to go before the scope ends.
    svc.reset();
}

// Both sends return true although initialisation failed: the result does not tell whether an event
// was posted, only the log does.
TEST_F(BridgeTest, NotRunningStillAnswersTrueButPostsNothing)
{
    // Replaces the fixture's document, and has to come before the next line because making the
    // bridge starts the service.
    localauth::SetDefaultConfigDocument(R"({"server":{}})");
    auto svc = std::make_shared<AuthLocalWebServerService>();
    EXPECT_EQ(svc->GetState(), IAuthLocalWebServerService::kStateNotInitialised);
    EXPECT_TRUE(logged_has("[AuthLocalServerSDK] LocalAuthSDK_Initialize failed, status: 3"));
    EXPECT_TRUE(svc->SendUserInfo("client_ruz", "1", "bob", "", 1));
    EXPECT_TRUE(svc->SendAuthResult(false, ""));
    EXPECT_FALSE(logged_has("call SDK_PostEventAsync"));
    svc.reset();
    EXPECT_FALSE(logged_has("[AuthLocalServerSDK] UnInit"));
}

TEST_F(BridgeTest, CallbackTextsThatCallNoHandler)
{
    std::atomic<int> handled{0};
    auto sdk = std::make_shared<AuthLocalServerSDK>([&handled](AuthLocalWebServerEvent, const std::string&) {
        ++handled;
    });
    // Pairs the raw pointer with a reference that does not keep the SDK alive; the expiry step at
    // the end depends on that.
    AuthLocalServerSDK::CallbackUserData ud{sdk.get(), sdk};
    struct Case {
        const char* text;
        const char* line;
    };
    // Only a boolean true counts as success: the string "true" is turned down as false is, and the
    // first case fails although its data names an event.
    const Case cases[] = {
        {R"({"success":false,"data":{"received_event":1002}})", "[AuthLocalServerSDK] SDK_Event failed, success: "},
        {"not json", "[AuthLocalServerSDK] SDK_Event failed, success: not json"},
        {R"({"success":"true"})", "[AuthLocalServerSDK] SDK_Event failed, success: "},
        {R"({"success":true})", "[AuthLocalServerSDK] SDK_Event failed, data is null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        GlobalOnAuthLocalServerSDKEvent(1, c.text, &ud);
        EXPECT_TRUE(logged_has(c.line));
    }
    EXPECT_EQ(handled.load(), 0);
    // A well-formed text does reach the handler through the same callback, so the zero above is
    // due to the texts.
    GlobalOnAuthLocalServerSDKEvent(1, R"({"success":true,"data":{"received_event":1002,"payload":{}}})", &ud);
    EXPECT_EQ(handled.load(), 1);

    GlobalOnAuthLocalServerSDKEvent(1, "{}", nullptr);
    EXPECT_TRUE(logged_has("[AuthLocalServerSDK] weak_void_ptr is null"));
    sdk.reset();
    // The raw pointer in ud now dangles, so the callback has to notice the expired reference
    // first; the count stays at 1.
    GlobalOnAuthLocalServerSDKEvent(1, R"({"success":true,"data":{"received_event":1002}})", &ud);
    EXPECT_TRUE(logged_has("[AuthLocalServerSDK] weak_void expired"));
    EXPECT_EQ(handled.load(), 1);
}

}  // namespace
