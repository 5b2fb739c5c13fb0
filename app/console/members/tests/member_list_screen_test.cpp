// The member tab's list in the recording host: the root, group and member
// rows from the facade's published lists, choosing rows, the selection kept
// by serial number or group id across updates that replace every object, a
// missing group kept, the focus of a searched member (its folded path
// opened, scrolled to the middle on the runtime's clock), the selection
// dropped when the VPN goes off, hover, cells only for the rows in view;
// PNGs flat and grouped.
#include <gtest/gtest.h>

#include "app/console/members/ruz_memer_cell.h"
#include "app/console/members/tests/member_screens_host.h"
#include "app/widgets/ui_hover_gesture_recognizer.h"

namespace {

// Feeds one member list controller with whole published networks and checks what a user and the
// host would notice. A publish travels from services_ into the list, which rebuilds its rows,
// restores or resets the choice and reports the resulting page to the host. Tests read back three
// things: the row text from rows(), the variant in selectItem() and the host's call log. That log
// is emptied by take(), so a test drops the calls of its setup before it compares the next step.
const MemberScreenNetwork kFlatNet = {{}, {"alice", "bob", "carol"}, "alice"};
// Net 0 holds alice; Sales 5 holds bob and East 9 (carol); Other 7 holds dave.
const MemberScreenNetwork kGroupNet = {
    {"0:0:alice-net", "5:0:Sales", "9:5:East", "7:0:Other"}, {"alice:0", "bob:5", "carol:9", "dave:7"}, "alice"};

class MemberList : public MemberScreensFixture {
protected:
    // Does not call the base class's SetUp, so host_ has to exist already when this runs. The
    // delegate is set before anything is published, because the first publish already makes the
    // list call the host.
    void SetUp() override
    {
        list_ = new RuzMemberListViewController();
        list_->setDelegate(host_);
        host_->placeLeft(list_);
        show();
    }
    void publish(const MemberScreenNetwork& n)
    {
        // Each call builds a fresh set of member and group objects, even from the same network
        // description. run() then lets the list take the change in before the test reads it.
        services_->publish(PublishMemberScreenNetwork(n));
        run();
    }
    // The rows as a user reads them: the root as <name>, groups in brackets
    // with "+" when unfolded, members by name, "*" after the chosen one.
    std::string rows()
    {
        std::string out;
        const auto& rs = list_->rows();
        // No list at all reads as "(none)", whereas a list without rows would give an empty
        // string, so the two states stay apart.
        if (!rs) return "(none)";
        for (const RuzMemberListRow& r : *rs) {
            if (!out.empty()) out += " ";
            if (r.isRoot()) out += "<" + r.root->name + ">";
            else if (r.item.group)
                out += "[" + r.item.group->name + (r.item.group->dataIntegrator()->selected ? "+" : "") + "]";
            else out += r.item.member->name;
            // Asks the list rather than the cell, so folded and chosen show independently:
            // "[Sales+]*" is unfolded and chosen, "[Sales]*" folded and still chosen.
            if (list_->isRowSelected(r)) out += "*";
        }
        return out;
    }
    // Finds a cell by object name, so it gives null for a row that has no cell at the moment, such
    // as one inside a folded group or scrolled far out of view.
    UITableViewCell* cell(const QString& name) { return list_->tableview()->findChild<UITableViewCell*>(name); }
    // Counts rows from the root row at 0: in kFlatNet row 1 is alice and row 2 is bob. It needs no
    // live cell, unlike a click on cell().
    void clickRow(int64_t row) { list_->tableview()->selectRowByUser(NSIndexPath::indexPathForRow(row, 0)); }
    VpnMemberRef selectedMember()
    {
        // Null when the choice is the root, a group or nothing, because the variant then holds
        // another type.
        const auto* m = std::get_if<VpnMemberRef>(&list_->selectItem());
        return m ? *m : nullptr;
    }
    RuzMemberListViewController* list_ = nullptr;
};

TEST_F(MemberList, ShowsTheRootRowThenTheMembersAsCellsByKind)
{
    publish(kFlatNet);
    EXPECT_EQ(take(), std::vector<std::string>{"chooseRoot alice-net(3)"}) << "nothing chosen: the root page";
    EXPECT_EQ(rows(), "<alice-net(3)> alice bob carol");
    UITableView* t = list_->tableview();
    EXPECT_EQ(t->objectName(), "memberListTable");
    EXPECT_EQ(t->rectForRowAtIndexPath(NSIndexPath::indexPathForRow(1, 0)).height(), 36);
    auto* root = qobject_cast<RuzGroupCell*>(cell("rootCell"));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->nameLabel()->text(), "alice-net(3)") << "a new user sees the network's name and count";
    auto* bob = qobject_cast<RuzMemerCell*>(cell("memberCell:id-bob"));
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(bob->nameLabel()->text(), "bob");
    EXPECT_EQ(bob->property("text").toString().left(3), "bob") << "the row as the inspector reads it";
    // The table's own selection look is off; the chosen and hovered colours are backgrounds that
    // the controller sets.
    EXPECT_EQ(bob->selectionStyle, UITableViewCell::SelectionStyle::kNone);
    EXPECT_EQ(UIHoverGestureRecognizer::recognizersOf(bob).size(), 1);
}

TEST_F(MemberList, ChoosingRowsTellsTheHostAndMarksTheRow)
{
    publish(kGroupNet);
    take();
    // alice belongs to group 0, which gets no row of its own, so she stands directly under the
    // root. bob and carol count towards the 4 but stay hidden in folded groups.
    EXPECT_EQ(rows(), "<alice-net(4)> alice [Sales] [Other]");
    click(cell("memberCell:id-alice"));
    EXPECT_EQ(take(), std::vector<std::string>{"chooseMember alice"});
    EXPECT_EQ(rows(), "<alice-net(4)> alice* [Sales] [Other]");
    EXPECT_EQ(cell("memberCell:id-alice")->backgroundColor().resolve(nullptr),
              RuzMemberListViewController::selectionColor());
    // A group row unfolds and becomes the choice.
    click(cell("groupCell:5"));
    EXPECT_EQ(take(), std::vector<std::string>{"chooseGroup Sales"});
    // An unfolded group lists its own members before its subgroups, and East stays folded when its
    // parent opens.
    EXPECT_EQ(rows(), "<alice-net(4)> alice [Sales+]* bob [East] [Other]");
    click(cell("groupCell:5"));
    EXPECT_EQ(rows(), "<alice-net(4)> alice [Sales]* [Other]") << "a second click folds it again";
    take();
    // The root row.
    click(cell("rootCell"));
    EXPECT_EQ(take(), std::vector<std::string>{"chooseRoot alice-net(4)"});
    EXPECT_TRUE(std::holds_alternative<std::shared_ptr<RuzMemerRootModel>>(list_->selectItem()));
}

TEST_F(MemberList, TheChosenMemberStaysChosenWhenEveryObjectIsReplaced)
{
    publish(kFlatNet);
    clickRow(2);
    // This reference keeps the old object alive through the next publish, so the new object cannot
    // get the same address and the pointer comparison below means something.
    const VpnMemberRef before = selectedMember();
    ASSERT_TRUE(before);
    EXPECT_EQ(before->name, "bob");
    take();
    // The same network again: every member a new object.
    publish(kFlatNet);
    const VpnMemberRef after = selectedMember();
    ASSERT_TRUE(after);
    EXPECT_NE(after.get(), before.get()) << "the new object of the same serial number";
    EXPECT_EQ(after->sn, "SN-bob");
    EXPECT_EQ(take(), std::vector<std::string>{"chooseMember bob"}) << "its page is told again";
    EXPECT_EQ(rows(), "<alice-net(3)> alice bob* carol");
    EXPECT_TRUE(cell("memberCell:id-bob")->property("rowSelected").toBool());
    // bob leaves the network: the old object stays the choice.
    publish({{}, {"alice", "carol"}, "alice"});
    // With no serial number to match, the list holds on to the very object it had, not to a copy.
    EXPECT_EQ(selectedMember().get(), after.get());
    EXPECT_EQ(take(), std::vector<std::string>{"chooseMember bob"});
}

TEST_F(MemberList, AMissingGroupStaysChosen)
{
    publish(kGroupNet);
    click(cell("groupCell:7"));
    take();
    const auto* before = std::get_if<VgroupRef>(&list_->selectItem());
    ASSERT_TRUE(before && *before);
    // before points into the list's own variant, which the next publish rewrites. The copy keeps
    // the old group alive for the comparison, and the choice is fetched anew after each publish.
    const VgroupRef other = *before;
    // A new tree: Other is a new object of the same id.
    publish(kGroupNet);
    const auto* now = std::get_if<VgroupRef>(&list_->selectItem());
    ASSERT_TRUE(now && *now);
    EXPECT_NE(now->get(), other.get());
    EXPECT_EQ((*now)->_id, "7");
    EXPECT_EQ(take(), std::vector<std::string>{"chooseGroup Other"});
    // Other is gone: the old object is kept and told again.
    publish({{"0:0:alice-net", "5:0:Sales"}, {"alice:0", "bob:5"}, "alice"});
    const auto* kept = std::get_if<VgroupRef>(&list_->selectItem());
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ((*kept)->_id, "7");
    EXPECT_EQ(take(), std::vector<std::string>{"chooseGroup Other"});
}

TEST_F(MemberList, FocusOpensTheFoldedPathAndScrollsToTheMiddle)
{
    // Enough members above carol that she lies below the fold.
    MemberScreenNetwork net = kGroupNet;
    // Thirty rows of 36 points take 1080 points, far more than the 548 that the
    // ten-thousand-member test counts as one screenful.
    for (int i = 0; i < 30; ++i) net.members.push_back("m" + std::to_string(100 + i) + ":0");
    publish(net);
    take();
    ASSERT_EQ(rows().find("carol"), std::string::npos) << "East is folded";
    const RuzMemberListContext& c = services_->context;
    VpnMemberRef carol;
    // Takes the published object itself, since the row search further down compares pointers, not
    // names.
    for (const auto& m : *c.sortedMembers)
        if (m->name == "carol") carol = m;
    ASSERT_TRUE(carol);
    list_->focuseMember(carol);
    // Both East and its parent Sales had to unfold, and carol is chosen as well as shown.
    EXPECT_NE(rows().find("[Sales+] bob [East+] carol*"), std::string::npos) << rows();
    UITableView* t = list_->tableview();
    EXPECT_TRUE(t->isScrollAnimating()) << "animated";
    // Waits the full length of the animation plus 50 ms of slack; the offset is still changing
    // before that.
    run(UITableView::kScrollAnimationMs + 50);
    EXPECT_FALSE(t->isScrollAnimating());
    int64_t row = -1;
    for (size_t i = 0; i < list_->rows()->size(); ++i)
        if ((*list_->rows())[i].item.member == carol) row = int64_t(i);
    // The rectangle is in content coordinates, so the scroll offset is subtracted to get the place
    // in the visible area.
    const QRectF r = t->rectForRowAtIndexPath(NSIndexPath::indexPathForRow(row, 0));
    EXPECT_NEAR(r.center().y() - t->contentOffset().y(), t->height() / 2.0, 1) << "in the middle";
    EXPECT_NE(t->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(row, 0)), nullptr);

    // A member the list does not hold changes nothing.
    const std::string before = rows();
    const QPointF offset = t->contentOffset();
    auto stranger = std::make_shared<VpnMember>();
    stranger->_id = "id-zed";
    stranger->sn = "SN-zed";
    // Neither this group id nor the serial number occurs in the published network, so there is no
    // path to open and no row to choose.
    stranger->vgrpid = "42";
    list_->focuseMember(stranger);
    run(UITableView::kScrollAnimationMs + 50);
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(t->contentOffset(), offset);
    // The log was last emptied before carol was focused, so this covers both calls: focusing a
    // member chooses it without telling the host.
    EXPECT_TRUE(take().empty());
}

TEST_F(MemberList, TheVpnGoingOffDropsTheChoiceAndNoListMakesAFreshModel)
{
    publish(kFlatNet);
    clickRow(1);
    services_->sendStatus(2);
    // Status 2 leaves the choice alone; only the following status 0 empties it, at once and
    // without a run of the event loop.
    EXPECT_TRUE(selectedMember());
    services_->sendStatus(0);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(list_->selectItem()));
    take();
    publish(kFlatNet);
    // With the choice gone, the next list starts at the root page again instead of going back to
    // alice.
    EXPECT_EQ(take(), std::vector<std::string>{"chooseRoot alice-net(3)"});
    EXPECT_EQ(list_->tableview()->contentOffset().y(), 0);
    RuzMemberListViewModel* model = list_->viewmodel();
    services_->publish(RuzMemberListContext{});
    run();
    EXPECT_NE(list_->viewmodel(), model) << "logged out: a fresh view model";
    EXPECT_EQ(rows(), "(none)");
    EXPECT_EQ(list_->tableview()->totalRowCount(), 0);
}

TEST_F(MemberList, HoverLightsARowThatIsNotTheChosenOne)
{
    publish(kFlatNet);
    clickRow(1);
    UITableViewCell* alice = cell("memberCell:id-alice");
    UITableViewCell* carol = cell("memberCell:id-carol");
    ASSERT_TRUE(alice && carol);
    hoverEnter(carol);
    EXPECT_EQ(carol->backgroundColor().resolve(nullptr), RuzMemberListViewController::hoverColor());
    png("member-list-flat");
    hoverLeave(carol);
    // An invalid colour means that the cell has no background of its own, so leaving must clear
    // the hover colour rather than paint another one.
    EXPECT_FALSE(carol->backgroundColor().isValid()) << "clear again";
    hoverEnter(alice);
    EXPECT_EQ(alice->backgroundColor().resolve(nullptr), RuzMemberListViewController::selectionColor());
    // Leaving must restore the selection colour here; clearing as for carol would lose the mark of
    // the chosen row.
    hoverLeave(alice);
    EXPECT_EQ(alice->backgroundColor().resolve(nullptr), RuzMemberListViewController::selectionColor());
}

TEST_F(MemberList, GroupedPicture)
{
    publish(kGroupNet);
    // Sales has to be unfolded first, because bob has no cell to click until then. Choosing him
    // moves the mark off Sales but leaves it open.
    click(cell("groupCell:5"));
    click(cell("memberCell:id-bob"));
    hoverEnter(cell("groupCell:7"));
    EXPECT_EQ(rows(), "<alice-net(4)> alice [Sales+] bob* [East] [Other]");
    png("member-list-grouped");
}

TEST_F(MemberList, TenThousandMembersMakeCellsOnlyForTheRowsInView)
{
    MemberScreenNetwork net;
    for (int i = 0; i < 10000; ++i) net.members.push_back("m" + std::to_string(i));
    publish(net);
    UITableView* t = list_->tableview();
    // The 10000 members plus the root row.
    EXPECT_EQ(t->totalRowCount(), 10001);
    const size_t cells = t->findChildren<UITableViewCell*>(QString(), Qt::FindDirectChildrenOnly).size();
    // Integer division makes this 15 + 4 = 19 cells at most, the extra four leaving room for
    // partly visible rows at the edges.
    EXPECT_LE(cells, size_t(548 / 36 + 4)) << "one screenful";
    // An offset of 180000 puts row 5000 at the top edge, so row 5001 checked below is fully in
    // view.
    t->setContentOffset(QPointF(0, 36 * 5000), false);
    run();
    EXPECT_NE(t->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(5001, 0)), nullptr);
    EXPECT_LE(t->findChildren<UITableViewCell*>(QString(), Qt::FindDirectChildrenOnly).size(), size_t(548 / 36 + 4))
        << "the cells were reused";
}

}  // namespace
