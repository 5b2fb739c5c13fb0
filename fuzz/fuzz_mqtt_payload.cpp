// links: app_messaging app_api
// An incoming MQTT message through the session manager: any bytes on one of
// a few topics (the account's campaign topic, another account's, an
// authentication-result topic, a presence topic), through the bounded
// parse, the normalisation, the retained-campaign clearing, the client-id
// filter, the topic rule and the action codes, to the dispatcher. The first
// byte picks the topic and the retained flag. No connection is made.
#include <cstdint>
#include <memory>
#include <string>

#include "app/api/fake_acc_mgr.h"
#include "app/foundation/runtime/runtime.h"
#include "app/messaging/mqtt/ruz_mqtt_session_manager.h"

namespace {

struct World {
    World()
    {
        Runtime::Install(runtime);
        RuzMacNotifyUtility::Install(std::make_shared<RuzMacNotifyUtility>());
        RuzAccMgr::install(acc);
        acc->signIn("uid-token", "zovo-token");
        manager = RuzMqttSessionManager::create();
        RuzMqttConfig c;
        c.client_id = "zvmq-fuzz-1";
        c.mqtt_broker.domain = "127.0.0.1";
        c.mqtt_broker.port = 1;
        session = RuzMqttSession_main::initWithDictionary(c, manager);
        runtime->RunUntilIdle();
    }
    std::shared_ptr<ManualRuntime> runtime = std::make_shared<ManualRuntime>();
    std::shared_ptr<FakeAccMgr> acc = std::make_shared<FakeAccMgr>();
    std::shared_ptr<RuzMqttSessionManager> manager;
    std::shared_ptr<RuzMqttSession> session;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    if (size < 1) return 0;
    const char* topics[] = {"zv/acc/77/1", "zv/acc/78/1", "zv/auth/zvmq-fuzz-1/5", "zv/acc/77/presence",
                            "", "/", "zv//77/1/", "5"};
    const std::string topic = topics[data[0] & 7];
    const bool retained = data[0] & 8;
    const std::string payload(reinterpret_cast<const char*>(data + 1), size - 1);
    world.manager->newMessage(*world.session, payload, topic, 0, retained, 1);
    world.runtime->RunUntilIdle();
    return 0;
}
