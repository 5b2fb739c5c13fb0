// The application's one look for Qt's own widgets: a dark palette and a
// style sheet made from the theme's colours, so menus, the menu bar, scroll
// bars, tables and their headers, plain buttons, inputs and tool tips match
// the screens drawn by the app's views. The app keeps this dark look whatever
// the desktop prefers: the palette sets every role, so the desktop's light
// palette never shows through, and every DynamicColor resolves to its dark
// side. A tray menu the desktop draws itself (over D-Bus) follows the
// desktop's menus; one Qt draws takes this look.
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

class QApplication;
class QWidget;

class AppTheme {
public:
    // Fusion and the palette on the whole application; each menu, menu bar,
    // scroll bar, table, header and tool tip gets its part of the style sheet
    // as it is first polished (one with a sheet of its own keeps that).
    static void apply(QApplication& app);
    static QPalette palette();
    // All the rules, and the ones for `widget`'s kind (empty: none).
    static QString styleSheet();
    static QString styleSheetFor(const QWidget* widget);

    // The palette's texts as drawn on the screen background (opaque).
    static QColor text();
    static QColor secondaryText();
    static QColor disabledText();
    static QColor placeholderText();
};
