// links: core_startup
// The member-list event (102) for 1,000 and 5,000 members: the time to build
// its parameters through the service's member records, to build and frame it
// for one queue (with the bytes on the wire per event), and beside them plain
// jsoncpp writing the same document.
#include <benchmark/benchmark.h>

#include <list>
#include <string>

#include "base/logger/flogger.h"
#include "core/startup/vpn_client_rpc_service.h"
#include "simple-rpc/rpc_server.h"

namespace {

// A root queue that frames each event as the server would and counts its
// bytes, or (without framing) keeps the last parameters it was given.
class FramingQueue : public rpc::idispatch, public CReference {
public:
    ZV_IMPLEMENT_REFERENCE
    explicit FramingQueue(bool frame) : frame_(frame) {}
    void invoke(int id, const Json::Value& parameters, int cookie) override
    {
        if (!frame_) {
            last = parameters;
            return;
        }
        rpc::protocol::message__ m;
        m.type = 1;
        m.body = rpc::protocol::event::make(id, "0x7f00", cookie, parameters);
        bytes += rpc::frame_server_message(m).size();
    }
    int64_t owner_uid() const override { return 0; }
    uint64_t bytes = 0;
    Json::Value last;

private:
    bool frame_;
};

std::list<MyVPNGrpMbr> Members(int n)
{
    std::list<MyVPNGrpMbr> out;
    for (int i = 0; i < n; ++i) {
        MyVPNGrpMbr m;
        m.id = static_cast<uint32_t>(1000 + i);
        m.mac.b[5] = static_cast<uint8_t>(i);
        m.mac.b[4] = static_cast<uint8_t>(i >> 8);
        m.sn = "SN" + std::to_string(i);
        m.dev_type = "pc";
        m.type = "member";
        m.name = "member-" + std::to_string(i);
        m.ip = "10.26." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 2);
        m.lan_ip = "192.168.1.2";
        m.lan_mask = "255.255.255.0";
        m.online = (i % 3) != 0;
        m.vgrpid = i % 7;
        out.push_back(m);
    }
    return out;
}

// Building the parameters only (the queue keeps them).
void BM_MemberEventBuild(benchmark::State& state)
{
    flogger::GetInitance()->Flag(0);
    const auto members = Members(static_cast<int>(state.range(0)));
    VPNClientRpcService svc;
    CRefObj<FramingQueue> q(new FramingQueue(false));
    svc.addListener(q.get());
    for (auto _ : state) svc.OnVpnAllMemberUpdate(members);
    svc.removeListeners(q.get());
}
BENCHMARK(BM_MemberEventBuild)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// Building and framing, with the bytes on the wire per event.
void BM_MemberEventBuildAndFrame(benchmark::State& state)
{
    flogger::GetInitance()->Flag(0);
    const auto members = Members(static_cast<int>(state.range(0)));
    VPNClientRpcService svc;
    CRefObj<FramingQueue> q(new FramingQueue(true));
    svc.addListener(q.get());
    for (auto _ : state) svc.OnVpnAllMemberUpdate(members);
    state.counters["wire_bytes"] = static_cast<double>(q->bytes) / static_cast<double>(state.iterations());
    svc.removeListeners(q.get());
}
BENCHMARK(BM_MemberEventBuildAndFrame)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// The baseline: plain jsoncpp writing the same document, built once.
void BM_PlainJsonWrite(benchmark::State& state)
{
    flogger::GetInitance()->Flag(0);
    const auto members = Members(static_cast<int>(state.range(0)));
    VPNClientRpcService svc;
    CRefObj<FramingQueue> q(new FramingQueue(false));
    svc.addListener(q.get());
    svc.OnVpnAllMemberUpdate(members);
    svc.removeListeners(q.get());
    uint64_t bytes = 0;
    Json::FastWriter writer;
    for (auto _ : state) bytes += writer.write(q->last).size();
    state.counters["json_bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PlainJsonWrite)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
