/*
 * Resolves a colour, fixed or a light/dark pair, to a concrete QColor at the moment of asking. The
 * widget overload picks the appearance through appearanceOf, which consults the process-wide
 * override first and a palette second, then hands over to the appearance overload. An invalid
 * colour comes out transparent from both.
 */
#include "app/uikit/ui_color.h"

#include <QGuiApplication>
#include <QPalette>
#include <QWidget>

namespace {
std::optional<DynamicColor::Appearance> g_override;
}

DynamicColor DynamicColor::lightDark(const QColor& light, const QColor& dark)
{
    DynamicColor c;
    c.light_ = light.isValid() ? light : QColor(Qt::white);
    c.dark_ = dark.isValid() ? dark : QColor(Qt::black);
    c.valid_ = true;
    c.dynamic_ = true;
    return c;
}

QColor DynamicColor::resolve(const QWidget* widget) const
{
    if (!valid_)
        return QColor(Qt::transparent);
    if (!dynamic_)
        return light_;
    return resolve(appearanceOf(widget));
}

QColor DynamicColor::resolve(Appearance appearance) const
{
    if (!valid_)
        return QColor(Qt::transparent);
    return appearance == Appearance::kDark ? dark_ : light_;
}

DynamicColor::Appearance DynamicColor::appearanceOf(const QWidget* widget)
{
    if (g_override)
        return *g_override;
    QPalette palette = widget ? widget->palette() : QGuiApplication::palette();
    // Lightness runs from 0 to 255, so a window colour of 127 counts as dark and one of 128 as
    // light.
    return palette.color(QPalette::Window).lightness() < 128 ? Appearance::kDark : Appearance::kLight;
}

void DynamicColor::setAppearanceOverrideForTesting(std::optional<Appearance> appearance)
{
    g_override = appearance;
}

bool DynamicColor::operator==(const DynamicColor& other) const
{
    if (valid_ != other.valid_)
        return false;
    // Two invalid colours are equal whatever their sides hold; a fixed colour differs from a pair
    // even when both sides match.
    return !valid_ || (dynamic_ == other.dynamic_ && light_ == other.light_ && dark_ == other.dark_);
}
