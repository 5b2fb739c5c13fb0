// The member search panel over the recording host: the field, the seven
// keys and their case rules (a twin's address included), members or devops
// members by the account, the table's geometry by the number of hits, the
// header, choosing a hit (the kept twin when the hit is not), the click
// beside the table, and the list focusing the chosen member; PNGs with hits
// and without.
#include <gtest/gtest.h>

#include "app/console/members/ruz_memer_cell.h"
#include "app/console/members/tests/member_screens_host.h"
#include "app/uikit/ui_font.h"

namespace {

// "name:group:ip:sn:lan"; no address of these holds a "1" unless the row says so.
const MemberScreenNetwork kSearchNet = {{},
                                        {"alice:0:22.26.0.2:SN-A", "bob1:0:22.26.0.3:SN-B", "carol:0:22.26.0.31:SN-C",
                                         "dave:0:22.26.0.4:SN-D1", "erin:0:22.26.0.5:SN-E:192.68.0.0",
                                         "fred:0:22.26.0.6:SN-F", "Grace:0:22.26.0.7:SN-G"},
                                        "alice"};

// Drives the search panel over the recording host, with a member list in the left pane. SetUp
// publishes seven members and then empties the journal, so a later take() returns just what the
// test caused. A test puts its own network, twin or devops members in place first, then calls
// open() and type() and reads the hits. A chosen hit goes from the panel to the host's
// selectSearchMember, which journals it and passes it to the list through focusList; without that
// pointer the list would hear nothing.
class MemberSearch : public MemberScreensFixture {
protected:
    explicit MemberSearch(const char* locale = "zh_CN.UTF-8") : MemberScreensFixture(locale) {}
    void SetUp() override
    {
        list_ = new RuzMemberListViewController();
        list_->setDelegate(host_);
        host_->placeLeft(list_);
        host_->focusList = list_;
        services_->publish(PublishMemberScreenNetwork(kSearchNet));
        show();
        take();
    }
    RuzMemberSearchViewController* open()
    {
        auto* s = new RuzMemberSearchViewController();
        s->setDelegate(host_);
        host_->presentViewController(s, false);
        run();
        return s;
    }
    // Joins the hits in their order with single spaces, so one string compares content and order
    // together. No hits give an empty string, which is what the cases without a match expect.
    static std::string names(const std::vector<RuzMemberSearchItem>& hits)
    {
        std::string out;
        for (const auto& h : hits) {
            if (!out.empty()) out += " ";
            if (const auto* m = std::get_if<VpnMemberRef>(&h)) out += (*m)->name;
            else out += std::get<std::shared_ptr<const RuzDevopsModel>>(h)->member();
        }
        return out;
    }
    void type(RuzMemberSearchViewController* s, const QString& text)
    {
        s->searchTextFiled()->setText(text);
        run();
    }
    RuzMemberListViewController* list_ = nullptr;
};

TEST_F(MemberSearch, TheKeysAndTheirCaseRules)
{
    RuzMemberSearchViewController* s = open();
    EXPECT_EQ(s->type(), 0);
    const auto source = s->searchSource();
    ASSERT_EQ(source.size(), 7u);
    struct Case {
        std::string text, hits, why;
    };
    // The text "1" reaches four members by four different keys: bob1 by name, carol by the 31 that
    // ends her virtual address, dave by SN-D1 and erin by her LAN address. The expected names
    // stand in the order of kSearchNet, so hits in another order fail here too.
    const Case cases[] = {
        {"1", "bob1 carol dave erin", "name, virtual IP, serial number, LAN address"},
        {"BOB", "bob1", "the name without regard to case"},
        {"grace", "Grace", "the name without regard to case"},
        {"SN-D", "dave", "the serial number with case"},
        {"sn-d", "", "the serial number with case"},
        {"22.26.0.3", "bob1 carol", "the virtual IP (22.26.0.31 holds it too)"},
        {"192.68", "erin", "the LAN address"},
        {"", "", "an empty text finds nothing"},
        {"zzz", "", "no key holds it"},
    };
    for (const Case& c : cases) EXPECT_EQ(names(RuzMemberSearchViewController::filter(source, c.text)), c.hits) << c.why;
}

// The pair is built by hand: bob1 carries the twin's MAC and address in its business info and is
// marked as not the top one, while the twin itself is put only into the connected index, under
// that same MAC. Nobody's own address holds "0.99", so the hit must come from twinPlate_ip. The
// row shown is still bob1, but choosing it reports bob-box.
TEST_F(MemberSearch, ATwinsAddressFindsItsPair)
{
    MemberScreenNetwork net = kSearchNet;
    RuzMemberListContext c = PublishMemberScreenNetwork(net);
    // bob1's box has a twin: the kept member of the pair is "bob-box".
    auto twin = std::make_shared<VpnMember>();
    twin->_id = "id-bob-box";
    twin->name = "bob-box";
    twin->sn = "SN-B";
    twin->macAddr = "02:00:00:00:00:0b";
    twin->setIp("22.26.0.99");
    std::map<std::string, VpnMemberRef> macs{{twin->macAddr, twin}};
    connected_->setMac(macs);
    auto members = std::make_shared<std::vector<VpnMemberRef>>(*c.sortedMembers);
    for (auto& m : *members) {
        if (m->name != "bob1") continue;
        // The member is copied before it is changed, and the copy goes into this test's own
        // vector, so what the publish call made stays as it was.
        auto copy = std::make_shared<VpnMember>(*m);
        VpnMemberBusinessInfo info;
        info.twinPlate_mac = twin->macAddr;
        info.twinPlate_ip = twin->ip();
        info.setIsTop(false);
        copy->setBusinessInfo(info);
        m = copy;
    }
    c.sortedMembers = members;
    services_->context = c;
    RuzMemberSearchViewController* s = open();
    type(s, "0.99");
    EXPECT_EQ(names(s->searchResult()), "bob1") << "by the twin's address";
    s->tableview()->selectRowByUser(NSIndexPath::indexPathForRow(0, 0));
    run();
    EXPECT_TRUE(has("selectSearchMember bob-box")) << "the kept member of the pair";
}

// Walks the table through 20, 11, 1 and 0 hits. Rows are 62 high and 48 more belong to the table,
// so 11 hits give 682 + 48 = 730 and one gives 110. Twenty would need 1288 by that sum and get
// 726. As 730 is more than 726, the latter is not a plain upper bound on the height.
TEST_F(MemberSearch, TheTableIsSizedToTheHits)
{
    // 20 members on a panel 900 points high.
    MemberScreenNetwork net;
    for (int i = 0; i < 20; ++i) net.members.push_back("m" + std::to_string(i) + ":0:22.26.0." + std::to_string(i + 2));
    services_->publish(PublishMemberScreenNetwork(net));
    host_->view()->resize(800, 900);
    RuzMemberSearchViewController* s = open();
    ASSERT_EQ(s->view()->height(), 900);
    // Has to be asked before the first tableview() call, which would make the table.
    EXPECT_FALSE(s->hasTable()) << "made on first use";
    type(s, "m");
    ASSERT_EQ(s->searchResult().size(), 20u);
    UITableView* t = s->tableview();
    EXPECT_EQ(t->height(), 726) << "900 - 174";
    const QRect field = s->seachBackgroundView()->geometry();
    // QRect::bottom() is the last row inside the rectangle, so + 1 gives the first one below it: a
    // field at y 8 and 32 high ends at 39 and puts the table at 48.
    EXPECT_EQ(t->geometry().top(), field.bottom() + 1 + 8) << "8 below the field";
    EXPECT_EQ(t->x(), field.x());
    EXPECT_EQ(t->width(), field.width());
    type(s, "m1");
    EXPECT_EQ(names(s->searchResult()), "m1 m10 m11 m12 m13 m14 m15 m16 m17 m18 m19");
    EXPECT_EQ(t->height(), 11 * 62 + 48);
    // The names end at m19, so "m2" finds a single member where "m1" found eleven.
    type(s, "m2");
    EXPECT_EQ(s->searchResult().size(), 1u);
    EXPECT_EQ(t->height(), 62 + 48);
    EXPECT_EQ(t->rectForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0)).height(), 62);
    EXPECT_EQ(s->sectionLabel()->text(), NSLocalizedString("SEARCH_RESULT"));
    EXPECT_EQ(s->sectionLabel()->textAlignment(), Qt::AlignLeft);
    type(s, "nobody");
    EXPECT_EQ(t->height(), 36) << "room for the header alone";
    EXPECT_EQ(s->sectionLabel()->text(), NSLocalizedString("SEARCH_EMPTY"));
    EXPECT_EQ(s->sectionLabel()->textAlignment(), Qt::AlignRight);
}

TEST_F(MemberSearch, ThreeHitsOnTheWindowAndAPicture)
{
    RuzMemberSearchViewController* s = open();
    EXPECT_EQ(s->searchTextFiled()->objectName(), "memberSearchField");
    EXPECT_EQ(s->searchTextFiled()->placeholderText(), QString::fromUtf8("搜索成员"));
    EXPECT_EQ(s->searchTextFiled()->font(), UIFont::systemFontOfSize(12));
    EXPECT_TRUE(s->searchTextFiled()->hasFocus()) << "the keyboard's focus at once";
    EXPECT_FALSE(s->searchTextFiled()->isClearButtonEnabled());
    type(s, "c");
    ASSERT_EQ(names(s->searchResult()), "alice carol Grace");
    EXPECT_EQ(s->tableview()->height(), 234) << "3 x 62 + 48";
    EXPECT_EQ(s->tableview()->objectName(), "memberSearchTable");
    auto* row = s->tableview()->findChild<RuzMemerCell*>("searchCell:id-carol");
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->isSearchLook());
    EXPECT_EQ(row->selectionStyle, UITableViewCell::SelectionStyle::kNone);
    png("member-search-hits");
}

// Follows a real click all the way from the cell through the host to the list. The highlight is
// read only after the virtual clock has passed the list's scroll animation, with 50 ms to spare.
TEST_F(MemberSearch, ChoosingAHitFocusesItInTheListAndCloses)
{
    RuzMemberSearchViewController* s = open();
    type(s, "bob");
    ASSERT_EQ(names(s->searchResult()), "bob1");
    click(s->tableview()->findChild<QWidget*>("searchCell:id-bob1"));
    EXPECT_TRUE(has("selectSearchMember bob1"));
    EXPECT_EQ(host_->presentedViewController(), nullptr) << "dismissed";
    run(UITableView::kScrollAnimationMs + 50);
    const auto* chosen = std::get_if<VpnMemberRef>(&list_->selectItem());
    ASSERT_TRUE(chosen && *chosen);
    EXPECT_EQ((*chosen)->name, "bob1") << "bob highlighted after the search";
    UITableViewCell* bob = list_->tableview()->findChild<UITableViewCell*>("memberCell:id-bob1");
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(bob->backgroundColor().resolve(nullptr), RuzMemberListViewController::selectionColor());
}

// The same click has two meanings, and the hits decide between them. The point has to lie clear of
// the field and the table. Mind that click() takes QPoint(0, 0) as no point given and presses the
// widget's centre instead.
TEST_F(MemberSearch, AClickBesideAnEmptyResultCancels)
{
    RuzMemberSearchViewController* s = open();
    type(s, "alice");
    // With hits a click beside the table only ends the editing.
    click(s->view(), QPoint(600, 400));
    EXPECT_FALSE(has("searchCancel"));
    EXPECT_EQ(host_->presentedViewController(), s);
    EXPECT_FALSE(s->searchTextFiled()->hasFocus());
    type(s, "nobody");
    EXPECT_TRUE(s->searchResult().empty());
    png("member-search-empty");
    click(s->view(), QPoint(600, 400));
    EXPECT_EQ(take(), std::vector<std::string>{"searchCancel"});
    EXPECT_EQ(host_->presentedViewController(), nullptr);
}

// The first panel gets no anchor, yet its field lands on the rectangle of the host's searchButton,
// which is already hidden by then; a panel that skipped hidden views would miss it. The second
// gets an anchor while the button still exists, so the two compete.
TEST_F(MemberSearch, TheFieldCoversTheTabsSearchButton)
{
    auto* button = new UIButton(host_->view());
    button->setObjectName("searchButton");
    button->setGeometry(84, 8, 216, 32);
    button->show();
    // The tab hides its search bar while the panel is up.
    button->hide();
    RuzMemberSearchViewController* s = open();
    EXPECT_EQ(s->seachBackgroundView()->geometry(), QRect(84, 8, 216, 32));
    // QRect::right() is the last column inside, so the text field ends at 187 and leaves 28 of the
    // 216 points.
    EXPECT_EQ(s->searchTextFiled()->geometry().right(), 216 - 28 - 1) << "the cancel button beside it";
    type(s, "bob");
    EXPECT_EQ(s->tableview()->geometry().topLeft(), QPoint(84, 48)) << "8 below the field";
    EXPECT_EQ(s->tableview()->width(), 216);
    s->searchCancelButtonClick();
    run();
    // A given anchor wins.
    auto* other = new UIView(QRectF(300, 100, 200, 30), host_->view());
    other->show();
    auto* s2 = new RuzMemberSearchViewController();
    s2->setDelegate(host_);
    s2->setSearchAnchor(other);
    host_->presentViewController(s2, false);
    run();
    EXPECT_EQ(s2->seachBackgroundView()->geometry(), QRect(300, 100, 200, 30));
}

TEST_F(MemberSearch, TheCancelButtonCancels)
{
    RuzMemberSearchViewController* s = open();
    click(s->view()->findChild<QWidget*>("memberSearchCancel"));
    EXPECT_EQ(take(), std::vector<std::string>{"searchCancel"});
    EXPECT_EQ(host_->presentedViewController(), nullptr);
}

// Devops members on the account switch the panel to type 1 although SetUp's member network is
// still published, so they must be set before open(). PC300 has the model RZ-PC300, which is why
// "RZ" finds it too. RZ200 has an empty name and must still be found by its other keys.
TEST_F(MemberSearch, AnAccountWithDevopsMembersSearchesThem)
{
    acc_->setDevopsMembers({MemberScreenDevop("RZ100:office-box:0:1"), MemberScreenDevop("RZ200::1:0"),
                            MemberScreenDevop("PC300:Laptop:1:1")});
    RuzMemberSearchViewController* s = open();
    EXPECT_EQ(s->type(), 1);
    struct Case {
        std::string text, hits;
    };
    // By name (any case), member text and model ("RZ-<member>") with case.
    const Case cases[] = {{"OFFICE", "RZ100"}, {"RZ", "RZ100 RZ200 PC300"}, {"rz", ""}, {"300", "PC300"},
                          {"laptop", "PC300"}};
    for (const Case& c : cases) EXPECT_EQ(names(RuzMemberSearchViewController::filter(s->searchSource(), c.text)), c.hits);
    type(s, "PC3");
    s->tableview()->selectRowByUser(NSIndexPath::indexPathForRow(0, 0));
    run();
    EXPECT_EQ(take(), std::vector<std::string>{"selectSearchDrvop PC300"});
}

class EnglishMemberSearch : public MemberSearch {
protected:
    // The locale goes in through the constructor, because the base fixture installs the bundle
    // there, before SetUp builds the first controller.
    EnglishMemberSearch() : MemberSearch("en_US.UTF-8") {}
};

TEST_F(EnglishMemberSearch, InEnglish)
{
    RuzMemberSearchViewController* s = open();
    EXPECT_EQ(s->searchTextFiled()->placeholderText(), "Search members");
    type(s, "c");
    EXPECT_EQ(s->sectionLabel()->text(), "Results");
    png("member-search-hits-en");
    type(s, "nobody");
    EXPECT_EQ(s->sectionLabel()->text(), "No matching members");
}

}  // namespace
