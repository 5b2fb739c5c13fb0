// What the member tab's suites share: the console's screen environment
// (the real main window, recorded facade and shell) with the member tab
// registered as the program registers it, the connectivity cards recorded,
// and the tab opened as tab 3.
#pragma once

#include "app/console/members/member_screens.h"
#include "app/console/members/ruz_member_group_view_controller.h"
#include "app/console/members/ruz_member_view_controller.h"
#include "app/console/tests/console_screen.h"
#include "app/testkit/neighbours/network_neighbour_fakes.h"
#include "app/testkit/neighbours/network_panel_neighbour_fakes.h"
#include "app/widgets/common_remind_view.h"
#include "app/widgets/empty_view.h"

class MemberTabScreen : public ConsoleScreen {
protected:
    explicit MemberTabScreen(const char* locale = "zh_CN.UTF-8")
        : ConsoleScreen(locale),
          icmp_(std::make_shared<RecordingIcmpCardFactory>(journal_)),
          panels_(std::make_shared<RecordingNetworkPanelFactory>(journal_))
    {
        RegisterMemberScreensWithMainWindow();
        prevIcmp_ = RuzIcmpCardFactory::Install(icmp_);
        prevPanels_ = RuzNetworkPanelFactory::Install(panels_);
    }
    ~MemberTabScreen() override
    {
        RuzIcmpCardFactory::Install(prevIcmp_);
        RuzNetworkPanelFactory::Install(prevPanels_);
    }

    // alice logged in with `data`, tab 3 chosen.
    RuzMemberViewController* openTab(std::shared_ptr<const RuzAccApiData> data = Data())
    {
        logIn(std::move(data));
        // Under load the logged-in layout can take more than one turn of
        // the queues; tab 3 is chosen until it shows the member tab.
        const bool shown = PumpUntil(
            [this] {
                if (auto* m = RuzMacMaintabViewController::main()) m->chooseTarbarIndex(3);
                run();
            },
            [this] { return tab() != nullptr; }, 5000);
        EXPECT_TRUE(shown) << "tab 3 never showed the member tab";
        return tab();
    }
    RuzMemberViewController* tab()
    {
        auto* m = RuzMacMaintabViewController::main();
        return m ? qobject_cast<RuzMemberViewController*>(m->childOfClass("RuzMemberViewController")) : nullptr;
    }
    EmptyView* empty() { return tab()->emptyView(); }
    // The facade's member list.
    void sendMembers(const std::vector<VpnMemberRef>& members)
    {
        auto list = std::make_shared<std::vector<VpnListItem>>();
        for (const auto& m : members) list->push_back(VpnListItem{m, nullptr});
        VpnListItems items = list;
        console_->send([&](RuzVpnObserverDelegate& o) { o.memberArrUpdate(items); });
    }
    void sendCountdown(int64_t seconds)
    {
        console_->send([&](RuzVpnObserverDelegate& o) { o.vynvpnReconnectLimit(seconds); });
    }
    void tabPng(const std::string& name)
    {
        run(RuzAlert::kFadeMs + 40);
        EXPECT_FALSE(SaveScreen(window_ ? static_cast<QWidget*>(window_) : RuzMacMaintabViewController::main()->view(),
                                "member-tab-" + name)
                         .empty());
    }

    std::shared_ptr<RecordingIcmpCardFactory> icmp_;
    std::shared_ptr<RuzIcmpCardFactory> prevIcmp_;
    std::shared_ptr<RecordingNetworkPanelFactory> panels_;
    std::shared_ptr<RuzNetworkPanelFactory> prevPanels_;
};

// A member as the facade hands it on.
inline std::shared_ptr<VpnMember> TabMember(const std::string& id, const std::string& name, const std::string& devType,
                                            const std::string& ip, const std::string& lanIp = "",
                                            const std::string& sn = "")
{
    auto m = std::make_shared<VpnMember>();
    m->_id = id;
    m->name = name;
    m->devType = devType;
    m->sn = sn.empty() ? "SN" + id : sn;
    m->setIp(ip);
    if (!lanIp.empty()) m->setLanIp(lanIp);
    m->setStatus("1");
    m->connect_type = "1";
    m->setBusinessInfo(VpnMemberBusinessInfo{});
    return m;
}

// A group as the facade's tree builder leaves it: its node's path and count.
inline VgroupRef TabGroup(const std::string& id, const std::string& name, const std::string& path, int64_t count)
{
    auto g = std::make_shared<Vgroup>();
    g->_id = id;
    g->name = name;
    g->dataIntegrator()->path = path;
    g->dataIntegrator()->memberCount = count;
    return g;
}
