// The connectivity test card over the main window, on the virtual clock,
// with a scripted bridge: the address it tests, the 0.5 s launch, the
// verdict of each outcome and its look, the values, the link type, the
// close during the launch and during the test, the help links. PNGs of
// each state in Chinese, and one set in English.
#include <QApplication>

#include "app/network/icmp/ruz_icmp_test_view_controller.h"
#include "app/network/tests/network_screen.h"
#include "app/widgets/theme/ui_image.h"

using namespace networktest;

namespace {

// Fixture that puts the card over the main window and plays the bridge's part. present() or show()
// brings the card up already in its testing state, launch() moves the clock over the delay after
// which the card makes its bridge, and finish() or fail() on bridge() then delivers the outcome,
// with a drain before the card is read. The order matters, since there is no bridge for a test
// before its launch. saveEveryState() walks two cards through this cycle for the pictures.
template <typename Base>
class CardScreenT : public NetworkScreenBase<Base> {
protected:
    RuzIcmpTestViewController* present(VpnMemberRef target)
    {
        auto* card = new RuzIcmpTestViewController(Member("alice-pc", "1", "10.26.0.2"), std::move(target));
        return show(card);
    }
    // The card is on screen without animation when this returns, but its launch delay has not
    // begun to pass, as only advance() moves the clock. Closing and draining may delete the card,
    // so the pointer should not be used after that.
    RuzIcmpTestViewController* show(RuzIcmpTestViewController* card)
    {
        this->root()->presentViewController(card, false);
        this->drain();
        return card;
    }
    // The launch after the card appeared, then the bridge's outcome.
    void launch() { this->advance(RuzIcmpTestViewController::kLaunchDelayMs); }
    // The newest bridge, or null before the first launch. A retest adds a bridge, so calling this
    // before the retest's launch() gives the finished one of the test before.
    ScriptedPingBridge* bridge() { return this->bridges.empty() ? nullptr : this->bridges.back().get(); }
    // Delay, jitter and loss in one string, such as "15ms|8ms|30%"; a card without a result reads
    // "-|-|-".
    static QString values(RuzIcmpTestViewController* c)
    {
        return c->delayLabel()->text() + "|" + c->jitterLabel()->text() + "|" + c->lossLabel()->text();
    }
    void save(const std::string& name) { SaveScreen(this->mainWindow(), name); }
    // Every state as the user sees it.
    void saveEveryState(const std::string& prefix)
    {
        // Idle is the card before its test: one card shown in it, then closed.
        auto* idle = this->present(Member("bob-laptop", "1", "10.26.0.3", "", "4"));
        // A presented card is already testing, so the idle look has to be set by hand. The card is
        // closed before the clock reaches its launch, and a second card is used for the other
        // states.
        idle->updateState(RuzIcmpTestViewController::kIdle);
        this->drain();
        this->save(prefix + "idle");
        idle->cancelButtonClick();
        this->drain();
        auto* card = this->present(Member("bob-laptop", "1", "10.26.0.3", "", "4"));
        // Within the 0.5 s delay, so the card is still waiting. launch() then adds the full delay
        // on top, which takes the clock past the launch.
        this->advance(100);
        this->save(prefix + "testing");
        this->launch();
        this->bridge()->finish(Result(10, 10, 160, 20, 12));
        this->drain();
        this->save(prefix + "success");
        this->click(card->actionButton());
        this->drain();
        this->launch();
        // Seven of ten replies is a loss of 30%, which gives the unstable state, the one that has
        // the loss bubble.
        this->bridge()->finish(Result(10, 7, 105, 20, 12));
        this->drain();
        ASSERT_TRUE(this->tracking.last);
        // The pointer is simulated through the recorded tracking hook: report(0) comes before the
        // bubble's picture and report(1) after it, each with 400 ms for the view to settle.
        this->tracking.last->report(0, card->lossBackground());
        this->advance(400);
        this->save(prefix + "unstable-bubble");
        this->tracking.last->report(1, card->lossBackground());
        this->advance(400);
        this->click(card->actionButton());
        this->drain();
        this->launch();
        // Ten lost of ten gives the failed state with its guidance.
        this->bridge()->finish(Result(10, 0, 0, 0, 0));
        this->drain();
        this->save(prefix + "failed-guidance");
    }
};

using CardScreen = CardScreenT<WidgetScreen>;
using ChineseCardScreen = CardScreenT<ChineseWidgetScreen>;

TEST_F(CardScreen, TestsTheLanAddressOfABoxThatHasOneElseTheVirtualAddress)
{
    struct Case {
        const char* name;
        VpnMemberRef target;
        std::string host;
        QString icon;
    };
    const Case cases[] = {
        {"box with a LAN", Member("box", "0", "10.1.1.5", "192.168.1.1"), "192.168.1.1", "icmp_hardware_member"},
        {"box without a LAN", Member("box", "0", "10.1.1.5"), "10.1.1.5", "icmp_hardware_member"},
        {"software with a LAN", Member("pc", "1", "10.26.0.3", "192.168.1.9"), "10.26.0.3", "icmp_software_member"},
        {"server", Member("srv", "2", "10.26.0.9"), "10.26.0.9", "icmp_server_member"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the previous case's "Bridge start" line, so that the list compared below holds one
        // entry.
        journal->clear();
        auto* card = present(c.target);
        EXPECT_EQ(card->currentState(), RuzIcmpTestViewController::kTesting);
        // The card says it is testing from the moment it appears, while the bridge starts only
        // after the delay.
        EXPECT_TRUE(lines("Bridge start").empty()) << "nothing before the launch";
        launch();
        EXPECT_EQ(lines("Bridge start"), std::vector<std::string>{"Bridge start " + c.host + " 10 500 2000"});
        EXPECT_EQ(RuzIcmpTestViewController::_getDeviceIconForMember(c.target.get()), c.icon);
        card->cancelButtonClick();
        drain();
    }
}

TEST_F(CardScreen, AChildDeviceByNameAndAddressIsTestedThereWithTheHardwareIcon)
{
    // This constructor takes a name and an address in place of a member, so there is no type to
    // choose by: the address is used as given and the icon is the hardware one.
    auto* card = show(new RuzIcmpTestViewController(Member("alice-pc", "1", "10.26.0.2"), std::string("camera"),
                                                    std::string("192.168.8.20")));
    launch();
    EXPECT_EQ(lines("Bridge start"), std::vector<std::string>{"Bridge start 192.168.8.20 10 500 2000"});
    EXPECT_EQ(card->rightDeviceLabel()->text(), "camera");
    EXPECT_EQ(card->rightDeviceIcon()->image(),
              UIImage::imageNamed("icmp_hardware_member", QSizeF(40, 40), 2));
    EXPECT_EQ(card->leftDeviceLabel()->text(), "alice-pc");
}

TEST_F(CardScreen, ATargetWithoutAnAddressFailsAtOnceWithoutAnEcho)
{
    // Neither a name nor an address: the label falls back to "Target device", and the card fails
    // without waiting for the launch.
    auto* card = present(Member("", "1", ""));
    EXPECT_EQ(card->currentState(), RuzIcmpTestViewController::kFailed);
    // Well past the 0.5 s launch delay, so a launch still pending after the failure would have
    // made a bridge by now.
    advance(3000);
    EXPECT_TRUE(bridges.empty());
    EXPECT_EQ(card->rightDeviceLabel()->text(), "Target device");
    EXPECT_TRUE(card->icmpFaileContentView()->isVisible());
}

TEST_F(CardScreen, TheVerdictFollowsTheLossRate)
{
    struct Case {
        const char* name;
        std::shared_ptr<RuzIcmpPingResult> result;
        int64_t state;
        QString values;
        bool orange;
    };
    // Result() takes sent, received, total time, longest and shortest. For 10, 7, 105, 20, 12 the
    // delay is 105 / 7 = 15 ms, the jitter 20 - 12 = 8 ms and the loss 3 / 10 = 30%. With no
    // replies the delay must read 0 and not divide by zero. The cases place the change from good
    // to unstable above 20% and at 30% at the latest.
    const Case cases[] = {
        {"3 of 10 lost is unstable", Result(10, 7, 105, 20, 12), RuzIcmpTestViewController::kUnstable, "15ms|8ms|30%",
         true},
        {"2 of 10 lost is good", Result(10, 8, 80, 12, 8), RuzIcmpTestViewController::kSuccess, "10ms|4ms|20%", false},
        {"10 of 10 lost fails", Result(10, 0, 0, 0, 0), RuzIcmpTestViewController::kFailed, "0ms|0ms|100%", false},
        {"replies of 12 to 20 ms: jitter 8", Result(10, 10, 160, 20, 12), RuzIcmpTestViewController::kSuccess,
         "16ms|8ms|0%", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* card = present(Member("bob", "1", "10.26.0.3"));
        launch();
        ASSERT_TRUE(bridge());
        bridge()->finish(c.result);
        drain();
        EXPECT_EQ(card->currentState(), c.state);
        EXPECT_EQ(values(card), c.values);
        const auto& loss = card->lossLabel()->items();
        // The next check reads loss[0], which needs at least one item.
        ASSERT_FALSE(loss.empty());
        // One flag covers three marks of the unstable state that appear together: the orange loss
        // value, the image at the end of the loss title, and the bubble.
        EXPECT_EQ(loss[0].color == QColor::fromRgbF(1.0, 0.49, 0), c.orange);
        EXPECT_EQ(card->lossTitleLabel()->items().back().kind == RuzRichLineView::Item::kImage, c.orange);
        EXPECT_EQ(card->lossBubbleView() != nullptr, c.orange);
        EXPECT_EQ(card->icmpFaileContentView()->isVisible(), c.state == RuzIcmpTestViewController::kFailed);
        EXPECT_TRUE(card->actionButton()->isEnabled());
        card->cancelButtonClick();
        drain();
    }
}

TEST_F(CardScreen, ABridgeErrorFailsWithTheHiddenValuesZeroZeroAndHundred)
{
    auto* card = present(Member("bob", "1", "10.26.0.3"));
    launch();
    // An error brings no result, so the values have to be filled in by the failure itself. They
    // are the same as for ten lost of ten, and the labels carry them while hidden.
    bridge()->fail(0x7DE007);
    drain();
    EXPECT_EQ(card->currentState(), RuzIcmpTestViewController::kFailed);
    EXPECT_EQ(values(card), "0ms|0ms|100%");
    EXPECT_FALSE(card->delayLabel()->isVisible());
    ASSERT_TRUE(card->statusTextLine());
    // The text starts with a space, as the link type does in the status line of a successful test.
    EXPECT_EQ(card->statusTextLine()->text(), " Connection failed");
}

TEST_F(CardScreen, LinkTypesOtherThanOneFourAndFiveAreRelayed)
{
    struct Case {
        const char* type;
        QString text;
    };
    // Direct is the listed exception, for "1", "4" and "5"; an unfamiliar type such as "9" falls
    // back to Relayed.
    const Case cases[] = {{"0", "Relayed"}, {"9", "Relayed"}, {"2", "Relayed"}, {"", "Relayed"},
                          {"1", "Direct"},  {"4", "Direct"},  {"5", "Direct"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto* card = present(Member("bob", "1", "10.26.0.3", "", c.type));
        EXPECT_EQ(card->_getConnectionTypeText(), c.text);
        launch();
        // No loss, so the test succeeds and the status line shows the link type where a failure
        // would show its own text.
        bridge()->finish(Result(10, 10, 30, 4, 2));
        drain();
        ASSERT_TRUE(card->statusTextLine());
        EXPECT_EQ(card->statusTextLine()->text(), " " + c.text);
        card->cancelButtonClick();
        drain();
    }
}

TEST_F(CardScreen, ClosedBeforeTheLaunchNoBridgeIsMade)
{
    auto* card = present(Member("bob", "1", "10.26.0.3"));
    // Short of the 0.5 s delay, so the launch is still pending when the card closes; the 2000 ms
    // further down would have set it off.
    advance(300);
    card->cancelButtonClick();
    // Called before the drain, while the card can still be used. It returns true although no
    // bridge was ever made.
    EXPECT_TRUE(card->cancelPing());
    drain();
    advance(2000);
    EXPECT_TRUE(bridges.empty());
}

TEST_F(CardScreen, ClosedDuringTheTestCancelsItAndShowsNothingAfterwards)
{
    // A QPointer turns null if the drain deletes the closed card, which is why the later checks on
    // it are conditional.
    QPointer<RuzIcmpTestViewController> card = present(Member("bob", "1", "10.26.0.3"));
    launch();
    ASSERT_TRUE(bridge());
    card->cancelButtonClick();
    drain();
    EXPECT_EQ(lines("Bridge cancel").size(), 1u);
    // The fixture still holds the bridge after the card has closed, so the card must have detached
    // itself: with no delegate, the late result below has nobody to go to.
    EXPECT_EQ(bridge()->delegate(), nullptr);
    bridge()->finish(Result(10, 10, 30, 4, 2));
    drain();
    if (card) {
        // If the card is still there, it must look as it did at the moment of closing, without the
        // late values.
        EXPECT_EQ(card->currentState(), RuzIcmpTestViewController::kTesting);
        EXPECT_EQ(values(card), "-|-|-");
    }
    EXPECT_EQ(root()->presentedViewController(), nullptr);
}

TEST_F(CardScreen, RetestRunsAgainAndTheHelpLinksOpenTheirShortLinks)
{
    auto* card = present(Member("bob", "1", "10.26.0.3"));
    // Presenting the card is enough to record this click; nothing has been pressed yet.
    EXPECT_EQ(lines("RUZAnalyticsManager"),
              std::vector<std::string>{"RUZAnalyticsManager click 我的网络|成员列表_连通性检测|"});
    launch();
    bridge()->finish(Result(10, 0, 0, 0, 0));
    drain();
    ASSERT_EQ(card->currentState(), RuzIcmpTestViewController::kFailed);
    ASSERT_EQ(card->icmpFaileContentView()->clickItems().size(), 1u);
    card->icmpFaileContentView()->clickItems()[0]->clickBlock({});
    drain();
    EXPECT_EQ(lines("RuzWebPageRouter"), std::vector<std::string>{"RuzWebPageRouter open https://s.test/51"});
    // Leaves only the retest's own analytics line to compare.
    journal->clear();
    click(card->actionButton());
    drain();
    EXPECT_EQ(lines("RUZAnalyticsManager"),
              std::vector<std::string>{"RUZAnalyticsManager click 我的网络|成员列表_连通性检测_重新检测|"});
    EXPECT_EQ(card->currentState(), RuzIcmpTestViewController::kTesting);
    EXPECT_FALSE(card->actionButton()->isEnabled());
    launch();
    // The retest made a second bridge and did not reuse the first.
    EXPECT_EQ(bridges.size(), 2u);
    // Outside the mainland the short link cannot be had: nothing opens.
    services->region = "global";
    // The loss of 30% makes the card unstable, the state from which the line switch is tried.
    bridge()->finish(Result(10, 7, 70, 12, 8));
    drain();
    ASSERT_EQ(card->currentState(), RuzIcmpTestViewController::kUnstable);
    journal->clear();
    card->_handleSwitchLinesClick();
    drain();
    EXPECT_EQ(lines("RUZAnalyticsManager"),
              std::vector<std::string>{"RUZAnalyticsManager click 我的网络|成员列表_连通性检测_切换组网线路|"});
    // The short link is still asked for; what does not happen is the page opening.
    EXPECT_EQ(lines("Services shortLink"), std::vector<std::string>{"Services shortLink 50"});
    EXPECT_TRUE(lines("RuzWebPageRouter").empty());
}

TEST_F(CardScreen, TheSearchingGifPlaysWhileTesting)
{
    // With a single frame the image could not change, and the comparison below would fail for want
    // of frames and not because of the card.
    EXPECT_GT(UIImage::showGifByImageViewWithPath("images/icmp_search").size(), 1u);
    auto* card = present(Member("bob", "1", "10.26.0.3"));
    ASSERT_TRUE(card->searchingImageView());
    const QImage first = card->searchingImageView()->image();
    // Long enough for another frame, yet inside the 0.5 s delay, so the card is still searching.
    advance(250);
    EXPECT_NE(card->searchingImageView()->image(), first) << "the frames move on";
    launch();
    bridge()->finish(Result(10, 10, 30, 4, 2));
    drain();
    EXPECT_EQ(card->searchingImageView(), nullptr);
}

TEST_F(ChineseCardScreen, EveryStateInChinese) { saveEveryState("icmp-card-zh-"); }
TEST_F(CardScreen, EveryStateInEnglish) { saveEveryState("icmp-card-en-"); }

}  // namespace
