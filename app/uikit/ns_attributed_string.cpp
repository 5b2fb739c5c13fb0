/*
 * Keeps the styling of a text as runs of equal formats, with the styling constructor and both
 * setters going through addAttributes. That method spreads the runs out to one format per
 * character, merges the new one in and rebuilds the runs, so its cost follows the text's length
 * and not the range's. Comparison relies on the runs being rebuilt this way.
 */
#include "app/uikit/ns_attributed_string.h"

#include <algorithm>

NSAttributedString::NSAttributedString(QString text, const QFont& font, const QColor& color)
    : string_(std::move(text))
{
    QTextCharFormat f;
    f.setFont(font);
    f.setForeground(color);
    addAttributes(f);
}

void NSAttributedString::addAttributes(const QTextCharFormat& format, int start, int length)
{
    int n = this->length();
    // The two ends are clipped separately: start -2 with length 5 styles characters 0 to 2, and a
    // range beyond the text changes nothing.
    int from = std::clamp(start, 0, n);
    int to = std::clamp(start + std::max(0, length), 0, n);
    if (from >= to)
        return;
    // Per-character formats, merged, then folded back into runs.
    std::vector<QTextCharFormat> chars(static_cast<size_t>(n));
    for (const Run& r : runs_)
        for (int i = r.start; i < r.start + r.length; ++i)
            chars[size_t(i)] = r.format;
    // Merging overrides only the properties `format` sets, so a new colour leaves an earlier font
    // in place.
    for (int i = from; i < to; ++i)
        chars[size_t(i)].merge(format);
    runs_.clear();
    for (int i = 0; i < n;) {
        // Bold on [2, 4) of six plain characters gives three runs, each two long, starting at 0, 2
        // and 4.
        int j = i + 1;
        while (j < n && chars[size_t(j)] == chars[size_t(i)])
            ++j;
        runs_.push_back(Run{i, j - i, chars[size_t(i)]});
        i = j;
    }
}

void NSAttributedString::setFont(const QFont& font, int start, int length)
{
    QTextCharFormat f;
    f.setFont(font);
    addAttributes(f, start, length);
}

void NSAttributedString::setForegroundColor(const QColor& color, int start, int length)
{
    QTextCharFormat f;
    f.setForeground(color);
    addAttributes(f, start, length);
}

QTextCharFormat NSAttributedString::formatAt(int index) const
{
    for (const Run& r : runs_)
        if (index >= r.start && index < r.start + r.length)
            return r.format;
    return {};
}

bool NSAttributedString::operator==(const NSAttributedString& other) const
{
    if (string_ != other.string_ || runs_.size() != other.runs_.size())
        return false;
    for (size_t i = 0; i < runs_.size(); ++i)
        if (runs_[i].start != other.runs_[i].start || runs_[i].length != other.runs_[i].length ||
            runs_[i].format != other.runs_[i].format)
            return false;
    return paragraph_.lineSpacing == other.paragraph_.lineSpacing &&
           paragraph_.alignment == other.paragraph_.alignment &&
           paragraph_.lineBreakMode == other.paragraph_.lineBreakMode;
}
