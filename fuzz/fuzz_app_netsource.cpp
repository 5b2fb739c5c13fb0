// links: app_service
// Any bytes as the service's resource update (then as its "resource" text)
// and as a bypass-route list, through the VPN facade on the manual runtime:
// every operation on a list built from the input, visibility recomputed and
// posted, and each element as a resource record with its address; nothing
// may crash and hidden routes never show.
#include <cstdint>
#include <memory>
#include <string>

#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/net_info.h"
#include "app/foundation/runtime/runtime.h"
#include "app/service/seams/service_fakes.h"
#include "app/service/seams/service_log.h"
#include "app/service/vpn/ruz_vpn_manager.h"
#include "base/json_util.h"

namespace {

class Watch final : public RuzVpnObserverDelegate {
public:
    void vynvpnBypassModify(const VpnBypassList& routes) override
    {
        if (routes)
            for (const auto& r : *routes)
                if (r.hide) __builtin_trap();
    }
};

struct World {
    World()
    {
        Runtime::Install(runtime);
        Bundle::Install(std::make_shared<FakeBundle>());
        SetServiceLogSink([](LogLevel, const std::string&) {});
        RuzRpcSettings s;
        s.call_port = 1;
        s.queue_port = 1;
        acceptor = RuzOcRpcAcceptor::create(s, &queue, [](LogLevel, const std::string&) {});
        RuzRpcVpnManager::installAcceptor(acceptor);
        facade = RuzVpnManager::defaultManager();
        facade->rpcmanager()->stopInternalTimers();
        // No interface of this machine is read.
        SetNetInfo(&net);
        RuzVpnManager::addWeakObserver(watch);
    }
    FakeNetInfo net;
    std::shared_ptr<ManualRuntime> runtime = std::make_shared<ManualRuntime>();
    rpc::queue_client queue;
    std::shared_ptr<RuzOcRpcAcceptor> acceptor;
    std::shared_ptr<RuzVpnManager> facade;
    std::shared_ptr<Watch> watch = std::make_shared<Watch>();
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World* world = new World();
    const std::string text(reinterpret_cast<const char*>(data), size);
    RuzVpnManager& f = *world->facade;
    f.ruzRpc_vpnNetSourceUpdate(text);
    for (int oper = 0; oper < 5; ++oper) {
        Json::Value update(Json::objectValue);
        update["oper"] = oper;
        update["resource"] = text;
        f.ruzRpc_vpnNetSourceUpdate(ZvStyledJson(update));
    }
    Json::Value routes;
    if (ZvParseJson(text, routes)) f.ruzRpc_vpnBypassSourceUpdate(routes);
    // The records themselves: every element built, its address always begins
    // with its scheme (or "http" without one).
    if (routes.isArray() || routes.isObject())
        for (const Json::Value& e : routes) {
            const VpnNetsourceModel r = VpnNetsourceModel::initWithDictionary(e);
            const std::string url = r.url();
            if (url.rfind((r.scheme.empty() ? std::string("http") : r.scheme) + "://", 0) != 0) __builtin_trap();
            (void)VpnBypassRoute::initWithDictionary(e);
        }
    world->runtime->RunUntilIdle();
    // Start each input from an empty list.
    f.ruzRpc_vpnNetSourceUpdate(std::string(R"({"oper":0,"resource":[]})"));
    world->runtime->RunUntilIdle();
    return 0;
}
