// The hidden debug switch: ten quick single-pointer taps on a view (the
// About window's title) toggle the settings' debugLog; the view is green
// while it is on. The switch keeps no state of its own.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>

// The tap recognizer of one view: counts left-button clicks and one-point
// touches, each within the double-click interval of the one before; a touch
// with more points, another button or a late tap starts the series over.
// The tenth tap of a series calls RuzBonusEgg::tapClick.
class RuzBonusEggTapRecognizer : public QObject {
    Q_OBJECT
public:
    static constexpr int kTapsRequired = 10;

    explicit RuzBonusEggTapRecognizer(QWidget* view);
    QWidget* view() const { return view_; }
    int taps() const { return taps_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void tap();
    void restart() { taps_ = 0; }

    QPointer<QWidget> view_;
    int taps_ = 0;
    int64_t lastTapMs_ = 0;
    int touchPoints_ = 0;  // most points of the touch under way
};

class RuzBonusEgg {
public:
    // Installs the switch on `view`; a view installed while the switch is on
    // turns green at once.
    static void addBounsScene(QWidget* view);
    // The recognizer's action: toggles debugLog and the view's colour.
    static void tapClick(RuzBonusEggTapRecognizer* recognizer);

    // The system green that marks the switch on.
    static QColor systemGreen() { return QColor(0x34, 0xC7, 0x59); }
    // Milliseconds on a monotonic clock; the runtime's unless a test sets one.
    static int64_t nowMs();
    static void setClockForTesting(std::function<int64_t()> clock);
};
