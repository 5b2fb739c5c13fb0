/*
 * Builds, places and animates the card that shows the captcha widget over a host window. show
 * creates the widgets when there is no backdrop, lays them out and starts the animation; hide runs
 * the same animation backwards, and step takes the widgets down at its end. backgroundView is the
 * state they share: while it is set a card exists, even one that is fading out. The content widget
 * is only borrowed, so this class detaches it before it deletes the card.
 */
#include "app/security/captcha/zovo_slider_verification_alert.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>

#include "app/foundation/platform/bundle.h"
#include "app/foundation/runtime/runtime.h"
#include "app/foundation/runtime/timer.h"
#include "app/shell/mainwindow/ruz_mac_maintab_view_controller.h"
#include "app/uikit/ui_button.h"
#include "app/widgets/theme/ui_image.h"

namespace {

// About 60 steps a second, so a 300 ms animation takes some 19 of them.
constexpr int64_t kFrameMs = 16;

// Without a bundle the key itself is shown.
QString SliderText(const char* key)
{
    auto b = Bundle::Current();
    return QString::fromStdString(b ? b->LocalizedString(key, "", "SliderVerification") : key);
}

}  // namespace

ZovoSliderVerificationAlert::ZovoSliderVerificationAlert(QWidget* content, QObject* parent)
    : QObject(parent), contentView(content)
{
}

ZovoSliderVerificationAlert::~ZovoSliderVerificationAlert()
{
    if (timer_) timer_->Invalidate();
    // The captcha view is not the card's: it leaves before the card goes.
    if (contentView && containerView && contentView->parentWidget() == containerView) {
        contentView->hide();
        contentView->setParent(nullptr);
    }
    // Qt parents delete their children, so this takes the card, its labels and the close button
    // along; with no card the pointer is null and nothing happens.
    delete backgroundView.data();
}

QWidget* ZovoSliderVerificationAlert::hostWindow()
{
    if (QWidget* active = QApplication::activeWindow()) return active;
    if (auto* main = RuzMacMaintabViewController::main(); main && main->view() && main->view()->window())
        if (main->view()->window()->isVisible()) return main->view()->window();
    // The list holds hidden windows and popups too, hence the checks; an open menu would be a
    // short-lived host.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->isWindow() && !w->inherits("QMenu")) return w;
    return nullptr;
}

void ZovoSliderVerificationAlert::show()
{
    QWidget* host = hostWindow();
    if (!host) return;
    // A show during the fade-out finds the old widgets and uses them again; the animation then
    // restarts from the hidden look.
    if (!backgroundView) {
        backgroundView = new QWidget(host);
        backgroundView->setObjectName("sliderVerificationBackdrop");
        backgroundView->setAttribute(Qt::WA_StyledBackground);
        backgroundView->setStyleSheet("QWidget#sliderVerificationBackdrop { background: rgba(0,0,0,77); }");
        containerView = new QWidget(backgroundView);
        containerView->setObjectName("sliderVerificationCard");
        containerView->setAttribute(Qt::WA_StyledBackground);
        containerView->setStyleSheet("QWidget#sliderVerificationCard { background: white; border-radius: 12px; }");

        titleLabel = new QLabel(SliderText("SLIDER_VERIFICATION_SLIDER_TITLE"), containerView);
        titleLabel->setObjectName("sliderVerificationTitle");
        titleLabel->setAlignment(Qt::AlignCenter);
        titleLabel->setStyleSheet("color: rgb(26,26,26); font-size: 18px; font-weight: bold; background: transparent;");
        descriptionLabel = new QLabel(SliderText("SLIDER_VERIFICATION_SLIDER_DESCRIPTION"), containerView);
        descriptionLabel->setObjectName("sliderVerificationDescription");
        descriptionLabel->setAlignment(Qt::AlignCenter);
        descriptionLabel->setWordWrap(true);
        descriptionLabel->setStyleSheet("color: rgb(72,72,72); font-size: 14px; background: transparent;");
        closeButton = new UIButton(containerView);
        closeButton->setObjectName("sliderVerificationClose");
        closeButton->setImage(UIImage::imageNamed("sv_close", QSizeF(24, 24), 2));
        QPointer<ZovoSliderVerificationAlert> self(this);
        closeButton->addTarget([self](UIButton*) {
            if (!self) return;
            self->hide();
            if (self && self->onClose) self->onClose();
        });
        if (contentView) {
            contentView->setParent(containerView);
            contentView->show();
        }
        // The effect covers the backdrop with its children, so one opacity value fades the whole
        // card.
        backgroundView->setGraphicsEffect(new QGraphicsOpacityEffect(backgroundView));
    }
    backgroundView->setGeometry(host->rect());
    // A host of 400 x 600 gives w = 336 and a card top of (600 - 220) / 2 = 190. The children are
    // placed for the full size here, and step changes only the card's own rectangle.
    const int w = host->width() - 2 * kSideMargin;
    containerView->setGeometry(kSideMargin, (host->height() - kCardHeight) / 2, w, kCardHeight);
    titleLabel->setGeometry(20, 20, w - 40, 26);
    descriptionLabel->setGeometry(20, 55, w - 40, 44);
    closeButton->setGeometry(w - 36, 12, 24, 24);
    if (contentView) contentView->setGeometry(20, 112, w - 40, 36);
    backgroundView->show();
    backgroundView->raise();
    animate(true);
}

void ZovoSliderVerificationAlert::hide()
{
    if (!backgroundView) return;
    // isShown() stays true until the last step has dropped the backdrop.
    animate(false);
}

// Both directions share one timer and one start time, so the old timer is ended first; otherwise
// two would drive the same card. The direct step() draws the first frame without waiting 16 ms.
void ZovoSliderVerificationAlert::animate(bool in)
{
    in_ = in;
    startMs_ = Runtime::Current()->NowMs();
    if (timer_) timer_->Invalidate();
    QPointer<ZovoSliderVerificationAlert> self(this);
    timer_ = std::make_unique<Timer>(MainQueue::Get(), kFrameMs, true, [self] {
        if (self) self->step();
    });
    timer_->Start();
    step();
}

void ZovoSliderVerificationAlert::step()
{
    if (!backgroundView || !containerView) return;
    // Progress comes from the clock and not from counted ticks, so late ticks do not lengthen the
    // animation. At 150 ms t is 0.5 and the scale 0.9: a card 336 wide is drawn 302 wide, centred
    // in the backdrop.
    const double t =
        std::clamp(double(Runtime::Current()->NowMs() - startMs_) / double(kAnimationMs), 0.0, 1.0);
    const double k = in_ ? t : 1.0 - t;  // 0: hidden look, 1: shown look
    if (auto* e = qobject_cast<QGraphicsOpacityEffect*>(backgroundView->graphicsEffect())) e->setOpacity(k);
    const QSize host = backgroundView->size();
    const int w = host.width() - 2 * kSideMargin;
    const double scale = 0.8 + 0.2 * k;
    const int sw = int(w * scale), sh = int(kCardHeight * scale);
    containerView->setGeometry((host.width() - sw) / 2, (host.height() - sh) / 2, sw, sh);
    if (t < 1.0) return;
    timer_->Invalidate();
    // The timer is dropped later: this runs inside its handler.
    std::shared_ptr<Timer> gone(timer_.release());
    MainQueue::Async([gone] {});
    if (!in_) {
        // The view must leave before the backdrop's deletion, which would destroy it as a child.
        if (contentView && contentView->parentWidget() == containerView) {
            contentView->hide();
            contentView->setParent(nullptr);
        }
        backgroundView->hide();
        backgroundView->deleteLater();
        // Cleared at once although the deletion comes later, so isShown() is false now and the
        // next show builds a new card.
        backgroundView = nullptr;
        containerView = nullptr;
    }
}
