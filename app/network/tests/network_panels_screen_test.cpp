// The network's side panels over the main window, presented through the
// network layer's factory with scripted services: the frame (slide in, a
// tap beside the panel closes it and frees it), the empty states by account
// kind and their button (analytics, short link, signed-in opening, the
// logout after a failed token refresh even once the panel is gone), the
// lists following the facade while open, the notice and DNS panels
// following the post-login data. PNGs of every panel empty and filled.
#include "app/network/panels/ruz_bypass_list_view_controller.h"
#include "app/network/panels/ruz_dns_list_view_controller.h"
#include "app/network/panels/ruz_netsource_list_view_controller.h"
#include "app/network/panels/ruz_notice_list_view_controller.h"
#include "app/network/tests/network_panels_screen.h"
#include "app/uikit/ui_button.h"

using namespace networktest;

namespace {

using Factory = RuzNetworkPanelFactory;

// Each opener hands a factory method pointer to present(), which calls it on root(), drains, runs
// the slide to its end and casts with qobject_cast, so a factory that made another panel class
// yields null here. The Base parameter lets the same helpers serve the Chinese and the English
// suites.
template <typename Base>
class PanelsT : public PanelScreenT<Base> {
protected:
    RuzNetsourceListViewController* resources() { return this->template present<RuzNetsourceListViewController>(&Factory::presentNetsourceList); }
    RuzBypassListViewController* routes() { return this->template present<RuzBypassListViewController>(&Factory::presentBypassList); }
    RuzNoticeListViewController* notice() { return this->template present<RuzNoticeListViewController>(&Factory::presentNoticeList); }
    RuzDnsListViewController* dns() { return this->template present<RuzDnsListViewController>(&Factory::presentDnsList); }
    static std::vector<std::string> Texts(RuzPanelTableView* t)
    {
        std::vector<std::string> out;
        for (int i = 0; i < t->rowCount(); ++i) {
            RuzPanelCell* c = t->cellAt(i);
            std::string row = c->textLabel()->text().toStdString();
            if (!c->detailTextLabel()->text().isEmpty()) row += "|" + c->detailTextLabel()->text().toStdString();
            out.push_back(row);
        }
        return out;
    }
    // Qt's isHidden() reports the widget's own hidden flag, not whether its ancestors are visible,
    // so this tells whether the button was switched off for the account even when the empty view
    // around it is hidden.
    static bool ButtonShown(RuzNetworkSidePanel* p) { return !p->emptyView()->confirmButton->isHidden(); }
    // The order matters: the expected image and accessory lists are written against it. Codes 1 to
    // 6 come first, index 6 carries scheme 0 and index 7 the unlisted code 9. Ports and paths left
    // empty here do not appear in the JSON at all.
    static std::vector<VpnNetsourceModel> EveryScheme()
    {
        return {PanelResource("1", "Intranet", 1, "10.26.0.3", "8080"),
                PanelResource("2", "Wiki", 2, "10.26.0.3", "8443", "/admin"),
                PanelResource("3", "Files", 3, "10.26.0.3"),
                PanelResource("4", "SSH jump host", 4, "10.26.0.3", "22"),
                PanelResource("5", "NAS share", 5, "10.26.0.3", "", "/share"),
                PanelResource("6", "DNS relay", 6, "10.26.0.3", "53"),
                PanelResource("7", "Printer", 0, "10.26.0.9"),
                PanelResource("8", "Unknown kind", 9, "10.26.0.9")};
    }
};

using Panels = PanelsT<ChineseWidgetScreen>;
using EnglishPanels = PanelsT<WidgetScreen>;

TEST_F(Panels, ResourcesGoFromEmptyToRowsAndBackWhileOpen)
{
    acc->setZovoAccount(true);
    auto* p = resources();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(root()->presentedViewController(), p);
    // present() has already run twenty frames, so the padding must have settled at 0 by now.
    EXPECT_EQ(p->sideBackgrounRightPadding(), 0) << "slid in";
    // QRect::right() is left + width - 1, hence the + 1 to compare with the 800 wide main window.
    EXPECT_EQ(p->sideContentBackground()->geometry().right() + 1, 800);
    EXPECT_EQ(p->sideContentBackground()->width(), RuzNetworkSidePanel::kPanelWidth);
    EXPECT_TRUE(p->isEmptyShown());
    EXPECT_TRUE(p->tableview()->isHidden());
    EXPECT_EQ(p->emptyView()->imageName(), "empty_netsource");
    EXPECT_EQ(p->emptyView()->titleLabel->text(), QString::fromUtf8("暂无网络资源"));
    EXPECT_TRUE(ButtonShown(p));
    EXPECT_EQ(p->emptyView()->confirmButton->currentTitle(), QString::fromUtf8("前往配置"));
    // One living observer shows that opening the panel registered it with the services exactly
    // once.
    EXPECT_EQ(services->livingObservers(), 1u);
    save("network-netsource-empty-maker");

    services->postResources({PanelResource("1", "bob web", 1, "10.26.0.3", "8080"),
                             PanelResource("2", "bob ssh", 4, "10.26.0.3", "22")});
    drain();
    EXPECT_FALSE(p->isEmptyShown());
    EXPECT_FALSE(p->tableview()->isHidden());
    EXPECT_EQ(Texts(p->tableview()), (std::vector<std::string>{"bob web", "bob ssh"}));
    EXPECT_EQ(p->tableview()->cellAt(0)->height(), RuzNetsourceListViewController::kRowHeight);
    EXPECT_EQ(p->tableview()->cellAt(0)->textLabel()->x(), RuzPanelCell::kMargin + 24 + 10);
    // The same route back: besides showing the empty state, the panel must drop its rows, since a
    // table that is merely hidden could still hold the two old ones.
    services->postResources({});
    drain();
    EXPECT_TRUE(p->isEmptyShown());
    EXPECT_TRUE(p->tableview()->isHidden());
    EXPECT_EQ(p->tableview()->rowCount(), 0);
}

TEST_F(Panels, EverySchemesRowAndAnAccountThatIsNotTheMakersHasNoButton)
{
    auto* p = resources();
    EXPECT_FALSE(ButtonShown(p)) << "not the maker's account";
    // Without the button there is nobody to report a click to, so the empty view gets no delegate
    // either.
    EXPECT_EQ(p->emptyView()->delegate(), nullptr);
    save("network-netsource-empty");
    services->postResources(EveryScheme());
    drain();
    // Collecting the names first lets one comparison cover all eight rows and print the whole list
    // when a row differs.
    std::vector<std::string> images, accessories;
    for (int i = 0; i < p->tableview()->rowCount(); ++i) {
        images.push_back(p->tableview()->cellAt(i)->imageName().toStdString());
        accessories.push_back(p->tableview()->cellAt(i)->accessoryName().toStdString());
    }
    // Scheme 0 at index 6 maps to "net_general", while the unlisted code 9 at index 7 leaves only
    // the bare "net_" prefix.
    EXPECT_EQ(images, (std::vector<std::string>{"net_http", "net_https", "net_ftp", "net_tcp", "net_smb", "net_udp",
                                                "net_general", "net_"}));
    // Only schemes 4 and 6, the ones with the tcp and udp images, carry the copy accessory. The
    // unlisted code gets "net_more" like the rest.
    EXPECT_EQ(accessories, (std::vector<std::string>{"net_more", "net_more", "net_more", "net_copy", "net_more",
                                                     "net_copy", "net_more", "net_more"}));
    save("network-netsource-rows");
    // A "general" row (the facade normally leaves them out) does nothing.
    click(p->tableview()->cellAt(6));
    // The row with the unlisted code must be just as inert although it shows "net_more": after
    // both clicks neither the workspace nor the pasteboard has recorded anything.
    click(p->tableview()->cellAt(7));
    drain();
    EXPECT_TRUE(workspace->Opened().empty());
    EXPECT_TRUE(pasteboard->written().empty());
}

TEST_F(Panels, TheEmptyStatesButtonOpensTheConsolePageSignedIn)
{
    acc->setZovoAccount(true);
    auto* p = resources();
    // Dropping what was recorded while opening lets the whole journal be compared below, so an
    // extra or missing call fails the test.
    journal->clear();
    click(p->emptyView()->confirmButton);
    drain();
    EXPECT_EQ(*journal, (NeighbourJournal{"RUZAnalyticsManager click 我的网络|成员列表_组详情_网络资源_前往配置|",
                                          "Services shortLink 41", "RuzWebPageRouter openZovoAuth https://s.test/41"}));
    EXPECT_TRUE(acc->logouts().empty());

    // No address: nothing opens.
    advance(EmptyView::kClickGuardMs);
    drain();
    journal->clear();
    // For a region other than "mainland" the scripted services answer the short link request with
    // no URL.
    services->region = "global";
    click(p->emptyView()->confirmButton);
    drain();
    EXPECT_EQ(lines("RuzWebPageRouter"), std::vector<std::string>{});
    // The request still goes out; the chain stops at the answer without a URL, before the router.
    EXPECT_EQ(lines("Services shortLink"), std::vector<std::string>{"Services shortLink 41"});
}

TEST_F(Panels, AFailedTokenRefreshLogsOutEvenAfterThePanelIsGone)
{
    acc->setZovoAccount(true);
    // The downcast holds because the fixture's base installed a RecordingWebPageRouter as the
    // shared router.
    auto* routerFake = static_cast<RecordingWebPageRouter*>(RuzWebPageRouter::shared().get());
    routerFake->zovoAuthCode = RuzNetworkSidePanel::kTokenRefreshFailed;
    routerFake->zovoAuthMessage = "登录已过期";
    // The link request is now queued in heldLinks instead of being answered inside the click,
    // which leaves time to close the panel in between.
    services->holdShortLinks = true;
    // A closed panel deletes itself, and QPointer turns null when that happens; a plain pointer
    // would dangle at the check below.
    QPointer<RuzBypassListViewController> p = routes();
    click(p->emptyView()->confirmButton);
    drain();
    EXPECT_EQ(lines("RUZAnalyticsManager"),
              std::vector<std::string>{"RUZAnalyticsManager click 我的网络|成员列表_组详情_旁路信息_前往配置|"});
    // The user closes the panel before the short link comes.
    click(p->contentBackground(), QPoint(100, 300));
    slide();
    EXPECT_TRUE(p.isNull()) << "a closed panel frees itself";
    EXPECT_EQ(root()->presentedViewController(), nullptr);
    ASSERT_EQ(services->heldLinks.size(), 1u);
    // Runs the panel's completion after the panel has been destroyed, so everything from here to
    // the logout has to work without touching it.
    services->heldLinks[0]();
    drain();
    EXPECT_EQ(lines("RuzWebPageRouter"), std::vector<std::string>{"RuzWebPageRouter openZovoAuth https://s.test/39"});
    // Exactly one logout is expected, and the assertion also guards the index used in the next two
    // checks.
    ASSERT_EQ(acc->logouts().size(), 1u);
    EXPECT_TRUE(acc->logouts()[0].clean);
    // The router's scripted message must arrive in the logout unchanged.
    EXPECT_EQ(acc->logouts()[0].message, "登录已过期");
}

TEST_F(Panels, ATapBesideThePanelFadesAndClosesItATapOnItKeepsIt)
{
    services->postResources({PanelResource("1", "bob web", 1, "10.26.0.3", "8080")});
    QPointer<RuzNetsourceListViewController> p = resources();
    // This tap lands on the panel's own background. The full slide after it would finish any
    // closing that had begun, so a panel still presented proves that none did.
    click(p->sideContentBackground(), QPoint(150, 10));
    slide();
    EXPECT_EQ(root()->presentedViewController(), p.data());
    click(p->contentBackground(), QPoint(200, 300));
    // 100 ms is meant to land in the middle of the fade, which is why the checks below use open
    // ranges instead of exact values.
    advance(100);
    drain();
    EXPECT_EQ(root()->presentedViewController(), p.data()) << "still fading";
    EXPECT_GT(p->viewOpacity(), 0.1);
    EXPECT_LT(p->viewOpacity(), 0.9);
    EXPECT_LT(p->sideBackgrounRightPadding(), 0);
    // While closing, the padding runs from 0 towards the negative kClosingPadding, so halfway it
    // lies strictly between the two.
    EXPECT_GT(p->sideBackgrounRightPadding(), RuzNetworkSidePanel::kClosingPadding);
    slide();
    EXPECT_TRUE(p.isNull());
    EXPECT_EQ(root()->presentedViewController(), nullptr);
    // The fake's observer list still has an entry for the panel, but its weak pointer has expired
    // and is not counted.
    EXPECT_EQ(services->livingObservers(), 0u) << "the facade holds its observers weakly";
    services->postResources({});  // reaches no freed panel
}

TEST_F(Panels, TwoRoutesShowAHeaderAndTwoRowsAndFollowTheFacade)
{
    auto* p = routes();
    EXPECT_TRUE(p->isEmptyShown());
    EXPECT_EQ(p->emptyView()->imageName(), "empty_bypass");
    EXPECT_EQ(p->emptyView()->titleLabel->text(), QString::fromUtf8("暂无旁路路由"));
    save("network-bypass-empty");
    services->postRoutes({PanelRoute("192.168.50.0", "10.26.0.3"), PanelRoute("172.16.8.0", "10.26.0.7")});
    drain();
    // Two routes make three rows, because the header is an ordinary row at index 0. The assertion
    // protects the cellAt calls that follow.
    ASSERT_EQ(p->tableview()->rowCount(), 3);
    // The target is the main label and the gateway the detail; the netmask that PanelRoute sets as
    // well appears in neither.
    EXPECT_EQ(Texts(p->tableview()),
              (std::vector<std::string>{"目标网段|网关", "192.168.50.0|10.26.0.3", "172.16.8.0|10.26.0.7"}));
    EXPECT_EQ(p->tableview()->cellAt(0)->height(), RuzBypassListViewController::kHeaderHeight);
    EXPECT_EQ(p->tableview()->cellAt(1)->height(), RuzBypassListViewController::kRowHeight);
    // The header is told apart by alpha alone: 102 of 255 is 40 % white, against 204 or 80 % for
    // the route rows.
    EXPECT_EQ(p->tableview()->cellAt(0)->textLabel()->textColor().resolve(nullptr), QColor(255, 255, 255, 102));
    EXPECT_EQ(p->tableview()->cellAt(1)->textLabel()->textColor().resolve(nullptr), QColor(255, 255, 255, 204));
    EXPECT_FALSE(p->isEmptyShown());
    save("network-bypass-rows");
    services->postRoutes({});
    drain();
    // Without routes the panel shows the empty state rather than a table with a lone header.
    EXPECT_TRUE(p->isEmptyShown());
    EXPECT_TRUE(p->tableview()->isHidden());
}

TEST_F(Panels, TheNoticeFollowsLoginsAndAMissingOneKeepsWhatIsShown)
{
    acc->setZovoAccount(true);
    auto* p = notice();
    EXPECT_EQ(p->titleLabel()->text(), QString::fromUtf8("网络公告"));
    EXPECT_TRUE(p->isEmptyShown());
    EXPECT_EQ(p->emptyView()->imageName(), "empty_notice");
    EXPECT_EQ(p->emptyView()->confirmButton->currentTitle(), QString::fromUtf8("前往发布"));
    save("network-notice-empty-maker");
    VnyUserNoticeModel n;
    n.subject = "周日凌晨维护";
    n.content = "中继服务器将于周日 02:00 重启，约十分钟内无法连接。请提前保存工作。";
    // login() copies the current account data, applies the change to the copy, installs it and
    // posts the notification, which is how the open panel learns of the notice.
    login([&](RuzAccApiData& d) { d.noticeModel = n; });
    EXPECT_FALSE(p->isEmptyShown());
    // The notice's subject takes the place of the panel's default title.
    EXPECT_EQ(p->titleLabel()->text(), QString::fromUtf8("周日凌晨维护"));
    EXPECT_EQ(p->contenTextView()->text().toStdString(), n.content);
    EXPECT_EQ(p->contenTextView()->textColor().resolve(nullptr), QColor(255, 255, 255, 102));
    save("network-notice");
    // A login whose data has no notice counts as nothing new. Only setNotice(std::nullopt), called
    // further down, clears the panel and brings the default title back.
    login([](RuzAccApiData& d) { d.noticeModel.reset(); });
    EXPECT_EQ(p->titleLabel()->text(), QString::fromUtf8("周日凌晨维护")) << "a login without a notice keeps it";
    // A notice without subject or content: empty labels, no empty state.
    p->setNotice(VnyUserNoticeModel{});
    EXPECT_EQ(p->titleLabel()->text(), "");
    EXPECT_EQ(p->contenTextView()->text(), "");
    EXPECT_FALSE(p->isEmptyShown());
    p->setNotice(std::nullopt);
    EXPECT_TRUE(p->isEmptyShown());
    EXPECT_EQ(p->titleLabel()->text(), QString::fromUtf8("网络公告"));
}

TEST_F(Panels, DnsShowsDomainsAndServersOnlyWithBothLists)
{
    acc->setZovoAccount(true);
    // The data is put in place without the notification, as no panel is open to hear it. The
    // server list is present but empty, which must count the same as missing.
    login([](RuzAccApiData& d) { d.dnsModel = PanelDns(R"({"domains": ["corp.test", "intra.test"], "dns": []})"); },
          false);
    auto* p = dns();
    EXPECT_EQ(p->titleLabel()->text(), QString::fromUtf8("DNS 设置"));
    EXPECT_TRUE(p->isEmptyShown()) << "domains without servers";
    // The domain and server switch is hidden together with the table, so the empty state stands
    // alone.
    EXPECT_TRUE(p->selectBackground()->isHidden());
    EXPECT_TRUE(p->tableview()->isHidden());
    EXPECT_EQ(p->emptyView()->imageName(), "empty_dns");
    EXPECT_EQ(p->emptyView()->confirmButton->currentTitle(), QString::fromUtf8("前往配置"));
    save("network-dns-empty-maker");
    journal->clear();
    click(p->emptyView()->confirmButton);
    drain();
    EXPECT_EQ(*journal, (NeighbourJournal{"RUZAnalyticsManager click 我的网络|成员列表_组详情_DNS配置_前往配置|",
                                          "Services shortLink 38", "RuzWebPageRouter openZovoAuth https://s.test/38"}));

    // A new login brings both lists: the table replaces the empty state.
    login([](RuzAccApiData& d) {
        // The number 17 among the domains must stay as a row with the text "17" rather than be
        // dropped or spoil the list.
        d.dnsModel = PanelDns(R"({"domains": ["corp.test", 17], "dns": ["10.26.0.1", "10.26.0.53", "223.5.5.5"]})");
    });
    EXPECT_FALSE(p->isEmptyShown());
    EXPECT_FALSE(p->selectBackground()->isHidden());
    // Type 0 stands for the domain list and 1 for the servers; a panel that has just been filled
    // starts on the domains.
    EXPECT_EQ(p->dnsDataSourceType(), 0u);
    EXPECT_TRUE(p->domainButton()->isSelected());
    EXPECT_EQ(Texts(p->tableview()), (std::vector<std::string>{"corp.test", "17"})) << "a number as text";
    EXPECT_EQ(p->tableview()->cellAt(0)->height(), RuzDnsListViewController::kRowHeight);
    save("network-dns-domains");
    click(p->serverButton());
    drain();
    EXPECT_EQ(p->dnsDataSourceType(), 1u);
    EXPECT_TRUE(p->serverButton()->isSelected());
    EXPECT_FALSE(p->domainButton()->isSelected());
    // The first server is labelled as the main one and the others count from 1, so index 2 becomes
    // "备用服务器 2".
    EXPECT_EQ(Texts(p->tableview()), (std::vector<std::string>{"主服务器|10.26.0.1", "备用服务器 1|10.26.0.53",
                                                               "备用服务器 2|223.5.5.5"}));
    save("network-dns-servers");
    // A login without DNS settings keeps them; lists that are not arrays empty them.
    login([](RuzAccApiData& d) { d.dnsModel.reset(); });
    // All three servers from the earlier login are still there.
    EXPECT_EQ(p->dnsArray().size(), 3u);
    p->setDns(PanelDns(R"({"domains": "corp.test", "dns": {"a": 1}})"));
    EXPECT_TRUE(p->isEmptyShown());
    EXPECT_TRUE(p->domainArray().empty());
    // Choosing a list has to work with both of them empty too. The last click had chosen the
    // servers, type 1, and this one must lead to 0.
    p->domainButtonClick();
    EXPECT_EQ(p->dnsDataSourceType(), 0u);
}

TEST_F(Panels, NonMakerEmptyStatesHaveNoButton)
{
    auto* n = notice();
    EXPECT_FALSE(ButtonShown(n));
    save("network-notice-empty");
    // Each panel is closed and its fade run out before the same root presents the next one. The
    // pointer must not be used after slide(), as a closed panel frees itself.
    n->dismiss();
    slide();
    auto* d = dns();
    EXPECT_FALSE(ButtonShown(d));
    save("network-dns-empty");
    d->dismiss();
    slide();
    auto* b = routes();
    EXPECT_FALSE(ButtonShown(b));
}

TEST_F(EnglishPanels, EveryPanelFilledInEnglish)
{
    acc->setZovoAccount(true);
    // No panel exists yet, so these lists reach no observer and are only stored in the services.
    // The header row checked below shows that the route panel picks up the stored routes when it
    // opens.
    services->postResources(EveryScheme());
    services->postRoutes({PanelRoute("192.168.50.0", "10.26.0.3"), PanelRoute("172.16.8.0", "10.26.0.7")});
    VnyUserNoticeModel n;
    n.subject = "Maintenance on Sunday";
    n.content = "The relay restarts on Sunday at 02:00 and is away for about ten minutes. Save your work first.";
    // One login fills both the notice and the DNS data before either panel is opened; each must
    // read them from the account data on opening.
    login([&](RuzAccApiData& d) {
        d.noticeModel = n;
        d.dnsModel = PanelDns(R"({"domains": ["corp.test", "intra.test"], "dns": ["10.26.0.1", "10.26.0.53"]})");
    });
    auto* r = resources();
    EXPECT_EQ(r->titleLabel()->text(), "Network resources");
    save("network-en-netsource-rows");
    r->dismiss();
    slide();
    auto* b = routes();
    EXPECT_EQ(Texts(b->tableview())[0], "Destination|Gateway");
    save("network-en-bypass-rows");
    b->dismiss();
    slide();
    auto* no = notice();
    EXPECT_EQ(no->titleLabel()->text(), "Maintenance on Sunday");
    save("network-en-notice");
    no->dismiss();
    slide();
    auto* d = dns();
    // Calls the handler directly instead of clicking the button. Row 1 is then the first reserve
    // server, as row 0 is the main one.
    d->serverButtonClick();
    EXPECT_EQ(Texts(d->tableview())[1], "Reserve server 1|10.26.0.53");
    save("network-en-dns-servers");
    d->dismiss();
    slide();
    auto* e = routes();
    // This panel opened with the two stored routes; emptying them while it is open leads to the
    // English empty state.
    services->postRoutes({});
    drain();
    save("network-en-bypass-empty-maker");
    e->dismiss();
    slide();
}

}  // namespace
