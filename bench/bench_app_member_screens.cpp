// links: app_console app_shell app_widgets app_uikit app_service app_api app_foundation
// The member tab's screens at 10,000 members, each beside a baseline
// measured in the same run (vs_baseline = subject / baseline):
// - the list's rebuild on a member update (memberArrUpdate through the view
//   model to the table's reload and the cells in view) at 10,000 members
//   beside the same at 10; the goal is below 20 ms per update, and the
//   slowest update of the run ("max_ms") and the main queue's longest task
//   of the run, the update or what it queued ("queue_longest_ms"), are read
//   beside one frame (16 ms);
// - one search keystroke over 10,000 members (the seven keys) beside a plain
//   loop that looks for the text in each member's name;
// - the devops outline's reload with both sections and every group open
//   over 10,000 devops members (the visible rows walked once per section,
//   the cells in view) beside the bare walk of the same trees, with the
//   account data's own part of it (building the two trees) shown apart.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/api/fake_acc_mgr.h"
#include "app/api/vpn_member_source.h"
#include "app/console/console_services.h"
#include "app/console/devops/ruz_devop_mbr_list_view_controller.h"
#include "app/console/members/member_screen_services_fake.h"
#include "app/console/members/ruz_member_list_view_controller.h"
#include "app/console/members/ruz_member_search_view_controller.h"
#include "app/foundation/runtime/runtime.h"
#include "bench/bench_baseline.h"
#include "bench/bench_qt_main.h"

namespace {

// A flat network of `n` members, fresh objects, as one rebuild publishes it.
RuzMemberListContext BenchNetwork(int n)
{
    auto members = std::make_shared<std::vector<VpnMemberRef>>();
    auto flat = std::make_shared<std::vector<VpnListItem>>();
    members->reserve(size_t(n));
    flat->reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        auto m = std::make_shared<VpnMember>();
        m->_id = std::to_string(100000 + i);
        m->name = "member-" + m->_id;
        m->sn = "sn-" + m->_id;
        m->devType = i % 10 == 0 ? "0" : "1";
        m->setStatus(i % 3 == 0 ? "0" : "1");
        m->setIp("10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                 std::to_string(i % 256));
        if (m->devType == "0") m->setLanIp("192.168." + std::to_string(i % 256) + ".1");
        m->setBusinessInfo(VpnMemberBusinessInfo());
        members->push_back(m);
        flat->push_back({m, nullptr});
    }
    RuzMemberListContext c;
    c.networkname = "bench-net";
    c.networkid = "5001";
    c.memberSource = flat;
    c.sortedMembers = members;
    return c;
}

struct BenchScreens {
    BenchScreens()
    {
        services = std::make_shared<MemberScreenServices>();
        ConsoleServices::Install(services);
        acc = std::make_shared<FakeAccMgr>();
        previousAcc = RuzAccMgr::install(acc);
        source = std::make_shared<FakeVpnMemberSource>();
        previousSource = RuzVpnMemberSource::install(source);
    }
    ~BenchScreens()
    {
        RuzVpnMemberSource::install(previousSource);
        RuzAccMgr::install(previousAcc);
        ConsoleServices::Install(nullptr);
    }
    ScopedManualRuntime rt;
    std::shared_ptr<MemberScreenServices> services;
    std::shared_ptr<FakeAccMgr> acc;
    std::shared_ptr<RuzAccMgr> previousAcc;
    std::shared_ptr<FakeVpnMemberSource> source;
    std::shared_ptr<RuzVpnMemberSource> previousSource;
};

// Each iteration publishes a fresh network of `n` members, a member chosen.
void ListRebuild(benchmark::State& state, int n, bool baseline)
{
    BenchScreens env;
    auto list = std::make_unique<RuzMemberListViewController>();
    list->view()->resize(260, 548);
    list->view()->show();
    // Networks made before the clock runs: each update gets new objects.
    std::vector<RuzMemberListContext> nets;
    for (int i = 0; i < 4; ++i) nets.push_back(BenchNetwork(n));
    env.services->context = nets[0];
    list->memberArrUpdate(nets[0].memberSource);
    list->tableview()->selectRowByUser(NSIndexPath::indexPathForRow(std::min(n, 5), 0));
    size_t k = 0;
    double maxMs = 0, longestTaskMs = 0;
    size_t tasks = 0;
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); };
    Measure(state, "member-list-rebuild", baseline, [&] {
        const RuzMemberListContext& net = nets[++k % nets.size()];
        env.services->context = net;
        const auto t0 = Clock::now();
        list->memberArrUpdate(net.memberSource);
        const double update = ms(t0);
        maxMs = std::max(maxMs, update);
        longestTaskMs = std::max(longestTaskMs, update);
        // What the update left on the main queue, one task at a time, as the
        // program's main queue runs it.
        for (int i = 0; i < 10000; ++i) {
            const auto t1 = Clock::now();
            if (!env.rt->PumpOne())
                break;
            ++tasks;
            longestTaskMs = std::max(longestTaskMs, ms(t1));
        }
    });
    state.counters["max_ms"] = maxMs;
    // The main queue's longest task of the run (an update or what it queued),
    // to be read beside one frame (16 ms); and the tasks it queued per update.
    state.counters["queue_longest_ms"] = longestTaskMs;
    state.counters["queued/op"] = static_cast<double>(tasks) / static_cast<double>(std::max<size_t>(1, k));
    state.counters["ms/op"] = state.counters["ns/op"] / 1e6;
    state.counters["rows"] = list->tableview()->totalRowCount();
}

void BM_Baseline_ListRebuild10(benchmark::State& state) { ListRebuild(state, 10, true); }
void BM_ListRebuild10000(benchmark::State& state) { ListRebuild(state, 10000, false); }

void SearchSetup(BenchScreens& env, std::vector<RuzMemberSearchItem>& items)
{
    env.services->context = BenchNetwork(10000);
    for (const auto& m : *env.services->context.sortedMembers) items.emplace_back(m);
}

// One keystroke that finds a handful: "member-1001" matches 11 names.
const std::string kBenchKeystroke = "member-1001";

void BM_Baseline_SearchPlainLoop(benchmark::State& state)
{
    BenchScreens env;
    std::vector<RuzMemberSearchItem> items;
    SearchSetup(env, items);
    Measure(state, "member-search", true, [&] {
        size_t hits = 0;
        for (const auto& item : items)
            if (std::get<VpnMemberRef>(item)->name.find(kBenchKeystroke) != std::string::npos) ++hits;
        benchmark::DoNotOptimize(hits);
    });
}

void BM_SearchKeystroke10000(benchmark::State& state)
{
    BenchScreens env;
    std::vector<RuzMemberSearchItem> items;
    SearchSetup(env, items);
    size_t hits = 0;
    Measure(state, "member-search", false, [&] {
        hits = RuzMemberSearchViewController::filter(items, kBenchKeystroke).size();
        benchmark::DoNotOptimize(hits);
    });
    state.counters["hits"] = double(hits);
    state.counters["ms/op"] = state.counters["ns/op"] / 1e6;
}

// 10,000 devops members: boxes in 50 device groups under 5 top groups, the
// rest in 50 VPN-id groups (each in two).
std::shared_ptr<RuzAccDevopsChannelData> BenchDevopsPlan()
{
    auto data = std::make_shared<RuzAccDevopsChannelData>();
    std::vector<RuzDevopsModel> members;
    members.reserve(10000);
    for (int i = 0; i < 10000; ++i) {
        Json::Value v(Json::objectValue);
        v["member"] = "RZ" + std::to_string(100000 + i);
        v["name"] = "device-" + std::to_string(i);
        const bool box = i % 2 == 0;
        v["member_type_id"] = box ? 0 : 1;
        v["is_online"] = i % 3 != 0;
        if (box) v["device_group_id"] = 10 + i % 50;
        Json::Value ids(Json::arrayValue);
        ids.append(100 + i % 50);
        ids.append(100 + (i + 7) % 50);
        if (!box) v["member_group_ids"] = ids;
        members.push_back(RuzDevopsModel::fromJson(v));
    }
    std::vector<RuzDevopsDeviceGroupModel> devices;
    for (int g = 0; g < 5; ++g) {
        Json::Value v(Json::objectValue);
        v["id"] = 1 + g;
        v["name"] = "region-" + std::to_string(g);
        devices.push_back(RuzDevopsDeviceGroupModel::initWithGroupDictionary(v));
    }
    for (int g = 0; g < 50; ++g) {
        Json::Value v(Json::objectValue);
        v["id"] = 10 + g;
        v["pid"] = 1 + g % 5;
        v["name"] = "site-" + std::to_string(g);
        devices.push_back(RuzDevopsDeviceGroupModel::initWithGroupDictionary(v));
    }
    std::vector<RuzDevopsVpnidGroupModel> vpnids;
    for (int g = 0; g < 50; ++g) {
        Json::Value v(Json::objectValue);
        v["group_id"] = 100 + g;
        v["name"] = "team-" + std::to_string(g);
        vpnids.push_back(RuzDevopsVpnidGroupModel::initWithDictionary(v));
    }
    data->setMembers(std::move(members));
    data->setDeviceGroupList(std::move(devices));
    data->setVpnidGroupList(std::move(vpnids));
    return data;
}

std::unordered_set<int64_t> BenchOpenIds(int64_t section)
{
    std::unordered_set<int64_t> ids;
    if (section == 0)
        for (int64_t g = 1; g < 60; ++g) ids.insert(g);
    else
        for (int64_t g = 100; g < 150; ++g) ids.insert(g);
    return ids;
}

void BM_Baseline_OutlineBareWalk(benchmark::State& state)
{
    BenchScreens env;
    env.acc->setDevopsChannelData(BenchDevopsPlan());
    const auto hw = env.acc->devopsHardwareOutlineRoots();
    const auto sw = env.acc->devopsSoftwareOutlineRoots();
    const auto hwOpen = BenchOpenIds(0), swOpen = BenchOpenIds(1);
    Measure(state, "devops-outline", true, [&] {
        benchmark::DoNotOptimize(RuzDevopsOutlineNode::visibleRowsFromRoots(hw, &hwOpen).size() +
                                 RuzDevopsOutlineNode::visibleRowsFromRoots(sw, &swOpen).size());
    });
}

// What the account's devops data costs alone on each reload: the two
// outline trees built again from the 10,000 records.
void BM_OutlineRootsAlone(benchmark::State& state)
{
    BenchScreens env;
    env.acc->setDevopsChannelData(BenchDevopsPlan());
    Measure(state, "devops-outline", false, [&] {
        benchmark::DoNotOptimize(env.acc->devopsHardwareOutlineRoots().size() +
                                 env.acc->devopsSoftwareOutlineRoots().size());
    });
    state.counters["ms/op"] = state.counters["ns/op"] / 1e6;
}

void BM_OutlineReload10000(benchmark::State& state)
{
    BenchScreens env;
    env.acc->setDevopsChannelData(BenchDevopsPlan());
    auto list = std::make_unique<RuzDevopMbrListViewController>();
    list->view()->resize(260, 548);
    list->view()->show();
    list->hardwareSectionExpanded = list->softwareSectionExpanded = true;
    list->expandedIdsForSection(0) = BenchOpenIds(0);
    list->expandedIdsForSection(1) = BenchOpenIds(1);
    Measure(state, "devops-outline", false, [&] { list->devopMemberModify(); });
    state.counters["rows"] = list->tableView()->totalRowCount();
    state.counters["ms/op"] = state.counters["ns/op"] / 1e6;
}

BENCHMARK(BM_Baseline_ListRebuild10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListRebuild10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Baseline_SearchPlainLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchKeystroke10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Baseline_OutlineBareWalk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OutlineRootsAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OutlineReload10000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return zv_bench::RunWidgetBenchmarks(argc, argv); }
