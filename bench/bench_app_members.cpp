// links: app_member_list app_service app_api app_foundation simple_rpc zv_testing platform netlibs zbase
// The facade's member-list rebuild (twin plates, the three indexes, the sort,
// this device on top, the snapshots published on the main queue) at 1k, 10k
// and 50k members, beside std::stable_sort of the same records by the same
// keys (status, device rank, compare level) measured in the same run
// (vs_baseline = rebuild / sort). One member update (event 124) at 10,000
// members beside the same at 10, split into its main-queue part and the
// rebuild; a report's member facts with one local-segment read beside one
// read per online box. And a whole member report: event 102 with
// 5,000 members from the scripted fake daemon over loopback through the
// queue client, the acceptor, the RPC VPN manager and the facade until the
// list is published on the main queue, beside cutting and parsing the same
// event bytes alone (vs_baseline = report / parse). The group tree: a
// rebuild of 10,000 members in 500 groups six deep beside the same members
// without groups and beside 10 members in the same groups; the builder over
// a 100-deep chain beside the same groups side by side; and the member
// list's view model: a first fill with every group unfolded and the fold of
// a 5,000-member group, each beside a plain copy of the rows it makes.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/foundation/platform/net_info.h"
#include "app/foundation/platform/paths.h"
#include "app/foundation/runtime/runtime.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/api/vpn_member_source.h"
#include "app/console/ruz_member_list_view_model.h"
#include "app/foundation/timer/global_timer.h"
#include "app/service/seams/service_fakes.h"
#include "app/service/seams/service_log.h"
#include "app/service/tests/fake_daemon_link.h"
#include "app/service/vpn/ruz_rpc_vpn_manager.h"
#include "app/service/vpn/ruz_vpn_manager.h"
#include "app/service/vpn/vpn_data_integrator.h"
#include "base/logger/flogger.h"
#include "bench/bench_baseline.h"
#include "simple-rpc/rpc_protocol.h"
#include "simple-rpc/rpc_wire.h"
#include "testing/fakes/fake_rpc_daemon.h"

namespace {

// Members of a network: a tenth hardware, a twentieth servers, a third
// offline, every fiftieth serial number on two plates.
std::vector<VpnMemberRef> Members(int n)
{
    std::mt19937 rng(7);
    std::vector<VpnMemberRef> out;
    out.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        auto m = std::make_shared<VpnMember>();
        m->_id = std::to_string(100000 + i);
        m->name = "member-" + m->_id;
        const int kind = static_cast<int>(rng() % 20);
        m->devType = kind < 2 ? "0" : kind == 2 ? "2" : "1";
        m->setStatus(rng() % 3 == 0 ? "0" : "1");
        m->sn = i % 50 == 1 ? "sn-" + std::to_string(i - 1) : "sn-" + std::to_string(i);
        m->macAddr = "02:00:" + std::to_string(i / 65536) + ":" + std::to_string(i / 256 % 256) + ":" +
                     std::to_string(i % 256) + ":01";
        m->setIp("10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                 std::to_string(i % 256));
        if (m->devType == "0") {
            m->setLanIp("192.168." + std::to_string(i % 256) + ".1");
            m->setLanMask("255.255.255.0");
        }
        m->platform_type = std::to_string(1 + rng() % 4);
        m->setBusinessInfo(VpnMemberBusinessInfo::initWithMember(m.get(), VpnLocalFacts{}));
        out.push_back(std::move(m));
    }
    return out;
}

int Rank(const VpnMember& m) { return m.devType == "0" ? 3 : m.devType == "2" ? 2 : 1; }

// What both facades below run in: a temporary paths root, fresh configuration
// and timers, and silent log and notification sinks, all put back afterwards.
struct FacadeEnvironment {
    explicit FacadeEnvironment(const char* name)
    {
        flogger::GetInitance()->Flag(0);
        root = std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(::getpid()));
        std::filesystem::create_directories(root);
        previous_paths = Paths::Install(std::make_shared<FakePaths>(root.string()));
        RuzConfigurationManager::resetDefaultManagerForTesting();
        GlobalTimer::resetForTesting();
        previous_sink = SetServiceLogSink([](LogLevel, const std::string&) {});
        previous_notify = RuzMacNotifyUtility::Install(std::make_shared<FakeMacNotifyUtility>());
        // One wired interface whose segment a few boxes share.
        net.addresses = std::vector<NetInterfaceAddress>{{"eth0", true, AF_INET, "192.168.7.20", "255.255.255.0"}};
        SetNetInfo(&net);
    }
    ~FacadeEnvironment()
    {
        SetNetInfo(nullptr);
        RuzMacNotifyUtility::Install(previous_notify);
        SetServiceLogSink(previous_sink);
        GlobalTimer::resetForTesting();
        RuzConfigurationManager::resetDefaultManagerForTesting();
        Paths::Install(previous_paths);
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    FakeNetInfo net;
    std::filesystem::path root;
    std::shared_ptr<Paths> previous_paths;
    ServiceLogSink previous_sink;
    std::shared_ptr<RuzMacNotifyUtility> previous_notify;
};

// The facade on the manual runtime with no service link and no account.
struct Facade {
    Facade() : env("zv-bench-members-")
    {
        RuzRpcSettings s;
        s.call_port = 1;
        s.queue_port = 1;
        s.backoff_first_ms = 600000;
        acceptor = RuzOcRpcAcceptor::create(s, &queue, [](LogLevel, const std::string&) {});
        RuzRpcVpnManager::installAcceptor(acceptor);
        manager = RuzVpnManager::defaultManager();
        rt->RunUntilIdle();
    }
    ~Facade()
    {
        manager.reset();
        RuzVpnManager::resetDefaultManagerForTesting();
        acceptor->clearLink();
        RuzRpcVpnManager::installAcceptor(nullptr);
        rt->RunUntilIdle();
    }
    ScopedManualRuntime rt;
    FacadeEnvironment env;
    rpc::queue_client queue;
    std::shared_ptr<RuzOcRpcAcceptor> acceptor;
    std::shared_ptr<RuzVpnManager> manager;
};

void BM_MemberRebuild(benchmark::State& state)
{
    Facade f;
    const int n = static_cast<int>(state.range(0));
    const std::vector<VpnMemberRef> members = Members(n);
    const VpnMemberList list = std::make_shared<const std::vector<VpnMemberRef>>(members);
    size_t published = 0;
    PairedPerItem(
        state, n,
        [&] {
            std::vector<VpnMemberRef> copy = members;
            std::stable_sort(copy.begin(), copy.end(), [](const VpnMemberRef& a, const VpnMemberRef& b) {
                if (a->status() != b->status()) return a->status() > b->status();
                const int ra = Rank(*a), rb = Rank(*b);
                if (ra != rb) return ra > rb;
                return a->businessInfo().compareLevel < b->businessInfo().compareLevel;
            });
            benchmark::DoNotOptimize(copy.data());
        },
        [&] {
            f.manager->updateMembersourceWithMembers(list, {});
            f.rt->RunUntilIdle();
            published = f.manager->sortedMembers() ? f.manager->sortedMembers()->size() : 0;
        });
    if (published == 0) state.SkipWithError("the rebuild published nothing");
    state.counters["published"] = static_cast<double>(published);
}
BENCHMARK(BM_MemberRebuild)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Event 102 as the service sends it: the same network as Members(n).
Json::Value MembersEvent(int n)
{
    Json::Value event(Json::objectValue), list(Json::arrayValue);
    for (const VpnMemberRef& m : Members(n)) {
        Json::Value e(Json::objectValue);
        e["id"] = m->_id;
        e["name"] = m->name;
        e["dev_type"] = m->devType;
        e["is_online"] = m->status();
        e["sn"] = m->sn;
        e["mac"] = m->macAddr;
        e["ip_address"] = m->ip();
        if (!m->lanIp().empty()) {
            e["lan_ip"] = m->lanIp();
            e["lan_mask"] = m->lanMask();
        }
        e["platform_type"] = m->platform_type;
        e["net_group_id"] = "g1";
        list.append(std::move(e));
    }
    event["mbrs"] = std::move(list);
    return event;
}

class ListCounter : public RuzVpnObserverDelegate {
public:
    void memberArrUpdate(const VpnListItems& members) override
    {
        ++lists;
        size = members ? members->size() : 0;
        at = std::chrono::steady_clock::now();
    }
    size_t lists = 0;
    size_t size = 0;
    // When the last list reached the observers.
    std::chrono::steady_clock::time_point at;
};

// The facade on the manual runtime, linked to the scripted fake daemon on
// loopback, with one network group reported.
struct LinkedFacade {
    LinkedFacade() : env("zv-bench-event-")
    {
        daemon.AddMethods({"ConfigSetConfigWithJson", "GetAPIToken", "ConfigGetConfigWithJson", "ChangeTokenInfo",
                           "SetCustomConfig", "Relogin", "Logout", "GetRunningStatus", "GetTraffics", "GetGrps",
                           "Diagnose", "RestartClient", "CheckRpcServerInit", "GetZeroTrustStrategy"});
        if (!daemon.Start()) return;
        acceptor = service_test::StartFakeDaemonLink(daemon, &queue);
        if (!rt->RunUntil([&] { return acceptor->isReady(); }, 10000)) return;
        manager = RuzVpnManager::defaultManager();
        RuzVpnManager::addWeakObserver(counter);
        if (!rt->RunUntil([&] { return daemon.SubscriberCount() >= 1; }, 10000)) return;
        Json::Value groups(Json::objectValue), group(Json::objectValue);
        group["id"] = "g1";
        group["pid"] = "0";
        group["name"] = "all";
        groups["net_group_list"].append(group);
        daemon.FireEvent(118, groups);
        rt->RunUntilIdle();
        ok = true;
    }
    ~LinkedFacade()
    {
        manager.reset();
        RuzVpnManager::resetDefaultManagerForTesting();
        if (acceptor) acceptor->clearLink();
        RuzRpcVpnManager::installAcceptor(nullptr);
        rt->RunUntilIdle();
        daemon.Stop();
    }
    ScopedManualRuntime rt;
    FacadeEnvironment env;
    zv_test::FakeRpcDaemon daemon;
    rpc::queue_client queue;
    std::shared_ptr<RuzOcRpcAcceptor> acceptor;
    std::shared_ptr<RuzVpnManager> manager;
    std::shared_ptr<ListCounter> counter = std::make_shared<ListCounter>();
    bool ok = false;
};

void BM_MemberEvent102ToMainQueue(benchmark::State& state)
{
    LinkedFacade f;
    if (!f.ok) return state.SkipWithError("no link to the fake daemon");
    const int n = static_cast<int>(state.range(0));
    const Json::Value event = MembersEvent(n);
    // The bytes of that event on the queue connection.
    rpc::protocol::message__ message;
    message.type = rpc::protocol::type_reply;
    message.channel = rpc::protocol::kEventChannel;
    message.body = rpc::protocol::event::make(102, rpc::queue_key_text(0x7f00), 1, event);
    const std::string bytes = rpc::frame_server_message(message);
    bool parsed = true, published = true;
    PairedPerItem(
        state, n,
        [&] {
            rpc::wire::message_reader reader;
            rpc::wire::message_reader::item item;
            parsed = reader.feed(bytes.data(), bytes.size()) && reader.next(item) && item.ok &&
                     item.message.body["parameters"]["mbrs"].size() == static_cast<Json::ArrayIndex>(n);
            benchmark::DoNotOptimize(item.message.body);
        },
        [&] {
            const size_t before = f.counter->lists;
            f.daemon.FireEvent(102, event);
            published = f.rt->RunUntil([&] { return f.counter->lists > before; }, 30000);
        });
    if (!parsed) state.SkipWithError("the event bytes did not parse");
    if (!published) state.SkipWithError("the report was not published");
    state.counters["published"] = static_cast<double>(f.counter->size);
    state.counters["event_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_MemberEvent102ToMainQueue)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

// One member update (event 124) in a network of n members, from the event's
// dictionary through the RPC VPN manager's table and the facade's report on
// the main queue, then the rebuild on the member queue, to the list
// published on the main queue; the same for a network of 10 members measured
// in the same run is the baseline. Counters: main_queue_ms is the part the
// main queue runs before the rebuild (the goal: under 16 ms), rebuild_ms the
// rest until the list reached the observers (the goal: under 20 ms),
// freed_after_ms the last list freed on the member queue afterwards.
void BM_MemberEvent124(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    struct Network {
        explicit Network(int n) : event(MembersEvent(n))
        {
            Json::Value groups(Json::objectValue), group(Json::objectValue);
            group["id"] = "g1";
            group["pid"] = "0";
            group["name"] = "all";
            groups["net_group_list"].append(group);
            RuzVpnManager::addWeakObserver(counter);
            f.manager->rpcmanager()->eventNotify(118, groups);
            f.manager->rpcmanager()->eventNotify(102, event);
            f.rt->RunUntilIdle();
            update = event["mbrs"][event["mbrs"].size() / 2];
        }
        // One update: its main-queue part and the rebuild until the list
        // reached the observers, in seconds. What runs after (the last
        // list freed on the member queue) is `after`.
        std::pair<double, double> Once()
        {
            using clock = std::chrono::steady_clock;
            update["name"] = "renamed-" + std::to_string(++round);
            const size_t before = counter->lists;
            const auto t0 = clock::now();
            f.manager->rpcmanager()->eventNotify(124, update);
            const auto t1 = clock::now();
            f.rt->RunUntilIdle();
            const auto t2 = clock::now();
            if (counter->lists == before) {
                published = false;
                return {0, 0};
            }
            after += std::chrono::duration<double>(t2 - counter->at).count();
            return {std::chrono::duration<double>(t1 - t0).count(),
                    std::chrono::duration<double>(counter->at - t1).count()};
        }
        double after = 0;
        Facade f;
        Json::Value event;
        Json::Value update;
        std::shared_ptr<ListCounter> counter = std::make_shared<ListCounter>();
        int round = 0;
        bool published = true;
    };
    // The facade is one per program: the baseline network runs first.
    constexpr int kBaselineRounds = 20;
    double base = 0, main = 0, rebuild = 0;
    bool published = true;
    {
        Network small(10);
        for (int i = 0; i < kBaselineRounds; ++i) {
            const auto [m, r] = small.Once();
            base += m + r;
        }
        published = small.published;
        base /= kBaselineRounds;
    }
    auto large = std::make_unique<Network>(n);
    for (auto _ : state) {
        const auto [m, r] = large->Once();
        main += m;
        rebuild += r;
    }
    if (!published || !large->published) state.SkipWithError("an update was not published");
    const double it = static_cast<double>(state.iterations());
    state.counters["baseline_ms"] = base * 1e3;
    main /= it;
    rebuild /= it;
    state.counters["main_queue_ms"] = main * 1e3;
    state.counters["rebuild_ms"] = rebuild * 1e3;
    state.counters["freed_after_ms"] = large->after / it * 1e3;
    state.counters["vs_baseline"] = base > 0 ? (main + rebuild) / base : 0;
    state.counters["published"] = static_cast<double>(large->counter->size);
}
BENCHMARK(BM_MemberEvent124)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The facts of n new members against this machine's interfaces (the real
// ones): the local segment read once for the report and handed to each
// (baseline), against each online box reading it for itself.
void BM_MemberFactsSegmentReads(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::vector<VpnMember> members;
    for (const VpnMemberRef& m : Members(n)) {
        VpnMember copy(*m);
        copy.setBusinessInfo(VpnMemberBusinessInfo());
        members.push_back(std::move(copy));
    }
    size_t conflicts = 0;
    PairedPerItem(
        state, n,
        [&] {
            std::optional<std::string> logged;
            VpnLocalFacts local;
            local.localSegment = VYNIPSegmentConfig::deviceIPSegment(logged);
            for (const VpnMember& m : members)
                conflicts += VpnMemberBusinessInfo::initWithMember(&m, local).segmentConflict;
        },
        [&] {
            for (const VpnMember& m : members) conflicts += VpnMemberBusinessInfo::initWithMember(&m).segmentConflict;
        });
    benchmark::DoNotOptimize(conflicts);
    state.counters["online_boxes"] = static_cast<double>(std::count_if(members.begin(), members.end(), [](const VpnMember& m) {
        return m.devType == "0" && m.status() == "1";
    }));
}
BENCHMARK(BM_MemberFactsSegmentReads)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the group tree ----

double MsBetween(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// n groups under the root 0: a tree of four children a group (500 groups
// are six levels deep), a chain, or all side by side under the root.
enum class Shape { kTree, kChain, kSideBySide };
std::vector<VgroupWritable> TreeGroups(int n, Shape shape)
{
    std::vector<VgroupWritable> out;
    for (int i = 0; i < n; ++i) {
        auto g = std::make_shared<Vgroup>();
        g->_id = std::to_string(i);
        const int parent = i == 0 ? 0 : shape == Shape::kTree ? (i - 1) / 4 : shape == Shape::kChain ? i - 1 : 0;
        g->parent = std::to_string(parent);
        g->name = "group-" + g->_id;
        out.push_back(std::move(g));
    }
    return out;
}

// Members(n), the i-th in group i mod `groups`.
std::vector<VpnMemberWritable> GroupedMembers(int n, int groups)
{
    std::vector<VpnMemberWritable> out;
    for (const VpnMemberRef& m : Members(n)) {
        auto w = std::const_pointer_cast<VpnMember>(m);
        w->vgrpid = std::to_string(static_cast<int>(out.size()) % groups);
        out.push_back(std::move(w));
    }
    return out;
}

// The facade's rebuild of 10,000 members in 500 groups six deep, until the
// list reached the observers, beside the same members without groups and
// beside 10 members in the same groups, all in one run.
void BM_MemberRebuildGroupTree(benchmark::State& state)
{
    Facade f;
    auto counter = std::make_shared<ListCounter>();
    RuzVpnManager::addWeakObserver(counter);
    const auto asList = [](const std::vector<VpnMemberWritable>& v) {
        return std::make_shared<const std::vector<VpnMemberRef>>(v.begin(), v.end());
    };
    const VpnMemberList large = asList(GroupedMembers(10000, 500));
    const VpnMemberList small = asList(GroupedMembers(10, 500));
    const std::vector<VgroupWritable> writable = TreeGroups(500, Shape::kTree);
    const std::vector<VgroupRef> groups(writable.begin(), writable.end());
    const auto once = [&](const VpnMemberList& list, const std::vector<VgroupRef>& g) {
        const size_t before = counter->lists;
        const auto t0 = std::chrono::steady_clock::now();
        f.manager->updateMembersourceWithMembers(list, g);
        f.rt->RunUntilIdle();
        return counter->lists == before ? -1.0 : MsBetween(t0, counter->at);
    };
    double grouped = 0, flat = 0, few = 0;
    bool ok = true;
    size_t rows = 0;
    for (auto _ : state) {
        const double a = once(large, groups);
        rows = counter->size;
        const double b = once(large, {});
        const double c = once(small, groups);
        ok = ok && a >= 0 && b >= 0 && c >= 0;
        grouped += a, flat += b, few += c;
    }
    if (!ok) state.SkipWithError("a rebuild published nothing");
    const double it = static_cast<double>(state.iterations());
    state.counters["grouped_ms"] = grouped / it;
    state.counters["no_groups_ms"] = flat / it;
    state.counters["ten_members_ms"] = few / it;
    state.counters["vs_no_groups"] = flat > 0 ? grouped / flat : 0;
    state.counters["vs_ten_members"] = few > 0 ? grouped / few : 0;
    state.counters["root_rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_MemberRebuildGroupTree)->Unit(benchmark::kMillisecond)->UseRealTime();

// The builder alone over 10,000 members in 100 groups: a chain 100 deep
// against the same groups side by side under the root (baseline).
void BM_MemberTreeChain(benchmark::State& state)
{
    const std::vector<VpnMemberWritable> members = GroupedMembers(10000, 100);
    const std::vector<VgroupWritable> chain = TreeGroups(100, Shape::kChain);
    const std::vector<VgroupWritable> wide = TreeGroups(100, Shape::kSideBySide);
    VpnDataIntegrator builder;
    size_t roots = 0;
    PairedPerItem(
        state, static_cast<int>(members.size()), [&] { roots += builder.integrateMembers(members, wide).size(); },
        [&] { roots += builder.integrateMembers(members, chain).size(); });
    benchmark::DoNotOptimize(roots);
    state.counters["deepest_path"] = static_cast<double>(members[99]->businessInfo().path().size());
}
BENCHMARK(BM_MemberTreeChain)->Unit(benchmark::kMillisecond)->UseRealTime();

// A published tree of `members` in `groups` groups (shape kTree) as the
// member list reads it.
RuzMemberListContext PublishedTree(const std::vector<VpnMemberWritable>& members,
                                   const std::vector<VgroupWritable>& groups)
{
    RuzMemberListContext c;
    const std::vector<VgroupRef> roots = VpnDataIntegrator().integrateMembers(members, groups);
    auto byId = std::make_shared<std::map<std::string, VgroupRef>>();
    for (const auto& g : groups) (*byId)[g->_id] = g;
    c.originalGroups = byId;
    c.rootGroup = roots.front();
    c.memberSource = roots.front()->dataIntegrator()->members;
    c.sortedMembers = std::make_shared<const std::vector<VpnMemberRef>>(members.begin(), members.end());
    c.networkname = "bench";
    return c;
}

// The member list's first fill of 10,000 members in 500 groups, every group
// unfolded (10,500 rows), beside a plain copy of those rows.
void BM_MemberListFirstFill(benchmark::State& state)
{
    const std::vector<VpnMemberWritable> members = GroupedMembers(10000, 500);
    const std::vector<VgroupWritable> groups = TreeGroups(500, Shape::kTree);
    const RuzMemberListContext context = PublishedTree(members, groups);
    for (const auto& g : groups) g->dataIntegrator()->selected = true;
    std::vector<VpnListItem> rows;
    {
        RuzMemberListViewModel model([&] { return context; });
        model.memberArrUpdate(context.memberSource);
        rows = *model.vpnMembersArray();
    }
    size_t filled = 0;
    PairedPerItem(
        state, static_cast<int>(rows.size()),
        [&] {
            std::vector<VpnListItem> copy = rows;
            benchmark::DoNotOptimize(copy.data());
        },
        [&] {
            RuzMemberListViewModel model([&] { return context; });
            model.memberArrUpdate(context.memberSource);
            filled = model.vpnMembersArray()->size();
        });
    state.counters["rows"] = static_cast<double>(filled);
}
BENCHMARK(BM_MemberListFirstFill)->Unit(benchmark::kMillisecond)->UseRealTime();

// Unfolding and folding a group of 5,000 members among 10,000, beside a
// plain copy of its 5,000 rows (per row of the group, both ways).
void BM_MemberListFold5000(benchmark::State& state)
{
    // Group 1 holds every other member; the rest are the root's.
    std::vector<VpnMemberWritable> members = GroupedMembers(10000, 2);
    const std::vector<VgroupWritable> groups = TreeGroups(2, Shape::kSideBySide);
    const RuzMemberListContext context = PublishedTree(members, groups);
    RuzMemberListViewModel model([&] { return context; });
    model.memberArrUpdate(context.memberSource);
    const VgroupRef big = groups[1];
    const std::vector<VpnListItem> content = *big->dataIntegrator()->members;
    size_t open = 0;
    PairedPerItem(
        state, static_cast<int>(content.size()),
        [&] {
            std::vector<VpnListItem> copy = content;
            benchmark::DoNotOptimize(copy.data());
        },
        [&] {
            big->dataIntegrator()->selected = true;
            model.foldGroup(big);
            open = model.vpnMembersArray()->size();
            big->dataIntegrator()->selected = false;
            model.foldGroup(big);
        });
    if (open < content.size()) state.SkipWithError("the group did not open");
    state.counters["rows_open"] = static_cast<double>(open);
}
BENCHMARK(BM_MemberListFold5000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
