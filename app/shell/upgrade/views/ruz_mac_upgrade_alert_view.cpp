/*
 * Shows either that the program is up to date or that a new version can be had, with optional
 * release notes. alertWithCurrentVersion compares the two versions, picks texts, buttons and
 * height from the result, and ends in setupSubviews, which sets the fonts and lays everything out.
 * Notes pass through setUpdateLogs and notesPage, which wraps them in a styled HTML page for the
 * web view. Later resizes repeat only the layout, and the buttons run the caller's blocks without
 * closing the card.
 */
#include "app/shell/upgrade/views/ruz_mac_upgrade_alert_view.h"

#include <QtMath>

#include <algorithm>

#include "app/shell/web/ruz_html_text_view.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_font.h"
#include "app/widgets/theme/ui_color.h"
#include "app/widgets/theme/ui_image.h"

namespace {

constexpr qreal kMargin = 24;
constexpr qreal kIcon = 40;
constexpr qreal kButtonHeight = 32;
constexpr qreal kButtonGap = 12;

// The title's width is rounded up and given 32 pixels of padding, with 80 as the minimum: a title
// 40.2 wide gives 41 + 32 = 73 and so 80, one 60.5 wide gives 61 + 32 = 93.
qreal ButtonWidth(const UIButton* b) { return std::max<qreal>(80, qCeil(b->sizeThatFits({}).width()) + 32); }

QString Versioned(const char* key, const QString& version) { return NSLocalizedString(key) + " v" + version; }

}  // namespace

RuzMacUpgradeAlertView::RuzMacUpgradeAlertView(QWidget* parent) : RuzAlert_baseContent(parent)
{
    setObjectName("RuzMacUpgradeAlertView");
    resize(int(kWidth), int(kHeight));
    iconImageView = new UIImageView(this);
    iconImageView->setObjectName("upgradeIcon");
    // The application's logo, as on the alert host's other update card (the
    // shield is the tray's connection state, not the application).
    iconImageView->setImage(UIImage::imageNamed("iconlogo60"));
    iconImageView->setContentMode(UIViewContentMode::kScaleAspectFit);
    alertTitle = new UILabel(this);
    alertTitle->setObjectName("upgradeTitle");
    messageLabel = new UILabel(this);
    messageLabel->setObjectName("upgradeMessage");
    versionLabel = new UILabel(this);
    versionLabel->setObjectName("upgradeVersion");
    updateLogsWebView = new RuzHtmlTextView(this);
    updateLogsWebView->setObjectName("upgradeNotes");
    // Stays hidden until setUpdateLogs gets a text that is not empty.
    updateLogsWebView->setHidden(true);
    cancelButton = new UIButton(this);
    cancelButton->setObjectName("upgradeCancelButton");
    cancelButton->layer()->setCornerRadius(4);
    cancelButton->layer()->setBorderWidth(1);
    cancelButton->layer()->setBorderColor(UIColor::white(0.1));
    cancelButton->addTarget([this](UIButton*) { cancelButtonClick(); });
    confirmButton = new UIButton(this);
    confirmButton->setObjectName("upgradeConfirmButton");
    confirmButton->layer()->setCornerRadius(4);
    confirmButton->setBackgroundColor(UIColor::accent());
    confirmButton->setTitleColor(QColor(Qt::white));
    confirmButton->addTarget([this](UIButton*) { confirmButtonClick(); });
}

RuzMacUpgradeAlertView* RuzMacUpgradeAlertView::alertWithCurrentVersion(
    const QString& currentVersion, const QString& newVersion, const QString& updateLogs,
    const QString& cancelButtonTitle, const QString& confirmButtonTitle, std::function<void()> confirmBlock,
    std::function<void()> cancelBlock)
{
    // The card has no parent yet; the receiver must give it one or delete it.
    auto* v = new RuzMacUpgradeAlertView;
    v->confirmBlock = std::move(confirmBlock);
    v->cancelBlock = std::move(cancelBlock);
    v->alertTitle->setText(NSLocalizedString("CHECK_VERSION"));
    // Plain text equality: "2.1" and "2.1.0" are different versions here.
    v->isLatestVersion = newVersion == currentVersion;
    v->versionLabel->setText(Versioned("UPGRADE_CURVERSION", currentVersion));
    // With equal versions any notes and cancel title passed in are ignored, and an empty confirm
    // title falls back to the standard one. The other branch uses the confirm title exactly as
    // given.
    if (v->isLatestVersion) {
        v->messageLabel->setText(NSLocalizedString("UPGRADE_LASTVERSION"));
        v->updateLogsWebView->setHidden(true);
        v->hasUpdateLogs = false;
        v->resize(int(kWidth), int(kHeight));
        v->cancelButton->setHidden(true);
        v->confirmButton->setTitle(confirmButtonTitle.isEmpty() ? NSLocalizedString("SURE") : confirmButtonTitle);
    } else {
        v->messageLabel->setText(Versioned("UPGRADE_NEW_VERSION", newVersion));
        v->confirmButton->setTitle(confirmButtonTitle);
        // Null and empty differ here: a null title hides the button, while an empty but non-null
        // one leaves it visible without text.
        if (cancelButtonTitle.isNull())
            v->cancelButton->setHidden(true);
        else
            v->cancelButton->setTitle(cancelButtonTitle);
        v->hasUpdateLogs = !updateLogs.isEmpty();
        if (v->hasUpdateLogs) {
            v->setUpdateLogs(updateLogs);
            v->resize(int(kWidth), int(kHeightWithNotes));
        } else {
            v->updateLogsWebView->setHidden(true);
            v->resize(int(kWidth), int(kHeight));
        }
    }
    // Has to come last, since the layout depends on the height, titles and hasUpdateLogs set
    // above. The explicit call matters because a resize to the present size sends no event.
    v->setupSubviews();
    return v;
}

// Despite its name this returns a CSS rgba() value, not hex digits: opaque red becomes "rgba(255,
// 0, 0, 1.00)". toRgb() first converts colours held in another model, such as HSV.
QString RuzMacUpgradeAlertView::hexStringFromColor(const QColor& color)
{
    const QColor c = color.toRgb();
    return QString::asprintf("rgba(%d, %d, %d, %.2f)", int(c.redF() * 255), int(c.greenF() * 255),
                             int(c.blueF() * 255), c.alphaF());
}

// The notes are inserted as HTML, so a "<" or "&" in plain text would be read as markup. Ordered
// lists get no automatic numbers because of list-style: none; numbers that should appear must be
// in the notes.
std::string RuzMacUpgradeAlertView::notesPage(const QString& logs)
{
    const QString text = hexStringFromColor(UIColor::white(0.6));
    const QString page =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0, maximum-scale=1.0, "
        "user-scalable=no\">"
        "<style>"
        "body { margin: 0; padding: 8px; font-family: -apple-system, 'DejaVu Sans', 'WenQuanYi Micro Hei', "
        "sans-serif; font-size: 13px; color: " +
        text +
        "; background: rgba(255, 255, 255, 0.06); }"
        "ol { margin: 0; padding-left: 20px; list-style: none; }"
        "li { margin: 4px 0; line-height: 1.5; }"
        "a { color: " + hexStringFromColor(UIColor::accentHover()) + "; }"
        "</style></head><body>" +
        logs + "</body></html>";
    // toStdString() gives UTF-8, which agrees with the charset declared in the page.
    return page.toStdString();
}

void RuzMacUpgradeAlertView::setUpdateLogs(const QString& logs)
{
    // Neither hasUpdateLogs nor the card's height changes here; a caller that adds notes later has
    // to see to both.
    if (logs.isEmpty()) {
        updateLogsWebView->setHidden(true);
        return;
    }
    // The notes come from the server: they are shown with script off, with
    // nothing fetched and no later navigation (links open outside).
    updateLogsWebView->setHtml(notesPage(logs));
    updateLogsWebView->setHidden(false);
}

void RuzMacUpgradeAlertView::setupSubviews()
{
    alertTitle->setFont(UIFont::systemFontOfSize(14));
    alertTitle->setTextColor(UIColor::white(0.6));
    messageLabel->setFont(UIFont::systemFontOfSize(14));
    messageLabel->setTextColor(QColor::fromRgbF(0.8f, 0.8f, 0.8f));
    versionLabel->setFont(UIFont::systemFontOfSize(13));
    versionLabel->setTextColor(QColor::fromRgbF(0.4f, 0.4f, 0.4f));
    confirmButton->setFont(UIFont::systemFontOfSize(13));
    cancelButton->setFont(UIFont::systemFontOfSize(13));
    cancelButton->setTitleColor(UIColor::white(0.6));
    if (hasUpdateLogs) {
        updateLogsWebView->layer()->setCornerRadius(4);
        updateLogsWebView->layer()->setMasksToBounds(true);
        updateLogsWebView->setBackgroundColor(QColor(Qt::transparent));
    }
    layoutSubviews();
}

void RuzMacUpgradeAlertView::resizeEvent(QResizeEvent* event)
{
    RuzAlert_baseContent::resizeEvent(event);
    layoutSubviews();
}

void RuzMacUpgradeAlertView::layoutSubviews()
{
    // A layout without the child views would dereference null pointers.
    if (!alertTitle) return;
    const qreal W = width();
    const qreal H = height();
    alertTitle->setFrame(QRectF(kMargin, 20, W - 2 * kMargin, 20));
    iconImageView->setFrame(QRectF(kMargin, 52, kIcon, kIcon));
    // The text column starts at 24 + 40 + 12 = 76, to the right of the icon.
    const qreal x = kMargin + kIcon + 12;
    messageLabel->setFrame(QRectF(x, 52, W - x - kMargin, 20));
    versionLabel->setFrame(QRectF(x, 74, W - x - kMargin, 18));
    // The buttons hang from the bottom edge and the notes take what is left. With H = 300 the
    // buttons start at 244 and the notes get 244 - 16 - 108 = 120; with H = 150 the result would
    // be -30, so it is held at 0.
    const qreal buttonsTop = H - kMargin - kButtonHeight;
    updateLogsWebView->setFrame(QRectF(kMargin, 108, W - 2 * kMargin, std::max<qreal>(0, buttonsTop - 16 - 108)));
    const qreal cw = ButtonWidth(confirmButton);
    confirmButton->setFrame(QRectF(W - kMargin - cw, buttonsTop, cw, kButtonHeight));
    // Placed leftwards from the confirm button, which stays at the right margin, so hiding this
    // one leaves no gap. With W = 400 and both 80 wide, confirm starts at 296 and cancel at 204.
    const qreal kw = ButtonWidth(cancelButton);
    cancelButton->setFrame(QRectF(W - kMargin - cw - kButtonGap - kw, buttonsTop, kw, kButtonHeight));
}

void RuzMacUpgradeAlertView::confirmButtonClick()
{
    // The copy keeps the callable alive if the block deletes this view while it runs.
    auto block = confirmBlock;
    if (block) block();
}

void RuzMacUpgradeAlertView::cancelButtonClick()
{
    // Copied for the same reason as in confirmButtonClick; an unset block makes the click do
    // nothing.
    auto block = cancelBlock;
    if (block) block();
}
