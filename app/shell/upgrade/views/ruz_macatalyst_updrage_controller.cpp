/*
 * Drives the upgrade window from its first load to its closing. Loading the view builds the
 * widgets and starts the download at once. The manager's callbacks then move the window between
 * its states, and setStatus sets texts, titles and visibility for each. The two buttons carry no
 * fixed meaning: their handlers read the current state to choose between cancelling, retrying and
 * opening the website. Leaving goes through _stop, which cancels at the manager before it closes
 * the window. The callbacks can outlive the window, so they hold it and the manager weakly.
 */
#include "app/shell/upgrade/views/ruz_macatalyst_updrage_controller.h"

#include <QDesktopServices>
#include <QTimer>
#include <QUrl>

#include "app/foundation/platform/provider_settings.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/shell/neighbours/messaging_neighbours.h"
#include "app/shell/root_controller_registry.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_font.h"
#include "app/widgets/theme/ui_color.h"

namespace {

constexpr qreal kMargin = 24;
constexpr qreal kTrackTop = 84;
constexpr qreal kTrackHeight = 6;
constexpr qreal kButtonHeight = 32;
constexpr qreal kButtonWidth = 124;
// Sent to analytics as the page of each click, so it stays the same in every interface language.
constexpr const char* kPage = "通用设置";

}  // namespace

RuzMacatalystUpdrageController::RuzMacatalystUpdrageController(const Json::Value& userInfo)
    : RuzNewSceneBaseViewController(userInfo)
{
    // Set in the constructor so that a caller can put its own function here before the view loads.
    openURL = [](const std::string& url) { return QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); };
}

std::string RuzMacatalystUpdrageController::officialWebsite()
{
    // Read on each call, so settings installed after the window was built still decide the
    // address.
    auto settings = ProviderSettings::Current();
    const std::string host = settings ? settings->String("website_host", "") : std::string();
    return "https://" + host + "/download/";
}

void RuzMacatalystUpdrageController::viewDidLoad()
{
    RuzNewSceneBaseViewController::viewDidLoad();
    // The order matters: startDownload calls setStatus, which writes to the labels and buttons
    // made here.
    configSubviews();
    startDownload();
}

void RuzMacatalystUpdrageController::catchNSWindowSuccess()
{
    RuzNewSceneBaseViewController::catchNSWindowSuccess();
    deskBridge()->hiddenWindowButton(kDeskButtonZoom);
    deskBridge()->hiddenWindowButton(kDeskButtonMinimise);
    deskBridge()->alertLocate(kDeskLocateCentre);
}

void RuzMacatalystUpdrageController::configSubviews()
{
    QWidget* v = view();
    v->setObjectName(kIdentifier);
    v->resize(int(kWidth), int(kHeight));
    const QColor background = QColor(31, 31, 31);
    v->setAutoFillBackground(true);
    QPalette p = v->palette();
    p.setColor(QPalette::Window, background);
    v->setPalette(p);
    destrLabel = new UILabel(v);
    destrLabel->setObjectName("downloadStateText");
    destrLabel->setFont(UIFont::systemFontOfSize(14));
    destrLabel->setTextColor(UIColor::white(0.8));
    destrLabel->setFrame(QRectF(kMargin, 40, kWidth - 2 * kMargin, 22));
    loadingLineBackground = new UIView(v);
    loadingLineBackground->setObjectName("downloadTrack");
    loadingLineBackground->setBackgroundColor(UIColor::white(0.1));
    loadingLineBackground->layer()->setCornerRadius(3);
    // The fill is a child of the track, so clipping keeps it inside the track's rounded ends.
    loadingLineBackground->layer()->setMasksToBounds(true);
    loadingLineBackground->setFrame(QRectF(kMargin, kTrackTop, kTrackWidth, kTrackHeight));
    loadingLine = new UIView(loadingLineBackground);
    loadingLine->setObjectName("downloadFill");
    loadingLine->setBackgroundColor(UIColor::accent());
    loadingLine->layer()->setCornerRadius(3);
    loadingLine->layer()->setMasksToBounds(true);
    scheduleLabel = new UILabel(v);
    scheduleLabel->setObjectName("downloadPercent");
    scheduleLabel->setFont(UIFont::systemFontOfSize(13));
    scheduleLabel->setTextColor(UIColor::white(0.6));
    scheduleLabel->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Lines up with the track: 84 - 7 + 10 and 84 + 3 both give a centre of 87. The label starts
    // at 24 + 288 + 8 = 320 and is 56 wide, ending at the right margin, 376.
    scheduleLabel->setFrame(QRectF(kMargin + kTrackWidth + 8, kTrackTop - 7, kWidth - 2 * kMargin - kTrackWidth - 8, 20));
    // 192 - 24 - 32 puts both buttons at 136. Confirm then starts at 252 and cancel at 116, which
    // leaves 12 between them.
    const qreal buttonsTop = kHeight - kMargin - kButtonHeight;
    confirmButton = new UIButton(v);
    confirmButton->setObjectName("downloadConfirmButton");
    confirmButton->layer()->setCornerRadius(4);
    confirmButton->setBackgroundColor(UIColor::accent());
    confirmButton->setTitleColor(QColor(Qt::white));
    confirmButton->setTitleColor(UIColor::white(0.8), UIControlStateDisabled);
    confirmButton->setFont(UIFont::systemFontOfSize(13));
    confirmButton->setFrame(QRectF(kWidth - kMargin - kButtonWidth, buttonsTop, kButtonWidth, kButtonHeight));
    confirmButton->addTarget([this](UIButton*) { confirmButtonClick(); });
    cancelButton = new UIButton(v);
    cancelButton->setObjectName("downloadCancelButton");
    cancelButton->layer()->setCornerRadius(4);
    cancelButton->layer()->setBorderWidth(1);
    cancelButton->layer()->setBorderColor(UIColor::white(0.1));
    cancelButton->setFont(UIFont::systemFontOfSize(13));
    cancelButton->setFrame(
        QRectF(kWidth - kMargin - 2 * kButtonWidth - 12, buttonsTop, kButtonWidth, kButtonHeight));
    cancelButton->addTarget([this](UIButton*) { cancelClick(); });
    loadingLine_width = 0;
    layoutFill();
    scheduleLabel->setText("0%");
    // Comes last because setStatus uses the labels, both buttons and the track without checking
    // them.
    setStatus(kDownloading);
}

// An unknown value is stored but changes no widget. The widgets must exist before the first call.
void RuzMacatalystUpdrageController::setStatus(unsigned status)
{
    status_ = status;
    switch (status) {
    case kDownloading:
        destrLabel->setText(NSLocalizedString("UPGRADE_DOWNLOADING"));
        confirmButton->setTitle(NSLocalizedString("ALERT_CANCEL"));
        confirmButton->setEnabled(true);
        cancelButton->setTitle(NSLocalizedString("ALERT_CANCEL"));
        cancelButton->setHidden(true);
        loadingLineBackground->setHidden(false);
        break;
    case kDownloaded:
        destrLabel->setText(NSLocalizedString("UPGRADE_COMPLETE"));
        // The title is set for the disabled state because the next line disables the button; it
        // stays disabled until another state enables it.
        confirmButton->setTitle(NSLocalizedString("UPGRADE_OPEN_PACKAGE"), UIControlStateDisabled);
        confirmButton->setEnabled(false);
        cancelButton->setTitle(NSLocalizedString("ALERT_CANCEL"));
        cancelButton->setHidden(true);
        scheduleLabel->setText("100%");
        loadingLineBackground->setHidden(false);
        break;
    case kFailed:
        // A general text; the failure callbacks replace it with a more exact one after this call.
        destrLabel->setText(NSLocalizedString("UPGRADE_ERROR"));
        confirmButton->setTitle(NSLocalizedString("UPGRADE_OFFICIAL_DOWNLOAD"));
        confirmButton->setEnabled(true);
        cancelButton->setHidden(false);
        cancelButton->setTitle(NSLocalizedString("UPGRADE_REDOWNLOAD"));
        cancelButton->setTitleColor(UIColor::white(0.6));
        scheduleLabel->setText("");
        loadingLineBackground->setHidden(true);
        break;
    default: break;
    }
}

void RuzMacatalystUpdrageController::click(const char* element)
{
    RUZAnalyticsManager::shared()->sensorsClickScreen(kPage, element, "");
}

// Serves both the first download and a retry. A retry therefore reports two clicks: its own from
// cancelClick, then the one here.
void RuzMacatalystUpdrageController::startDownload()
{
    setStatus(kDownloading);
    click("检查更新_在线更新");
    // A manager set beforehand is kept; the shared one only fills the gap.
    if (!manager) manager = RuzUpgradeManager::sharedManager();
    QPointer<RuzMacatalystUpdrageController> weak(this);
    // The manager keeps the blocks while it downloads: they hold it weakly.
    std::weak_ptr<RuzUpgradeManager> wm = manager;
    manager->downloadPackageWithProgress(
        [weak](double fraction) {
            if (weak) weak->updateProgress(fraction);
        },
        [weak, wm] {
            // The window may be gone, or the manager released, by the time the package arrives;
            // either one ends the callback without a state change.
            auto m = wm.lock();
            if (!weak || !m) return;
            if (m->installDownloadedPackage()) {
                weak->setStatus(kDownloaded);
                // Leaves the completed state on screen for a second. The window can be closed
                // meanwhile, hence the second check of the weak pointer.
                MainQueue::After(1000, [weak] {
                    if (weak) weak->_stop();
                });
            } else {
                weak->setStatus(kFailed);
                // Must follow setStatus, which would otherwise overwrite this text with the
                // general one.
                weak->destrLabel->setText(NSLocalizedString("UPGRADE_MD5_ERROR"));
            }
        },
        [weak](const RuzUpgradeErrorPtr& error) {
            if (!weak) return;
            weak->setStatus(kFailed);
            weak->destrLabel->setText(NSLocalizedString(RuzUpgradeFailureTextKey(error)));
        });
}

void RuzMacatalystUpdrageController::updateProgress(double fraction)
{
    if (!loadingLine) return;
    // The fraction runs from 0 to 1 and is not clamped here. With 0.456 the fill is 288 * 0.456 =
    // 131.328 wide and the label shows 46%.
    loadingLine_width = kTrackWidth * fraction;
    scheduleLabel->setText(QString::asprintf("%.0f%%", fraction * 100));
    layoutFill();
}

void RuzMacatalystUpdrageController::layoutFill()
{
    if (loadingLine) loadingLine->setFrame(QRectF(0, 0, loadingLine_width, kTrackHeight));
}

// In the downloaded state neither branch applies, and the button is disabled then anyway.
void RuzMacatalystUpdrageController::confirmButtonClick()
{
    if (status_ == kDownloading) {
        click("检查更新_取消");
        _stop();
    } else if (status_ == kFailed) {
        click("在线升级_升级失败_官网下载");
        _openOfficialWebsite();
    }
}

void RuzMacatalystUpdrageController::cancelClick()
{
    // The button is shown only in the failed state, where it means retry; the lines below serve a
    // call in any other state.
    if (status_ == kFailed) {
        click("在线升级_升级失败_重新更新");
        startDownload();
        return;
    }
    click("检查更新_取消");
    _stop();
}

// Cancels first so that a running download does not go on without its window. It also runs after a
// completed download, through the one-second timer.
void RuzMacatalystUpdrageController::_stop()
{
    if (manager) manager->cancelDownload();
    deskBridge()->closeWindow();
}

void RuzMacatalystUpdrageController::_openOfficialWebsite()
{
    // The window closes only if the address was opened; otherwise it stays in the failed state,
    // with retry still on offer.
    if (openURL && openURL(officialWebsite())) _stop();
}

void RegisterUpgradeWindow()
{
    // The function captures nothing and makes a new controller on each call, so no state passes
    // from one window to the next.
    RootControllerRegistry::shared().add(RuzMacatalystUpdrageController::kIdentifier, [](const Json::Value& info) {
        return new RuzMacatalystUpdrageController(info);
    });
}
