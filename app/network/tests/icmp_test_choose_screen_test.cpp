// The target chooser over the main window: the preselected first row, taps
// that move the one selection, the rows' parts by platform and address, and
// what confirming and closing report. PNGs of both choices.
#include <QApplication>

#include "app/network/icmp/ruz_icmp_test_choose_view_controller.h"
#include "app/network/tests/network_screen.h"

using namespace networktest;

namespace {

// Stores the reported members in call order. It is also a QObject because setDelegate() takes a
// plain QObject pointer, so an object without this interface can be set as well.
class RecordingChooseDelegate : public QObject, public RuzIcmpTestChooseViewControllerDelegate {
public:
    void icmpTestChooseViewController(RuzIcmpTestChooseViewController*, const VpnMemberRef& member) override
    {
        chosen.push_back(member);
    }
    std::vector<VpnMemberRef> chosen;
};

// Fixture that shows the chooser for two members, the first in ipview0 and the second in ipview1,
// and lets tests tap rows, confirm or close. What the user picked comes back through the delegate,
// while parts() turns a row into a string so that its look can be compared whole. The delegate
// stays the same for all choosers of a test, so its list adds up over them.
template <typename Base>
class ChooseScreenT : public NetworkScreenBase<Base> {
protected:
    RuzIcmpTestChooseViewController* present(VpnMemberRef a, VpnMemberRef b, QObject* delegate)
    {
        auto* c = new RuzIcmpTestChooseViewController(std::move(a), std::move(b));
        c->setDelegate(delegate);
        this->root()->presentViewController(c, false);
        this->drain();
        return c;
    }
    // The kinds of a row's parts: "b12 i:box_selected b8 i:win_blue b8 t:10.26.0.3".
    static std::string parts(RuzRichLineView* row)
    {
        std::string out;
        for (const auto& i : row->items()) {
            if (!out.empty()) out += " ";
            // The width is cut to a whole number, so a blank of 12 points reads "b12".
            if (i.kind == RuzRichLineView::Item::kBlank) out += "b" + std::to_string(int(i.width));
            else if (i.kind == RuzRichLineView::Item::kImage) out += "i:" + i.imageName.toStdString();
            else out += "t:" + i.text.toStdString();
        }
        return out;
    }
    void saveBoth(const std::string& prefix)
    {
        // The first row shows a LAN address and no platform image, the second a virtual address,
        // so both pictures cover two kinds of row.
        auto* c = present(Member("box", "0", "10.26.0.7", "192.168.1.1", "1", "0"),
                          Member("box-twin", "1", "10.26.0.8", "", "1", "2"), &delegate);
        SaveScreen(this->mainWindow(), prefix + "first");
        this->click(c->ipview1());
        this->drain();
        SaveScreen(this->mainWindow(), prefix + "second");
        // Closes without confirming, so taking the pictures reports no choice.
        c->closeButtonClick();
        this->drain();
    }
    RecordingChooseDelegate delegate;
};

using ChooseScreen = ChooseScreenT<WidgetScreen>;
using ChineseChooseScreen = ChooseScreenT<ChineseWidgetScreen>;

TEST_F(ChooseScreen, AnUntouchedConfirmReportsTheFirstMember)
{
    auto a = Member("a", "1", "10.26.0.7");
    auto b = Member("b", "1", "10.26.0.8");
    auto* c = present(a, b, &delegate);
    // These are shared pointers, so equality means the very object that was passed in and not an
    // equal copy of it.
    EXPECT_EQ(c->selectedMember(), a);
    EXPECT_EQ(c->titleLabel()->text(), "Connectivity Test");
    EXPECT_EQ(c->confirmButton()->currentTitle(), QString::fromStdString(LocalizedString("SURE")));
    click(c->confirmButton());
    drain();
    ASSERT_EQ(delegate.chosen.size(), 1u);
    EXPECT_EQ(delegate.chosen[0], a);
    EXPECT_EQ(root()->presentedViewController(), nullptr);
}

TEST_F(ChooseScreen, ATapSelectsThatRowAndOnlyThatOne)
{
    auto a = Member("a", "1", "10.26.0.7");
    auto b = Member("b", "1", "10.26.0.8");
    auto* c = present(a, b, &delegate);
    const QColor blue(55, 115, 245);
    // A blue border marks the selected row; the other one has white at 12% opacity.
    EXPECT_EQ(c->ipview0()->layer()->borderColor().resolve(nullptr), blue);
    click(c->ipview1());
    drain();
    EXPECT_EQ(c->selectedMember(), b);
    EXPECT_EQ(c->ipview1()->layer()->borderColor().resolve(nullptr), blue);
    EXPECT_EQ(c->ipview0()->layer()->borderColor().resolve(nullptr), QColor::fromRgbF(1, 1, 1, 0.12));
    // The prefix "b12 i:box_unselect" is 18 characters long; the rest of the row does not matter
    // here.
    EXPECT_EQ(parts(c->ipview0()).substr(0, 18), "b12 i:box_unselect");
    // Going back and forth once more shows that taps only move the selection: one member is
    // reported, and not before the confirm.
    click(c->ipview0());
    click(c->ipview1());
    drain();
    c->confirmButtonClick();
    drain();
    ASSERT_EQ(delegate.chosen.size(), 1u);
    EXPECT_EQ(delegate.chosen[0], b);
}

TEST_F(ChooseScreen, RowsShowTheTestedAddressAndThePlatformWhenThereIsOne)
{
    struct Case {
        const char* name;
        VpnMemberRef member;
        std::string parts;
    };
    const Case cases[] = {
        {"Windows", Member("w", "1", "10.26.0.3", "", "1", "1"), "b12 i:box_selected b8 i:win_blue b8 t:10.26.0.3"},
        {"macOS", Member("m", "1", "10.26.0.4", "", "1", "5"), "b12 i:box_selected b8 i:OX_blue b8 t:10.26.0.4"},
        {"platform 0", Member("p0", "1", "10.26.0.5", "", "1", "0"), "b12 i:box_selected b8 t:10.26.0.5"},
        {"platform 6", Member("p6", "1", "10.26.0.6", "", "1", "6"), "b12 i:box_selected b8 t:10.26.0.6"},
        {"box with a LAN", Member("b", "0", "10.26.0.7", "192.168.1.1", "1", "0"),
         "b12 i:box_selected b8 t:192.168.1.1"},
        {"box without a LAN", Member("b", "0", "10.26.0.7", "", "1", "0"), "b12 i:box_selected b8 t:10.26.0.7"},
        {"no address", Member("n", "1", "", "", "1", "0"), "b12 i:box_selected b8 t:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The tested member goes first, which makes its row the preselected one and explains
        // "box_selected" in all the cases.
        auto* chooser = present(c.member, Member("other", "1", "10.26.0.9"), &delegate);
        EXPECT_EQ(parts(chooser->ipview0()), c.parts);
        chooser->closeButtonClick();
        drain();
    }
    EXPECT_TRUE(delegate.chosen.empty()) << "closing reports nothing";
}

TEST_F(ChooseScreen, AMemberWithoutAnAddressCanStillBeChosen)
{
    // Confirming does not look at the address; the card that runs the test is the one that fails
    // for such a target.
    auto none = Member("n", "1", "");
    auto* c = present(Member("a", "1", "10.26.0.7"), none, &delegate);
    click(c->ipview1());
    c->confirmButtonClick();
    drain();
    ASSERT_EQ(delegate.chosen.size(), 1u);
    EXPECT_EQ(delegate.chosen[0], none);
}

TEST_F(ChooseScreen, ADelegateWithoutTheMethodGetsNothingAndTheCardStillCloses)
{
    // A QObject that does not implement the delegate interface. It lives on the stack, and the
    // drain below completes the closing before it goes out of scope.
    QObject plain;
    auto* c = present(Member("a", "1", "10.26.0.7"), Member("b", "1", "10.26.0.8"), &plain);
    c->confirmButtonClick();
    drain();
    EXPECT_EQ(root()->presentedViewController(), nullptr);
    // The same with no delegate at all. A new chooser can be shown because the first one has left
    // the root by now.
    auto* d = present(Member("a", "1", "10.26.0.7"), Member("b", "1", "10.26.0.8"), nullptr);
    d->confirmButtonClick();
    drain();
    EXPECT_EQ(root()->presentedViewController(), nullptr);
}

TEST_F(ChooseScreen, BothChoicesInEnglish) { saveBoth("icmp-choose-en-"); }
TEST_F(ChineseChooseScreen, BothChoicesInChinese) { saveBoth("icmp-choose-zh-"); }

}  // namespace
