/*
 * Derives fonts from the application's font, with the size rounded to whole pixels and kept at 1
 * or more, since setPixelSize rejects zero and below.
 */
#include "app/uikit/ui_font.h"

#include <QApplication>
#include <QtMath>

QFont UIFont::systemFontOfSize(qreal points)
{
    QFont f = QApplication::font();
    f.setPixelSize(std::max(1, qRound(points)));
    return f;
}

QFont UIFont::boldSystemFontOfSize(qreal points)
{
    QFont f = systemFontOfSize(points);
    f.setBold(true);
    return f;
}
