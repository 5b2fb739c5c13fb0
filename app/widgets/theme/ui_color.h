// The widgets' colours: packed hexadecimal values as colours, light/dark
// pairs (DynamicColor), and the accent and state colours the widgets share.
#pragma once

#include <QColor>

#include <cstdint>

#include "app/uikit/ui_color.h"

class UIColor {
public:
    // Low 24 bits 0xRRGGBB, opaque; higher bits are ignored.
    static QColor _colorRGB(uint64_t rgb);
    // Alpha clamped to [0, 1].
    static QColor _colorRGB(uint64_t rgb, double alpha);
    // 0xRRGGBBAA: red in the top byte, alpha in the bottom one.
    static QColor _colorRGBA(uint64_t rgba);
    // An invalid side draws black when dark and white otherwise.
    static DynamicColor _colorLight(const QColor& light, const QColor& dark);
    static DynamicColor _colorLightRGB(uint64_t light_rgb, uint64_t dark_rgb);

    // The shared colours of the dark theme.
    static QColor accent() { return QColor(55, 115, 245); }            // #3773F5
    static QColor accentHover() { return QColor(64, 128, 255); }       // #4080FF
    static QColor accentPressed() { return QColor(14, 68, 210); }
    static QColor errorBorder() { return QColor(221, 58, 95); }        // #DD3A5F
    static QColor highlightedTabTitle() { return QColor(64, 128, 255); }
    static QColor inputBorder() { return white(0.1); }                 // and the thin divider line
    static QColor inputPlaceholder() { return white(0.3); }            // and read-only input text
    static QColor unselectedTab() { return white(0.4); }
    static QColor inputText() { return white(0.8); }
    // Texts and surfaces of the look.
    static QColor primaryText() { return white(0.8); }
    static QColor secondaryText() { return white(0.6); }
    static QColor disabledText() { return white(0.4); }
    static QColor screenBackground() { return QColor(18, 18, 18); }
    static QColor cardBackground() { return QColor(31, 31, 31); }
    static QColor raisedCardBackground() { return QColor(41, 41, 41); }

    // White at `alpha` (0..1).
    static QColor white(double alpha);
    static QColor black(double alpha);
};
