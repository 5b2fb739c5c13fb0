/*
 * Writes texts to labels and keeps everything it must remember as dynamic properties on the label
 * itself, so a plain QLabel is enough. Spaced text is shown as HTML while its source stays in a
 * property, which plainText reads back; each path that writes plain text clears that property. A
 * roll starts in animationFromNum, then changeLabelTitleWithDelayTime shows one value and queues
 * itself for the next. The running flag and the generation number, both read before a step is
 * shown, decide whether the chain goes on.
 */
#include "app/widgets/label_categories.h"

#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVariant>

#include <algorithm>
#include <cmath>

#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/system_log.h"
#include "app/foundation/runtime/dispatch.h"

namespace {

constexpr const char* kRunning = "ruz_isRunning";
constexpr const char* kRollGeneration = "ruz_rollGeneration";
constexpr const char* kPlain = "ruz_plainText";

// QLabel has no line spacing of its own, so a document carries it as a block format and the label
// gets the document's HTML. The font and alignment are read from the label now; a later change to
// them needs another call.
void styledText(QLabel* label, const QString& text, double spacing, bool truncate)
{
    QTextDocument doc;
    doc.setDefaultFont(label->font());
    QTextCursor cursor(&doc);
    QTextBlockFormat block;
    block.setLineHeight(spacing, QTextBlockFormat::LineDistanceHeight);
    block.setAlignment(label->alignment());
    cursor.setBlockFormat(block);
    // Inserted as plain text: nothing in `text` is read as markup.
    cursor.insertText(text);
    label->setTextFormat(Qt::RichText);
    label->setText(doc.toHtml());
    label->setProperty(kPlain, text);
    // A label elides only as one line; tail truncation keeps its lines.
    if (truncate)
        label->setWordWrap(true);
}

}  // namespace

// The stored text counts only while the label is in rich text format. Rich text set elsewhere,
// with no stored text, comes back as its markup.
QString plainText(const QLabel* label)
{
    if (label->textFormat() == Qt::RichText && label->property(kPlain).isValid())
        return label->property(kPlain).toString();
    return label->text();
}

void setLocalizedText(QLabel* label, const std::string& key)
{
    std::string text = LocalizedString(key);
    WriteSystemLog(text);
    label->setTextFormat(Qt::PlainText);
    label->setProperty(kPlain, QVariant());
    label->setText(QString::fromStdString(text));
}

QString localizedText(const QLabel* label) { return plainText(label); }

void setParagraphModule(QLabel* label) { setParagraphModuleWithPadding(label, 4); }

void setParagraphModuleWithPadding(QLabel* label, int spacing)
{
    QString text = plainText(label);
    if (text.isEmpty())
        return;
    styledText(label, text, spacing, true);
}

void setText(QLabel* label, const QString& text, double lineSpacing)
{
    if (text.isNull() || lineSpacing < 0.01) {
        label->setTextFormat(Qt::PlainText);
        label->setProperty(kPlain, QVariant());
        label->setText(text);
        return;
    }
    styledText(label, text, lineSpacing, false);
}

// From 0 to 100 in 9 steps, index 1 gives 11.11, shown as 11, and index 9 gives exactly 100. With
// no steps the start value is returned, which avoids dividing by zero.
QString RollingNumberSteps::take()
{
    double v = steps > 0 ? from + (to - from) * double(next) / double(steps) : from;
    ++next;
    return QString::number(std::round(v), 'f', 0);
}

// The division drops the fraction: 1000 gives 50 and 1050 gives 52. The result is at least 1, so
// callers may divide by it.
int64_t getCountFromNum(double magnitude)
{
    if (magnitude <= 0)
        return 1;
    if (magnitude < 1000)
        return 9;
    return static_cast<int64_t>(magnitude / 20);
}

// A label that has never rolled counts as running, so changeLabelTitleWithDelayTime also works
// when called without animationFromNum.
bool isRunning(const QLabel* label)
{
    QVariant v = label->property(kRunning);
    return !v.isValid() || v.toString() != "NO";
}

void stopRunning(QLabel* label) { label->setProperty(kRunning, QStringLiteral("NO")); }

void animationFromNum(QLabel* label, double from, double to, double duration)
{
    label->setProperty(kRunning, QStringLiteral("YES"));
    // A new roll replaces a running one: the old one's next step finds another generation.
    label->setProperty(kRollGeneration, label->property(kRollGeneration).toLongLong() + 1);
    // Equal ends still give one step, so the same value is shown twice. A distance of 20000 gives
    // exactly 1000 steps, and greater ones are capped there.
    int64_t n = std::min(getCountFromNum(std::fabs(to - from)), kRollingMaxSteps);
    RollingNumberSteps steps{from, to, n, 0};
    double delay = duration / double(n);
    WriteSystemLog("rolling number: " + std::to_string(delay) + " s per step, " + std::to_string(n + 1) +
                   " values from " + QString::number(from, 'f', 0).toStdString() + " to " +
                   QString::number(to, 'f', 0).toStdString());
    changeLabelTitleWithDelayTime(label, delay, steps);
}

void changeLabelTitleWithDelayTime(QLabel* label, double delay, RollingNumberSteps steps)
{
    if (!isRunning(label))
        return;
    // The flag turns to NO one pace after the last value appeared, because the call that finds no
    // value left is the one that ends the roll.
    if (steps.empty()) {
        label->setProperty(kRunning, QStringLiteral("NO"));
        return;
    }
    label->setTextFormat(Qt::PlainText);
    label->setProperty(kPlain, QVariant());
    label->setText(steps.take());
    QPointer<QLabel> weak(label);
    qlonglong generation = label->property(kRollGeneration).toLongLong();
    // The steps are captured after take() has moved the index on, so the queued call shows the
    // following value. The label may be deleted during the wait, hence the weak pointer.
    MainQueue::After(kRollingPaceMs, [weak, delay, steps, generation] {
        if (weak && weak->property(kRollGeneration).toLongLong() == generation)
            changeLabelTitleWithDelayTime(weak, delay, steps);
    });
}
