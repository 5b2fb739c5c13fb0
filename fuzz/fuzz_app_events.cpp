// links: app_service
// The daemon's events as the application meets them: any bytes, read as
// JSON (or, when they are none, as a text), become the payload of every
// event id the RPC VPN manager knows and of one it does not, delivered to the
// manager with the VPN facade as its delegate on the manual runtime. Values
// of the wrong type are skipped; nothing may crash.
#include <cstdint>
#include <memory>
#include <string>

#include "app/foundation/platform/bundle.h"
#include "app/foundation/runtime/runtime.h"
#include "app/service/seams/service_fakes.h"
#include "app/service/seams/service_log.h"
#include "app/service/vpn/ruz_vpn_manager.h"
#include "base/json_util.h"

namespace {

// Shows nothing and keeps nothing, whatever the inputs ask for.
class NullUiHost final : public ServiceUiHost {
public:
    void presentAlert(const std::string&, const std::string&, const std::string&, const std::string&,
                      std::function<void()>) override
    {
    }
    void openAuthServer() override {}
};

const int kEvents[] = {1, 5, 101, 102, 104, 106, 109, 117, 118, 119, 120, 121, 122, 123,
                       124, 129, 134, 139, 148, 151, 405, 406, 102, 109, 124, 7777};

struct World {
    World()
    {
        Runtime::Install(runtime);
        Bundle::Install(std::make_shared<FakeBundle>());
        // Every line is built (the debug lines' redaction included) and dropped.
        SetServiceLogSink([](LogLevel, const std::string&) {});
        RuzVpnCoreMonitorService::Install(std::make_shared<FakeCoreMonitor>());
        ServiceUiHost::Install(std::make_shared<NullUiHost>());
        // Never started: calls wait or fail as on a link that is not ready.
        RuzRpcSettings s;
        s.call_port = 1;
        s.queue_port = 1;
        acceptor = RuzOcRpcAcceptor::create(s, &queue, [](LogLevel, const std::string&) {});
        RuzRpcVpnManager::installAcceptor(acceptor);
        facade = RuzVpnManager::defaultManager();
        facade->rpcmanager()->stopInternalTimers();
    }
    std::shared_ptr<ManualRuntime> runtime = std::make_shared<ManualRuntime>();
    rpc::queue_client queue;
    std::shared_ptr<RuzOcRpcAcceptor> acceptor;
    std::shared_ptr<RuzVpnManager> facade;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World* world = new World();
    const std::string text(reinterpret_cast<const char*>(data), size);
    Json::Value payload;
    if (!ZvParseJson(text, payload)) payload = text;
    const auto& manager = world->facade->rpcmanager();
    // The same payload one level down too, where most handlers read it.
    Json::Value wrapped(Json::objectValue);
    for (const char* key : {"mbrs", "net_group_list", "net_group", "config", "bypass_routes", "reson",
                            "reconnect_delay", "err_no", "title", "msg"})
        wrapped[key] = payload;
    for (int id : kEvents) {
        manager->eventNotify(id, payload);
        manager->eventNotify(id, wrapped);
    }
    world->runtime->RunUntilIdle(100000);
    return 0;
}
