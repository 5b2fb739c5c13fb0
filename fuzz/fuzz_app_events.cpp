// links: app_service
// The daemon's events as the application meets them: any bytes, read as
// JSON (or, when they are none, as a text), become the payload of every
// event id the RPC VPN manager knows and of one it does not, delivered to the
// manager with the VPN facade as its delegate on the manual runtime; then
// every member object kept is asked for its derived parts (facts against a
// local segment, MAC bytes, range test, archive round trip). Values of the
// wrong type are skipped; nothing may crash.
#include <arpa/inet.h>

#include <cstdint>
#include <memory>
#include <string>

#include <sys/socket.h>

#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/net_info.h"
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
        // A local segment that the seeds' boxes meet.
        net.addresses = std::vector<NetInterfaceAddress>{{"eth0", true, AF_INET, "192.168.1.20", "255.255.255.0"}};
        SetNetInfo(&net);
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
    FakeNetInfo net;
    std::shared_ptr<ManualRuntime> runtime = std::make_shared<ManualRuntime>();
    rpc::queue_client queue;
    std::shared_ptr<RuzOcRpcAcceptor> acceptor;
    std::shared_ptr<RuzVpnManager> facade;
};

void DerivedParts(const VpnMember& m)
{
    const VpnMemberBusinessInfo& info = m.businessInfo();
    if (info.compareLevel < 0 || info.compareLevel > 3) __builtin_trap();
    (void)info.isTop();
    (void)info.path();
    (void)info.twinPlate();
    (void)info.description();
    (void)m.macAddrData();
    (void)m.memeber_uuid();
    (void)m.description();
    if (m.in_range(m.int_lanIp()) != (m.int_lanIp() != 0)) __builtin_trap();
    (void)m.in_range(::inet_addr("192.168.1.7"));
}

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
    // The tables of the last events, each member read as the screens read it.
    std::vector<VpnMemberRef> kept;
    for (int id : {102, 122}) {
        manager->eventNotify(id, id == 102 ? wrapped : payload);
        for (const auto& [key, m] : manager->members()) {
            if (!m) __builtin_trap();
            DerivedParts(*m);
            kept.push_back(m);
        }
    }
    if (const auto data = VpnMember::dataWithMembers(kept)) {
        const auto back = VpnMember::membersWithData(*data);
        if (!back || back->size() != kept.size()) __builtin_trap();
        for (size_t i = 0; i < kept.size(); ++i)
        {
            const VpnMember& a = *kept[i];
            const VpnMember& b = *(*back)[i];
            if (b._id != a._id || b.ip() != a.ip() || b.lanIp() != a.lanIp()) __builtin_trap();
            // An archived text decodes to the number it gives; "never set"
            // and "set empty" are one text in the archive.
            if (!a.ip().empty() && b.int_ip() != a.int_ip()) __builtin_trap();
        }
    }
    world->runtime->RunUntilIdle(100000);
    return 0;
}
