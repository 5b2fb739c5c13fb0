// Buttons that ask for a verification code: CountdownButton disables itself
// for a number of seconds once clicked and shows the seconds left;
// RuzCountdownButton is the product's look of it. ZovoCountdownButton is the
// form a code sender drives (sending, counting, reset): a tap alone starts
// nothing. The tick is a one-second timer on the main queue.
#pragma once

#include <QColor>
#include <QPushButton>

#include <functional>
#include <memory>

class Timer;

class CountdownButton : public QPushButton {
    Q_OBJECT
public:
    explicit CountdownButton(QWidget* parent = nullptr);
    ~CountdownButton() override;

    // Values below 1 count as this.
    static constexpr long kDefaultDuration = 60;

    long countdownDuration = 60;
    QString countdownFormat;
    QString normalTitle;
    bool isCountingDown() const { return counting_; }
    long remainingSeconds() const { return remaining_; }
    std::function<bool()> shouldStartCountdownBlock;
    std::function<void()> countdownFinishedBlock;

    // Disabled, titled with the sending text until a countdown or a reset.
    void startSending();
    void startCountdown();
    void stopCountdown();
    virtual void resetButton();
    void buttonTapped();
    void updateCountdown();
    void updateButtonTitle();

    // The title of the normal and of the disabled state; the button shows
    // the one of the state it is in.
    void setTitle(const QString& title, bool disabledState);
    QString title(bool disabledState) const;
    void setTitleColor(const QColor& color, bool disabledState);
    QColor titleColor(bool disabledState) const;
    // The text shown now (the state's title).
    QString shownTitle() const;

protected:
    // `startsOnTap` false: a click runs no countdown of its own.
    CountdownButton(QWidget* parent, bool startsOnTap);
    virtual void setupDefaultValues();
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    bool counting_ = false;
    long remaining_ = 0;
    std::unique_ptr<Timer> countdownTimer_;
    QString normalStateTitle_, disabledStateTitle_;  // a null disabled title: none
    QColor normalColor_, disabledColor_;
};

class RuzCountdownButton : public CountdownButton {
    Q_OBJECT
public:
    explicit RuzCountdownButton(QWidget* parent = nullptr);
    void resetButton() override;

protected:
    void setupDefaultValues() override;
};

class ZovoCountdownButton : public CountdownButton {
    Q_OBJECT
public:
    explicit ZovoCountdownButton(QWidget* parent = nullptr);
};
