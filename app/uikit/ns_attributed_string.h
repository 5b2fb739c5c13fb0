// Styled text: a plain string with character formats over ranges and one
// paragraph style. It is never parsed from the text itself, so a server's
// message or a device's name shows exactly as it was sent, tags included.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QTextCharFormat>

#include <optional>
#include <vector>

enum class NSLineBreakMode { kByWordWrapping, kByCharWrapping, kByClipping, kByTruncatingTail };

struct NSParagraphStyle {
    qreal lineSpacing = 0;  // points added between two lines
    std::optional<Qt::Alignment> alignment;  // horizontal only
    std::optional<NSLineBreakMode> lineBreakMode;
};

class NSAttributedString {
public:
    struct Run {
        int start = 0;
        int length = 0;
        QTextCharFormat format;
    };

    NSAttributedString() = default;
    explicit NSAttributedString(QString text) : string_(std::move(text)) {}
    // The whole text in one font and colour.
    NSAttributedString(QString text, const QFont& font, const QColor& color);

    const QString& string() const { return string_; }
    int length() const { return int(string_.size()); }
    bool isEmpty() const { return string_.isEmpty(); }

    // Merges `format` into the characters [start, start + length), clipped to the text.
    void addAttributes(const QTextCharFormat& format, int start, int length);
    void addAttributes(const QTextCharFormat& format) { addAttributes(format, 0, length()); }
    void setFont(const QFont& font, int start, int length);
    void setForegroundColor(const QColor& color, int start, int length);
    // The characters' formats, one run per stretch of equal formats, covering the text.
    const std::vector<Run>& runs() const { return runs_; }
    // The format at `index` (the empty format outside every run).
    QTextCharFormat formatAt(int index) const;

    NSParagraphStyle& paragraphStyle() { return paragraph_; }
    const NSParagraphStyle& paragraphStyle() const { return paragraph_; }

    bool operator==(const NSAttributedString& other) const;

private:
    QString string_;
    std::vector<Run> runs_;
    NSParagraphStyle paragraph_;
};
