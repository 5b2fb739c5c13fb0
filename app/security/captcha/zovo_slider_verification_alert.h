// The captcha card: a white card on a dimmed backdrop over the active window
// (else the main one), with a title, a description, a close button and the
// captcha view. Showing and hiding animate over 0.3 s on the runtime's clock.
#pragma once

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class Timer;
class UIButton;

class ZovoSliderVerificationAlert : public QObject {
    Q_OBJECT
public:
    static constexpr int64_t kAnimationMs = 300;
    static constexpr int kSideMargin = 32;
    static constexpr int kCardHeight = 220;

    explicit ZovoSliderVerificationAlert(QWidget* contentView, QObject* parent = nullptr);
    ~ZovoSliderVerificationAlert() override;

    void show();
    void hide();
    bool isShown() const { return backgroundView != nullptr; }
    // The close button's tap, after the card began to hide.
    std::function<void()> onClose;

    QPointer<QWidget> contentView, backgroundView, containerView;
    QPointer<QLabel> titleLabel, descriptionLabel;
    QPointer<UIButton> closeButton;

    // The window the card covers: the active one, else the main one, else
    // the first visible top-level window.
    static QWidget* hostWindow();

private:
    void animate(bool in);
    void step();
    std::unique_ptr<Timer> timer_;
    int64_t startMs_ = 0;
    bool in_ = true;
};
