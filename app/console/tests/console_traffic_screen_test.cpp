// The traffic list window over the console: opened from the detail button,
// the rows (every online member but this device, by name), speeds per
// report, rebuilt on member updates, emptied when the VPN goes off, the
// slide-in and the fade-out on the runtime's clock; PNGs.
#include "app/console/tests/console_screen.h"
#include "app/uikit/ns_localized.h"

namespace {

// Drives the traffic list window through a scripted console and checks what its rows, labels and
// empty text show. SetUp publishes three online members keyed by MAC address, with alice as this
// device; open() then clicks the detail button and returns the presented window. Speeds arrive
// keyed by member id, while the members are read from console_->online. A test that changes the
// members replaces that map first, then sends the observer call, then lets run() deliver it before
// looking at the window.
VpnMemberRef OnlineConsoleMember(const std::string& id, const std::string& name, const std::string& ip, const std::string& mac,
                    const std::string& connect = "1")
{
    auto m = std::make_shared<VpnMember>();
    m->_id = id;
    m->name = name;
    // The serial comes from the id, so the member without a name below shows as SN-3.
    m->sn = "SN-" + id;
    m->devType = "1";
    m->setIp(ip);
    m->macAddr = mac;
    m->setStatus("1");
    m->connect_type = connect;
    return m;
}

class ConsoleTraffic : public ConsoleScreen {
protected:
    void SetUp() override
    {
        std::map<std::string, VpnMemberRef> online;
        auto alice = OnlineConsoleMember("1", "alice", "10.26.0.2", "02:00:00:00:00:01");
        online["02:00:00:00:00:01"] = alice;
        online["02:00:00:00:00:02"] = OnlineConsoleMember("2", "bob", "10.26.0.3", "02:00:00:00:00:02");
        online["02:00:00:00:00:03"] = OnlineConsoleMember("3", "", "10.26.0.7", "02:00:00:00:00:03", "2");
        console_->online = VpnMemberMapOf(std::move(online));
        console_->own = alice;
    }
    RuzNetTrafficListViewController* open()
    {
        RuzVpnRemoteViewController* c = console();
        click(c->netTrafficDetailButton());
        // 40 ms past the slide-in, so callers see the window at rest.
        run(RuzNetTrafficListViewController::kAnimationMs + 40);
        return qobject_cast<RuzNetTrafficListViewController*>(c->presentedViewController());
    }
};

TEST_F(ConsoleTraffic, ListsEveryOtherOnlineMemberWithItsSpeeds)
{
    RuzVpnRemoteViewController* c = logIn();
    console_->sendStatus(2);
    std::map<std::string, Rpc_speed> speeds;
    speeds["2"] = Rpc_speed{3 << 20, 150000, 1536, 2048};
    // Handed to the controller before the window exists, so the window has to take up the last
    // report when it opens. The key 2 is bob's id; member 3 has no entry.
    c->vynvpnMbrSpeedModify(speeds, 1536, 3 << 20);
    run();
    RuzNetTrafficListViewController* list = open();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(has("RUZAnalyticsManager click 总控制台|流量监控|"));
    EXPECT_EQ(list->sideBackgrounRightPadding(), 0) << "slid in";
    // QRect::right() is x + width - 1, so one more gives the window's edge at 800.
    EXPECT_EQ(list->sideContentBackground()->geometry().right() + 1, 800);
    ASSERT_EQ(list->numberOfRows(), 2) << "alice is this device";
    EXPECT_EQ(list->tableview()->model()->rowCount(), 2);
    EXPECT_EQ(list->tableview()->property("rowAddresses").toString(), "10.26.0.7 10.26.0.3");
    // One cell serves every row, so bob's labels are read before row 0 is asked for; after that
    // call they hold the other member.
    RuzNetrafficCell* bobRow = list->cellForRowAtIndexPath(1);
    EXPECT_EQ(bobRow->accountNameLabel()->text(), "bob");
    EXPECT_EQ(bobRow->ipLabel()->text(), "10.26.0.3");
    EXPECT_EQ(bobRow->upSpeedLabel()->text(), "1 Mbps");
    EXPECT_EQ(bobRow->upSumLabel()->text(), NSLocalizedString("RECENT_24HOURS") + QString::fromUtf8("：3.0 MB"));
    EXPECT_EQ(bobRow->iconNames(), QStringList{"transmit_p2p"});
    // The same cell draws the next row: the previous member's icons go.
    RuzNetrafficCell* other = list->cellForRowAtIndexPath(0);
    EXPECT_EQ(other->accountNameLabel()->text(), "SN-3") << "no name: the serial number, sorted first";
    EXPECT_FALSE(other->speed()) << "no entry: no speed record";
    EXPECT_EQ(other->upSpeedLabel()->text(), "0 Kbps");
    EXPECT_EQ(other->iconNames(), QStringList{"transmit_fwd"});
    EXPECT_EQ(list->cellForRowAtIndexPath(2), nullptr);
    EXPECT_TRUE(list->emptyLabel()->isHidden());
    png("traffic-window");

    // A report changes the numbers, not the rows.
    speeds["2"].sendSpeed = 2048;
    console_->send([&](RuzVpnObserverDelegate& o) { o.vynvpnMbrSpeedModify(speeds, 0, 0); });
    run();
    ASSERT_EQ(list->numberOfRows(), 2);
    // 2048 bytes a second are 2 KB, times eight 16 Kbps.
    EXPECT_EQ(list->cellForRowAtIndexPath(1)->upSpeedLabel()->text(), "16 Kbps");

    // A member update rebuilds the rows from the facade.
    std::map<std::string, VpnMemberRef> online;
    for (const auto& [mac, member] : *console_->online) online.emplace(std::string(mac), member);
    online.erase("02:00:00:00:00:03");
    console_->online = VpnMemberMapOf(std::move(online));
    // The call carries no list, so the rows can only come from the map replaced above; sent before
    // the replacement, it would bring back the old two.
    console_->send([](RuzVpnObserverDelegate& o) { o.memberArrUpdate(nullptr); });
    run();
    ASSERT_EQ(list->numberOfRows(), 1);
    EXPECT_EQ(list->cellForRowAtIndexPath(0)->accountNameLabel()->text(), "bob");

    // The VPN goes off: no rows, the empty text.
    console_->sendStatus(0);
    run();
    // bob is still in console_->online, so it is the status alone that clears the rows.
    EXPECT_TRUE(list->dataSouce().empty());
    EXPECT_FALSE(list->emptyLabel()->isHidden());
    EXPECT_TRUE(list->tableview()->isHidden());
    png("traffic-window-empty");
}

TEST_F(ConsoleTraffic, AClickOutsideFadesAndCloses)
{
    RuzVpnRemoteViewController* c = logIn();
    RuzNetTrafficListViewController* list = open();
    ASSERT_NE(list, nullptr);
    QPointer<RuzNetTrafficListViewController> alive(list);
    // A click on the panel itself keeps it.
    click(list->sideContentBackground(), QPoint(30, 30));
    // Long enough for a fade to have ended, had the click on the panel started one.
    run(RuzNetTrafficListViewController::kAnimationMs + 40);
    EXPECT_EQ(c->presentedViewController(), list);
    click(list->view(), QPoint(100, 300));
    run(100);
    EXPECT_EQ(c->presentedViewController(), list) << "still fading";
    EXPECT_GT(list->viewOpacity(), 0.2);
    EXPECT_LT(list->viewOpacity(), 0.8);
    EXPECT_LT(list->sideBackgrounWidth(), RuzNetTrafficListViewController::kPanelWidth);
    run(RuzNetTrafficListViewController::kAnimationMs);
    EXPECT_EQ(c->presentedViewController(), nullptr);
}

// Ten thousand members: the window draws only the rows in view.
TEST_F(ConsoleTraffic, TenThousandMembersOpenWithoutAWidgetPerRow)
{
    std::map<std::string, VpnMemberRef> online;
    for (int i = 0; i < 10000; ++i) {
        // Each i gets its own key, as 300 gives 02:00:00:0:1:44; a repeated key would overwrite a
        // member and lower the row count.
        const std::string mac = "02:00:00:" + std::to_string(i / 65536) + ":" + std::to_string(i / 256 % 256) + ":" +
                                std::to_string(i % 256);
        // Counting from 100000 keeps the names equally long, so order by text is order by number.
        // The last address part stays within 1 to 250: i = 9999 gives 10.27.39.250.
        online[mac] = OnlineConsoleMember(std::to_string(i), "m" + std::to_string(100000 + i), "10.27." + std::to_string(i / 250) +
                                                                                     "." + std::to_string(i % 250 + 1),
                                mac);
    }
    // alice is not in this map, so no row is left out. Member 1 has her id but another MAC address
    // and still counts towards the 10000.
    console_->online = VpnMemberMapOf(std::move(online));
    logIn();
    RuzNetTrafficListViewController* list = open();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->numberOfRows(), 10000);
    EXPECT_LT(list->tableview()->findChildren<RuzNetrafficCell*>().size(), 2);
    png("traffic-window-10000");
}

TEST_F(ConsoleTraffic, OpenedBeforeAnySpeedAndWithNoOtherMember)
{
    console_->online = VpnMemberMapOf({{"02:00:00:00:00:01", console_->own}});
    RuzVpnRemoteViewController* c = logIn();
    EXPECT_FALSE(c->speedDict());
    RuzNetTrafficListViewController* list = open();
    ASSERT_NE(list, nullptr);
    // The controller has no speed dictionary yet; the window holds an empty one instead.
    EXPECT_TRUE(list->speedDict().empty());
    EXPECT_FALSE(list->emptyLabel()->isHidden());
    EXPECT_EQ(list->emptyLabel()->text(), NSLocalizedString("NET_TRAFFIC_EMPTY"));
}

}  // namespace
