/*
 * Covers the main window with a dimmed card that asks the user to confirm something, and holds the
 * confirm button locked while a countdown runs. alertWithShit prepares the change-device text and
 * hands over to showAddToSuperView, which builds the widgets, starts the timer and attaches the
 * card last. Each tick goes to timeChange, which rewrites the button title until it unlocks the
 * button and drops the timer. Both buttons end in click, which runs the matching callback, stops
 * the timer and takes the card away.
 */
#include "app/widgets/alert_custom_view.h"

#include <QtMath>

#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/runtime/timer.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_font.h"
#include "app/widgets/button_categories.h"
#include "app/widgets/theme/ui_color.h"

namespace {
constexpr int kCancelTag = 1;
constexpr int kConfirmTag = 2;
const char kTagProperty[] = "tag";

QString CountTitle(int64_t n)
{
    return formatCount(NSLocalizedString("OTP_LOGON_VERIFY_CONFIRM_COUNT_TITLE"), long(n));
}
}  // namespace

AlertCustomView::AlertCustomView(QWidget* parent) : UIView(parent)
{
    setObjectName("AlertCustomView");
}

// Defined here because the header only forward-declares Timer, and unique_ptr needs the full type
// to delete it.
AlertCustomView::~AlertCustomView()
{
    stopTimer();
}

AlertCustomView* AlertCustomView::alertWithShit(const QString& deviceName, QWidget* superView,
                                                std::function<void()> confirm, std::function<void()> cancelAction)
{
    if (deviceName.isEmpty() || !superView)
        return nullptr;
    // A device name such as "bob-laptop" or "Work PC" stays on one line: its
    // hyphens and spaces do not break.
    QString shown = deviceName;
    shown.replace(QChar('-'), QChar(0x2011));
    shown.replace(QChar(' '), QChar(0x00A0));
    QString text = NSStringWithText(NSLocalizedString("OTP_LOGON_VERIFY_CHANGE_DEVICE_DESCRIPTION"), shown);
    NSAttributedString message(text);
    // Searches for the converted name, since that is what the text now holds; a translation
    // without the placeholder gives -1 and stays uncoloured.
    int at = int(text.indexOf(shown));
    if (at >= 0)
        message.setForegroundColor(UIColor::accent(), at, int(shown.size()));
    message.paragraphStyle().lineSpacing = 6;
    auto* card = new AlertCustomView;
    card->showAddToSuperView(superView, NSLocalizedString("WARM_PROMPT"), message, kChangeDeviceSeconds,
                             std::move(confirm), std::move(cancelAction));
    return card;
}

void AlertCustomView::showAddToSuperView(QWidget* superView, const QString& title, const NSAttributedString& message,
                                         int64_t timeInterval, std::function<void()> confirm,
                                         std::function<void()> cancelAction)
{
    confirmActionBlock = std::move(confirm);
    cancelActionBlock = std::move(cancelAction);
    count = timeInterval;
    setFrame(QRectF(0, 0, 800, 548));
    setBackgroundColor(UIColor::black(0.6));

    // Centred by hand in the 800 x 548 frame: (800 - 400) / 2 = 200 and (548 - 180) / 2 = 184.
    auto* panel = new UIView(QRectF(200, 184, 400, 180), this);
    panel->setObjectName("alertCustomPanel");
    panel->setBackgroundColor(UIColor::raisedCardBackground());
    panel->layer()->setCornerRadius(5);
    panel->layer()->setMasksToBounds(true);
    qreal pw = panel->width();

    titleLabel = new UILabel(QRectF(20, 13, pw - 40, 20), panel);
    titleLabel->setObjectName("alertCustomTitle");
    titleLabel->setTextColor(QColor(204, 204, 204));
    titleLabel->setFont(UIFont::systemFontOfSize(14));
    titleLabel->setText(title);

    messageLabel = new UILabel(QRectF(20, 80 - 30, pw - 40, 60), panel);
    messageLabel->setObjectName("alertCustomMessage");
    messageLabel->setTextColor(QColor(204, 204, 204));
    messageLabel->setFont(UIFont::systemFontOfSize(13));
    messageLabel->setNumberOfLines(0);
    messageLabel->setAttributedText(message);

    cancelButton = new UIButton(panel);
    cancelButton->setObjectName("alertCustomCancel");
    cancelButton->setTitle(NSLocalizedString("ALERT_CANCEL"));
    cancelButton->setTitleColor(UIColor::white(0.8));
    cancelButton->setFont(UIFont::systemFontOfSize(13));
    cancelButton->setProperty(kTagProperty, kCancelTag);
    cancelButton->sizeToFit();
    // A little room either side, so the title is never elided by rounding.
    cancelButton->resize(cancelButton->width() + 16, 32);
    cancelButton->addTarget([this](UIButton* b) { click(b); });

    // In the 400-wide panel this puts x at 400 - 20 - 128 = 252. The cancel button is placed from
    // this x, so it gets its final position only afterwards.
    confirmButton = new UIButton(QRectF(pw - 20 - 128, 128, 128, 32), panel);
    confirmButton->setObjectName("alertCustomConfirm");
    confirmButton->layer()->setCornerRadius(4);
    confirmButton->layer()->setMasksToBounds(true);
    confirmButton->setBackgroundColor(UIColor::accent());
    confirmButton->setTitleColor(UIColor::white(0.8));
    confirmButton->setFont(UIFont::systemFontOfSize(13));
    confirmButton->setProperty(kTagProperty, kConfirmTag);
    confirmButton->addTarget([this](UIButton* b) { click(b); });
    // The cancel title's height centred on the confirm button's row, 20 points to its left.
    cancelButton->setGeometry(confirmButton->x() - 20 - cancelButton->width(), 128, cancelButton->width(), 32);

    // Below 1 there is nothing to wait for: the button is usable at once and no timer is made, so
    // isCounting() stays false.
    if (count < 1) {
        confirmButton->setEnabled(true);
        confirmButton->setTitle(NSLocalizedString("ALERT_SURE"));
    } else {
        // The tick holds a guarded pointer, so one that arrives after the card is deleted does
        // nothing.
        QPointer<AlertCustomView> self(this);
        timer_ = std::make_unique<Timer>(MainQueue::Get(), 1000, true, [self] {
            if (self)
                self->timeChange();
        });
        timer_->Start();
        confirmButton->setTitle(CountTitle(count));
        confirmButton->setEnabled(false);
        confirmButton->setAlpha(0.4);
    }
    uikit::addSubview(superView, this);
}

// From 5, the title starts at 5, four ticks show 4, 3, 2 and 1, and the fifth unlocks the button.
// The count therefore rests at 1, not 0.
void AlertCustomView::timeChange()
{
    if (!confirmButton)
        return;
    if (count >= 2) {
        --count;
        confirmButton->setTitle(CountTitle(count));
        return;
    }
    confirmButton->setTitle(NSLocalizedString("ALERT_SURE"));
    confirmButton->setEnabled(true);
    confirmButton->setAlpha(1);
    stopTimer();
}

// May be called repeatedly: unlocking, a click and the destructor all come here. The reset also
// makes isCounting() false.
void AlertCustomView::stopTimer()
{
    if (timer_) {
        timer_->Invalidate();
        timer_.reset();
    }
}

void AlertCustomView::click(UIButton* sender)
{
    // A null sender or a button without the property gives tag 0, which runs no callback but still
    // removes the card.
    int tag = sender ? sender->property(kTagProperty).toInt() : 0;
    // The callback runs while the card is still on screen.
    if (tag == kCancelTag && cancelActionBlock)
        cancelActionBlock();
    else if (tag == kConfirmTag && confirmActionBlock)
        confirmActionBlock();
    // Cancel can be clicked in mid-countdown, so the timer may still be running here.
    stopTimer();
    removeFromSuperview();
}
