// The upgrade prompts and the download window as a user sees them, with a
// PNG of each: the latest-version note, the offer with and without notes,
// the forced offer, the older prompt, and the window's states.
#include <QImage>
#include <QTextEdit>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/provider_settings.h"
#include "app/foundation/platform/seam.h"
#include "app/shell/upgrade/views/ruz_alert_upgrade.h"
#include "app/shell/upgrade/views/ruz_mac_upgrade_alert_view.h"
#include "app/shell/upgrade/views/ruz_macatalyst_updrage_controller.h"
#include "app/shell/web/ruz_html_text_view.h"
#include "app/shell/web/tests/web_test_env.h"
#include "app/testkit/screen.h"
#include "app/uikit/ns_localized.h"
#include "app/widgets/theme/ui_color.h"

namespace {

// The offer test looks for the second item in the loaded page, so changing that text means
// changing the test too.
const char* kNotes = "<ol><li>Fixes known issues</li><li>Steadier connections</li></ol>";

// Shows a card as the alert host does: centred on the 800 x 548 main window,
// whose dark background (RGB 18) lies under the host's black at 0.4.
std::unique_ptr<QWidget> Host(QWidget* card)
{
    auto host = std::make_unique<QWidget>();
    host->setObjectName("alertBackdrop");
    // Black at 0.4 over 18 leaves 18 * 0.6 = 10.8, rounded to 11. The selector names this one
    // object, so the card inside does not take on the background.
    host->setStyleSheet("QWidget#alertBackdrop { background: rgb(11, 11, 11); }");
    host->setFixedSize(800, 548);
    // The host now owns the card and deletes it, so a test's raw card pointer is good only while
    // the host lives. setParent also hides the card, which is why it is shown again below.
    card->setParent(host.get());
    // A 400 x 192 card lands at (200, 178), a 340 high one at (200, 104).
    card->move((800 - card->width()) / 2, (548 - card->height()) / 2);
    host->show();
    card->show();
    return host;
}

// Only a successful load counts: a failed one adds 0, so it ends in false after the full 15
// seconds and not at once.
bool NotesLoaded(RuzMacUpgradeAlertView* v)
{
    int loads = 0;
    QObject::connect(v->updateLogsWebView, &RuzHtmlTextView::loadFinished, [&loads](bool ok) { loads += ok; });
    return webtest::Wait([&] { return loads > 0; }, 15000);
}

// The page engine paints a loaded page into the view a frame or more later,
// and later still on a busy machine: the picture waits for the notes' light
// text to show on the dark box.
bool NotesPainted(RuzMacUpgradeAlertView* v)
{
    return webtest::Wait(
        [&] {
            // Grabbed afresh on each try, since an earlier picture would never show a later paint.
            const QImage shot = v->updateLogsWebView->grab().toImage();
            int light = 0;
            // Every second pixel in both directions is enough, a quarter of the picture. White
            // text at 0.6 reaches at least 0.6 * 255 = 153 on a dark ground, well above the limit
            // of 120, and asking for more than 20 such pixels keeps a few stray ones from passing
            // as text.
            for (int y = 0; y < shot.height(); y += 2)
                for (int x = 0; x < shot.width(); x += 2)
                    light += qGray(shot.pixel(x, y)) > 120;
            return light > 20;
        },
        10000);
}

TEST(UpgradePrompt, TheLatestVersionIsANoteOf192WithOneButton)
{
    // Equal version texts make this the latest-version note. Both titles are null, which hides the
    // cancel button and gives the confirm button its default title.
    auto* v = RuzMacUpgradeAlertView::alertWithCurrentVersion("2.1.0", "2.1.0", QString(), QString(), QString(),
                                                              nullptr, nullptr);
    auto host = Host(v);
    EXPECT_TRUE(v->isLatestVersion);
    EXPECT_EQ(v->height(), 192);
    EXPECT_EQ(v->width(), 400);
    EXPECT_TRUE(v->cancelButton->isHidden());
    EXPECT_TRUE(v->updateLogsWebView->isHidden());
    EXPECT_FALSE(v->hasUpdateLogs);
    EXPECT_EQ(v->confirmButton->currentTitle(), NSLocalizedString("SURE"));
    EXPECT_EQ(v->messageLabel->text(), NSLocalizedString("UPGRADE_LASTVERSION"));
    EXPECT_EQ(v->versionLabel->text(), NSLocalizedString("UPGRADE_CURVERSION") + " v2.1.0");
    EXPECT_FALSE(SaveScreen(host.get(), "upgrade_prompt_latest").empty());
}

TEST(UpgradePrompt, AnOfferWithNotesIs340AndShowsThemWithoutScript)
{
    bool confirmed = false, cancelled = false;
    // The script would change the page title if it ran, which makes the title the thing to check
    // below.
    const QString notes = QString(kNotes) + "<script>document.title = 'ran';</script>";
    auto* v = RuzMacUpgradeAlertView::alertWithCurrentVersion("2.1.0", "4.0.6", notes, "Cancel", "Download and install",
                                                              [&] { confirmed = true; }, [&] { cancelled = true; });
    auto host = Host(v);
    // Has to pass before the text and title are read: on a page still loading, the title check
    // would hold for the wrong reason.
    ASSERT_TRUE(NotesLoaded(v));
    EXPECT_FALSE(v->isLatestVersion);
    EXPECT_TRUE(v->hasUpdateLogs);
    EXPECT_EQ(v->height(), 340);
    EXPECT_FALSE(v->updateLogsWebView->isHidden());
    EXPECT_EQ(v->messageLabel->text(), NSLocalizedString("UPGRADE_NEW_VERSION") + " v4.0.6");
    QWebEnginePage* page = v->updateLogsWebView->webView()->page();
    // Proves that the notes themselves arrived, so the title check below is not made on an empty
    // page.
    EXPECT_NE(webtest::PlainText(page).find("Steadier connections"), std::string::npos);
    EXPECT_NE(page->title(), "ran");
    // The page as it is built: the policy first, then the Part's styles.
    const std::string built = RuzHtmlTextView::withPolicy(RuzMacUpgradeAlertView::notesPage(kNotes));
    EXPECT_NE(built.find("default-src 'none'; style-src 'unsafe-inline'"), std::string::npos);
    EXPECT_NE(built.find("color: rgba(255, 255, 255, 0.60)"), std::string::npos);
    EXPECT_NE(built.find("padding-left: 20px; list-style: none"), std::string::npos);
    // A finished load does not mean a finished paint, so the picture is taken only after this.
    EXPECT_TRUE(NotesPainted(v)) << "the notes were never painted into the prompt";
    EXPECT_FALSE(SaveScreen(host.get(), "upgrade_prompt_notes").empty());
    v->confirmButton->click();
    EXPECT_TRUE(confirmed);
    // The first click leaves the card in place here, so one card can show that each button runs
    // its own block.
    v->cancelButton->click();
    EXPECT_TRUE(cancelled);
}

TEST(UpgradePrompt, EmptyNotesAndAForcedOfferKeepTheSmallCard)
{
    struct Row {
        const char* name;
        QString cancel;
        bool cancelShown;
    };
    // The rows differ in the cancel title alone: a text shows the button, a null string makes the
    // offer a forced one. The notes are empty in both, which keeps the height at 192.
    for (const Row& r : {Row{"upgrade_prompt_without_notes", "Cancel", true}, Row{"upgrade_prompt_forced", QString(), false}}) {
        SCOPED_TRACE(r.name);
        auto* v = RuzMacUpgradeAlertView::alertWithCurrentVersion("2.1", "2.1.0", "", r.cancel, "Download and install",
                                                                  nullptr, nullptr);
        auto host = Host(v);
        // "2.1" against "2.1.0" is an offer: versions are compared as texts.
        EXPECT_FALSE(v->isLatestVersion);
        EXPECT_EQ(v->height(), 192);
        EXPECT_TRUE(v->updateLogsWebView->isHidden());
        EXPECT_EQ(!v->cancelButton->isHidden(), r.cancelShown);
        EXPECT_EQ(v->messageLabel->text(), NSLocalizedString("UPGRADE_NEW_VERSION") + " v2.1.0");
        EXPECT_FALSE(SaveScreen(host.get(), r.name).empty());
    }
}

TEST(UpgradePrompt, ColoursBecomeCssTexts)
{
    EXPECT_EQ(RuzMacUpgradeAlertView::hexStringFromColor(UIColor::white(0.6)), "rgba(255, 255, 255, 0.60)");
    // The parts are truncated after the multiplication by 255, so a tiny loss on the way would
    // show up here as 54, 114 or 244. Alpha keeps two decimals.
    EXPECT_EQ(RuzMacUpgradeAlertView::hexStringFromColor(QColor(55, 115, 245)), "rgba(55, 115, 245, 1.00)");
}

TEST(UpgradePrompt, TheOlderPromptListsTheChangesAndAForcedOneHasNoClose)
{
    bool closed = false;
    auto* v = RuzAlert_Upgrade::alertWithUpgradeStrings("", false, nullptr, [&] { closed = true; });
    // Replaces the empty text the card was made with; the lines are numbered from 1 in the order
    // given.
    v->setDataSource({"Fixes known issues", "Steadier connections", "A new tray menu"});
    auto host = Host(v);
    EXPECT_EQ(v->width(), 310);
    EXPECT_EQ(v->height(), 403);
    const QString item = NSLocalizedString("UPGRADE_LIST_ITEM");
    // Builds the expected line from the same localized pattern, so the check holds in any
    // language. In English the first is "1. Fixes known issues" and a line break, which the last
    // line has too.
    auto line = [&](int n, const char* text) { return NSStringWithTexts(item, {QString::number(n), text}) + "\n"; };
    EXPECT_EQ(v->dataSourceString,
              line(1, "Fixes known issues") + line(2, "Steadier connections") + line(3, "A new tray menu"));
    // Each language numbers in its own punctuation.
    EXPECT_EQ(BundleForLocale("zh_CN.UTF-8")->LocalizedString("UPGRADE_LIST_ITEM"), "%@、%@");
    EXPECT_EQ(BundleForLocale("en_US.UTF-8")->LocalizedString("UPGRADE_LIST_ITEM"), "%@. %@");
    EXPECT_FALSE(v->cancelButton->isHidden());
    EXPECT_FALSE(SaveScreen(host.get(), "upgrade_older_prompt").empty());
    v->cancelButton->click();
    EXPECT_TRUE(closed);
    auto* forced = RuzAlert_Upgrade::alertWithUpgradeStrings("x", true, nullptr, nullptr);
    EXPECT_TRUE(forced->cancelButton->isHidden());
    // This card was never given to a host, so the test deletes it itself.
    delete forced;
    // The tags go but their text stays, while a script goes together with its content.
    EXPECT_EQ(RuzAlert_Upgrade::filterHTML("<p>a <b>b</b></p><script>x()</script>"), "a b");
}

// A manager whose outcomes the test decides.
class ScriptedManager final : public RuzUpgradeManager {
public:
    // Keeps the blocks without calling them, so nothing happens until a test calls one. A second
    // download replaces the blocks of the first.
    void downloadPackageWithProgress(ProgressBlock p, SuccessBlock s, FailedBlock f) override
    {
        ++downloads;
        progress = std::move(p);
        success = std::move(s);
        failed = std::move(f);
    }
    bool installDownloadedPackage() override
    {
        // The result comes from installs_ok, so a test that wants a failed check must clear it
        // before calling success.
        ++installs;
        return installs_ok;
    }
    void cancelDownload() override { ++cancels; }

    ProgressBlock progress;
    SuccessBlock success;
    FailedBlock failed;
    int downloads = 0, installs = 0, cancels = 0;
    bool installs_ok = true;
};

// A controller on a scripted manager, already loaded and shown. The openURL function captures
// this, so a Window must stay where it was made.
struct Window {
    std::shared_ptr<ScriptedManager> m = std::make_shared<ScriptedManager>();
    std::unique_ptr<RuzMacatalystUpdrageController> c = std::make_unique<RuzMacatalystUpdrageController>();
    std::vector<std::string> opened;
    Window()
    {
        // Must come before the first view() call: loading the view starts the download, and
        // without a manager it would take the shared one.
        c->manager = m;
        c->openURL = [this](const std::string& url) {
            opened.push_back(url);
            // Reports the address as opened, which is what lets the controller go on to close the
            // window.
            return true;
        };
        c->view()->resize(400, 192);
        c->view()->show();
    }
};

TEST(UpgradeWindow, ProgressShowsThePercentageAndTheFill)
{
    Window w;
    ASSERT_EQ(w.m->downloads, 1);  // it starts at once
    EXPECT_EQ(w.c->status(), 0u);
    EXPECT_EQ(w.c->scheduleLabel->text(), "0%");
    w.m->progress(0.456);
    EXPECT_EQ(w.c->scheduleLabel->text(), "46%");
    // 288 * 0.456; the width keeps its fraction, while the label rounds 45.6 to 46.
    EXPECT_DOUBLE_EQ(w.c->loadingLine_width, 131.328);
    EXPECT_EQ(w.c->destrLabel->text(), NSLocalizedString("UPGRADE_DOWNLOADING"));
    EXPECT_TRUE(w.c->cancelButton->isHidden());
    EXPECT_EQ(w.c->confirmButton->currentTitle(), NSLocalizedString("ALERT_CANCEL"));
    EXPECT_FALSE(SaveScreen(w.c->view(), "upgrade_window_downloading").empty());
    // Confirm in state 0 cancels and closes.
    w.c->confirmButton->click();
    EXPECT_EQ(w.m->cancels, 1);
}

TEST(UpgradeWindow, AGoodPackageIsInstalledAndTheWindowDisablesItsButton)
{
    Window w;
    w.m->progress(1.0);
    w.m->success();
    // The success block asks for the install directly, so the count is already 1 when it returns.
    EXPECT_EQ(w.m->installs, 1);
    EXPECT_EQ(w.c->status(), 1u);
    EXPECT_EQ(w.c->destrLabel->text(), NSLocalizedString("UPGRADE_COMPLETE"));
    EXPECT_EQ(w.c->scheduleLabel->text(), "100%");
    EXPECT_FALSE(w.c->confirmButton->isEnabled());
    // This title was set for the disabled state only, so it is current just because the button is
    // disabled.
    EXPECT_EQ(w.c->confirmButton->currentTitle(), NSLocalizedString("UPGRADE_OPEN_PACKAGE"));
    EXPECT_FALSE(SaveScreen(w.c->view(), "upgrade_window_complete").empty());
    // One second later it closes itself (cancelling nothing that runs).
    webtest::Wait([] { return false; }, 1300);
    // The single cancel comes from _stop, called by the 1000 ms timer. The wait's condition is
    // never true, so it lasts the full 1300 ms and leaves the timer room to fire.
    EXPECT_EQ(w.m->cancels, 1);
}

TEST(UpgradeWindow, FailuresShowTheirTextAndOfferRetryAndTheDownloadPage)
{
    struct Row {
        const char* name;
        std::function<void(ScriptedManager&)> fail;
        const char* key;
    };
    // Only the empty address and the failed check have texts of their own. Other codes, a foreign
    // error domain and a missing error all fall back to the general text. Rows without a name take
    // no picture.
    const Row rows[] = {
        {"upgrade_window_failed_address",
         [](ScriptedManager& m) { m.failed(RuzUpgradeError{kRuzUpgradeErrorDomain, 400, "下载地址为空"}); },
         "UPGRADE_DOWNLOAD_URL_INVALID"},
        {"upgrade_window_failed_check",
         [](ScriptedManager& m) {
             // Set before success, which asks for the install at once and turns this false into
             // the failed state.
             m.installs_ok = false;
             m.success();
         },
         "UPGRADE_MD5_ERROR"},
        {"upgrade_window_failed_transfer",
         [](ScriptedManager& m) { m.failed(RuzUpgradeError{kRuzUpgradeErrorDomain, 502, "下载失败：HTTP 404"}); },
         "UPGRADE_ERROR"},
        {"", [](ScriptedManager& m) { m.failed(RuzUpgradeError{kRuzUpgradeErrorDomain, 404, "下载失败：文件不存在"}); },
         "UPGRADE_ERROR"},
        {"", [](ScriptedManager& m) { m.failed(std::nullopt); }, "UPGRADE_ERROR"},
        {"", [](ScriptedManager& m) { m.failed(RuzUpgradeError{"HttpError", -1, "connection refused"}); },
         "UPGRADE_ERROR"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        // A new window and manager for each row, so no state or text is left over from the row
        // before.
        Window w;
        r.fail(*w.m);
        EXPECT_EQ(w.c->status(), 3u);
        EXPECT_EQ(w.c->destrLabel->text(), NSLocalizedString(r.key));
        EXPECT_FALSE(w.c->cancelButton->isHidden());
        EXPECT_EQ(w.c->cancelButton->currentTitle(), NSLocalizedString("UPGRADE_REDOWNLOAD"));
        EXPECT_EQ(w.c->confirmButton->currentTitle(), NSLocalizedString("UPGRADE_OFFICIAL_DOWNLOAD"));
        EXPECT_TRUE(w.c->loadingLineBackground->isHidden());
        EXPECT_EQ(w.c->scheduleLabel->text(), "");
        if (*r.name) {
            EXPECT_FALSE(SaveScreen(w.c->view(), r.name).empty());
        }
    }
    // Retry starts a fresh download; the download page opens outside and the window closes.
    Window w;
    w.m->failed(std::nullopt);
    w.c->cancelButton->click();
    // One download from loading and one from the retry. The failure called next belongs to the
    // second, whose blocks replaced the first.
    EXPECT_EQ(w.m->downloads, 2);
    EXPECT_EQ(w.c->status(), 0u);
    w.m->failed(std::nullopt);
    ScopedSeam<ProviderSettings> settings(std::make_shared<ProviderSettings>(Json::Value(Json::objectValue)));
    Json::Value v(Json::objectValue);
    v["website_host"] = "www.example.test";
    // Installed after the window was built and still used, because the address is put together at
    // the click.
    ProviderSettings::Install(std::make_shared<ProviderSettings>(v));
    w.c->confirmButton->click();
    ASSERT_EQ(w.opened.size(), 1u);
    EXPECT_EQ(w.opened[0], "https://www.example.test/download/");
    // The retry cancelled nothing; this one comes from _stop after the page was opened.
    EXPECT_EQ(w.m->cancels, 1);
}

}  // namespace
