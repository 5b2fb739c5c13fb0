/*
 * Unpacks hexadecimal colour values into QColor, pairs light colours with dark ones, and makes
 * translucent white and black, with a given alpha held to 0..1.
 */
#include "app/widgets/theme/ui_color.h"

#include <algorithm>

namespace {
// Channels are divided by 255 in single precision.
float Channel(uint64_t v, int shift)
{
    return float((v >> shift) & 0xFF) / 255.0f;
}
}  // namespace

QColor UIColor::_colorRGB(uint64_t rgb)
{
    return _colorRGB(rgb, 1.0);
}

QColor UIColor::_colorRGB(uint64_t rgb, double alpha)
{
    // Red starts at bit 16, so 0x3773F5 gives 0x37, or 55 / 255.
    return QColor::fromRgbF(Channel(rgb, 16), Channel(rgb, 8), Channel(rgb, 0), float(std::clamp(alpha, 0.0, 1.0)));
}

QColor UIColor::_colorRGBA(uint64_t rgba)
{
    // Alpha takes the low byte here, so each colour channel sits 8 bits higher than in
    // _colorRGB().
    return QColor::fromRgbF(Channel(rgba, 24), Channel(rgba, 16), Channel(rgba, 8), Channel(rgba, 0));
}

DynamicColor UIColor::_colorLight(const QColor& light, const QColor& dark)
{
    return DynamicColor::lightDark(light, dark);
}

DynamicColor UIColor::_colorLightRGB(uint64_t light_rgb, uint64_t dark_rgb)
{
    return DynamicColor::lightDark(_colorRGB(light_rgb), _colorRGB(dark_rgb));
}

QColor UIColor::white(double alpha)
{
    return QColor::fromRgbF(1, 1, 1, float(std::clamp(alpha, 0.0, 1.0)));
}

QColor UIColor::black(double alpha)
{
    return QColor::fromRgbF(0, 0, 0, float(std::clamp(alpha, 0.0, 1.0)));
}
