// The region selector against the provider peer's dispatch, the loading
// button's statuses and looks, hover labels and the text inputs, and the
// contact sheet of the controls as a new user sees them.
#include <QGridLayout>
#include <QLabel>
#include <QTableWidget>

#include "app/widgets/async_load_button.h"
#include "app/widgets/countdown_button.h"
#include "app/widgets/dl_link_label.h"
#include "app/widgets/hover_label.h"
#include "app/widgets/region_select_view.h"
#include "app/widgets/ruz_input_view.h"
#include "app/widgets/ruz_selection_button.h"
#include "app/widgets/tests/widget_fixture.h"
#include "app/widgets/ui_hover_gesture_recognizer.h"
#include "app/widgets/view_categories.h"
#include "netlibs/http_call/http_callmgr.h"
#include "netlibs/kwstream/tests/test_pki.h"
#include "testing/webapi/webapi_server.h"

namespace {

// Exercises the region selector against a local TLS server, then the buttons, hover labels and
// inputs without one. A click in the dropdown sends a real dispatch request, and its outcome
// reaches the trigger bar, which relabels itself on success, and the recording delegate. Those
// tests wait with env.Until for the network and with run() for animations, and fetch the open
// bubble through a static accessor, again after each opening. The other tests send mouse, key and
// focus events and compare state, geometry and colours; the last one lays the controls out
// together on one sheet.
class RecordingOwner : public QObject, public RegionSelectViewDelegate {
public:
    void regionSelectView(RegionSelectView*, const QString& text) override { events.push_back("ok " + text.toStdString()); }
    void regionSelectViewDidFailToSwitchRegion(RegionSelectView*) override { events.push_back("failed"); }
    void regionSelectViewDidRequestDismiss(RegionSelectView*) override { events.push_back("dismiss"); }
    // Kept in order of arrival. Tests compare the whole vector, so an extra or missing call fails
    // them too.
    std::vector<std::string> events;
};

class Regions : public WidgetFixture {
protected:
    static void SetUpTestSuite()
    {
        ca_ = new zvtest::TestCA("dispatch ca");
        leaf_ = new zvtest::KeyAndCert(ca_->Issue("127.0.0.1", "IP:127.0.0.1"));
        http::initialize();
    }
    static void TearDownTestSuite()
    {
        delete leaf_;
        delete ca_;
    }
    Regions()
    {
        window->resize(480, 320);
        peer = std::make_unique<zv_test::WebApiServer>();
        std::string error;
        EXPECT_TRUE(peer->api().LoadFixture(apitest::SourceDir() + "/../testing/fixtures/webapi_fixture.json", error))
            << error;
        zv_test::WebApiServer::Options o;
        o.cert_pem = leaf_->CertPem();
        o.key_pem = zv_test::PrivateKeyPem(leaf_->key.get());
        EXPECT_TRUE(peer->Start(o, error)) << error;
        Json::Value v = apitest::Env::DefaultSettings();
        // The peer is started first so that its address can go into the settings. The ca_file
        // entry lets the client accept a certificate signed by the suite's own authority.
        v["dispatch_gateway"] = peer->authority();
        v["ca_file"] = ca_->CAFile();
        env.SetSettings(v);
        bar = new RegionSelectView(QRect(0, 0, 98, 63), window.get());
        // Height 63, one less than the 64 of a dropdown frame, makes this the trigger bar. The
        // window is its parent and deletes it.
        bar->move(480 - bar->width() - 12, 12);
        bar->setDelegate(&owner);
    }
    ~Regions() override
    {
        // The open bubble is found through a static, so one left over from a test would still be
        // there for the next. It is deleted here, while the window and the delegate still exist.
        if (auto* b = RegionSelectView::shownDropdownBubble())
            delete b;
        // After ARefusedSwitchIsReported this is the second Stop on the same peer.
        peer->Stop();
    }
    // Counts what the peer has received, whether or not the client has handled the answer.
    size_t dispatches() { return peer->api().ReceivedOn("/v1/dispatch").size(); }

    std::unique_ptr<zv_test::WebApiServer> peer;
    RecordingOwner owner;
    RegionSelectView* bar;
    static zvtest::TestCA* ca_;
    static zvtest::KeyAndCert* leaf_;
};
zvtest::TestCA* Regions::ca_ = nullptr;
zvtest::KeyAndCert* Regions::leaf_ = nullptr;

TEST_F(Regions, FramesChooseTheRole)
{
    RegionSelectView dropdown(QRect(0, 0, 98, 64));
    EXPECT_FALSE(dropdown.isTriggerBar());
    EXPECT_EQ(dropdown.sizeHint(), QSize(98, 64));
    EXPECT_EQ(viewTag(dropdown.btn1()), 1);
    // The button fills the frame up to a margin of 4: 4 + 90 + 4 = 98 across and 32 + 28 + 4 = 64
    // down.
    EXPECT_EQ(dropdown.btn2()->geometry(), QRect(4, 32, 90, 28));
    EXPECT_TRUE(bar->isTriggerBar());
    EXPECT_EQ(bar->sizeHint().height(), 30);
    QFontMetricsF fm(bar->regionLabel()->font());
    // The bar is as wide as its text, rounded up, plus 48: a text of 50.3 would give 51 + 48 = 99.
    EXPECT_EQ(bar->sizeHint().width(), int(std::ceil(fm.horizontalAdvance("Mainland"))) + 48);
}

TEST_F(Regions, SwitchingToGlobalUpdatesTheBar)
{
    showWindow();
    save("widgets-region-bar");
    QTest::mouseClick(bar, Qt::LeftButton);
    run();
    EXPECT_TRUE(bar->arrowExpanded());
    CustomPositionBubbleView* bubble = RegionSelectView::shownDropdownBubble();
    ASSERT_NE(bubble, nullptr);
    run(WindowOverlayView::kFadeMs);
    // The flag above flips as soon as the dropdown opens, while the drawn angle is checked after
    // the fade, when the arrow has made its half turn.
    EXPECT_DOUBLE_EQ(bar->arrowView()->angle(), M_PI) << bar->arrowTurns();
    auto* dropdown = qobject_cast<RegionSelectView*>(bubble->customContentView());
    ASSERT_NE(dropdown, nullptr);
    // Under the bar, 4 points down, centred on it.
    EXPECT_EQ(bubble->bubbleView()->y(), 12 + 30 + 4);
    save("widgets-region-dropdown");

    // The region in force: the dropdown closes, no call.
    QTest::mouseClick(dropdown->btn1(), Qt::LeftButton);
    run(WindowOverlayView::kFadeMs);
    EXPECT_EQ(owner.events, std::vector<std::string>{"dismiss"});
    EXPECT_FALSE(bar->arrowExpanded());
    EXPECT_EQ(dispatches(), 0u);
    EXPECT_EQ(env.log().Count("[RegionSelect] 点击当前区域，关闭下拉框"), 1u);

    QTest::mouseClick(bar, Qt::LeftButton);
    run(WindowOverlayView::kFadeMs);
    // This is a new bubble with a new dropdown; the pointers from the first opening must not be
    // used any more.
    dropdown = qobject_cast<RegionSelectView*>(RegionSelectView::shownDropdownBubble()->customContentView());
    QTest::mouseClick(dropdown->btn2(), Qt::LeftButton);
    // The answer comes over a real socket, so the test waits for the event and not for a set time.
    // The "dismiss" of the first round is event one and the result is event two.
    ASSERT_TRUE(env.Until([&] { return owner.events.size() == 2; }));
    EXPECT_EQ(owner.events.back(), "ok Global");
    EXPECT_EQ(bar->regionLabel()->text(), "Global");
    QFontMetricsF fm(bar->regionLabel()->font());
    EXPECT_EQ(bar->width(), int(std::ceil(fm.horizontalAdvance("Global"))) + 48);
    EXPECT_EQ(env.log().Count("[RegionSelect] 开始切换区域：mainland -> global"), 1u);
    EXPECT_EQ(env.log().Count("[RegionSelect] 区域切换成功：global，显示文案：Global"), 1u);
    EXPECT_EQ(dispatches(), 1u);
    // Still open; a click outside closes it and turns the arrow down once more.
    ASSERT_NE(RegionSelectView::shownDropdownBubble(), nullptr);
    // Taken just before the click, because the earlier openings and closings have already added
    // turns; only the step of one is checked.
    int turns = bar->arrowTurns();
    QTest::mouseClick(RegionSelectView::shownDropdownBubble(), Qt::LeftButton, {}, QPoint(20, 300));
    run(WindowOverlayView::kFadeMs);
    run(RegionSelectView::kArrowTurnMs);
    EXPECT_EQ(RegionSelectView::shownDropdownBubble(), nullptr);
    EXPECT_EQ(bar->arrowTurns(), turns + 1);
    EXPECT_EQ(bar->arrowView()->angle(), 0);
    save("widgets-region-global");
}

TEST_F(Regions, ALateSwitchStillReachesTheBarAndASecondOpeningReplacesTheFirst)
{
    showWindow();
    QTest::mouseClick(bar, Qt::LeftButton);
    run(WindowOverlayView::kFadeMs);
    CustomPositionBubbleView* first = RegionSelectView::shownDropdownBubble();
    // Opens a second dropdown while the first is still up. The first one's going must not turn the
    // arrow down, since the bar still has an open dropdown.
    RegionSelectView::showFromView(bar, bar);
    run(WindowOverlayView::kFadeMs);
    // Only the address in first is compared; it must not be dereferenced after the replacement.
    EXPECT_NE(RegionSelectView::shownDropdownBubble(), first);
    EXPECT_TRUE(bar->arrowExpanded());
    auto* dropdown = qobject_cast<RegionSelectView*>(RegionSelectView::shownDropdownBubble()->customContentView());
    QTest::mouseClick(dropdown->btn2(), Qt::LeftButton);
    // The user closes the dropdown while the request runs.
    RegionSelectView::shownDropdownBubble()->dismissBubble();
    run(WindowOverlayView::kFadeMs);
    ASSERT_TRUE(env.Until([&] { return !owner.events.empty(); }));
    // Closing through dismissBubble() adds no "dismiss" event, unlike a click on the region in
    // force, so the result stands alone.
    EXPECT_EQ(owner.events, std::vector<std::string>{"ok Global"});
    EXPECT_EQ(bar->regionLabel()->text(), "Global");
}

TEST_F(Regions, ARefusedSwitchIsReported)
{
    // The settings still hold the stopped peer's address, so the request goes out and finds no
    // server there.
    peer->Stop();
    showWindow();
    QTest::mouseClick(bar, Qt::LeftButton);
    run(WindowOverlayView::kFadeMs);
    auto* dropdown = qobject_cast<RegionSelectView*>(RegionSelectView::shownDropdownBubble()->customContentView());
    QTest::mouseClick(dropdown->btn2(), Qt::LeftButton);
    // Giving up can take far longer than getting an answer, hence the raised limit.
    ASSERT_TRUE(env.Until([&] { return !owner.events.empty(); }, 40000));
    EXPECT_EQ(owner.events, std::vector<std::string>{"failed"});
    EXPECT_EQ(bar->regionLabel()->text(), "Mainland");
    // A failure turns the arrow down although the dropdown itself stays open, as the last check
    // shows.
    EXPECT_FALSE(bar->arrowExpanded());
    EXPECT_EQ(env.log().Count("[RegionSelect] 地区切换失败：global"), 1u);
    EXPECT_NE(RegionSelectView::shownDropdownBubble(), nullptr);
}

class Controls : public WidgetFixture {};

// A plain 16 × 16 icon. The size matters: LoadingButtonWidthsAndHover expects an image view of
// exactly 16 × 16 and a title that starts at x = 30 behind it.
QImage Dot()
{
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(QColor(55, 115, 245));
    return image;
}

TEST_F(Controls, LoadingButtonStatusesAndLooks)
{
    auto* b = new AsyncLoadButton(window.get());
    b->setGeometry(20, 20, 200, 32);
    b->setNormalTitle("Sign in");
    // In the initial status a title is only stored; the label shows it once the status is set to
    // Normal further down.
    EXPECT_TRUE(b->contentLabel()->text().isEmpty());
    int clicks = 0;
    // Returns true for every click, and the button is then in Loading without the test setting
    // that status.
    b->click = [&] { return ++clicks > 0; };
    showWindow();
    // Clicks work already in status 0.
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(b->status(), AsyncLoadButtonStatusLoading);
    EXPECT_TRUE(b->isSpinning());
    EXPECT_FALSE(b->takesClicks());
    EXPECT_TRUE(b->contentLabel()->isHidden());
    save("widgets-loading-button-spinning");
    b->setStatus(AsyncLoadButtonStatusNormal);
    EXPECT_EQ(b->contentLabel()->text(), "Sign in");
    EXPECT_FALSE(b->isSpinning());
    b->setDisenableTitle("Wait");
    b->setStatus(AsyncLoadButtonStatusDisabled);
    // The disabled title wins while it is not empty. A new normal title therefore leaves "Wait" in
    // place, and clearing the disabled title brings up "Log in" at once, without another
    // setStatus.
    EXPECT_EQ(b->contentLabel()->text(), "Wait");
    b->setNormalTitle("Log in");
    EXPECT_EQ(b->contentLabel()->text(), "Wait");
    b->setDisenableTitle("");
    EXPECT_EQ(b->contentLabel()->text(), "Log in");
    EXPECT_EQ(b->property("alpha").toDouble(), 0.6);

    // One expected appearance: a style, whether the pointer is over the button, and the colours
    // and border that follow.
    struct Look {
        unsigned style;
        bool hover;
        QColor background;
        double border;
        QColor title;
    };
    // Hover lightens the fill of style 0, adds a faint fill to style 1 and changes only the title
    // of style 2. Alpha 153 is 60% of 255.
    const Look looks[] = {
        {0, false, QColor(55, 115, 245), 0, Qt::white},
        {0, true, QColor(64, 128, 255), 0, Qt::white},
        {1, false, Qt::transparent, 1, QColor(255, 255, 255, 153)},
        {1, true, QColor(255, 255, 255, 10), 1, QColor(255, 255, 255, 153)},
        {2, false, Qt::transparent, 0, QColor(55, 115, 245)},
        {2, true, Qt::transparent, 0, QColor(64, 128, 255)},
    };
    auto* s = new AsyncLoadButton(window.get());
    s->setStatus(AsyncLoadButtonStatusNormal);
    // One button goes through all the rows, so each style has to undo what the one before it set,
    // such as the border of style 1 when style 2 follows.
    for (const Look& l : looks) {
        s->setButtonStyle(l.style);
        s->ruz_applyBaseChromeForCurrentStyleHover(l.hover);
        EXPECT_EQ(s->backgroundColor(), l.background) << l.style << l.hover;
        EXPECT_EQ(s->borderWidth(), l.border) << l.style << l.hover;
        EXPECT_EQ(s->titleColor(), l.title) << l.style << l.hover;
    }
    // Values outside the known styles and statuses are kept as given, not clamped or refused.
    s->setButtonStyle(7);
    EXPECT_EQ(s->buttonStyle(), 7u);
    s->setStatus(9);
    EXPECT_EQ(s->status(), 9u);
}

TEST_F(Controls, LoadingButtonWidthsAndHover)
{
    QFontMetricsF fm12([] {
        QFont f;
        f.setPixelSize(12);
        return f;
    }());
    auto* outline = new AsyncLoadButton(window.get());
    outline->setButtonStyle(AsyncLoadButtonStyleOutline);
    outline->setNormalTitle("Use an authenticator app");
    outline->setLeftImage(Dot());
    outline->setStatus(AsyncLoadButtonStatusNormal);
    int title = int(std::ceil(fm12.horizontalAdvance("Use an authenticator app")));
    // The image takes 8 to 24, the title starts at 30 and 8 stay free after it, which makes title
    // + 38. Short titles get the minimum: 30 wide would give 68, so 72 is used.
    EXPECT_EQ(outline->sizeHint().width(), std::max(title + 38, 72));
    outline->setGeometry(20, 20, outline->sizeHint().width(), 32);
    auto* text = new AsyncLoadButton(window.get());
    text->setButtonStyle(AsyncLoadButtonStyleText);
    text->setNormalTitle("Send");
    text->setStatus(AsyncLoadButtonStatusNormal);
    // The padding is 16 in all and the minimum 44: a title 25 wide gives 41 and is raised to 44,
    // one 40 wide gives 56.
    EXPECT_EQ(text->sizeHint().width(), std::max(int(std::ceil(fm12.horizontalAdvance("Send"))) + 16, 44));
    text->setStatus(AsyncLoadButtonStatusLoading);
    // The title is hidden while loading and no longer counts, so the width falls back to the
    // minimum.
    EXPECT_EQ(text->sizeHint().width(), 44);
    AsyncLoadButton primary;
    primary.setNormalTitle("Sign in");
    // A width of -1 in a Qt size hint means no preferred width; the layout or the caller decides
    // it.
    EXPECT_EQ(primary.sizeHint(), QSize(-1, 32));

    // Hover only from a move in status 1.
    text->setStatus(AsyncLoadButtonStatusNormal);
    text->setGeometry(20, 80, 60, 32);
    showWindow();
    EXPECT_EQ(outline->leftImageView()->geometry(), QRect(8, 8, 16, 16));
    EXPECT_EQ(outline->contentLabel()->x(), 30);
    // Parks the pointer outside, so that the next move is the one that enters the button.
    QTest::mouseMove(window.get(), QPoint(300, 300));
    QTest::mouseMove(text, QPoint(10, 10));
    // Entering does not start the hover yet; the second move, already inside the button, does.
    EXPECT_FALSE(text->isHovering());
    QTest::mouseMove(text, QPoint(12, 12));
    EXPECT_TRUE(text->isHovering());
    // Sent straight to the button, so the hover ends without the pointer having to move.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(text, &leave);
    EXPECT_FALSE(text->isHovering());
    // The same two moves that started the hover in Normal must have no effect in this status.
    text->setStatus(AsyncLoadButtonStatusDisabled);
    QTest::mouseMove(text, QPoint(10, 10));
    QTest::mouseMove(text, QPoint(12, 12));
    EXPECT_FALSE(text->isHovering());
}

TEST_F(Controls, HoverTipsOnlyForTextThatDoesNotFit)
{
    window->resize(480, 320);
    window->setStyleSheet(window->styleSheet() + " HoverLabel { color: rgba(255, 255, 255, 153); }");
    auto* fits = new HoverLabel(window.get());
    fits->setGeometry(20, 20, 300, 20);
    fits->setText("Short");
    // A text that fits gets neither a tip view nor a recognizer, so the label does not react to
    // the pointer.
    EXPECT_EQ(fits->hoverBackground(), nullptr);
    EXPECT_TRUE(UIHoverGestureRecognizer::recognizersOf(fits).isEmpty());
    auto* a = new HoverLabel(window.get());
    a->setStyleSheet("color: rgba(255, 255, 255, 153);");
    a->setGeometry(20, 60, 120, 18);
    a->setText("An advertisement whose description runs far longer than its line");
    // The tip view exists as soon as the long text is set, before the window is shown; the pointer
    // later only puts it into the window.
    ASSERT_NE(a->hoverBackground(), nullptr);
    auto* b = new HoverLabel(window.get());
    // The window is 320 high and this label ends at 290 + 18 = 308, which leaves 12 points below
    // it, too few for a tip.
    b->setGeometry(200, 290, 120, 18);
    b->setText("A second text that is also much too long for its label");
    showWindow();
    QTest::mouseMove(window.get(), QPoint(460, 10));
    QTest::mouseMove(a, QPoint(10, 5));
    ASSERT_EQ(a->hoverBackground()->parentWidget(), window.get());
    QRect tip = a->hoverBackground()->geometry();
    // The label ends at 60 + 18 = 78 and the tip starts 12 below that, at 90.
    EXPECT_EQ(tip.topLeft(), QPoint(12, 60 + 18 + 12));
    EXPECT_EQ(a->tmplabel()->pos(), QPoint(10, 10));
    save("widgets-hover-tip");
    // Near the bottom: the tip goes above. One tip per window.
    QTest::mouseMove(b, QPoint(10, 5));
    // Showing the tip of b takes the tip of a out of the window without deleting it.
    EXPECT_EQ(a->hoverBackground()->parentWidget(), nullptr);
    EXPECT_LT(b->hoverBackground()->geometry().bottom(), 290);
    EXPECT_EQ(window->findChildren<HoverView*>(Qt::FindDirectChildrenOnly).size(), 1);
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(10, 5));
    EXPECT_TRUE(window->findChildren<HoverView*>(Qt::FindDirectChildrenOnly).isEmpty());
    // Left with no room: right of the label.
    b->hoverPostion = HoverViewPostion::left;
    // Runs the placement directly. The click has taken the tip out of the window, yet its geometry
    // is still worked out.
    b->layoutHoverTip();
    EXPECT_LT(b->hoverBackground()->geometry().right(), 200 - 8);
    b->move(20, 290);
    b->layoutHoverTip();
    // With the label at x = 20 the tip does not fit on the left, so it starts 8 past the label's
    // right edge, at 148.
    EXPECT_EQ(b->hoverBackground()->x(), 20 + 120 + 8);
    // A raw number with no matching position gives an empty optional, so callers have to check
    // before using it.
    EXPECT_FALSE(hoverViewPostionFromRaw(4).has_value());
}


// The answer is kept between checks; each of text, width and font may change it.
TEST_F(Controls, TruncationFollowsTextWidthAndFont)
{
    HoverLabel label(window.get());
    label.resize(120, 18);
    const QString longText = "A description far too long for one line of this label";
    label.setText("Short");
    EXPECT_FALSE(label.isTextTruncated());
    // Asked again with nothing changed, so that a kept answer is read back as well as a fresh one.
    EXPECT_FALSE(label.isTextTruncated());
    label.setText(longText);
    EXPECT_TRUE(label.isTextTruncated());
    // From here on one input changes at a time and each change flips the answer, so a stale one
    // fails the very next check.
    label.resize(2000, 18);
    EXPECT_FALSE(label.isTextTruncated());
    QFont big = label.font();
    // Text and width stay as they are; the font alone has to flip the answer, first up to 60
    // pixels and then down to 10.
    big.setPixelSize(60);
    label.setFont(big);
    EXPECT_TRUE(label.isTextTruncated());
    big.setPixelSize(10);
    label.setFont(big);
    EXPECT_FALSE(label.isTextTruncated());
    label.resize(120, 18);
    EXPECT_TRUE(label.isTextTruncated());
    // Empty text counts as fitting, at the same width that has just cut off the long text.
    label.setText("");
    EXPECT_FALSE(label.isTextTruncated());
}
TEST_F(Controls, InputsFocusPlaceholdersAndTables)
{
    auto* frame = new RuzInputBackgroundView(window.get());
    frame->setGeometry(20, 20, 280, 36);
    // The extra widget makes the field a grandchild of the frame, so the frame has to follow the
    // focus of nested inputs and not only of its direct children.
    auto* inner = new QWidget(frame);
    inner->setGeometry(8, 0, 264, 36);
    auto* field = new RuzInputView(inner);
    field->setGeometry(0, 0, 264, 36);
    field->setPlaceholder("Account");
    auto* locked = new RuzInputBackgroundView(window.get());
    locked->setGeometry(20, 70, 280, 36);
    auto* readOnly = new RuzInputView(locked);
    readOnly->setGeometry(8, 0, 264, 36);
    readOnly->setText("13800000000");
    readOnly->setRuz_readOnly(true);
    // 77 is 30% of 255, rounded up from 76.5.
    EXPECT_EQ(readOnly->textColor().alpha(), 77);
    EXPECT_FALSE(readOnly->isClearButtonEnabled()) << "nothing to clear in a read-only field";
    EXPECT_TRUE(field->isClearButtonEnabled());
    auto* notes = new ZovoPlaceholderTextView(window.get());
    notes->setGeometry(20, 120, 280, 60);
    notes->setPlaceholder("Describe the problem");
    auto* table = new QTableWidget(3, 1, window.get());
    table->setGeometry(320, 20, 140, 120);
    for (int i = 0; i < 3; ++i) table->setItem(i, 0, new QTableWidgetItem(QString("Row %1").arg(i)));
    // Makes a click on the table take the focus away from an input while the table still handles
    // the click; the end of the test relies on both.
    yp_addTabGesture(table);
    showWindow();
    window->activateWindow();
    // The window gives its first field the focus; the normal look is without it.
    field->clearFocus();
    QApplication::processEvents();
    save("widgets-inputs-normal");
    {
        // The notes field shows the form behind it, not a white box.
        QImage shot = window->grab().toImage();
        // The notes field ends at x = 300, so 290 lies inside it and 310 just outside, at the same
        // height. Equal colours mean that the field paints no background of its own there.
        EXPECT_EQ(shot.pixelColor(290, 175), shot.pixelColor(310, 175));
    }

    QTest::mouseClick(field, Qt::LeftButton);
    field->setFocus();
    QApplication::processEvents();
    // The frame sets type 1 by itself when the field inside it gets the focus.
    EXPECT_EQ(frame->inputType(), 1u);
    EXPECT_EQ(frame->borderColor(), QColor(0x37, 0x73, 0xF5));
    QTest::keyClicks(field, "alice");
    save("widgets-inputs-focused");
    readOnly->setFocus();
    QApplication::processEvents();
    // A read-only field refuses the focus even when code asks for it, so its frame stays at type
    // 0.
    EXPECT_FALSE(readOnly->hasFocus());
    EXPECT_EQ(locked->inputType(), 0u);
    frame->setInputType(2);
    EXPECT_EQ(frame->borderColor(), QColor(0xDD, 0x3A, 0x5F));
    frame->setInputType(5);
    // An unknown type is stored as given, but the border keeps the colour it had for type 2.
    EXPECT_EQ(frame->inputType(), 5u);
    EXPECT_EQ(frame->borderColor(), QColor(0xDD, 0x3A, 0x5F));
    save("widgets-inputs-error");

    EXPECT_TRUE(notes->showsPlaceholder());
    notes->setFocus();
    QTest::keyClicks(notes, "x");
    EXPECT_FALSE(notes->showsPlaceholder());

    field->setFocus();
    QApplication::processEvents();
    QRect row = table->visualItemRect(table->item(1, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, row.center());
    QApplication::processEvents();
    // One click does three things: the field loses the focus, the row becomes the current one, and
    // the frame goes back to type 0 because its field is no longer focused.
    EXPECT_FALSE(field->hasFocus());
    EXPECT_EQ(table->currentRow(), 1);
    EXPECT_EQ(frame->inputType(), 0u);
}

TEST_F(Controls, ContactSheetOfTheControls)
{
    window->resize(640, 420);
    auto* grid = new QGridLayout(window.get());
    grid->setContentsMargins(24, 24, 24, 24);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(16);
    grid->setColumnMinimumWidth(0, 110);
    grid->setColumnStretch(1, 1);
    auto caption = [&](const QString& t) {
        auto* l = new QLabel(t);
        l->setStyleSheet("color: rgba(255, 255, 255, 102); font-size: 11px;");
        return l;
    };
    auto* primary = new AsyncLoadButton();
    primary->setNormalTitle("Sign in");
    primary->setStatus(AsyncLoadButtonStatusNormal);
    primary->setFixedSize(200, 32);
    auto* loading = new AsyncLoadButton();
    loading->setNormalTitle("Sign in");
    loading->setStatus(AsyncLoadButtonStatusLoading);
    loading->setFixedSize(200, 32);
    auto* outline = new AsyncLoadButton();
    outline->setButtonStyle(AsyncLoadButtonStyleOutline);
    outline->setLeftImage(Dot());
    outline->setNormalTitle("Other method");
    outline->setStatus(AsyncLoadButtonStatusNormal);
    // Fixed only after style, image, title and status are in place, since the hint depends on
    // them; a later change would no longer alter the size.
    outline->setFixedSize(outline->sizeHint());
    auto* disabled = new AsyncLoadButton();
    disabled->setNormalTitle("Sign in");
    disabled->setDisenableTitle("Signing in is off");
    disabled->setStatus(AsyncLoadButtonStatusDisabled);
    disabled->setFixedSize(200, 32);
    auto* text = new AsyncLoadButton();
    text->setButtonStyle(AsyncLoadButtonStyleText);
    text->setNormalTitle("Send code");
    text->setStatus(AsyncLoadButtonStatusNormal);
    text->setFixedSize(text->sizeHint());
    auto* frame = new RuzInputBackgroundView();
    frame->setFixedSize(240, 36);
    auto* field = new RuzInputView(frame);
    field->setGeometry(10, 0, 220, 36);
    field->setPlaceholder("Account");
    auto* errorFrame = new RuzInputBackgroundView();
    errorFrame->setFixedSize(240, 36);
    errorFrame->setInputType(2);
    auto* wrong = new RuzInputView(errorFrame);
    wrong->setGeometry(10, 0, 220, 36);
    wrong->setText("not-an-email");
    auto* lockedFrame = new RuzInputBackgroundView();
    lockedFrame->setFixedSize(240, 36);
    auto* locked = new RuzInputView(lockedFrame);
    locked->setGeometry(10, 0, 220, 36);
    locked->setText("13800000000");
    locked->setRuz_readOnly(true);
    auto* notes = new ZovoPlaceholderTextView();
    notes->setFixedSize(240, 44);
    notes->setPlaceholder("Describe the problem");
    auto* code = new RuzCountdownButton();
    code->setFixedSize(120, 28);
    auto* tabs = new QWidget();
    tabs->setFixedSize(220, 32);
    auto* tabA = new RuzSelectionButton(tabs);
    tabA->setText("Account");
    tabA->setGeometry(0, 0, 100, 32);
    tabA->setSelected(true);
    auto* tabB = new RuzSelectionButton(tabs);
    tabB->setText("Code");
    tabB->setGeometry(110, 0, 100, 32);
    tabB->setSelected(false);
    auto* agreement = new DLLinkLabel();
    agreement->setFixedSize(420, 20);
    setTextColor(agreement, QColor(255, 255, 255, 153));
    // Set before the links are added, because both link phrases have to occur in this text.
    agreement->setText("I have read and agree to the User Agreement and the Privacy Policy");
    QTextCharFormat link;
    link.setForeground(QColor(55, 115, 245));
    agreement->addClickText("User Agreement", link, 1, [](const QVariant&) {});
    agreement->addClickText("Privacy Policy", link, 2, [](const QVariant&) {});
    auto* region = new RegionSelectView();
    region->setFixedSize(region->sizeHint());
    auto* hover = new HoverLabel();
    hover->setFixedSize(200, 18);
    hover->setStyleSheet("color: rgba(255, 255, 255, 153);");
    hover->setText("A description too long for its line shows a tip");
    // Caption and control of each row, in the order of the sheet. The index printed by a failing
    // check below is the row in this table.
    QWidget* cells[][2] = {{caption("Primary"), primary},   {caption("Loading"), loading},
                           {caption("Outline"), outline},   {caption("Disabled"), disabled},
                           {caption("Text"), text},         {caption("Input"), frame},
                           {caption("Input, error"), errorFrame}, {caption("Input, read-only"), lockedFrame},
                           {caption("Notes"), notes},       {caption("Code button"), code},
                           {caption("Tabs"), tabs},         {caption("Agreement"), agreement},
                           {caption("Region"), region},     {caption("Hover label"), hover}};
    int r = 0;
    for (auto& cell : cells) {
        grid->addWidget(cell[0], r, 0);
        grid->addWidget(cell[1], r, 1, Qt::AlignLeft);
        ++r;
    }
    // An extra, empty row takes the spare height and keeps the controls packed at the top.
    grid->setRowStretch(r, 1);
    // The layout has to run before the geometries mean anything, so the checks come after showing
    // the window.
    showWindow();
    // Every control inside the sheet, none over another.
    for (size_t i = 0; i < std::size(cells); ++i) {
        QRect a = cells[i][1]->geometry();
        EXPECT_TRUE(window->rect().contains(a)) << i;
        // Starting at i + 1 compares each pair once and no control with itself: 14 controls make
        // 91 pairs.
        for (size_t j = i + 1; j < std::size(cells); ++j)
            EXPECT_FALSE(a.intersects(cells[j][1]->geometry())) << i << " " << j;
    }
    EXPECT_FALSE(SaveScreen(window.get(), "widgets-controls-sheet").empty());
}

}  // namespace
