// The member list end to end inside the program: the daemon's group and
// member events through the RPC VPN manager and the facade's rebuild to the
// view model's rows, and rows a screen holds across re-runs.
#include "app/console/ruz_member_list_view_model.h"
#include "app/service/tests/service_test_env.h"
#include "app/service/vpn/ruz_vpn_manager.h"

namespace {

using namespace service_test;

// What the member list controller does with the facade's updates.
class FacadeListController : public RuzVpnObserverDelegate {
public:
    void memberArrUpdate(const VpnListItems& list) override
    {
        ++updates;
        model.memberArrUpdate(list);
    }
    RuzMemberListViewModel model;
    int updates = 0;
};

std::string FacadeRowText(const RuzMemberListRow& r)
{
    if (r.isRoot()) return "<" + r.root->name + ">";
    if (r.item.group) return "[" + r.item.group->name + (r.item.group->dataIntegrator()->selected ? "+" : "") + "]";
    return r.item.member->name + "@" + r.item.member->businessInfo().path();
}

std::string FacadeRows(const RuzMemberListRows& rows)
{
    if (!rows) return "(none)";
    std::string out;
    for (const auto& r : *rows) out += (out.empty() ? "" : " ") + FacadeRowText(r);
    return out;
}

class MemberListFacade : public ServiceEnv {
protected:
    void SetUp() override
    {
        ServiceEnv::SetUp();
        DeadLink();
        auto data = std::make_shared<RuzAccApiData>();
        data->accountModel.networkname = "alice-net";
        data->accountModel.networkid = "5001";
        acc->setApiData(data);
        acc->setLocalIp("10.26.0.2");
        facade = RuzVpnManager::defaultManager();
        RuzVpnManager::addWeakObserver(controller);
    }
    void TearDown() override
    {
        RuzVpnManager::resetDefaultManagerForTesting();
        ServiceEnv::TearDown();
    }
    void Event(int id, const std::string& json)
    {
        facade->rpcmanager()->eventNotify(id, Parse(json));
        rt->RunUntilIdle();
    }
    void Report()
    {
        Event(118, R"({"net_group_list":[{"id":0,"pid":0,"name":"alice-net"},{"id":5,"pid":0,"name":"Sales"}]})");
        Event(102, R"({"mbrs":[
            {"id":1001,"name":"alice","ip_address":"10.26.0.2","is_online":1,"dev_type":1,"net_group_id":0},
            {"id":1002,"name":"bob","ip_address":"10.26.0.3","is_online":1,"dev_type":1,"net_group_id":5}]})");
    }
    std::shared_ptr<RuzVpnManager> facade;
    std::shared_ptr<FacadeListController> controller = std::make_shared<FacadeListController>();
};

TEST_F(MemberListFacade, GroupAndMemberEventsBecomeTheRows)
{
    Report();
    ASSERT_GE(controller->updates, 1);
    RuzMemberListViewModel& model = controller->model;
    EXPECT_TRUE(model.isGroup());
    EXPECT_EQ(FacadeRows(model.dataSource()), "<alice-net(2)> alice@alice-net\\alice-net [Sales]");
    EXPECT_EQ(model.root()->serviceid, "5001");
    const VgroupRef sales = model.vpnMembersArray()->at(1).group;
    ASSERT_TRUE(sales);
    sales->dataIntegrator()->selected = true;
    model.foldGroup(sales);
    EXPECT_EQ(FacadeRows(model.dataSource()), "<alice-net(2)> alice@alice-net\\alice-net [Sales+] bob@alice-net\\Sales\\Sales");
    // bob moves to the root group: the next report keeps Sales unfolded,
    // now empty and so gone.
    Event(124, R"({"id":1002,"name":"bob","ip_address":"10.26.0.3","is_online":1,"dev_type":1,"net_group_id":0})");
    EXPECT_EQ(FacadeRows(model.dataSource()), "<alice-net(2)> alice@alice-net\\alice-net bob@alice-net\\alice-net");
}

TEST_F(MemberListFacade, RowsAScreenHoldsStayAsTheyWereAcrossReRuns)
{
    Report();
    RuzMemberListViewModel& model = controller->model;
    const VgroupRef sales = model.vpnMembersArray()->at(1).group;
    sales->dataIntegrator()->selected = true;
    model.foldGroup(sales);
    const RuzMemberListRows held = model.dataSource();
    const std::string heldText = FacadeRows(held);
    const int before = controller->updates;
    // The first strategy starts the re-runs with one at once; a second
    // group report rebuilds again.
    facade->ruzRpc_vpnZerotrustStategyUpdate(R"({"s":1})");
    rt->RunUntilIdle();
    Event(118, R"({"net_group_list":[{"id":0,"pid":0,"name":"alice-net"},{"id":5,"pid":0,"name":"Sales"}]})");
    EXPECT_EQ(controller->updates, before + 2);
    EXPECT_EQ(FacadeRows(held), heldText);
    EXPECT_TRUE(sales->dataIntegrator()->selected);
    ASSERT_EQ(sales->dataIntegrator()->members->size(), 1u);
    // The new rows are new objects with the same content and folds.
    const RuzMemberListRows now = model.dataSource();
    EXPECT_EQ(FacadeRows(now), heldText);
    EXPECT_NE(now->at(2).item.group, sales);
    // Focus finds bob by id in the new rows.
    EXPECT_EQ(model.focuseIndexWithMember(held->at(3).item.member), 2);
}

}  // namespace
