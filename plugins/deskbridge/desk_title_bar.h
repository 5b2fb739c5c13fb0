// A window's own title bar, for a window with hidden buttons: window
// managers that draw every title-bar button whatever the window's hints say
// (openbox, among others) are asked for no title bar at all, and this bar
// shows the window's title and the buttons it keeps (maybe none). A press
// on the bar moves the window, as on a title bar the window manager draws.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

class QLabel;

namespace deskbridge {

class DeskTitleBar final : public QWidget {
public:
    static constexpr int kHeight = 28;

    explicit DeskTitleBar(QWidget* window);

    // Which of the window's buttons the bar shows.
    void setButtons(bool minimise, bool zoom, bool close);
    // Follows the window's title and width.
    void sync();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QPointer<QWidget> window_;
    QLabel* title_;
    QAbstractButton* minimise_;
    QAbstractButton* zoom_;
    QAbstractButton* close_;
};

// The edge of a window the window manager draws no frame around: a thin line
// on top of everything inside, so the window stands apart from one of the
// same colour behind it. Presses pass through it.
class DeskWindowEdge final : public QWidget {
public:
    explicit DeskWindowEdge(QWidget* window);
    void sync();

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace deskbridge
