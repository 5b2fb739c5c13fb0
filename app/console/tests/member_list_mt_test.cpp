// The member list under threads: rebuilds and re-runs on a worker, as the
// member queue runs them, while the main thread delivers each list to the
// view model, folds groups, reads the rows and the members' paths and
// looks members up. Nothing a screen holds may be written by a later run.
#include <atomic>
#include <thread>

#include "app/console/ruz_member_list_view_model.h"
#include "app/service/tests/service_test_env.h"
#include "app/service/vpn/ruz_vpn_manager.h"

namespace {

using namespace service_test;

class ThreadsController : public RuzVpnObserverDelegate {
public:
    void memberArrUpdate(const VpnListItems& list) override
    {
        ++updates;
        model.memberArrUpdate(list);
    }
    RuzMemberListViewModel model;
    int updates = 0;
};

// A network of 6 groups three deep and 60 members; `round` moves a few
// members between groups so consecutive reports differ.
std::pair<VpnMemberList, std::vector<VgroupRef>> ThreadsReport(int round)
{
    std::vector<VgroupRef> groups;
    const char* specs[][3] = {{"0", "0", "Net"}, {"1", "0", "A"}, {"2", "0", "B"},
                              {"3", "1", "A1"},  {"4", "1", "A2"}, {"5", "3", "A11"}};
    for (const auto& s : specs) {
        auto g = std::make_shared<Vgroup>();
        g->_id = s[0], g->parent = s[1], g->name = s[2];
        groups.push_back(g);
    }
    auto members = std::make_shared<std::vector<VpnMemberRef>>();
    for (int i = 0; i < 60; ++i) {
        auto m = std::make_shared<VpnMember>();
        m->_id = std::to_string(1000 + i);
        m->name = "m" + m->_id;
        m->setStatus(i % 3 ? "1" : "0");
        m->setIp("10.26.0." + std::to_string(2 + i));
        m->vgrpid = std::to_string((i + round) % 6);
        m->setBusinessInfo(VpnMemberBusinessInfo::initWithMember(m.get(), VpnLocalFacts{}));
        members->push_back(m);
    }
    return {members, groups};
}

class MemberListThreads : public ServiceEnv {
protected:
    void SetUp() override
    {
        ServiceEnv::SetUp();
        DeadLink();
        acc->setLocalIp("10.26.0.5");
        facade = RuzVpnManager::defaultManager();
        RuzVpnManager::addWeakObserver(controller);
    }
    void TearDown() override
    {
        RuzVpnManager::resetDefaultManagerForTesting();
        ServiceEnv::TearDown();
    }
    std::shared_ptr<RuzVpnManager> facade;
    std::shared_ptr<ThreadsController> controller = std::make_shared<ThreadsController>();
};

TEST_F(MemberListThreads, ReRunsBesideMainThreadFoldsAndReads)
{
    constexpr int kRounds = 150;
    const auto first = ThreadsReport(0);
    facade->fliterMembersourceWithMembers(first.first, first.second, facade->memberGeneration());
    ASSERT_TRUE(rt->RunUntil([&] { return controller->updates > 0; }));

    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int round = 1; round <= kRounds; ++round) {
            std::lock_guard<std::mutex> held(facade->sortingLock());
            if (round % 2) {
                // The daemon's next report.
                const auto r = ThreadsReport(round);
                facade->fliterMembersourceWithMembers(r.first, r.second, facade->memberGeneration());
            } else {
                // The minute's re-run: the last report's members and the
                // groups of the list the screen may be holding.
                std::vector<VgroupRef> groups;
                if (const VgroupMap byId = facade->originalGroups())
                    for (const auto& [id, g] : *byId) groups.push_back(g);
                facade->fliterMembersourceWithMembers(facade->originalMembers(), groups, facade->memberGeneration());
            }
        }
        done = true;
    });

    RuzMemberListViewModel& model = controller->model;
    size_t reads = 0, folds = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((!done || rt->RunUntilIdle() > 0) && std::chrono::steady_clock::now() < deadline) {
        rt->RunUntilIdle();
        const RuzMemberListRows rows = model.dataSource();
        if (!rows) continue;
        for (const RuzMemberListRow& r : *rows) {
            if (r.item.member) reads += r.item.member->businessInfo().path().size() > 0;
            if (r.item.group) reads += r.item.group->dataIntegrator()->members->size();
        }
        // Toggle the first group row, as a click on its arrow does.
        for (const RuzMemberListRow& r : *rows) {
            if (!r.item.group) continue;
            const auto node = r.item.group->dataIntegrator();
            node->selected = !node->selected;
            model.foldGroup(r.item.group);
            ++folds;
            break;
        }
        if (rows->size() > 1 && rows->back().item.member) model.focuseIndexWithMember(rows->back().item.member);
    }
    worker.join();
    rt->RunUntilIdle();
    EXPECT_TRUE(done.load());
    EXPECT_GT(reads, 0u);
    EXPECT_GT(folds, 0u);
    EXPECT_GT(controller->updates, 1);
    ASSERT_TRUE(model.dataSource());
    EXPECT_EQ(model.root()->membercount, 60);
}

}  // namespace
