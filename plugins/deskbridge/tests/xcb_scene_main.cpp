// The bridge on real X11 windows under a window manager (run by
// xvfb_scene.sh inside Xvfb with openbox): a press and drag on a window's
// background moves the window, one on a button does not; the window manager
// is told which title-bar buttons a window has; a PNG of the screen.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

#include <gmock/gmock.h>

#include "plugins/deskbridge/qt_desk_bridge.h"
#include "plugins/deskbridge/tests/fake_host.h"

namespace deskbridge {
namespace {

// Runs a tool to its end (at most 10 s) while the windows keep answering.
QString RunTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    for (int i = 0; i < 1000 && !p.waitForFinished(10); ++i)
        QApplication::processEvents();
    return QString::fromUtf8(p.readAllStandardOutput());
}

void Settle(int ms = 300)
{
    QTest::qWait(ms);
}

// Waits (at most 10 s) until the window manager framed `window` and the
// frame, title bar included, ends at the lower-right corner of the free
// area: before it is framed the bare window already ends there, and a
// window framed anew is placed again once its new frame is known.
bool WaitFramedAtCorner(const QWidget* window)
{
    const QRect free = window->screen()->availableGeometry();
    auto done = [&] {
        const QRect f = window->frameGeometry();
        return f.height() > window->height() && f.bottomRight() == free.bottomRight();
    };
    for (int i = 0; i < 100 && !done(); ++i)
        Settle(100);
    return done();
}

// The scene's background: a press that moves starts the window's drag, as
// the application's pan gesture does; buttons keep their presses.
class Background final : public QLabel {
public:
    explicit Background(DeskBridge* bridge) : bridge_(bridge) {}

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        pressed_ = e->position().toPoint();
        dragging_ = false;
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (!(e->buttons() & Qt::LeftButton) || dragging_)
            return;
        if ((e->position().toPoint() - pressed_).manhattanLength() < 3)
            return;
        dragging_ = true;
        QPoint at = mapTo(window()->findChild<QWidget*>("content"), pressed_);
        bridge_->enableWindowDragAtPoint(DeskPoint{double(at.x()), double(at.y())});
    }

private:
    DeskBridge* bridge_;
    QPoint pressed_;
    bool dragging_ = false;
};

struct Scene {
    std::unique_ptr<QMainWindow> window = std::make_unique<QMainWindow>();
    QtDeskBridge bridge;
    QPushButton* button = nullptr;

    // `framed`: the window is shown and its frame drawn before the bridge
    // binds it; otherwise the bridge gets it the moment it is shown.
    Scene(QSize size, const QString& title, const QString& text, bool framed = true)
    {
        window->setObjectName("SceneWindow");
        window->setWindowTitle(title);
        auto* content = new QWidget;
        content->setObjectName("content");
        content->setFixedSize(size);
        content->setStyleSheet("background: #f4f6fa;");
        auto* layout = new QVBoxLayout(content);
        auto* background = new Background(&bridge);
        background->setText(text);
        background->setAlignment(Qt::AlignCenter);
        background->setStyleSheet("color: #1f2d3d; font-size: 18px;");
        button = new QPushButton("Connect");
        button->setStyleSheet("background: #2f6bff; color: white; padding: 8px 24px; border-radius: 4px;");
        layout->addWidget(background, 1);
        layout->addWidget(button, 0, Qt::AlignHCenter);
        window->setCentralWidget(content);
        window->show();
        if (framed) {
            // The first window of a fresh display is at times mapped without an
            // expose reported to the toolkit; what the tests check is what it does.
            (void)QTest::qWaitForWindowExposed(window.get(), 5000);
            Settle();
        }
        bridge.setnswindow(DeskSize{double(size.width()), double(size.height())}, content);
        EXPECT_EQ(bridge.window(), window.get());
    }
    QString id() const { return QString::number(window->winId()); }
    // _MOTIF_WM_HINTS as the window manager reads them: flags, functions, decorations.
    std::vector<unsigned long> motifHints() const
    {
        QString out = RunTool("xprop", {"-id", id(), "_MOTIF_WM_HINTS"});
        std::vector<unsigned long> values;
        const int eq = out.indexOf('=');
        for (const QString& v : out.mid(eq + 1).split(',', Qt::SkipEmptyParts))
            values.push_back(v.trimmed().toULong(nullptr, 0));
        return values;
    }
    QPoint drag(QWidget* on, QPoint by)
    {
        const QPoint start = on->mapToGlobal(QPoint(on->width() / 2, on->height() / 4 + 2));
        const QPoint before = window->geometry().topLeft();
        RunTool("xdotool", {"mousemove", QString::number(start.x()), QString::number(start.y())});
        Settle(100);
        RunTool("xdotool", {"mousedown", "1"});
        Settle(100);
        for (int step = 1; step <= 10; ++step) {
            RunTool("xdotool", {"mousemove", QString::number(start.x() + by.x() * step / 10),
                            QString::number(start.y() + by.y() * step / 10)});
            Settle(30);
        }
        RunTool("xdotool", {"mouseup", "1"});
        Settle(500);
        return window->geometry().topLeft() - before;
    }
};

constexpr unsigned long kFuncMinimize = 1 << 3;
constexpr unsigned long kFuncMaximize = 1 << 4;
constexpr unsigned long kFuncClose = 1 << 5;
constexpr unsigned long kDecorMinimize = 1 << 5;
constexpr unsigned long kDecorMaximize = 1 << 6;

TEST(XcbScene, DraggingTheBackgroundMovesTheWindowAndAButtonDoesNot)
{
    FakeHost host;
    Scene main({800, 548}, "Razeduzo", "Drag me by the background");
    main.bridge.alertLocate(kDeskLocateCentre);
    Settle();
    const QPoint moved = main.drag(main.window->centralWidget()->findChild<QLabel*>(), {120, 60});
    EXPECT_GT(moved.manhattanLength(), 100) << "moved by " << moved.x() << "," << moved.y();
    int clicks = 0;
    QObject::connect(main.button, &QPushButton::clicked, [&] { ++clicks; });
    const QPoint still = main.drag(main.button, {120, 60});
    EXPECT_EQ(still, QPoint(0, 0)) << "a press on a button is the button's";
}

TEST(XcbScene, TheWindowManagerSeesOnlyTheButtonsLeft)
{
    FakeHost host;
    Scene main({800, 548}, "Razeduzo", "Main window");
    main.bridge.hiddenWindowButton(kDeskButtonZoom);
    main.bridge.alertLocate(kDeskLocateCentre);
    Scene alert({400, 300}, "Razeduzo threat alert", "Threat alert");
    for (int64_t b : {kDeskButtonZoom, kDeskButtonMinimise, kDeskButtonClose})
        alert.bridge.hiddenWindowButton(b);
    alert.bridge.alertLocate(kDeskLocateLowerRight);
    EXPECT_TRUE(WaitFramedAtCorner(alert.window.get()));
    Settle();
    EXPECT_TRUE(main.window->isVisible());
    EXPECT_TRUE(alert.window->isVisible());

    std::vector<unsigned long> m = main.motifHints();
    ASSERT_GE(m.size(), 3u) << "no _MOTIF_WM_HINTS on the main window";
    EXPECT_EQ(m[1] & kFuncMaximize, 0u) << "the main window cannot be maximised";
    EXPECT_EQ(m[2] & kDecorMaximize, 0u);
    EXPECT_NE(m[1] & kFuncClose, 0u) << "but can be closed";
    std::vector<unsigned long> a = alert.motifHints();
    ASSERT_GE(a.size(), 3u) << "no _MOTIF_WM_HINTS on the alert";
    EXPECT_EQ(a[1] & (kFuncMaximize | kFuncMinimize | kFuncClose), 0u) << "the threat alert has no buttons";
    EXPECT_EQ(a[2] & (kDecorMaximize | kDecorMinimize), 0u);

    const QRect free = alert.window->screen()->availableGeometry();
    EXPECT_EQ(alert.window->frameGeometry().bottomRight(), free.bottomRight()) << "lower right, clear of panels";
    QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    QDir().mkpath(ZV_SCREENS_DIR);
    EXPECT_TRUE(shot.save(QString(ZV_SCREENS_DIR) + "/deskbridge-xvfb-openbox.png"));
}

// The threat alert is placed the moment it is shown, before the window
// manager has framed it: once framed, its frame (title bar included) still
// ends at the lower-right corner of the free area, not past the screen.
TEST(XcbScene, AnAlertPlacedBeforeItsFrameIsKnownEndsAtTheCorner)
{
    FakeHost host;
    Scene alert({400, 300}, "Razeduzo threat alert", "Threat alert", false);
    alert.bridge.alertLocate(kDeskLocateLowerRight);
    const QRect free = alert.window->screen()->availableGeometry();
    EXPECT_TRUE(WaitFramedAtCorner(alert.window.get()));
    Settle();
    const QRect frame = alert.window->frameGeometry();
    EXPECT_GT(frame.height(), alert.window->height()) << "framed by the window manager, title bar included";
    EXPECT_EQ(frame.bottomRight(), free.bottomRight()) << "lower right, clear of the screen's edge";
    EXPECT_TRUE(free.contains(frame));
    QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    QDir().mkpath(ZV_SCREENS_DIR);
    EXPECT_TRUE(shot.save(QString(ZV_SCREENS_DIR) + "/deskbridge-xvfb-openbox-alert-placed-at-show.png"));

    // Moved by the user, it stays where she put it.
    alert.window->move(free.topLeft() + QPoint(100, 100));
    for (int i = 0; i < 30 && alert.window->frameGeometry().topLeft() != free.topLeft() + QPoint(100, 100); ++i)
        Settle(100);
    Settle(500);
    EXPECT_EQ(alert.window->frameGeometry().topLeft(), free.topLeft() + QPoint(100, 100));
}

TEST(XcbScene, ClosingTheMainWindowByTheWindowManagerHidesIt)
{
    FakeHost host;
    Scene main({800, 548}, "Razeduzo", "Main window");
    main.bridge.setIsMainWindow(true);
    RunTool("xdotool", {"windowactivate", "--sync", main.id()});
    RunTool("xdotool", {"key", "--clearmodifiers", "alt+F4"});
    for (int i = 0; i < 50 && main.window->isVisible(); ++i)
        Settle(100);
    EXPECT_FALSE(main.window->isVisible()) << "hidden, not closed";
    host.advance(QtDeskBridge::kHideDelayMs);
    EXPECT_EQ(QtDeskBridge::activationPolicy(), ActivationPolicy::kAccessory);
    EXPECT_TRUE(main.bridge.applicationShouldHandleReopen());
    Settle();
    EXPECT_TRUE(main.window->isVisible());
    EXPECT_EQ(QtDeskBridge::activationPolicy(), ActivationPolicy::kRegular);
}

}  // namespace
}  // namespace deskbridge

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
