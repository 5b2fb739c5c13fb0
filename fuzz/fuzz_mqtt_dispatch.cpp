// links: app_messaging app_api
// The MQTT action dispatcher's reading of a pushed payload: any bytes, parsed
// as the session does, go to the dispatcher under the code the parse gives
// and under a code the first byte picks (every code of the table and a few
// outside it), then to the payload readers themselves. The alerts it shows
// are answered or left to their auto-dismissal as the second byte says.
// The network is down, so a campaign's reach report never leaves.
#include <cstdint>
#include <memory>
#include <string>

#include "app/api/fake_acc_mgr.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/reachability.h"
#include "app/foundation/runtime/runtime.h"
#include "app/messaging/mqtt/fake_mqtt_handler_host.h"
#include "app/messaging/mqtt/ruz_mqtt_payload.h"
#include "app/messaging/mqtt/ruz_mqtt_push_fields.h"
#include "app/messaging/mqtt/ruz_mqtt_receive_handler.h"
#include "app/messaging/mqtt/ruz_mqtt_session.h"

namespace {

constexpr int64_t kDispatchCodes[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,  11,  12,  13,  14,  15,
                                      16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,  27,  28,  29,  30,  31,
                                      32, 33, 34, 901, 902, 903, 904, 905, 906, 907, 908, 909, 910, 911, -1, 4096};

struct DispatchWorld {
    DispatchWorld()
    {
        Runtime::Install(runtime);
        Reachability::Install(std::make_shared<FakeReachability>(false));
        // No string tables: a text shows as its key.
        Bundle::Install(std::make_shared<FakeBundle>());
        RuzAccMgr::install(acc);
        RuzMqttHandlerHost::Install(host);
        acc->signIn("uid-token", "zovo-token");
        acc->setVpnid("vpn-fuzz");
        acc->setPromptMessageHandler([](int64_t, const Json::Value&) {});
        dispatcher->setMobileAuthorisationHandler([](int64_t, const Json::Value&) {});
        dispatcher->setTwinLogonHandler([](bool, const std::optional<RuzAuthVerifyModel>&) {});
    }
    std::shared_ptr<ManualRuntime> runtime = std::make_shared<ManualRuntime>();
    std::shared_ptr<FakeAccMgr> acc = std::make_shared<FakeAccMgr>();
    std::shared_ptr<RecordingMqttHandlerHost> host = std::make_shared<RecordingMqttHandlerHost>();
    std::shared_ptr<RuzMqttReceiveDispatcher> dispatcher = RuzMqttReceiveDispatcher::create();
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static DispatchWorld world;
    if (size < 2) return 0;
    const int64_t picked = kDispatchCodes[data[0] % (sizeof kDispatchCodes / sizeof kDispatchCodes[0])];
    const uint8_t answer = data[1];
    const std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);
    Json::Value parsed;
    std::string error;
    if (!RuzMqttParsePayload(bytes, parsed, error)) parsed = Json::Value();
    const Json::Value payload = RuzMqttNormalizedPayload(parsed);

    world.acc->setAccountState(answer & 1 ? RuzAccMgr::kLoggedOut : RuzAccMgr::kLoggedIn);
    world.host->vpnStatus = answer % 3;
    world.host->hasTopViewController = !(answer & 2);
    world.dispatcher->receiveMqttActionWithType(RuzMqttSession::_handleMqttMsgWithData(bytes), payload);
    world.dispatcher->receiveMqttActionWithType(picked, payload);
    world.runtime->RunUntilIdle();
    for (size_t i = 0; i < world.host->alerts.size(); ++i) {
        if (answer & 4) world.host->confirm(i);
        else if (answer & 8) world.host->cancel(i);
    }
    world.runtime->Advance((answer & 16) ? 86400000 + 100 : 60);
    world.host->alerts.clear();

    (void)ruzmqtt::PassesWindowPlatformGate(payload);
    (void)ruzmqtt::WindowType(payload);
    (void)ruzmqtt::PromptArguments(payload);
    (void)ruzmqtt::DismissDelayMs(payload);
    (void)ruzmqtt::ReadCampaign(payload);
    (void)ruzmqtt::CompactText(ruzmqtt::RedactedForLog(payload));
    (void)ruzmqtt::Text(ruzmqtt::ObjectMember(payload, "args"), "title");
    return 0;
}
