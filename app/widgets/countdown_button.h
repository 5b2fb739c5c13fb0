// Buttons that ask for a verification code: CountdownButton disables itself
// for a number of seconds once clicked and shows the seconds left;
// RuzCountdownButton is the product's look of it. The tick is a one-second
// timer on the main queue.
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

    long countdownDuration = 60;
    QString countdownFormat;
    QString normalTitle;
    bool isCountingDown() const { return counting_; }
    long remainingSeconds() const { return remaining_; }
    std::function<bool()> shouldStartCountdownBlock;
    std::function<void()> countdownFinishedBlock;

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
    virtual void setupDefaultValues();
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    bool counting_ = false;
    long remaining_ = 0;
    std::unique_ptr<Timer> countdownTimer_;
    QString normalStateTitle_, disabledStateTitle_;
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
