// The bridge on real X11 windows under a window manager (run by
// xvfb_scene.sh inside Xvfb with openbox): a press and drag on a window's
// background moves the window, one on a button does not; the window manager
// draws none of the title-bar buttons a window hid; PNGs of the windows with
// their frames.
#include <QAbstractButton>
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

#include <iostream>
#include <memory>
#include <optional>

#include <gmock/gmock.h>

#include "app/testkit/drawn_frame.h"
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
// window framed anew is placed again once its new frame is known. A window
// without a title bar (`titled` false) has no frame to wait for.
bool WaitFramedAtCorner(const QWidget* window, bool titled = true)
{
    const QRect free = window->screen()->availableGeometry();
    auto done = [&] {
        const QRect f = window->frameGeometry();
        return (!titled || f.height() > window->height()) && f.bottomRight() == free.bottomRight();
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
    // What the window manager drew around the window, once it has framed it
    // anew after a change of hints (at most 5 s for the frame to settle).
    zv_x11::DrawnFrame drawn() const
    {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        std::optional<zv_x11::DrawnFrame> last;
        for (int i = 0; i < 50; ++i) {
            std::optional<zv_x11::DrawnFrame> now = zv_x11::ReadDrawnFrame(x11->connection(), xcb_window_t(window->winId()));
            if (now && last && now->frame == last->frame && now->buttons == last->buttons)
                break;
            last = now;
            Settle(100);
        }
        EXPECT_TRUE(last.has_value()) << "the window is gone from the server";
        return last.value_or(zv_x11::DrawnFrame{});
    }
    // A grab of the screen over the window's frame, as a user sees it.
    void saveFrame(const zv_x11::DrawnFrame& frame, const QString& name) const
    {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        QImage shot = zv_x11::GrabFrame(x11->connection(), frame);
        QDir().mkpath(ZV_SCREENS_DIR);
        EXPECT_FALSE(shot.isNull()) << "no grab of " << name.toStdString();
        EXPECT_TRUE(shot.save(QString(ZV_SCREENS_DIR) + "/" + name + ".png"));
    }
    // The names of the buttons the window's own title bar shows, if it has one.
    QStringList ownButtons() const
    {
        QStringList names;
        if (auto* bar = window->findChild<QWidget*>("deskTitleBar"); bar && bar->isVisible())
            for (auto* b : bar->findChildren<QAbstractButton*>())
                if (b->isVisible())
                    names << b->objectName();
        names.sort();
        return names;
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

// What a user sees: the window manager draws no button a window hid (the
// main window's zoom, the threat alert's three), whatever hints it honours;
// a button left is drawn by the window manager or by the window's own title
// bar. PNGs of both windows with their frames.
TEST(XcbScene, NoHiddenButtonIsDrawnAroundTheWindows)
{
    FakeHost host;
    Scene main({800, 548}, "Razeduzo", "Main window");
    main.bridge.hiddenWindowButton(kDeskButtonZoom);
    main.bridge.alertLocate(kDeskLocateCentre);
    Scene alert({400, 220}, "Razeduzo threat alert", "Threat alert");
    for (int64_t b : {kDeskButtonZoom, kDeskButtonMinimise, kDeskButtonClose})
        alert.bridge.hiddenWindowButton(b);
    alert.bridge.alertLocate(kDeskLocateLowerRight);
    EXPECT_TRUE(WaitFramedAtCorner(alert.window.get(), false));
    Settle();
    EXPECT_TRUE(main.window->isVisible());
    EXPECT_TRUE(alert.window->isVisible());

    const zv_x11::DrawnFrame m = main.drawn();
    std::cout << "main window:  " << zv_x11::Describe(m).toStdString() << " own buttons: "
              << main.ownButtons().join(",").toStdString() << "\n";
    main.saveFrame(m, "deskbridge-xvfb-main-window-frame");
    // The window manager cannot be told to leave out the zoom button alone:
    // it draws none, and the window's own title bar has the two left.
    EXPECT_EQ(m.buttons.size(), 0u) << "the window manager drew " << m.buttons.size()
                                    << " title-bar buttons around the main window";
    EXPECT_EQ(main.ownButtons(), (QStringList{"deskCloseButton", "deskMinimiseButton"}))
        << "the main window can still be minimised and closed";
    EXPECT_TRUE(m.frame.contains(main.window->geometry())) << "nothing of the window outside its frame";

    const zv_x11::DrawnFrame a = alert.drawn();
    std::cout << "threat alert: " << zv_x11::Describe(a).toStdString() << " own buttons: "
              << alert.ownButtons().join(",").toStdString() << "\n";
    alert.saveFrame(a, "deskbridge-xvfb-threat-alert-frame");
    EXPECT_EQ(a.buttons.size(), 0u) << "the window manager drew " << a.buttons.size()
                                    << " title-bar buttons around the threat alert";
    EXPECT_TRUE(a.titleBar.isEmpty()) << "no title bar of the window manager's";
    EXPECT_TRUE(alert.ownButtons().isEmpty()) << "its acknowledge button is its only way out";
    EXPECT_NE(alert.window->findChild<QWidget*>("deskTitleBar"), nullptr) << "its own bar, which moves it";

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

// The window's own bar moves it as a title bar does, and its buttons act:
// minimise, and close (the main window only hides).
TEST(XcbScene, TheOwnTitleBarMovesTheWindowAndItsButtonsAct)
{
    FakeHost host;
    Scene main({800, 548}, "Razeduzo", "Main window");
    main.bridge.setIsMainWindow(true);
    main.bridge.hiddenWindowButton(kDeskButtonZoom);
    main.bridge.alertLocate(kDeskLocateCentre);
    Settle(500);
    auto* bar = main.window->findChild<QWidget*>("deskTitleBar");
    ASSERT_NE(bar, nullptr);
    const QPoint moved = main.drag(bar, {-150, 80});
    EXPECT_GT(moved.manhattanLength(), 150) << "moved by " << moved.x() << "," << moved.y();

    auto click = [&](const char* name) {
        auto* b = bar->findChild<QAbstractButton*>(name);
        const QPoint at = b->mapToGlobal(b->rect().center());
        RunTool("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y())});
        Settle(200);
        RunTool("xdotool", {"click", "1"});
    };
    click("deskMinimiseButton");
    for (int i = 0; i < 50 && !main.window->isMinimized(); ++i)
        Settle(100);
    EXPECT_TRUE(main.window->isMinimized()) << "minimised by its own button";
    main.window->showNormal();
    main.window->raise();
    for (int i = 0; i < 50 && main.window->isMinimized(); ++i)
        Settle(100);
    Settle(500);
    click("deskCloseButton");
    for (int i = 0; i < 50 && main.window->isVisible(); ++i)
        Settle(100);
    EXPECT_FALSE(main.window->isVisible()) << "hidden by its own close button";
}

TEST(XcbScene, ClosingTheMainWindowByTheWindowManagerHidesIt)
{
    FakeHost host;
    Scene main({800, 548}, "Razeduzo", "Main window");
    main.bridge.setIsMainWindow(true);
    // A window the window manager has only just mapped may not hold its
    // focus when the first key arrives: the key is pressed again, as a user
    // would, up to five times a second apart.
    for (int attempt = 0; attempt < 5 && main.window->isVisible(); ++attempt) {
        RunTool("xdotool", {"windowactivate", "--sync", main.id()});
        RunTool("xdotool", {"key", "--clearmodifiers", "alt+F4"});
        for (int i = 0; i < 10 && main.window->isVisible(); ++i)
            Settle(100);
    }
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
