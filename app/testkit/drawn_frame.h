// What the window manager drew around a top-level X11 window: the frame it
// put the window in, the frame's extents as it publishes them, and the
// buttons shown in the frame's title bar, read from the frame's own child
// windows. Tests check these instead of the hints a window asks with, since
// a window manager is free to draw buttons the hints leave out.
#pragma once

#include <xcb/xcb.h>

#include <QImage>
#include <QMargins>
#include <QRect>
#include <QString>

#include <optional>
#include <vector>

namespace zv_x11 {

struct DrawnFrame {
    // The window the manager put the client in (a child of the root), in
    // root coordinates; the client's own rectangle when it is not framed.
    QRect frame;
    QRect client;
    // _NET_FRAME_EXTENTS (left, top, right, bottom) when the manager set them.
    std::optional<QMargins> extents;
    // The strip above the client inside the frame (empty without a title bar).
    QRect titleBar;
    // Shown (viewable) buttons of the title bar, left to right, in root coordinates.
    std::vector<QRect> buttons;
    bool framed() const { return frame != client; }
};

// Reads the frame of `client`; nothing when the window is gone or the server
// does not answer.
std::optional<DrawnFrame> ReadDrawnFrame(xcb_connection_t* connection, xcb_window_t client);

// One line of JSON for logs and scripts.
QString Describe(const DrawnFrame& frame);

// A grab of the root window over the frame and `margin` pixels around it
// (clipped to the screen): the window as a user sees it, frame included.
QImage GrabFrame(xcb_connection_t* connection, const DrawnFrame& frame, int margin = 16);

}  // namespace zv_x11
