/*
 * Cuts a string to a unit limit: "ab" plus an emoji, cut to 3, gives "ab".
 */
#include "app/shell/feedback/feedback_text_limits.h"

QString CutToUtf16Units(const QString& text, int units)
{
    if (units <= 0) return QString();
    if (text.size() <= units) return text;
    int n = units;
    if (text.at(n - 1).isHighSurrogate()) --n;
    return text.left(n);
}
