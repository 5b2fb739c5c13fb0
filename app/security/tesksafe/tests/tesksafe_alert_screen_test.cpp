// The threat alert as the window manager opens it: its texts in both
// languages, the open-folder button and the acknowledgement.
#include <QApplication>
#include <QImage>
#include <QTest>

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/seam.h"
#include "app/foundation/platform/workspace.h"
#include "app/security/tesksafe/ruz_zovo_safe_alert_view_controller.h"
#include "app/shell/tests/shell_fixture.h"
#include "app/testkit/screen.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_button.h"

namespace {

using ::testing::IsSupersetOf;

// Opens the real alert window with two seams replaced: the bundle, whose environment lookup gives
// the chosen locale, and the workspace, which records the folders it is asked to open instead of
// showing them. A real temporary file backs the path, because the alert treats existing and
// missing files differently.
class TesksafeAlertScreen : public ShellFixture {
protected:
    explicit TesksafeAlertScreen(const char* locale = "zh_CN.UTF-8")
        : bundle_(std::make_shared<QtBundle>("2.1.0", "2.1.0.1",
                                             [lang = std::string(locale)](const char* name) -> const char* {
                                                 // The lookup hands back a raw pointer, so the text
                                                 // has to outlive the call. A static string does
                                                 // that, and a later LANG lookup on the same thread
                                                 // overwrites it.
                                                 static thread_local std::string value;
                                                 if (std::string(name) != "LANG") return nullptr;
                                                 value = lang;
                                                 return value.c_str();
                                             }))
    {
        RegisterTesksafeAlertWindow();
        // mkdtemp writes the final name into its argument, so the template must be a writable
        // array and not a string literal.
        char tmpl[] = "/tmp/zv_tesksafe_alert.XXXXXX";
        const char* d = ::mkdtemp(tmpl);
        dir_ = d ? d : "";
        file_ = dir_ + "/evil-dropper.bin";
        std::ofstream(file_) << "x";
    }
    ~TesksafeAlertScreen() override
    {
        // With an error_code, a failed removal is reported through ec instead of being thrown out
        // of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // Sends the request through the window manager and then finds the window by its identifier. It
    // returns null when no window came up or when the root controller is of another type, so
    // callers assert on the result before using it.
    RuzZovoSafeAlertViewController* open(const std::string& type, const std::string& path)
    {
        RuzNewScenceManager::openSaveAlertType(type, path);
        drain();
        UIWindow* w = windowOf(RuzZovoSafeAlertViewController::kIdentifier);
        window_ = w;
        if (w) (void)QTest::qWaitForWindowExposed(w);
        QApplication::processEvents();
        return w ? qobject_cast<RuzZovoSafeAlertViewController*>(w->rootViewController()) : nullptr;
    }
    // Runs the label's HTML through a text document to get what a user reads. Comparing this form
    // shows whether markup in a threat's data was taken as text: an escaped tag survives here, a
    // live one disappears.
    static QString Plain(QLabel* l)
    {
        QTextDocument d;
        d.setHtml(l->text());
        return d.toPlainText();
    }
    // Saves the current window and reads the file back, so a missing or unreadable image fails the
    // size check too.
    std::string shot(const std::string& name)
    {
        std::string png = SaveScreen(window_, name);
        EXPECT_FALSE(png.empty());
        EXPECT_EQ(QImage(QString::fromStdString(png)).size(), QSize(400, 220));
        return png;
    }

    ScopedSeam<Bundle> bundle_;
    ScopedSeam<Workspace, RecordingWorkspace> workspace_{std::make_shared<RecordingWorkspace>()};
    std::string dir_, file_;
    UIWindow* window_ = nullptr;
};

class TesksafeAlertScreenEn : public TesksafeAlertScreen {
protected:
    TesksafeAlertScreenEn() : TesksafeAlertScreen("en_US.UTF-8") {}
};

TEST_F(TesksafeAlertScreen, TypeAndExistingFileOpenTheFolderOnly)
{
    auto* c = open("TROJAN", file_);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(window_->size(), QSize(400, 220));
    EXPECT_EQ(window_->minimumSize(), QSize(400, 220));
    EXPECT_EQ(window_->maximumSize(), QSize(400, 220));
    EXPECT_EQ(c->windowDragGesture(), nullptr) << "the alert stays where it is put";
    // The matcher accepts further bridge calls and ignores order; it needs just these four to be
    // present.
    EXPECT_THAT(bridgeCalls(window_), IsSupersetOf({"hiddenWindowButton 2", "hiddenWindowButton 1",
                                                    "hiddenWindowButton 0", "alertLocate 0"}));
    // The type goes in as upper-case "TROJAN" and is shown translated, while strThreatType() below
    // still returns it as given.
    EXPECT_EQ(Plain(c->tesksafeStatic1), NSLocalizedString("RUZ_TESKSAFE_ALERT_TIP_STATIC1") + "木马");
    EXPECT_EQ(Plain(c->tesksafeStatic3),
              NSLocalizedString("RUZ_TESKSAFE_ALERT_TIP_STATIC3") + QString::fromStdString(file_));
    EXPECT_TRUE(c->tesksafeOpenFileBtn->isVisible());
    shot("tesksafe-alert-threat-zh");
    QTest::mouseClick(c->tesksafeOpenFileBtn, Qt::LeftButton);
    // The workspace receives the folder, not the file: the last path component is cut off before
    // the request.
    EXPECT_EQ(workspace_->Opened(), (std::vector<std::string>{dir_}));

    // A second request raises the open window and keeps its texts.
    open("worm", "/elsewhere/x");
    EXPECT_EQ(windowsOf(RuzZovoSafeAlertViewController::kIdentifier).size(), 1u);
    EXPECT_EQ(c->strThreatType(), "TROJAN");
    EXPECT_EQ(c->strThreatPath(), file_);

    // c is still valid after the second request because that request reused the window and its
    // controller.
    QTest::mouseClick(c->tesksafeKownBtn, Qt::LeftButton);
    EXPECT_THAT(bridgeCalls(window_), ::testing::Contains("closeWindow"));
}

TEST_F(TesksafeAlertScreen, MissingFileShowsTheNotFoundTextAndNoButton)
{
    auto* c = open("ransomware", dir_ + "/gone.bin");
    ASSERT_NE(c, nullptr);
    // The not-found text takes the place of the path, so the path itself does not appear in the
    // label.
    EXPECT_EQ(Plain(c->tesksafeStatic3), NSLocalizedString("RUZ_TESKSAFE_ALERT_TIP_STATIC3") +
                                             NSLocalizedString("RUZ_TESKSAFE_ALERT_NOT_FIND_FILE"));
    EXPECT_FALSE(c->tesksafeOpenFileBtn->isVisible());
    shot("tesksafe-alert-missing-file-zh");
}

TEST_F(TesksafeAlertScreen, EmptyTypeAndUnknownOrMarkupTypesShowAsText)
{
    auto* c = open("", file_);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Plain(c->tesksafeStatic1), NSLocalizedString("RUZ_TESKSAFE_ALERT_TIP_STATIC1"));
    shot("tesksafe-alert-empty-type-zh");
    // Setting the type on a loaded view refreshes the label. The text must come out character for
    // character: the tags stay visible and "&amp;" is not reduced to "&".
    c->setStrThreatType("<b>Evil</b>&amp;");
    EXPECT_EQ(Plain(c->tesksafeStatic1), NSLocalizedString("RUZ_TESKSAFE_ALERT_TIP_STATIC1") + "<b>Evil</b>&amp;");
}

TEST_F(TesksafeAlertScreen, AFolderThatIsAFileOrAbsentIsNotOpened)
{
    RuzZovoSafeAlertViewController c;  // no view: the path is kept as given
    // The folder part of this path is file_, which exists but is a regular file, so nothing is
    // opened.
    c.setStrThreatPath(file_ + "/inner.bin");
    c.threadOpenBtn();
    // Without a slash the whole string stands for the folder, and no directory of that name is
    // expected to exist.
    c.setStrThreatPath("no-slash-here");
    c.threadOpenBtn();
    EXPECT_TRUE(workspace_->Opened().empty());
    c.setStrThreatPath(dir_);  // no "/" after the folder's own: its parent
    c.threadOpenBtn();
    EXPECT_EQ(workspace_->Opened(), (std::vector<std::string>{std::filesystem::path(dir_).parent_path().string()}));
    // Cutting "/evil" at its slash would leave an empty string, so the root is returned instead.
    EXPECT_EQ(RuzZovoSafeAlertViewController::FolderOfPath("/evil"), "/");
    EXPECT_EQ(RuzZovoSafeAlertViewController::FolderOfPath("evil"), "evil");
}

TEST_F(TesksafeAlertScreenEn, EnglishTexts)
{
    auto* c = open("Trojan", file_);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Plain(c->tesksafeStatic1), "Threat type: Trojan");
    EXPECT_EQ(c->tesksafeKownBtn->currentTitle(), "OK");
    shot("tesksafe-alert-threat-en");
}

}  // namespace
