// The system font at a size in points (points are pixels at scale 1): the
// application's font family, with Chinese texts falling back to the
// installed CJK font.
#pragma once

#include <QFont>

class UIFont {
public:
    static QFont systemFontOfSize(qreal points);
    static QFont boldSystemFontOfSize(qreal points);
};
