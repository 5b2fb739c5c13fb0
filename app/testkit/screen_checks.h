// What every saved screen is checked for, on the widget tree it was grabbed
// from: text that does not fit its widget (a label, button or input hint whose
// text is wider or taller than its room) and text whose contrast with the
// background under it is below 4.5:1 (3:1 for large or disabled text).
//
// ZV_SCREEN_CHECKS in the environment: "on" (the default) makes each finding a
// test failure, "report" only prints it (and appends it to
// <screens>/screen-checks.txt), "off" skips the checks.
//
// A widget whose text is meant to be cut short says so with the dynamic
// property "textMayElide" holding the reason (a long name in a fixed column);
// one that lays out its title itself (wrapped under an icon) with
// "drawsOwnText". The few colours of the look that read with less contrast
// are listed in screen_checks.cpp with their reasons and floors, as are the
// buttons that fade as a whole while they cannot be pressed.
#pragma once

#include <QImage>
#include <QString>

#include <string>
#include <vector>

class QWidget;

struct ScreenFinding {
    enum class Kind { kTextDoesNotFit, kLowContrast };
    Kind kind;
    QString widget;  // object name, else class and the nearest named ancestor
    QString text;
    QString detail;  // sizes or colours and the ratio
    QString describe() const;
};

// The findings on `root` and its visible descendants as `shot` (root's grab
// at its device pixel ratio) shows them.
std::vector<ScreenFinding> CheckScreen(QWidget* root, const QImage& shot);

// WCAG contrast ratio of two opaque colours (1 to 21).
double ContrastRatio(const QColor& a, const QColor& b);

// Runs CheckScreen as the environment asks for the screen saved as `name`:
// failures of the running test, printed lines, or nothing.
void ApplyScreenChecks(QWidget* root, const QImage& shot, const std::string& name);
