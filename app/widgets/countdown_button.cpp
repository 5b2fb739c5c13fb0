/*
 * Locks a button for a number of seconds after a tap and shows the seconds left. A tap passes the
 * owner's check, startCountdown disables the button and starts a repeating timer, and the tick
 * that reaches zero resets the button before telling the owner. Titles and colours are kept per
 * enabled state and painted here, so switching the state switches the look. The subclasses change
 * the defaults, the title after a reset, or who starts the run.
 */
#include "app/widgets/countdown_button.h"

#include <QEvent>
#include <QPainter>

#include "app/foundation/platform/bundle.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/runtime/timer.h"
#include "app/widgets/button_categories.h"

namespace {
QString localized(const char* key) { return QString::fromStdString(LocalizedString(key)); }
}  // namespace

CountdownButton::CountdownButton(QWidget* parent) : CountdownButton(parent, true) {}

CountdownButton::CountdownButton(QWidget* parent, bool startsOnTap) : QPushButton(parent)
{
    // Ours runs first: a screen's own click handler comes after it.
    if (startsOnTap)
        connect(this, &QPushButton::clicked, this, [this] { buttonTapped(); });
    // An override in a subclass cannot be reached from this constructor, so a subclass applies its
    // own defaults in its own constructor.
    CountdownButton::setupDefaultValues();
}

CountdownButton::~CountdownButton()
{
    // The tick handler holds a bare `this`, so the timer is stopped before the members go.
    if (countdownTimer_)
        countdownTimer_->Invalidate();
    shouldStartCountdownBlock = nullptr;
    countdownFinishedBlock = nullptr;
}

void CountdownButton::setupDefaultValues()
{
    countdownDuration = 60;
    countdownFormat = QString::fromUtf8("重新发送(%lds)");
    normalTitle = QString::fromUtf8("发送验证码");
    setTitle(normalTitle, false);
    QFont f = font();
    f.setPixelSize(14);
    setFont(f);
    setTitleColor(QColor(102, 102, 102), true);
    setTitleColor(QColor(0, 122, 255), false);
    setCursor(Qt::PointingHandCursor);
}

void CountdownButton::setTitle(const QString& title, bool disabledState)
{
    (disabledState ? disabledStateTitle_ : normalStateTitle_) = title;
    refresh();
}

QString CountdownButton::title(bool disabledState) const
{
    return disabledState ? disabledStateTitle_ : normalStateTitle_;
}

void CountdownButton::setTitleColor(const QColor& color, bool disabledState)
{
    (disabledState ? disabledColor_ : normalColor_) = color;
    update();
}

QColor CountdownButton::titleColor(bool disabledState) const
{
    return disabledState ? disabledColor_ : normalColor_;
}

QString CountdownButton::shownTitle() const
{
    // A state without a title of its own shows the normal one.
    if (!isEnabled() && !disabledStateTitle_.isNull())
        return disabledStateTitle_;
    return normalStateTitle_;
}

void CountdownButton::refresh()
{
    // QPushButton works out its size hint from this text, though paintEvent draws the title
    // itself.
    QPushButton::setText(shownTitle());
    update();
}

void CountdownButton::changeEvent(QEvent* event)
{
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        refresh();
}

void CountdownButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setFont(font());
    p.setPen(isEnabled() ? normalColor_ : disabledColor_);
    Qt::Alignment h = property("ruz_contentAlignment").isValid()
                          ? Qt::Alignment(property("ruz_contentAlignment").toInt())
                          : Qt::Alignment(Qt::AlignHCenter);
    p.drawText(rect(), int(h | Qt::AlignVCenter), shownTitle());
}

void CountdownButton::buttonTapped()
{
    if (counting_)
        return;
    // No block means yes; one that returns false leaves the button as it was.
    if (shouldStartCountdownBlock && !shouldStartCountdownBlock())
        return;
    startCountdown();
}

void CountdownButton::startSending()
{
    setEnabled(false);
    auto b = Bundle::Current();
    const std::string key = "SLIDER_VERIFICATION_SENDING";
    // This goes in the normal title, which shows on the disabled button as long as no disabled
    // title is set; the first count then covers it.
    setTitle(QString::fromStdString(b ? b->LocalizedString(key, "", "SliderVerification") : key), false);
}

void CountdownButton::startCountdown()
{
    if (counting_)
        return;
    counting_ = true;
    remaining_ = countdownDuration < 1 ? kDefaultDuration : countdownDuration;
    setEnabled(false);
    // Shown before the first tick, so a run of 3 reads 3, 2, 1 and ends on the third tick without
    // showing 0.
    updateButtonTitle();
    countdownTimer_ = std::make_unique<Timer>(MainQueue::Get(), 1000, true, [this] { updateCountdown(); });
    countdownTimer_->Start();
}

void CountdownButton::updateCountdown()
{
    --remaining_;
    if (remaining_ > 0) {
        updateButtonTitle();
        return;
    }
    stopCountdown();
    // Called after the reset, so the block may start a new countdown; a direct stopCountdown does
    // not call it.
    if (countdownFinishedBlock)
        countdownFinishedBlock();
}

void CountdownButton::updateButtonTitle()
{
    setTitle(countdownFormat.isEmpty() ? QString::number(remaining_) : formatCount(countdownFormat, remaining_), true);
}

void CountdownButton::stopCountdown()
{
    // After startSending alone there is no run to stop, so the button stays disabled here;
    // resetButton is what enables it.
    if (!counting_)
        return;
    if (countdownTimer_) {
        countdownTimer_->Invalidate();
        // Dropped later: this may run inside the timer's own handler.
        std::shared_ptr<Timer> gone(countdownTimer_.release());
        MainQueue::Async([gone] {});
    }
    counting_ = false;
    remaining_ = 0;
    resetButton();
}

void CountdownButton::resetButton()
{
    setEnabled(true);
    // The count of the last run must not show the next time the button is
    // disabled (while sending, say).
    disabledStateTitle_ = QString();
    setTitle(normalTitle.isNull() ? QString::fromUtf8("重新发送") : normalTitle, false);
}

RuzCountdownButton::RuzCountdownButton(QWidget* parent) : CountdownButton(parent)
{
    RuzCountdownButton::setupDefaultValues();
}

void RuzCountdownButton::setupDefaultValues()
{
    CountdownButton::setupDefaultValues();
    countdownFormat = QStringLiteral("%02ld") + localized("SEND_SMS_CODE_RETRY_LIMIT");
    normalTitle = localized("MOBILE_VERIFY_CODE");
    setTitle(normalTitle, false);
    QFont f = font();
    f.setPixelSize(12);
    setFont(f);
    setProperty("ruz_contentAlignment", int(Qt::AlignRight));
    setTitleColor(QColor(55, 115, 245), false);
}

void RuzCountdownButton::resetButton()
{
    CountdownButton::resetButton();
    // Changing normalTitle itself makes the retry text last: later resets show it too.
    normalTitle = localized("SEND_SMS_CODE_RETRY");
    setTitle(normalTitle, false);
}

// With no click connection, shouldStartCountdownBlock is asked only if buttonTapped is called
// directly; startCountdown does not ask it.
ZovoCountdownButton::ZovoCountdownButton(QWidget* parent) : CountdownButton(parent, false)
{
    setObjectName("zovoCountdownButton");
}
