// Where alertLocate puts a window: a pure function of the screen, the part of
// it panels leave free and the window's frame size, in the desktop's
// coordinates (origin top left, the screen's own origin included).
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <cstdint>

namespace deskbridge {

// Where the panel that stands for the Dock was seen.
enum class PanelSide { kNone, kLeft, kBottom, kRight };

struct Placement {
    QPoint origin;
    PanelSide panel = PanelSide::kNone;  // mode 2 only
};

// Mode 0 centres, 2 puts the window in the lower-right corner clear of a
// bottom or right panel, any other mode at the lower-left (origin) corner.
Placement PlaceWindow(int64_t mode, const QRect& screen, const QRect& available, const QSize& window);

}  // namespace deskbridge
