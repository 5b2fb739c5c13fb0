/*
 * Fills itself with one advert image and turns a tap on it into a counted click and a call to the
 * owner. Both constructors run setUp(), which builds the image view and its tap recognizer.
 * handleTap() reads adModel, userId and onClickBlock at the moment of the tap, so the owner may
 * set or replace them after construction.
 */
#include "app/messaging/advert/zovo_advertising_view.h"

#include <QPointer>
#include <QVBoxLayout>

#include "app/messaging/advert/advert_log.h"
#include "app/shell/neighbours/window_neighbours.h"
#include "app/uikit/ui_gesture_recognizer.h"
#include "app/uikit/ui_image_view.h"

ZovoAdvertisingView::ZovoAdvertisingView(QWidget* parent) : UIView(parent) { setUp(); }

ZovoAdvertisingView::ZovoAdvertisingView(const QRectF& frame, QWidget* parent) : UIView(frame, parent) { setUp(); }

void ZovoAdvertisingView::setUp()
{
    setUserInteractionEnabled(true);
    imageView_ = new UIImageView(this);
    imageView_->setObjectName("zovoAdvertisingImage");
    imageView_->setContentMode(UIViewContentMode::kScaleAspectFit);
    imageView_->layer()->setMasksToBounds(true);
    imageView_->setUserInteractionEnabled(true);
    imageView_->setCursor(Qt::PointingHandCursor);
    // Pinned to the four edges.
    auto* pin = new QVBoxLayout(this);
    pin->setContentsMargins(0, 0, 0, 0);
    pin->setSpacing(0);
    pin->addWidget(imageView_);
    // The recognizer's callback holds a guarded pointer, so a tap that arrives after the view is
    // destroyed does nothing.
    QPointer<ZovoAdvertisingView> self(this);
    tapGestureRecognizer_ = new UITapGestureRecognizer([self](UIGestureRecognizer* r) {
        if (self) self->handleTap(r);
    });
    tapGestureRecognizer_->addToView(imageView_);
}

void ZovoAdvertisingView::handleTap(UIGestureRecognizer*)
{
    if (!adModel || userId.empty()) {
        AdvertLogWarning(std::string(kTag) + " 点击处理失败: 参数无效 | adModel=" + (adModel ? "campaign" : "(null)") +
                      ", userId=" + userId);
        return;
    }
    const auto ad = adModel->advertisement();
    // An id of 0 or below ends the tap before a click is counted.
    if (!ad || ad->advertisement_id < 1) {
        AdvertLogWarning(std::string(kTag) + " 点击处理失败: advertisement 无效 | userId=" + userId);
        return;
    }
    const std::string landing = ad->landing_url.value_or("");
    if (landing.empty()) {
        AdvertLogWarning(std::string(kTag) + " L" + std::to_string(__LINE__) +
                      " 广告点击忽略: landingUrl 为空，不记录、不跳转 | userId=" + userId);
        return;
    }
    // The click is counted before the owner is called, and also when no block is set. A missing
    // target reaches the block as "".
    ZovoAdvertisingMgr::shared()->recordAdvertisementClick(adModel, userId);
    if (onClickBlock) onClickBlock(landing, ad->target.value_or(""));
}
