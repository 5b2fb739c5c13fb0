/*
 * Hosts one alert card on a dimmed backdrop and sees to it that the host is gone before the
 * caller's callback runs, save where an alert may stay open after confirm. The class methods
 * create a host, build a card whose blocks point back to the host weakly, and pass both to
 * present, which hands them to alertWithViewcontroller. A button then leads to _dismiss, which
 * runs its completion and deletes the host. If another presentation takes the backdrop out of the
 * window instead, its event handler calls wasRemoved. The flags presented_ and closing_ tell these
 * two endings apart, and forced_ makes later alerts give way.
 */
#include "app/widgets/ruz_alert.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>

#include "app/foundation/logger/ruz_log_manager.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_font.h"
#include "app/uikit/ui_window.h"
#include "app/widgets/ruz_mac_normal_alert_view.h"
#include "app/widgets/theme/ui_image.h"

// The host's view: the dimmed backdrop over the whole window. It takes every
// press (nothing under it can be reached) and only ends editing with it.
class RuzAlertBackdrop : public QWidget {
public:
    // The host is held weakly, since the view may still get events while the host is being torn
    // down; each use checks it.
    explicit RuzAlertBackdrop(RuzAlert* host) : host_(host)
    {
        setObjectName("RuzAlert");
        // Lets the setFocus() call made at presentation succeed, which takes the keyboard away
        // from the fields underneath.
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_NoMousePropagation);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), host_ ? host_->backdropColor() : QColor::fromRgbF(0, 0, 0, float(RuzAlert::kBackdropAlpha)));
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (host_)
            host_->touchesBegan();
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
    void wheelEvent(QWheelEvent* event) override { event->accept(); }
    void changeEvent(QEvent* event) override { QWidget::changeEvent(event); }
    // Qt sends ParentChange after the parent has changed, so a null parentWidget() here means
    // removal and not insertion. The event also comes during the host's own dismissal, where
    // wasRemoved ignores it because closing_ is already set.
    bool event(QEvent* event) override
    {
        // Taken out of the window without our own dismissal: replaced by another presentation.
        if (event->type() == QEvent::ParentChange && !parentWidget() && host_)
            host_->wasRemoved();
        return QWidget::event(event);
    }

private:
    QPointer<RuzAlert> host_;
};

namespace {

const char kTag[] = "[RuzAlert]";

// Clears the focus only when it lies on the view or inside it; a field elsewhere keeps its focus.
// A null view is accepted.
void EndEditing(QWidget* view)
{
    if (!view)
        return;
    QWidget* focused = QApplication::focusWidget();
    if (focused && (focused == view || view->isAncestorOf(focused)))
        focused->clearFocus();
}

UIViewController* Top()
{
    return UIApplication::sharedApplication()->_topViewController();
}

}  // namespace

RuzAlert::RuzAlert(QObject* parent) : UIViewController(parent)
{
    modalPresentationStyle = kPresentationOverFullScreen;
}

RuzAlert::~RuzAlert() = default;

void RuzAlert::loadView()
{
    setView(new RuzAlertBackdrop(this));
}

void RuzAlert::touchesBegan()
{
    EndEditing(view());
}

// Takes ownership of both card and host. With no controller or no card it deletes them and returns
// null, so callers may pass on a factory's null card unchecked.
RuzAlert* RuzAlert::present(UIViewController* controller, RuzAlert* host, RuzAlert_baseContent* card)
{
    if (!controller || !card) {
        delete card;
        delete host;
        return nullptr;
    }
    host->alertWithViewcontroller(controller, card);
    // The host can still be read after being dropped because that path uses deleteLater();
    // presented_ is then false and the caller gets null.
    return host->presented_ ? host : nullptr;
}

void RuzAlert::alertWithViewcontroller(UIViewController* controller, RuzAlert_baseContent* card)
{
    // A forced upgrade stays whatever comes after it.
    auto* open = controller ? qobject_cast<RuzAlert*>(controller->presentedViewController()) : nullptr;
    // Covers the case where the presenter passed in is the forced alert itself, not the controller
    // beneath it.
    auto* self = qobject_cast<RuzAlert*>(controller);
    if ((open && open->forced_) || (self && self->forced_)) {
        RuzLogManager::Warning(std::string(kTag) + " a forced upgrade alert is open: the new alert is dropped");
        // The card has no parent yet, so nothing else would free it. None of the caller's
        // callbacks run for a dropped alert.
        delete card;
        deleteLater();
        return;
    }
    card_ = card;
    QWidget* v = view();
    card->setParent(v);
    card->show();
    // The platform's cross-dissolve: the whole host fades in.
    auto* effect = new QGraphicsOpacityEffect(v);
    // Set to transparent before the presentation, so that the host does not flash at full strength
    // ahead of the fade.
    effect->setOpacity(0);
    v->setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", this);
    fade->setDuration(kFadeMs);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    QPointer<QWidget> guard(v);
    // Clearing the effect deletes it, since the view owns it, and lets the view paint directly
    // again once it is opaque.
    connect(fade, &QPropertyAnimation::finished, this, [guard] {
        if (guard)
            guard->setGraphicsEffect(nullptr);
    });
    fade_ = fade;
    // Set before the presentation starts, so that a removal from this point on is taken as a
    // replacement by wasRemoved.
    presented_ = true;
    controller->presentViewController(this, true);
    // Centred in the fixed main window size, not in the view's current size: a card of 400 x 192
    // lands at 200, 178. The card must have its final size by now.
    card->move(qRound((kWindowWidth - card->width()) / 2), qRound((kWindowHeight - card->height()) / 2));
    v->setFocus();
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

// The completion runs after the presenter has been told to dismiss, or directly when nothing is
// presenting the host.
void RuzAlert::_dismiss(std::function<void()> completion)
{
    // Checks isViewLoaded() so that a dismissal does not build the view just to end editing in it.
    EndEditing(isViewLoaded() ? view() : nullptr);
    cancelBlock = nullptr;
    confirmBlock = nullptr;
    // Once a button has been pressed, the cancel callback kept for a replacement must not run as
    // well.
    replacedBlock = nullptr;
    // Must come before the dismissal below, which takes the backdrop out of its parent; otherwise
    // wasRemoved would treat it as a replacement.
    closing_ = true;
    if (fade_)
        fade_->stop();
    QPointer<RuzAlert> self(this);
    auto finish = [self, completion = std::move(completion)] {
        if (completion)
            completion();
        // The completion is caller code and may have destroyed the host, hence the check after it.
        if (self)
            self->deleteLater();
    };
    if (presentingViewController())
        presentingViewController()->dismissViewController(false, finish);
    else
        finish();
}

void RuzAlert::cancel()
{
    // Works on a copy because the callback may itself dismiss the alert, which clears cancelBlock
    // while it is still running.
    auto c = cancelBlock;
    if (c)
        c();
    _dismiss(nullptr);
}

void RuzAlert::setBackdropColor(const QColor& color)
{
    backdrop_ = color;
    // Without a loaded view nothing needs repainting; paintEvent reads the stored colour when the
    // view appears.
    if (isViewLoaded()) view()->update();
}

void RuzAlert::wasRemoved()
{
    // Ignores the host's own dismissal and parent changes from before the presentation, and keeps
    // a second removal from running the callback again.
    if (closing_ || !presented_)
        return;
    closing_ = true;
    // Taken out before the members are cleared, so that the queued call below owns the callback.
    auto replaced = std::move(replacedBlock);
    replacedBlock = nullptr;
    cancelBlock = nullptr;
    confirmBlock = nullptr;
    RuzLogManager::Info(std::string(kTag) + " replaced by a newer presentation");
    QPointer<RuzAlert> self(this);
    // Once gone: the replacing presentation finishes first.
    MainQueue::Async([self, replaced] {
        // The callback was captured by value and runs even if the host has been destroyed in the
        // meantime; only the deletion depends on the host.
        if (replaced)
            replaced();
        if (self)
            self->deleteLater();
    });
}

RuzAlert* RuzAlert::alertWithViewController(UIViewController* controller, const QImage& statusImg,
                                            const QString& title, const QString& message, const QString& clickBox,
                                            const QString& cancelButtonTitle, const QString& confirmButtonTitle,
                                            std::function<void(bool)> confirm, std::function<void()> cancel)
{
    if (!controller)
        return nullptr;
    auto* host = new RuzAlert;
    // The card belongs to the host's view, so its blocks refer to the host weakly and do nothing
    // once it is gone.
    QPointer<RuzAlert> weak(host);
    auto* card = RuzMacNormalAlertView::alertWithStatusImg(
        statusImg, title, message, clickBox, cancelButtonTitle, confirmButtonTitle,
        [weak, confirm](const QVariant& box) {
            // Read now and passed on by value, because the caller's callback runs only after the
            // dismissal.
            bool checked = box.toBool();
            if (weak)
                weak->_dismiss([confirm, checked] {
                    if (confirm)
                        confirm(checked);
                });
        },
        [weak, cancel] {
            if (weak)
                weak->_dismiss([cancel] {
                    if (cancel)
                        cancel();
                });
        });
    // Being replaced counts as a cancel for the caller. A direct dismiss() runs neither callback.
    host->replacedBlock = cancel;
    return present(controller, host, card);
}

RuzAlert* RuzAlert::alertWithViewController(UIViewController* controller, const QString& title,
                                            const QString& message, const QString& confirmButtonTitle,
                                            std::function<bool()> confirm)
{
    if (!controller)
        return nullptr;
    auto* host = new RuzAlert;
    QPointer<RuzAlert> weak(host);
    auto* card = RuzMacNormalAlertView::alertWithStatusImg(
        QImage(), title, message, QString(), QString(), confirmButtonTitle,
        [weak, confirm](const QVariant&) {
            // Without a callback the button still closes the alert.
            bool close = confirm ? confirm() : true;
            // The callback runs while the alert is still open and may close it itself, so the host
            // is checked only afterwards. Returning false leaves the alert as it is, and the
            // button can be pressed again.
            if (close && weak)
                weak->_dismiss(nullptr);
        },
        nullptr);
    return present(controller, host, card);
}

RuzAlert* RuzAlert::alertUpgradeWithViewController(UIViewController* controller, const QString& currentVersion,
                                                   const QString& newVersion, const QString& updateLogs,
                                                   const QString& cancelButtonTitle,
                                                   const QString& confirmButtonTitle,
                                                   std::function<void(const QVariant&)> confirm)
{
    auto factory = RuzAlertCardFactory::current();
    // Falls back to the top controller; null is returned only if there is none, or if no factory
    // is set.
    if (!controller)
        controller = Top();
    if (!controller || !factory) {
        if (!factory)
            RuzLogManager::Warning(std::string(kTag) + " no card factory: the upgrade alert is not shown");
        return nullptr;
    }
    auto* host = new RuzAlert;
    QPointer<RuzAlert> weak(host);
    RuzAlert_baseContent* card =
        factory->upgradeAlertView(currentVersion, newVersion, updateLogs, cancelButtonTitle, confirmButtonTitle);
    // The factory may return no card; present then deletes the host.
    if (card) {
        card->confirmBlock = [weak, confirm] {
            if (weak)
                weak->_dismiss([confirm] {
                    if (confirm)
                        confirm(QVariant());
                });
        };
        // Cancel only closes the alert, as this form takes no cancel callback.
        card->cancelBlock = [weak] {
            if (weak)
                weak->_dismiss(nullptr);
        };
    }
    return present(controller, host, card);
}

RuzAlert* RuzAlert::alertUpgradeWithViewController(UIViewController* controller, const QString& message,
                                                   const QString& message2, const QString& cancelButtonTitle,
                                                   const QString& confirmButtonTitle,
                                                   std::function<void(const QVariant&)> confirm)
{
    if (!controller)
        controller = Top();
    if (!controller)
        return nullptr;
    auto* host = new RuzAlert;
    QPointer<RuzAlert> weak(host);
    auto* card = RuzMacNormalAlertView::alertWithStatusImg(
        UIImage::imageNamed("iconlogo60"), NSLocalizedString("CHECK_VERSION"), message, QString(), cancelButtonTitle,
        confirmButtonTitle,
        [weak, confirm](const QVariant& box) {
            if (weak)
                weak->_dismiss([confirm, box] {
                    if (confirm)
                        confirm(box);
                });
        },
        [weak] {
            if (weak)
                weak->_dismiss(nullptr);
        });
    // The new height has to be set before present, which centres the card by its height: at 192
    // the top edge is at 178.
    card->resize(card->width(), 192);
    card->destrLabel->setTextColor(QColor::fromRgbF(0.8f, 0.8f, 0.8f));
    card->destrLabel->setFont(UIFont::systemFontOfSize(14));
    card->destrLabel2->setHidden(false);
    card->destrLabel2->setText(message2);
    card->destrLabel2->setTextColor(QColor::fromRgbF(0.4f, 0.4f, 0.4f));
    card->destrLabel2->setFont(UIFont::systemFontOfSize(13));
    // Lays the labels out again after the size, fonts and second text have changed, so it comes
    // after all of them.
    card->layoutSubviews();
    return present(controller, host, card);
}

RuzAlert* RuzAlert::alertWithUpgradeStrings(const QStringList& lines, bool isforce, std::function<void()> confirm)
{
    auto factory = RuzAlertCardFactory::current();
    UIViewController* controller = Top();
    if (!controller || !factory) {
        if (!factory)
            RuzLogManager::Warning(std::string(kTag) + " no card factory: the upgrade alert is not shown");
        return nullptr;
    }
    auto* host = new RuzAlert;
    // Set before present, so that the host counts as forced from the moment it is shown. If the
    // top controller is itself a forced alert, this new one is dropped.
    host->forced_ = isforce;
    QPointer<RuzAlert> weak(host);
    RuzAlert_baseContent* card = factory->upgradeStringsView(lines, isforce);
    if (card) {
        card->confirmBlock = [weak, confirm, isforce] {
            // The forced form calls back without dismissing, so each further press of confirm
            // calls it again.
            if (isforce) {
                if (confirm)
                    confirm();
                return;
            }
            if (weak)
                weak->_dismiss([confirm] {
                    if (confirm)
                        confirm();
                });
        };
        card->cancelBlock = [weak, isforce] {
            if (!isforce && weak)
                weak->_dismiss(nullptr);
        };
    }
    return present(controller, host, card);
}

RuzAlert* RuzAlert::alertBindMobileWithViewController(UIViewController* controller,
                                                      std::function<void(const QVariant&)> bindedInfo,
                                                      std::function<void(const QVariant&)> success)
{
    auto factory = RuzAlertCardFactory::current();
    if (!controller || !factory) {
        if (controller && !factory)
            RuzLogManager::Warning(std::string(kTag) + " no card factory: the bind-mobile alert is not shown");
        return nullptr;
    }
    auto* host = new RuzAlert;
    QPointer<RuzAlert> weak(host);
    // Wraps a callback so that the host closes first. The value is copied into the completion
    // because it is used after the card's own call has returned.
    auto closeThen = [weak](std::function<void(const QVariant&)> then) {
        return [weak, then](const QVariant& value) {
            if (weak)
                weak->_dismiss([then, value] {
                    if (then)
                        then(value);
                });
        };
    };
    // The factory takes the success handler first and bindedInfo second, the reverse of this
    // method's parameters.
    RuzAlert_baseContent* card = factory->bindMobileAlertView(closeThen(success), closeThen(bindedInfo), [weak] {
        if (weak)
            weak->_dismiss(nullptr);
    });
    return present(controller, host, card);
}
