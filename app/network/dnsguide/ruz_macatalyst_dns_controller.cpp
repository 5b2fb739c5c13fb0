/*
 * Builds a small fixed-size guide window and sends the user to a web page from its one button. The
 * base class drives it: loadView makes the root view, viewDidLoad fills it through configSubviews,
 * and catchNSWindowSuccess adjusts the desktop window. A click asks the network services for a
 * short link and passes the answer to the shared web page router.
 */
#include "app/network/dnsguide/ruz_macatalyst_dns_controller.h"

#include "app/network/network_screen_services.h"
#include "app/shell/neighbours/login_neighbours.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_font.h"
#include "app/widgets/theme/ui_image.h"

RuzMacatalystDNSController::RuzMacatalystDNSController(const Json::Value& userInfo, QObject* parent)
    : RuzNewSceneBaseViewController(userInfo, parent)
{
}

void RuzMacatalystDNSController::loadView()
{
    auto* v = new UIView;
    v->setObjectName(kIdentifier);
    v->resize(kWidth, kHeight);
    setView(v);
}

void RuzMacatalystDNSController::viewDidLoad()
{
    RuzNewSceneBaseViewController::viewDidLoad();
    configSubviews();
}

void RuzMacatalystDNSController::configSubviews()
{
    // The cast relies on loadView having set a UIView as the root.
    auto* root = static_cast<UIView*>(view());
    root->setBackgroundColor(QColor(31, 31, 31));
    imageView_ = new UIImageView(root);
    imageView_->setObjectName("dnsGuideImage");
    imageView_->setContentMode(UIViewContentMode::kCenter);
    imageView_->setImage(UIImage::imageNamed("dns_guide"));
    // Centred by hand: (330 - 120) / 2 puts the picture at x 105.
    imageView_->setGeometry((kWidth - 120) / 2, 56, 120, 96);
    titleLabel_ = new UILabel(QRectF(24, 172, kWidth - 48, 24), root);
    titleLabel_->setObjectName("titleLabel");
    titleLabel_->setFont(UIFont::boldSystemFontOfSize(16));
    titleLabel_->setTextColor(QColor(255, 255, 255, 204));
    titleLabel_->setTextAlignment(Qt::AlignCenter);
    titleLabel_->setText(NSLocalizedString("DNS_DISABLE_TITLE"));
    // The text ends at y 294 and the button starts at 396 - 76 = 320, so 26 pixels stay free
    // between them. Longer text needs both numbers looked at.
    contentLabel_ = new UILabel(QRectF(32, 206, kWidth - 64, 88), root);
    contentLabel_->setObjectName("contentLabel");
    contentLabel_->setFont(UIFont::systemFontOfSize(13));
    contentLabel_->setTextColor(QColor(255, 255, 255, 153));
    contentLabel_->setNumberOfLines(0);
    contentLabel_->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
    contentLabel_->setText(NSLocalizedString("DNS_DISABLE_DESTR"));
    confirmButton_ = new CustomConfirmButton(QRectF(32, kHeight - 76, kWidth - 64, 36), root);
    confirmButton_->setObjectName("confirmButton");
    confirmButton_->setTitle(NSLocalizedString("DNS_DISABLE_GUID"));
    // QPointer turns null when the controller is destroyed, so a click that arrives late does
    // nothing.
    QPointer<RuzMacatalystDNSController> self(this);
    confirmButton_->addTarget([self](UIButton*) {
        if (self) self->button0Click();
    });
}

// The callback captures nothing from the controller, so the page can still open when the window
// was closed while the link was being fetched.
void RuzMacatalystDNSController::button0Click()
{
    // The guide page, in the browser, without single sign-on.
    RuzNetworkScreenServices::shared()->getShortLinkURL(kGuideShortLink, [](const std::optional<std::string>& url) {
        // With no link the click has no visible effect.
        if (url && !url->empty()) RuzWebPageRouter::shared()->openInExternalBrowser(url);
    });
}

void RuzMacatalystDNSController::catchNSWindowSuccess()
{
    RuzNewSceneBaseViewController::catchNSWindowSuccess();
    // The window settings below need the bridge, and without one the window keeps its defaults.
    if (!deskBridge()) return;
    deskBridge()->hiddenWindowButton(kDeskButtonZoom);
    deskBridge()->hiddenWindowButton(kDeskButtonMinimise);
    deskBridge()->alertLocate(kDeskLocateCentre);
}
