#include "plugins/deskbridge/placement.h"

namespace deskbridge {

Placement PlaceWindow(int64_t mode, const QRect& screen, const QRect& available, const QSize& window)
{
    const int sw = screen.width();
    const int sh = screen.height();
    const int ww = window.width();
    const int wh = window.height();
    Placement out;
    // Offsets below are measured up from the screen's bottom edge, as the
    // desktop the placement rules come from counts them; `top` turns them round.
    auto top = [&](int fromBottom) { return sh - wh - fromBottom; };
    if (mode == 0) {
        out.origin = QPoint((sw - ww) / 2, (sh - wh) / 2);
    } else if (mode == 2) {
        int x = sw - ww;
        int up = 0;
        const int screenBottom = screen.y() + sh;
        const int freeBottom = available.y() + available.height();
        if (available.x() > screen.x()) {
            out.panel = PanelSide::kLeft;
        } else if (freeBottom < screenBottom) {
            out.panel = PanelSide::kBottom;
            up = screenBottom - freeBottom;
        } else if (available.width() < sw) {
            out.panel = PanelSide::kRight;
            x = sw - ww - (sw - available.width());
        }
        out.origin = QPoint(x, top(up));
    } else {
        out.origin = QPoint(0, top(0));
    }
    out.origin += screen.topLeft();
    return out;
}

}  // namespace deskbridge
