// The countdown confirmation card: an in-window card over the 800 x 548 main
// window whose confirm button unlocks after a countdown (the change-device
// prompt: 5 seconds). Either button runs its callback and removes the card.
#pragma once

#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>

#include "app/uikit/ns_attributed_string.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_label.h"

class Timer;

class AlertCustomView : public UIView {
    Q_OBJECT
public:
    static constexpr int64_t kChangeDeviceSeconds = 5;

    explicit AlertCustomView(QWidget* parent = nullptr);
    ~AlertCustomView() override;

    // The change-device prompt naming `deviceName` (its first occurrence in
    // the accent colour); nothing for an empty name. Returns the card or null.
    static AlertCustomView* alertWithShit(const QString& deviceName, QWidget* superView,
                                          std::function<void()> confirm, std::function<void()> cancelAction);
    // Builds the card over `superView` with a countdown of `timeInterval` seconds.
    void showAddToSuperView(QWidget* superView, const QString& title, const NSAttributedString& message,
                            int64_t timeInterval, std::function<void()> confirm, std::function<void()> cancelAction);

    std::function<void()> confirmActionBlock;
    std::function<void()> cancelActionBlock;
    QPointer<UIButton> confirmButton;
    QPointer<UIButton> cancelButton;
    QPointer<UILabel> titleLabel;
    QPointer<UILabel> messageLabel;
    int64_t count = 0;
    bool isCounting() const { return timer_ != nullptr; }

    // One countdown step (every second while counting).
    void timeChange();
    // Both buttons' action: tag 1 cancels, tag 2 confirms.
    void click(UIButton* sender);

private:
    void stopTimer();
    std::unique_ptr<Timer> timer_;
};
