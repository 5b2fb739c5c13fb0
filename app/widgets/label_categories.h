// Operations on every label: text from a localisation key, line spacing, and
// the rolling number that counts from one value to another one step every
// 0.95 s (the ping diagnosis shows its progress so). Texts are plain text;
// line spacing goes through a document whose text was inserted as plain text.
#pragma once

#include <QLabel>
#include <QString>

#include <cstdint>

void setLocalizedText(QLabel* label, const std::string& key);
QString localizedText(const QLabel* label);

// Line spacing 4 (or `spacing`) and tail truncation over the label's text;
// a label without text is left as it is.
void setParagraphModule(QLabel* label);
void setParagraphModuleWithPadding(QLabel* label, int spacing);
// Plain text when `spacing` is below 0.01, else the text with that line spacing.
void setText(QLabel* label, const QString& text, double lineSpacing);
// The label's text as the user reads it (rich text made here counts as its plain text).
QString plainText(const QLabel* label);

// The rolling number's steps: N + 1 values a + (b - a) * k / N, each made
// when it is shown.
struct RollingNumberSteps {
    double from = 0;
    double to = 0;
    int64_t steps = 1;
    int64_t next = 0;  // the index of the next value to show
    bool empty() const { return next > steps; }
    QString take();
};

// At most this many steps, whatever the distance: a roll over 10^9 would
// otherwise make 5 * 10^7 texts.
constexpr int64_t kRollingMaxSteps = 1000;
constexpr int64_t kRollingPaceMs = 950;

// Starts a roll; a roll still running on the label stops there.
void animationFromNum(QLabel* label, double from, double to, double duration);
void stopRunning(QLabel* label);
bool isRunning(const QLabel* label);
// Shows the next value and schedules the following one 0.95 s later.
void changeLabelTitleWithDelayTime(QLabel* label, double delay, RollingNumberSteps steps);
// 1 for a magnitude of 0 or less, 9 below 1000, else magnitude / 20.
int64_t getCountFromNum(double magnitude);
