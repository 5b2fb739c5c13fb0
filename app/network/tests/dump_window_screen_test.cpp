// The self-diagnosis window with the service's "Diagnose" scripted: the
// steps a run asks for and lists, the 600 ms pauses, a failing step, the
// segment conflict after four passing steps, the help's visibility as the
// settings change, the retry, and a window closed mid-run. PNGs of a run,
// a pass, a failure and a conflict.
#include <QApplication>

#include "app/network/dump/ruz_dump_view_controller.h"
#include "app/network/tests/network_screen.h"

using namespace networktest;

namespace {

// Fixture that steps a diagnosis run by hand. open() shows the window and lets the first request
// go out, answerAll() feeds the scripted answers and moves the virtual clock through the pauses,
// and rows(), status() and head() read back what the window shows. Requests appear in the journal
// as "Services dump n", where n is the step index that dumpAnswers is also keyed by. The Base
// parameter picks the language, and the tests that need four steps call connect() before open().
template <typename Base>
class DumpScreenT : public NetworkScreenBase<Base> {
protected:
    // The drain lets the run's first request reach the scripted service, so tests see "Services
    // dump 0" right after this call. The returned pointer stays owned by window_: a second open()
    // or a reset() leaves it dangling.
    RuzDumpViewController* open()
    {
        window_ = std::make_unique<RuzDumpViewController>();
        window_->view()->resize(600, 425);
        window_->view()->show();
        this->drain();
        return window_.get();
    }
    // Answers every question asked, with the pauses between steps.
    void answerAll()
    {
        // The loop normally ends when answerDump() finds no question waiting. The bound of 8 is
        // above the four steps of a full run, so a window that kept asking would end in a failed
        // expectation and not in a hang.
        for (int i = 0; i < 8 && this->services->answerDump(); ++i) {
            this->drain();
            // The next step is asked for only after the pause, so without this advance the
            // following answerDump() would find nothing and the loop would stop after one step.
            this->advance(RuzDumpViewController::kStepPauseMs);
        }
    }
    // Joins label and status, as in "Network server=Failed". Only visible cells are read, so a
    // step that was not reached leaves no entry and the size of the result is the number of rows
    // shown.
    std::vector<std::string> rows() const
    {
        std::vector<std::string> out;
        for (RuzDumpCell* c : window_->visibleCells())
            out.push_back(c->dumpLabel()->text().toStdString() + "=" + c->dumpStatusLabel()->text().toStdString());
        return out;
    }
    std::string status() const { return window_->dumpStatusLabel()->text().toStdString(); }
    QColor head() const { return window_->headBackground()->backgroundColor().resolve(nullptr); }
    void save(const std::string& name) { SaveScreen(window_->view(), name); }
    // Sets this device's own member and one peer. With curr set a run goes through four steps;
    // without it the run ends after step 0.
    void connect()
    {
        this->services->curr = Member("alice-pc", "1", "10.26.0.2");
        this->services->members = {Member("bob", "1", "10.26.0.3")};
    }
    // Copies the member because the reference gives only const access, sets the conflict flag on
    // the copy and wraps it again. The flag is set by hand, so the addresses do not have to
    // overlap with anything on the machine running the test.
    static VpnMemberRef Conflicting()
    {
        VpnMember m = *Member("box", "0", "10.26.0.7", "192.168.1.1");
        m.mutableBusinessInfo().segmentConflict = true;
        return std::make_shared<const VpnMember>(m);
    }
    // Held by the fixture so that a test can destroy the window in the middle of a run with
    // reset().
    std::unique_ptr<RuzDumpViewController> window_;
};

using DumpScreen = DumpScreenT<WidgetScreen>;
using ChineseDumpScreen = DumpScreenT<ChineseWidgetScreen>;

TEST_F(DumpScreen, WithoutThisDevicesMemberOnlyTheWebApiIsChecked)
{
    auto* w = open();
    EXPECT_TRUE(w->dumping());
    EXPECT_FALSE(w->dumpButton()->isEnabled());
    EXPECT_EQ(lines("Services dump"), std::vector<std::string>{"Services dump 0"});
    EXPECT_EQ(rows(), std::vector<std::string>{"Server connection=Checking the server connection…"});
    // The header is blue during a run; it turns green (52, 173, 133) after a pass and red (222,
    // 83, 61) after a failure.
    EXPECT_EQ(head(), QColor(35, 95, 219));
    EXPECT_FALSE(w->helpButton()->isEnabled());
    answerAll();
    EXPECT_EQ(rows(), std::vector<std::string>{"Server connection=Normal"});
    EXPECT_EQ(status(), "Diagnosis complete: the network is fine");
    EXPECT_EQ(head(), QColor(52, 173, 133));
    EXPECT_TRUE(w->dumpButton()->isEnabled());
    EXPECT_TRUE(w->helpButton()->isEnabled());
    EXPECT_FALSE(w->isPictureAnimating());
    // Still one request after the clock moved past the pause: with no member for this device, the
    // answer to step 0 finishes the run.
    EXPECT_EQ(lines("Services dump").size(), 1u);
}

TEST_F(DumpScreen, AFailingRelayStepEndsTheRunWithTwoRows)
{
    connect();
    // Keyed by step index: step 1 answers false, and steps without an entry pass.
    services->dumpAnswers[1] = false;
    auto* w = open();
    // Answered directly and not through answerAll(), which would also advance the clock past the
    // pause measured here.
    ASSERT_TRUE(services->answerDump());
    drain();
    EXPECT_EQ(lines("Services dump").size(), 1u) << "the next step waits out the pause";
    // One millisecond short of the pause, then the last one: together they pin the pause from both
    // sides.
    advance(RuzDumpViewController::kStepPauseMs - 1);
    EXPECT_EQ(lines("Services dump").size(), 1u);
    advance(1);
    EXPECT_EQ(lines("Services dump"), (std::vector<std::string>{"Services dump 0", "Services dump 1"}));
    // The turning view belongs to the step in progress, so it exists here and is null again once
    // the run has ended.
    ASSERT_NE(w->currentRoundAnimateView(), nullptr);
    EXPECT_TRUE(w->currentRoundAnimateView()->isVisible());
    EXPECT_EQ(w->currentRoundAnimateView()->turning()->objectName(), "xiuxiuxiu_chuachuachua");
    answerAll();
    ASSERT_EQ(rows(), (std::vector<std::string>{"Server connection=Normal", "Network server=Failed"}));
    EXPECT_EQ(status(), "Diagnosis complete: a problem was found");
    EXPECT_EQ(head(), QColor(222, 83, 61));
    EXPECT_EQ(lines("Services dump").size(), 2u) << "the later steps neither run nor show";
    EXPECT_EQ(w->visibleCells()[1]->dumpStatusLabel()->textColor().resolve(nullptr), QColor(255, 68, 68));
    EXPECT_EQ(w->visibleCells()[1]->objectName(), "RuzDumpCell_CHECK_VPN");
    EXPECT_EQ(w->visibleCells()[0]->dumpStatusLabel()->textColor().resolve(nullptr), QColor(102, 193, 56));
    EXPECT_EQ(w->currentRoundAnimateView(), nullptr);
}

TEST_F(DumpScreen, FourPassingStepsWithAConflictingMemberFail)
{
    connect();
    // No answer is scripted to fail, so all four requests pass and the failed verdict can come
    // only from this member's flag.
    services->members.push_back(Conflicting());
    auto* w = open();
    answerAll();
    EXPECT_EQ(lines("Services dump"), (std::vector<std::string>{"Services dump 0", "Services dump 1",
                                                                "Services dump 2", "Services dump 3"}));
    // Stops the test before rows()[3] could read past the end.
    ASSERT_EQ(rows().size(), 4u);
    EXPECT_EQ(rows()[3], "Segment conflict=Conflicts with a local segment");
    EXPECT_EQ(status(), "Diagnosis complete: a problem was found");
    EXPECT_EQ(head(), QColor(222, 83, 61));
    EXPECT_FALSE(w->dumping());
}

TEST_F(DumpScreen, FourPassingStepsPass)
{
    connect();
    open();
    answerAll();
    EXPECT_EQ(rows(), (std::vector<std::string>{"Server connection=Normal", "Network server=Normal",
                                                "P2P server=Normal", "Segment conflict=Normal"}));
    EXPECT_EQ(status(), "Diagnosis complete: the network is fine");
}

TEST_F(DumpScreen, RetryStartsAgainFromOneRow)
{
    connect();
    // Step 2 fails, so the first run ends with the three rows of steps 0 to 2, and the retry has
    // something to clear away.
    services->dumpAnswers[2] = false;
    auto* w = open();
    answerAll();
    ASSERT_EQ(rows().size(), 3u);
    // Leaves only what the click itself records, so the analytics expectation can compare the
    // whole list.
    journal->clear();
    click(w->dumpButton());
    drain();
    EXPECT_EQ(lines("RUZAnalyticsManager"),
              std::vector<std::string>{"RUZAnalyticsManager click 导航栏|诊断功能_诊断_重新诊断|"});
    EXPECT_EQ(rows(), std::vector<std::string>{"Server connection=Checking the server connection…"});
    EXPECT_EQ(status(), "Diagnosing the network, please wait…");
    EXPECT_EQ(w->dumpButton()->currentTitle(), "Diagnosing");
    EXPECT_TRUE(w->isPictureAnimating());
}

TEST_F(DumpScreen, HelpIsHiddenForAPrivateServerOrTheGlobalRegionAsSettingsChange)
{
    auto* w = open();
    EXPECT_TRUE(w->helpButton()->isVisible());
    // The service's value is changed before the configuration setter, so that the window already
    // reads the new value when it reacts to the change.
    services->privateDomain = true;
    RuzConfigurationManager::setUsePrivateDomain(true);
    drain();
    EXPECT_FALSE(w->helpButton()->isVisible());
    EXPECT_FALSE(w->helpLabel()->isVisible());
    services->privateDomain = false;
    RuzConfigurationManager::setUsePrivateDomain(false);
    drain();
    EXPECT_TRUE(w->helpLabel()->isVisible());
    services->region = "global";
    // The logon setting has nothing to do with the region. Changing it merely announces a settings
    // change, which makes the window look at the region again.
    RuzConfigurationManager::setAutoLogon(true);
    drain();
    EXPECT_FALSE(w->helpButton()->isVisible());
}

TEST_F(DumpScreen, HelpOpensTheCustomerServicePageOnlyOverHttps)
{
    auto* w = open();
    // Finishes the run first, since the help button is disabled while one is going on.
    answerAll();
    journal->clear();
    w->helpClick();
    EXPECT_EQ(lines("RuzWebPageRouter"), std::vector<std::string>{"RuzWebPageRouter open https://cs.test/chat"});
    EXPECT_EQ(lines("RUZAnalyticsManager"),
              std::vector<std::string>{"RUZAnalyticsManager click 导航栏|诊断功能_诊断_联系客服|"});
    services->settings["customer_service_url"] = "http://cs.test/chat";
    w->helpClick();
    // The journal was not cleared after the https click, so a count of 1 means the http address
    // added no line.
    EXPECT_EQ(lines("RuzWebPageRouter").size(), 1u);
}

TEST_F(DumpScreen, AWindowClosedMidRunAsksForNothingMore)
{
    connect();
    open();
    // Step 0 is still unanswered here. The service keeps the question, so the late answer below is
    // delivered after the window is gone and must not reach it.
    window_.reset();
    drain();
    EXPECT_TRUE(services->answerDump());
    drain();
    // Five times the 600 ms pause, enough for a timer left behind by the window to show itself as
    // another request.
    advance(3000);
    EXPECT_EQ(lines("Services dump").size(), 1u);
    // Closed during the pause after a passing step.
    open();
    ASSERT_TRUE(services->answerDump());
    drain();
    window_.reset();
    advance(3000);
    // The second line is the new window's own step 0; neither window got as far as step 1.
    EXPECT_EQ(lines("Services dump").size(), 2u);
}

TEST_F(DumpScreen, ThePictureRunsOnTheFramesThatExist)
{
    auto* w = open();
    EXPECT_EQ(w->animationFrameCount(), 12u);
    EXPECT_TRUE(w->isPictureAnimating());
}

TEST_F(ChineseDumpScreen, RunPassFailAndConflictInChinese)
{
    connect();
    open();
    ASSERT_TRUE(services->answerDump());
    drain();
    advance(RuzDumpViewController::kStepPauseMs);
    // Step 1 has been asked and not answered, so these 300 ms move the picture on within a running
    // step.
    advance(300);
    save("dump-zh-running");
    answerAll();
    save("dump-zh-passed");
    services->dumpAnswers[1] = false;
    window_->dumpClick();
    answerAll();
    save("dump-zh-failed");
    // Lets step 1 pass again, so the conflicting member alone decides the last run.
    services->dumpAnswers.clear();
    services->members.push_back(Conflicting());
    window_->dumpClick();
    answerAll();
    save("dump-zh-conflict");
}

TEST_F(DumpScreen, RunAndFailureInEnglish)
{
    connect();
    open();
    advance(300);
    save("dump-en-running");
    // Step 0 is still waiting at this point, so step 2 has not been asked yet and will get this
    // answer.
    services->dumpAnswers[2] = false;
    answerAll();
    save("dump-en-failed");
}

}  // namespace
