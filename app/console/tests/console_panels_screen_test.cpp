// The console's panels as a user meets them: the greeting and encryption
// type, the resource slots (none to three, open, copy, refused addresses),
// the notice, the recent login, the speed and traffic panel; PNGs.
#include "app/console/tests/console_screen.h"
#include "app/uikit/ns_localized.h"

namespace {



// Drives the logged-in console with members, resources, speeds, a notice and device records, then
// reads back its labels, its widgets' visibility and the shared journal. Each test gets the
// controller from logIn(), and account data that must be there at login is built first and passed
// in. Later updates arrive either through console_, which relays them to its registered observers,
// or by a direct call on the controller. Clicks and their side effects are checked as journal
// lines written by the recording fakes.
class ConsolePanels : public ConsoleScreen {};

TEST_F(ConsolePanels, GreetingAndEncryption)
{
    RuzVpnRemoteViewController* c = logIn();
    acc_->name = "alice";
    EXPECT_EQ(c->accountNameLabel()->text(), QString::fromUtf8("您好，alice"));
    EXPECT_EQ(c->encryptTyeLabel()->text(), ConsoleKeyText("ENCRYPT_TYPE_1"));
    auto m = std::make_shared<VpnMember>();
    // The name arrives URL-encoded: both "%20" and "+" turn into a space, so "A%20B+C" is greeted
    // as "A B C".
    m->name = "A%20B+C";
    console_->send([&](RuzVpnObserverDelegate& o) { o.currVpnUpdate(m); });
    EXPECT_EQ(c->accountNameLabel()->text(), QString::fromUtf8("您好，A B C"));
    auto empty = std::make_shared<VpnMember>();
    console_->send([&](RuzVpnObserverDelegate& o) { o.currVpnUpdate(empty); });
    EXPECT_EQ(c->accountNameLabel()->text(), QString::fromUtf8("您好，A B C")) << "an empty name keeps the greeting";
    auto bad = std::make_shared<VpnMember>();
    // The characters after the percent sign are not two hex digits, so this is no valid escape and
    // decoding fails.
    bad->name = "100%<b>";
    console_->send([&](RuzVpnObserverDelegate& o) { o.currVpnUpdate(bad); });
    EXPECT_EQ(c->accountNameLabel()->text(), QString::fromUtf8("您好，100%<b>")) << "undecodable: as received";
}

TEST_F(ConsolePanels, ResourceSlotsByCount)
{
    RuzVpnRemoteViewController* c = logIn();
    const VpnNetsourceModel a = ConsoleResource("Wiki", "https", "https://wiki.corp.test/");
    const VpnNetsourceModel b = ConsoleResource("DB", "tcp", "10.26.0.3:5432");
    const VpnNetsourceModel d = ConsoleResource("Files", "ftp", "ftp://10.26.0.3/");
    struct Row {
        std::vector<VpnNetsourceModel> list;
        bool slot0, slot1, more, empty;
    };
    // Two slots are the maximum and the more button appears from the third resource on, so three
    // and four entries look alike. The last row also sets up the checks after the loop: it leaves
    // a in slot 0 and b in slot 1.
    const Row rows[] = {
        {{}, false, false, false, true},
        {{a}, true, false, false, false},
        {{a, b}, true, true, false, false},
        {{a, b, d}, true, true, true, false},
        {{a, b, d, a}, true, true, true, false},
    };
    for (const Row& r : rows) {
        c->setSourceData(ConsoleResources(r.list));
        // isHidden() reads the widget's own flag, while isVisible() would also depend on whether
        // its parents are on screen.
        EXPECT_EQ(c->netsourceView(0)->isHidden(), !r.slot0) << r.list.size();
        EXPECT_EQ(c->netsourceView(1)->isHidden(), !r.slot1) << r.list.size();
        EXPECT_EQ(c->netsourceMoreButton()->isHidden(), !r.more) << r.list.size();
        EXPECT_EQ(c->netsourceEmptyLabel()->isHidden(), !r.empty) << r.list.size();
    }
    EXPECT_EQ(c->netsourceNameLabel(0)->text(), "Wiki");
    EXPECT_EQ(c->imageNameOf(c->netsourceTypeImg(0)), "net_https");
    EXPECT_EQ(c->imageNameOf(c->netsourceOpeImg(0)), "net_more");
    EXPECT_EQ(c->imageNameOf(c->netsourceTypeImg(1)), "net_tcp");
    EXPECT_EQ(c->imageNameOf(c->netsourceOpeImg(1)), "net_copy");
    // A null list must show the same empty label as a list without entries.
    c->setSourceData(nullptr);
    EXPECT_FALSE(c->netsourceEmptyLabel()->isHidden());
    png("resources-empty");
}

TEST_F(ConsolePanels, ConnectedWithSpeedsAndResources)
{
    RuzVpnRemoteViewController* c = logIn();
    // The list is only placed on the fake here. The slots fill after the status event, without a
    // setSourceData() call from the test.
    console_->resources = ConsoleResources({ConsoleResource("Wiki", "https", "https://wiki.corp.test/"),
                                     ConsoleResource("DB", "tcp", "10.26.0.3:5432"),
                                     ConsoleResource("Files", "ftp", "ftp://10.26.0.3/")});
    console_->sendStatus(2);
    run();
    EXPECT_FALSE(c->netsourceView(0)->isHidden());
    EXPECT_FALSE(c->netsourceMoreButton()->isHidden());
    std::map<std::string, Rpc_speed> speeds;
    // Speeds are summed over the members and shown in bits with the fraction dropped: 700.6 +
    // 400.7 = 1101.3, times 8 is about 8810, hence "8 Kbps". Receiving 200000 gives 1600000 bits,
    // hence "1 Mbps".
    speeds["a"].sendSpeed = 700.6;
    speeds["b"].sendSpeed = 400.7;
    speeds["a"].receiveSpeed = 200000;
    // The second argument is the download total and the third the upload total, in bytes: 1536 /
    // 1024 gives "1.5 KB".
    c->vynvpnMbrSpeedModify(speeds, 0, 1536);
    EXPECT_EQ(c->uploadTrafficValue()->text(), "0 Kbps") << "the texts change in a posted task";
    run();
    EXPECT_EQ(c->uploadTrafficValue()->text(), "8 Kbps");
    EXPECT_EQ(c->downloadTrafficValue()->text(), "1 Mbps");
    EXPECT_EQ(c->downloadRecentValue()->text(), ConsoleKeyText("RECENT_24HOURS") + QString::fromUtf8("：0 KB"));
    EXPECT_EQ(c->uploadRecentValue()->text(), ConsoleKeyText("RECENT_24HOURS") + QString::fromUtf8("：1.5 KB"));
    // An empty map has to bring the speeds back to zero, and a negative total is shown as 0 KB.
    c->vynvpnMbrSpeedModify({}, -5, 0);
    run();
    EXPECT_EQ(c->uploadTrafficValue()->text(), "0 Kbps");
    EXPECT_EQ(c->downloadRecentValue()->text(), ConsoleKeyText("RECENT_24HOURS") + QString::fromUtf8("：0 KB"));
    c->vynvpnMbrSpeedModify(speeds, 52 << 20, 1536);
    run();
    png("connected");

    // Each click goes to the network layer's action on that resource.
    click(c->netsourceView(0));
    EXPECT_TRUE(has("RUZAnalyticsManager click 总控制台|网络资源|"));
    EXPECT_TRUE(has("RuzNetworkPanelFactory click Wiki|https"));
    click(c->netsourceView(1));
    EXPECT_TRUE(has("RuzNetworkPanelFactory click DB|tcp"));
    EXPECT_EQ(panels_->lastPresenter, c);
    // Emptied so that the checks below can only match lines caused by the more button.
    journal_->clear();
    click(c->netsourceMoreButton());
    EXPECT_TRUE(has("RUZAnalyticsManager click 总控制台|网络资源_更多|"));
    EXPECT_TRUE(has("RuzNetworkPanelFactory present RuzNetsourceListViewController"));
    EXPECT_EQ(panels_->lastPresenter, c);
}

TEST_F(ConsolePanels, ResourcesTakeTheirAddressFromTheirParts)
{
    RuzVpnRemoteViewController* c = logIn();
    // The console hands the record on; which addresses open is the network
    // layer's rule (its click test).
    c->setSourceData(ConsoleResources({ConsoleResource("R", "http", "http://10.26.0.3:8080/x")}));
    // The list has one row, so index 0 is its only valid index; 5 and -1 lie beyond either end.
    c->sourceDataClick(0);
    c->sourceDataClick(5);
    c->sourceDataClick(-1);
    EXPECT_EQ(count("RuzNetworkPanelFactory click R|http"), 1u) << "rows that are not there do nothing";
    // The record holds no address string: url() joins it again from the scheme code, the ip, the
    // port 8080 and the uri "/x".
    EXPECT_EQ(ConsoleResource("R", "http", "http://10.26.0.3:8080/x").url(), "http://10.26.0.3:8080/x");
    EXPECT_TRUE(workspace_->Opened().empty()) << "the console opens nothing itself";
    EXPECT_TRUE(pasteboard_->written().empty());
}

TEST_F(ConsolePanels, NoticeShowsUntilReadAndStaysHidden)
{
    auto data = Data();
    VnyUserNoticeModel notice;
    notice.subject = "Maintenance on Sunday 02:00";
    notice.updatetime = "2023-06-01 08:00:00";
    notice.vpnip = "vpn-77";
    // The notice has to be in the data before logIn(), which hands the data to the account manager
    // ahead of the login events.
    data->noticeModel = notice;
    RuzVpnRemoteViewController* c = logIn(data);
    EXPECT_FALSE(c->noticeView()->isHidden());
    EXPECT_EQ(c->noticeButton()->currentTitle(), "Maintenance on Sunday 02:00");
    png("notice");
    click(c->noticeButton());
    EXPECT_TRUE(c->noticeView()->isHidden());
    EXPECT_TRUE(has("RUZAnalyticsManager click 总控制台|控制台公告|"));
    EXPECT_TRUE(has("RuzNetworkPanelFactory present RuzNoticeListViewController"));
    // The account data still carries the same notice here, so the refresh would show it again if
    // the console did not remember the click.
    c->_refreshUI();
    EXPECT_TRUE(c->noticeView()->isHidden()) << "read: hidden on the next refresh";
}

TEST_F(ConsolePanels, RecentLogin)
{
    auto data = Data();
    RuzDeviceModel device;
    // The location is left unset: the label stays empty and the more button hidden, while the date
    // alone is still shown.
    device.lastlogintime = "2024-03-05 08:09:10";
    data->devices = RuzAccApiData::makeList<RuzDeviceModel>({device});
    RuzVpnRemoteViewController* c = logIn(data);
    EXPECT_EQ(c->recentLoginLabel()->text(), "");
    EXPECT_TRUE(c->recentLoginMore()->isHidden());
    EXPECT_EQ(c->recentTimeLabel()->text(), "2024-03-05");
    device.location = "Shanghai";
    // Now the reverse case: a location with a time that cannot be read. The more button appears,
    // so it depends on the location and not on the date.
    device.lastlogintime = "yesterday";
    c->setRecentDevice(device);
    EXPECT_EQ(c->recentLoginLabel()->text(), "Shanghai");
    EXPECT_EQ(c->recentTimeLabel()->text(), "");
    EXPECT_FALSE(c->recentLoginMore()->isHidden());
    click(c->recentLoginMore());
    EXPECT_TRUE(has("Console chooseTarbarIndex 4"));
    EXPECT_TRUE(has("RUZAnalyticsManager click 总控制台|最近登录_更多|"));
    // A refresh without devices keeps what is shown.
    auto none = Data();
    // Data() puts in a device of its own, so the list must be nulled to reach the case without
    // devices.
    none->devices = nullptr;
    acc_->data = none;
    c->_refreshUI();
    EXPECT_EQ(c->recentLoginLabel()->text(), "Shanghai");
    // The text has the right shape, but month 13 and day 40 do not exist, so the result is empty
    // and not "2024-13-40".
    EXPECT_EQ(RuzVpnRemoteViewController::recentLoginDate("2024-13-40 00:00:00"), "");
}

}  // namespace
