// Colours that follow the light or dark appearance. A DynamicColor is either
// one fixed colour or a light/dark pair that is resolved each time it is
// painted, by the appearance of the widget it paints (its palette), so a view
// made before a switch of appearance paints the new look. Tests pin the
// appearance with setAppearanceOverrideForTesting.
#pragma once

#include <QColor>

#include <optional>

class QWidget;

class DynamicColor {
public:
    // The interface styles, numbered as the platform's trait collection does.
    enum class Appearance { kUnspecified = 0, kLight = 1, kDark = 2 };

    // No colour: nothing is painted (the platform's nil or clear).
    DynamicColor() = default;
    // One colour whatever the appearance.
    DynamicColor(const QColor& color) : light_(color), dark_(color), valid_(color.isValid()) {}  // NOLINT: implicit
    DynamicColor(Qt::GlobalColor color) : DynamicColor(QColor(color)) {}  // NOLINT
    // A pair. An invalid side resolves to black in the dark appearance and to
    // white in every other one.
    static DynamicColor lightDark(const QColor& light, const QColor& dark);

    bool isValid() const { return valid_; }
    bool isDynamic() const { return dynamic_; }
    // The colour for `widget`'s appearance (the application's when null).
    QColor resolve(const QWidget* widget) const;
    QColor resolve(Appearance appearance) const;

    // Dark when the widget's window colour is dark, unless a test pinned it.
    static Appearance appearanceOf(const QWidget* widget);
    static void setAppearanceOverrideForTesting(std::optional<Appearance> appearance);

    bool operator==(const DynamicColor& other) const;

private:
    QColor light_, dark_;
    bool valid_ = false;
    bool dynamic_ = false;
};
