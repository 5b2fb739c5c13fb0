// The modal alert host: a view controller presented over the presenter's
// window that dims it (black at 0.4, fading in over 0.2 s), takes all input
// and shows one alert card at the middle of the 800 x 548 main window. The
// class methods build the card, hand it wrappers that close the host first
// and then run the caller's callback, and present it.
//
// The host derives from UIKit's UIViewController rather than the screens'
// RuzBaseViewController, which lives in the shell above the widgets; the
// shell's base controller replaces an open alert when a screen presents a
// new one, and the replaced host then runs its caller's cancel callback.
#pragma once

#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QVariant>

#include <functional>

#include "app/uikit/ui_view_controller.h"

#include "app/widgets/ruz_alert_content_view.h"
class QPropertyAnimation;

class RuzAlert : public UIViewController {
    Q_OBJECT
public:
    static constexpr qreal kWindowWidth = 800;
    static constexpr qreal kWindowHeight = 548;
    static constexpr int kFadeMs = 200;
    static constexpr double kBackdropAlpha = 0.4;

    explicit RuzAlert(QObject* parent = nullptr);
    ~RuzAlert() override;

    // The standard form: confirm gets the check box's state; nothing is shown without a controller.
    static RuzAlert* alertWithViewController(UIViewController* controller, const QImage& statusImg,
                                             const QString& title, const QString& message, const QString& clickBox,
                                             const QString& cancelButtonTitle, const QString& confirmButtonTitle,
                                             std::function<void(bool)> confirmBlock,
                                             std::function<void()> cancelBlock);
    // One button: the callback runs first and the alert closes only when it
    // returns true; without a callback the button just closes.
    static RuzAlert* alertWithViewController(UIViewController* controller, const QString& title,
                                             const QString& message, const QString& confirmButtonTitle,
                                             std::function<bool()> confirmBlock);
    // The shell's upgrade card (its confirm callback gets an empty value).
    static RuzAlert* alertUpgradeWithViewController(UIViewController* controller, const QString& currentVersion,
                                                    const QString& newVersion, const QString& updateLogs,
                                                    const QString& cancelButtonTitle,
                                                    const QString& confirmButtonTitle,
                                                    std::function<void(const QVariant&)> confirmBlock);
    // The message pair on the standard card (192 high): confirm gets the check box's state.
    static RuzAlert* alertUpgradeWithViewController(UIViewController* controller, const QString& message,
                                                    const QString& message2, const QString& cancelButtonTitle,
                                                    const QString& confirmButtonTitle,
                                                    std::function<void(const QVariant&)> confirmBlock);
    // The shell's update-lines card over the top controller; a forced one
    // stays after confirm, ignores cancel and is never replaced.
    static RuzAlert* alertWithUpgradeStrings(const QStringList& lines, bool isforce, std::function<void()> confirmBlock);
    // Account security's bind-mobile card.
    static RuzAlert* alertBindMobileWithViewController(UIViewController* controller,
                                                       std::function<void(const QVariant&)> bindedInfo,
                                                       std::function<void(const QVariant&)> success);

    std::function<void()> confirmBlock;
    std::function<void()> cancelBlock;

    // Shows `card` over `controller` (the last step of every class method).
    void alertWithViewcontroller(UIViewController* controller, RuzAlert_baseContent* card);
    // Ends editing, clears both callbacks, dismisses at once; `completion` runs once gone.
    void _dismiss(std::function<void()> completion);
    void dismiss() { _dismiss(nullptr); }
    // The host's own cancel callback, then the dismissal.
    void cancel();

    RuzAlert_baseContent* card() const { return card_; }
    bool isForced() const { return forced_; }
    // The caller's cancel callback, run when another alert replaces this one.
    std::function<void()> replacedBlock;
    // The dimming over the presenter (black at 0.4); a sheet that dims
    // itself makes it clear.
    void setBackdropColor(const QColor& color);
    QColor backdropColor() const { return backdrop_; }

    void loadView() override;

private:
    friend class RuzAlertBackdrop;
    void touchesBegan();
    void wasRemoved();
    static RuzAlert* present(UIViewController* controller, RuzAlert* host, RuzAlert_baseContent* card);

    QPointer<RuzAlert_baseContent> card_;
    QPointer<QPropertyAnimation> fade_;
    bool forced_ = false;
    bool closing_ = false;
    bool presented_ = false;
    QColor backdrop_ = QColor::fromRgbF(0, 0, 0, float(kBackdropAlpha));
};
