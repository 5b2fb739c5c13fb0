// The network page in the recording host's right pane: the network's
// name, id and kind, the four entries with their analytics events and
// delegate calls, the DNS red point at loading and on the watcher's
// reports, and the red point's DNS guide; PNGs with and without the point,
// and one in English.
#include <gtest/gtest.h>

#include "app/console/members/tests/member_screens_host.h"

namespace {

RuzDnsModel RootPageDns(const std::string& userId)
{
    Json::Value v(Json::objectValue);
    v["user_id"] = userId;
    v["network_id"] = "5001";
    return RuzDnsModel::fromJson(v);
}

class MemberRootPage : public MemberScreensFixture {
protected:
    // GoogleTest creates fixtures without arguments, so a test in another language needs a
    // subclass that passes its locale here, before any page exists.
    explicit MemberRootPage(const char* locale = "zh_CN.UTF-8") : MemberScreensFixture(locale) {}
    RuzMemberRootViewController* open()
    {
        // Makes a new page on each call and leaves the earlier one in place, so a test that opens
        // several deletes each itself. The page is filled before it is shown.
        auto* page = new RuzMemberRootViewController();
        page->setDelegate(host_);
        host_->placeRight(page);
        page->uploadNetInfo();
        show();
        return page;
    }
};

class EnglishMemberRootPage : public MemberRootPage {
protected:
    EnglishMemberRootPage() : MemberRootPage("en_US.UTF-8") {}
};

TEST_F(MemberRootPage, NamesTheNetworkItsIdAndItsKind)
{
    services_->netGroup = VpnNetGroupModel{"alice-net", "0", 4};
    RuzMemberRootViewController* page = open();
    EXPECT_EQ(page->titleLabel()->text(), "alice-net");
    EXPECT_EQ(page->networkIdLabel()->text(), "5001");
    EXPECT_EQ(page->networktypeLabel()->text(), QString::fromUtf8("零信任网络"));
    struct Case {
        std::optional<int64_t> kind;
        const char* key;
    };
    const Case cases[] = {{0, "NETWORK_Equal"}, {1, "NETWORK_Center"}, {2, ""},         {3, "NETWORK_Group"},
                          {4, "NETWORK_ZeroTrus"}, {7, ""},           {std::nullopt, ""}};
    // The same page is filled again for each kind, so a case that expects no text also proves that
    // the text of the case before it was cleared.
    for (const Case& c : cases) {
        services_->netGroup = c.kind ? std::optional<VpnNetGroupModel>(VpnNetGroupModel{"n", "0", *c.kind}) : std::nullopt;
        page->uploadNetInfo();
        // The -1 in the failure message stands for no network group at all.
        EXPECT_EQ(page->networktypeLabel()->text(), *c.key ? NSLocalizedString(c.key) : QString())
            << (c.kind ? *c.kind : -1);
    }
    // Names come as they are, never as markup.
    auto data = std::make_shared<RuzAccApiData>();
    // The title now follows the network name in the account data, and the label has to show the
    // tags as plain characters.
    data->accountModel.networkname = "<b>net</b>";
    acc_->setApiData(data);
    page->uploadNetInfo();
    EXPECT_EQ(page->titleLabel()->text(), "<b>net</b>");
}

TEST_F(MemberRootPage, EachEntryReportsItsClickAndTellsTheHost)
{
    RuzMemberRootViewController* page = open();
    struct Case {
        const char* button;
        const char* element;
        const char* call;
    };
    const Case cases[] = {{"netNoticeButton", "成员列表_组详情_网络公告", "networkNoticeButtonClick"},
                          {"netSourceButton", "成员列表_组详情_网络资源", "networkSourceButtonClick"},
                          {"staticRouterButton", "成员列表_组详情_旁路信息", "staticRouterClick"},
                          {"dnsButton", "成员列表_组详情_DNS信息", "dnsButtonClick"}};
    for (const Case& c : cases) {
        auto* b = page->view()->findChild<UIButton*>(c.button);
        ASSERT_NE(b, nullptr) << c.button;
        EXPECT_EQ(b->currentTitle(), QString::fromUtf8("查看"));
        EXPECT_EQ(b->currentTitleColor().resolve(nullptr), QColor(55, 115, 245));
        click(b);
        // Exactly two entries per click, the analytics event first and the host's call second. As
        // take() empties the log, each button is judged alone.
        EXPECT_EQ(take(), (std::vector<std::string>{std::string("RUZAnalyticsManager click 我的网络|") + c.element + "|",
                                                     c.call}));
    }
}

TEST_F(MemberRootPage, TheRedPointAtLoading)
{
    struct Case {
        std::optional<std::string> userId;
        bool systemEnabled;
        bool shown;
    };
    // The point needs a DNS model with a usable user id and the system DNS switched off: "12"
    // shows it, and the same id with the DNS enabled does not. "0" hides it just as a missing
    // model does, while "yes" shows it, so the id need not be a number.
    const Case cases[] = {{std::nullopt, false, false}, {"12", false, true}, {"12", true, false},
                          {"0", false, false},          {"", false, false},  {"yes", false, true}};
    services_->netGroup = VpnNetGroupModel{"alice-net", "0", 1};
    for (const Case& c : cases) {
        acc_->setDnsModel(c.userId ? std::optional<RuzDnsModel>(RootPageDns(*c.userId)) : std::nullopt);
        dns_->enabled = c.systemEnabled;
        RuzMemberRootViewController* page = open();
        EXPECT_EQ(!page->dnsRedPointButton()->isHidden(), c.shown)
            << (c.userId ? *c.userId : "(none)") << " " << c.systemEnabled;
        if (c.shown) png("member-root-red-point");
        // Removes the page before the next case opens its own, so that one page at a time sits in
        // the pane and follows the services.
        delete page;
    }
}

TEST_F(MemberRootPage, TheWatchersReportsShowAndHideThePoint)
{
    services_->netGroup = VpnNetGroupModel{"alice-net", "0", 3};
    RuzMemberRootViewController* page = open();
    EXPECT_TRUE(page->dnsRedPointButton()->isHidden()) << "no DNS of the network's own";
    // No DNS model is set in this test, so a report is taken as it comes and not weighed against
    // the model as at loading.
    services_->sendDnsEnable(false);
    EXPECT_FALSE(page->dnsRedPointButton()->isHidden()) << "a later report shows it all the same";
    services_->sendDnsEnable(true);
    EXPECT_TRUE(page->dnsRedPointButton()->isHidden());
    png("member-root");
}

TEST_F(MemberRootPage, TheRedPointOpensTheDnsGuideAndTellsTheHostNothing)
{
    RuzMemberRootViewController* page = open();
    // The point is hidden at loading here, and this report brings it up so that it can be clicked.
    services_->sendDnsEnable(false);
    ASSERT_EQ(page->dnsRedPointButton()->objectName(), "dnsRedPoint");
    click(page->dnsRedPointButton());
    drain();
    // The log holds the analytics event alone; an entry for the host would make the comparison
    // fail, unlike with the four ordinary buttons.
    EXPECT_EQ(take(), std::vector<std::string>{"RUZAnalyticsManager click 我的网络|成员列表_组详情_DNS检测说明|"});
    EXPECT_NE(windowOf("RuzMacatalystDNSController"), nullptr) << "the DNS guide window";
}

TEST_F(EnglishMemberRootPage, InEnglish)
{
    services_->netGroup = VpnNetGroupModel{"alice-net", "0", 0};
    acc_->setDnsModel(RootPageDns("12"));
    RuzMemberRootViewController* page = open();
    // Kind 0 is the one that the Chinese test maps to NETWORK_Equal; here its text comes from the
    // English strings.
    EXPECT_EQ(page->networktypeLabel()->text(), "Peer network");
    EXPECT_EQ(page->noticeButton()->currentTitle(), "View");
    png("member-root-en");
}

}  // namespace
