// links: app_login_core app_api app_foundation
// The devops views and the product-member merge, each beside a baseline
// measured in the same run (vs_baseline = subject / baseline):
// - display sections and outline trees of both kinds at 10,000 members and
//   1,000 groups of each kind, beside std::stable_sort of the same members by
//   the same keys (connected, online, serial);
// - the visible rows of a fully expanded outline of 50,000 nodes, beside a
//   plain pre-order copy of the same tree;
// - the merge of the four state answers into 2,000 devices, beside 20.
// Goal: each view and the merge under 20 ms, so the main queue, where they
// run, is never blocked over 16 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/api/models/devops_models.h"
#include "app/api/vpn_member_source.h"
#include "app/login/ruz_product_member_merge.h"
#include "bench/bench_baseline.h"

namespace {

constexpr int kMembers = 10000;
constexpr int kGroups = 1000;

// Both group forests (a twentieth top-level, the rest under an earlier
// group) and members: four in ten boxes in a device group (some in none or
// an unlisted one), the rest in one to three VPN-id groups; every seventh
// connected, two in three online.
struct DevopsFixture {
    std::shared_ptr<FakeVpnMemberSource> index = std::make_shared<FakeVpnMemberSource>();
    std::shared_ptr<RuzVpnMemberSource> previous;
    RuzAccDevopsChannelData data;

    DevopsFixture()
    {
        std::mt19937 rng(11);
        std::vector<RuzDevopsDeviceGroupModel> device;
        std::vector<RuzDevopsVpnidGroupModel> vpnid;
        for (int i = 1; i <= kGroups; ++i) {
            const int64_t parent = i <= kGroups / 20 ? 0 : 1 + static_cast<int64_t>(rng() % static_cast<unsigned>(i - 1));
            RuzDevopsDeviceGroupModel d;
            d.groupId = i;
            d.pid = parent;
            d.name = "site " + std::to_string(i);
            device.push_back(d);
            RuzDevopsVpnidGroupModel v;
            v.group_id = 5000 + i;
            v.parent_id = parent ? 5000 + parent : 0;
            v.name = "team " + std::to_string(i);
            vpnid.push_back(v);
        }
        std::map<std::string, VpnMember> connected;
        std::vector<RuzDevopsModel> members;
        for (int i = 0; i < kMembers; ++i) {
            Json::Value m(Json::objectValue);
            const std::string sn = "SN" + std::to_string(rng() % 1000000);
            m["member"] = sn;
            m["is_online"] = rng() % 3 != 0;
            m["name"] = "member " + std::to_string(i);
            if (i % 10 < 4) {
                m["member_type_id"] = 0;
                m["device_group_id"] = static_cast<Json::Int64>(rng() % (kGroups + 20));
            } else {
                m["member_type_id"] = 1;
                Json::Value ids(Json::arrayValue);
                for (unsigned k = 0, n = 1 + rng() % 3; k < n; ++k) ids.append(static_cast<Json::Int64>(5000 + rng() % kGroups));
                m["member_group_ids"] = ids;
            }
            if (i % 7 == 0) connected[sn] = VpnMember(sn, 1);
            members.push_back(RuzDevopsModel::fromJson(m));
        }
        index->set(std::move(connected));
        previous = RuzVpnMemberSource::install(index);
        data.setMembers(std::move(members));
        data.setDeviceGroupList(std::move(device));
        data.setVpnidGroupList(std::move(vpnid));
    }
    ~DevopsFixture() { RuzVpnMemberSource::install(previous); }

    // The baseline: the same members sorted by the same keys, each key read
    // once (as the views read them).
    void SortAlone() const
    {
        const VpnMemberIndex idx = index->memberSource_sn();
        struct Key {
            bool connected, online;
            const RuzDevopsModel* m;
        };
        std::vector<Key> all;
        all.reserve(data.members().size());
        for (const RuzDevopsModel& m : data.members()) all.push_back({m.isConnectedIn(idx), m.is_online(), &m});
        std::stable_sort(all.begin(), all.end(), [](const Key& a, const Key& b) {
            if (a.connected != b.connected) return a.connected;
            if (a.online != b.online) return a.online;
            return a.m->member() < b.m->member();
        });
        benchmark::DoNotOptimize(all.data());
    }
};

DevopsFixture& Devops()
{
    static DevopsFixture f;
    return f;
}

void ReportMs(benchmark::State& state, int items)
{
    state.counters["subject_ms"] = state.counters["subject_us/item"] * items / 1000.0;
    state.counters["baseline_ms"] = state.counters["baseline_us/item"] * items / 1000.0;
}

void BM_DevopsSections(benchmark::State& state)
{
    DevopsFixture& f = Devops();
    PairedPerItem(
        state, kMembers, [&] { f.SortAlone(); },
        [&] {
            auto hw = f.data.hardwareDisplaySections();
            auto sw = f.data.softwareDisplaySections();
            benchmark::DoNotOptimize(hw.data());
            benchmark::DoNotOptimize(sw.data());
        });
    ReportMs(state, kMembers);
}
BENCHMARK(BM_DevopsSections)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DevopsOutline(benchmark::State& state)
{
    DevopsFixture& f = Devops();
    PairedPerItem(
        state, kMembers, [&] { f.SortAlone(); },
        [&] {
            auto hw = f.data.hardwareOutlineRoots();
            auto sw = f.data.softwareOutlineRoots();
            benchmark::DoNotOptimize(hw.data());
            benchmark::DoNotOptimize(sw.data());
        });
    ReportMs(state, kMembers);
}
BENCHMARK(BM_DevopsOutline)->Unit(benchmark::kMillisecond)->UseRealTime();

// A tree of 50,000 nodes: 5,000 subgroups ten deep in chains of five, each
// holding nine members; every subgroup expanded.
struct OutlineTree {
    std::vector<RuzDevopsOutlineNodePtr> roots;
    std::unordered_set<int64_t> expanded;
    size_t nodes = 0;

    OutlineTree()
    {
        auto member = std::make_shared<const RuzDevopsModel>();
        int64_t id = 0;
        for (int r = 0; r < 1000; ++r) {
            RuzDevopsOutlineNodePtr chain;
            for (int d = 4; d >= 0; --d) {
                std::vector<RuzDevopsOutlineNodePtr> kids;
                if (chain) kids.push_back(chain);
                for (int m = 0; m < 9; ++m) kids.push_back(RuzDevopsOutlineNode::memberWithModel(member, d + 1, d, id + 1));
                auto group = std::make_shared<const RuzDevopsDeviceGroupModel>();
                chain = RuzDevopsOutlineNode::subgroupWithDeviceGroup(group, d, std::move(kids));
                std::const_pointer_cast<RuzDevopsOutlineNode>(chain)->stableGroupId = ++id;
                expanded.insert(id);
                nodes += 10;
            }
            roots.push_back(chain);
        }
    }
    static void Copy(const RuzDevopsOutlineNodePtr& n, std::vector<RuzDevopsOutlineNodePtr>& out)
    {
        out.push_back(n);
        for (const auto& c : n->children) Copy(c, out);
    }
};

void BM_DevopsVisibleRows(benchmark::State& state)
{
    static const OutlineTree tree;
    PairedPerItem(
        state, static_cast<int>(tree.nodes),
        [&] {
            std::vector<RuzDevopsOutlineNodePtr> out;
            for (const auto& r : tree.roots) OutlineTree::Copy(r, out);
            benchmark::DoNotOptimize(out.data());
        },
        [&] {
            auto rows = RuzDevopsOutlineNode::visibleRowsFromRoots(tree.roots, &tree.expanded);
            if (rows.size() != tree.nodes) state.SkipWithError("rows lost");
            benchmark::DoNotOptimize(rows.data());
        });
    ReportMs(state, static_cast<int>(tree.nodes));
}
BENCHMARK(BM_DevopsVisibleRows)->Unit(benchmark::kMillisecond)->UseRealTime();

// `n` devices (a fifth boxes, the rest clients, every tenth VPN id twice)
// with the four answers about them.
struct MergeInput {
    std::vector<RuzProductMemberModel> records;
    RuzProductMemberAnswers answers;

    explicit MergeInput(int n)
    {
        Json::Value list(Json::arrayValue);
        Json::Value terminal(Json::objectValue), box(Json::objectValue), member(Json::objectValue), sim(Json::objectValue);
        sim["list"] = Json::Value(Json::arrayValue);
        for (int i = 0; i < n; ++i) {
            Json::Value d(Json::objectValue);
            if (i % 5 == 0) {
                const std::string sn = "ZV" + std::to_string(i);
                d["devicetype"] = 0;
                d["sn"] = sn;
                box[sn] = i % 2 ? "ONLINE" : "OFFLINE";
                Json::Value entry(Json::objectValue);
                entry["sn"] = sn;
                Json::Value card(Json::objectValue);
                card["iccid"] = "8986" + std::to_string(i);
                entry["iccids"].append(card);
                sim["list"].append(entry);
            } else {
                const std::string vpnid = "v" + std::to_string(i % 10 == 1 ? i - 1 : i);
                d["devicetype"] = 1;
                d["vpnid"] = vpnid;
                d["clientid"] = "c" + std::to_string(i);
                d["platform"] = i % 3 ? "windows" : "";
                Json::Value t(Json::objectValue);
                t["terminal"] = 1 + i % 5;
                t["is_online"] = i % 2 == 0;
                terminal[vpnid].append(t);
                member["c" + std::to_string(i)] = "ONLINE";
            }
            list.append(d);
        }
        records = RuzProductMemberMerge::walk(list, "v0")->records;
        answers.terminal = terminal;
        answers.box = box;
        answers.member = member;
        answers.sims = RuzProductMemberMerge::readSimAnswer(sim);
    }
    size_t Run() const { return RuzProductMemberMerge::merge(records, false, answers, "v0").members.size(); }
};

void BM_ProductMemberMerge(benchmark::State& state)
{
    static const MergeInput small(20), large(2000);
    PairedPerItem(
        state, 1, [&] { benchmark::DoNotOptimize(small.Run()); }, [&] { benchmark::DoNotOptimize(large.Run()); });
    ReportMs(state, 1);
}
BENCHMARK(BM_ProductMemberMerge)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
