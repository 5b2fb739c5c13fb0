/*
 * Runs the VPN console: a status line that holds the switch and links, with the speeds and
 * resources around it. Account data and service reports are turned by helper functions into a
 * ConsoleLine, which drawLine remembers and applyLook turns into text, link ranges and a tap
 * handler. A tap comes back through onStatusLineTap, is judged against the look last drawn, and
 * starts a connect, a disconnect or a link. The connect and disconnect clicks do not draw the line
 * themselves; status reports do that through vynvpnStatusModify.
 */
#include "app/console/ruz_vpn_remote_view_controller.h"

#include "app/api/ruz_acc_mgr.h"
#include "app/console/console_services.h"
#include "app/foundation/logger/ruz_log_manager.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/service/watch/ruz_mac_notify_utility.h"
#include "app/shell/neighbours/login_neighbours.h"
#include "app/shell/neighbours/messaging_neighbours.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_font.h"
#include "app/widgets/attributed_tap_label.h"
#include "app/widgets/ruz_alert.h"
#include "app/widgets/theme/ui_image.h"

namespace {

const QColor kConsoleWhite(255, 255, 255, 204);
const QColor kConsoleRed(221, 58, 95);
const QColor kConsoleBlue(55, 115, 245);
const QSizeF kConsoleSwitchSize(32, 18);

void ConsoleClick(const std::string& element)
{
    RUZAnalyticsManager::shared()->sensorsClickScreen(RuzVpnRemoteViewController::kPage, element, "");
}

QString ConsoleText(const std::string& key)
{
    return NSLocalizedString(key.c_str());
}

}  // namespace

// The facade, the reachability watcher and the settings hold these weakly;
// each call goes to the console while it lives.
struct RuzVpnRemoteViewController::Observers : RuzVpnObserverDelegate,
                                               RuzMacNotifyUtilityDelegate,
                                               RuzConfigurationDelegate {
    explicit Observers(RuzVpnRemoteViewController* c) : console(c) {}
    QPointer<RuzVpnRemoteViewController> console;

    void vynvpnStatusModify(int32_t status, int32_t errType) override
    {
        if (console) console->vynvpnStatusModify(status, errType);
    }
    void memberSegmentConflict(bool conflict) override
    {
        if (console) console->memberSegmentConflict(conflict);
    }
    void currVpnUpdate(const std::shared_ptr<const VpnMember>& member) override
    {
        if (console) console->currVpnUpdate(member);
    }
    void vynvpnNetsoureModify(const VpnNetsourceList& resources) override
    {
        if (console) console->vynvpnNetsoureModify(resources);
    }
    void vynvpnMbrSpeedModify(const std::map<std::string, Rpc_speed>& speeds, int64_t totalRecv,
                              int64_t totalSend) override
    {
        if (console) console->vynvpnMbrSpeedModify(speeds, totalRecv, totalSend);
    }
    void receivedNetworkNotReachable() override
    {
        if (console) console->receivedNetworkNotReachable();
    }
    void onConfigurationChanged(const std::shared_ptr<RuzConfigurationModel>& model) override
    {
        if (console) console->onConfigurationChanged(model);
    }
};

RuzVpnRemoteViewController::RuzVpnRemoteViewController(QObject* parent) : RuzBaseViewController(parent) {}

RuzVpnRemoteViewController::~RuzVpnRemoteViewController()
{
    // Out of the notification centre; the weak observers see the console gone.
    tokens_.clear();
    // Done by hand, as the QPointer would go null only when the QObject base is destroyed, later
    // than the labels and state the reports use.
    if (observers_) observers_->console = nullptr;
}

void RuzVpnRemoteViewController::loadView()
{
    auto* v = new UIView;
    v->setObjectName("RuzVpnRemoteViewController");
    v->resize(kWidth, kHeight);
    setView(v);
}

void RuzVpnRemoteViewController::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    // The subviews come before the observers, because a report may redraw the status line and the
    // traffic labels.
    setupSubviews();
    queryAdv();
    observers_ = std::make_shared<Observers>(this);
    auto services = ConsoleServices::shared();
    services->addVpnObserver(observers_);
    services->addReachabilityObserver(observers_);
    RuzConfigurationManager::addObserver(observers_);
    QPointer<RuzVpnRemoteViewController> self(this);
    // Listens to this account manager's own notification; the token kept in tokens_ holds the
    // subscription until the destructor clears it.
    tokens_.push_back(NotificationCenter::Default().AddObserver(
        RuzAccMgrPostLoginDataReadyNotification, RuzAccMgr::shared().get(), [self](const Notification&) {
            if (self) self->_onPostLoginDataReady();
        }));
    // Draws from the data already there, since a notification sent before the subscription will
    // not come again.
    _refreshUI();
}

// Sets the picture and remembers its name by view, so that imageNameOf can answer later. The name
// is recorded whether or not the image was found.
void RuzVpnRemoteViewController::setImage(UIImageView* view, const QString& name, QSizeF size)
{
    if (!view) return;
    view->setImage(UIImage::imageNamed(name, size));
    imageNames_[view] = name;
}

QString RuzVpnRemoteViewController::imageNameOf(const UIImageView* view) const
{
    auto it = imageNames_.find(view);
    return it == imageNames_.end() ? QString() : it->second;
}

// ---- State ----

void RuzVpnRemoteViewController::_onPostLoginDataReady()
{
    _refreshUI();
}

// Copies the account's data into the view, part by part. Without data the status becomes 0 and the
// expiry warning is cleared, while the notice, device and recommendation stay as they were. The
// auto-connect attempt comes last, when the new state has been applied.
void RuzVpnRemoteViewController::_refreshUI()
{
    auto acc = RuzAccMgr::shared();
    RuzAccApiDataPtr data = acc->apiData();
    if (data && data->hasAccountModel) setEncryptType(data->accountModel.encrypt_type);
    setUserStatus(data ? int64_t(data->computedVpnState()) : 0);
    if (data && data->noticeModel) setNotice(data->noticeModel);
    // An empty device list leaves the device shown before. Recommendations differ: an empty list
    // clears the one shown, and a null list leaves it.
    if (data && !data->deviceList().empty()) setRecentDevice(data->deviceList().front());
    if (data && data->recommends)
        setRecommed(data->recommends->empty() ? std::nullopt
                                              : std::optional<RuzRecommendedModel>(data->recommends->front()));
    _updateExpiryWarning(data ? data->exptips : std::nullopt);
    _tryAutoConnectVpnAfterAccountRefresh();
}

void RuzVpnRemoteViewController::_tryAutoConnectVpnAfterAccountRefresh()
{
    ConsoleServices::shared()->tryAutoConnectAfterAccountRefresh();
}

void RuzVpnRemoteViewController::setUserStatus(int64_t status)
{
    // The old status is kept because the alert depends on the change from one status to the next,
    // not on the new one alone.
    const int64_t previous = userStatus_;
    userStatus_ = status;
    _applyAccountVpnStateLabelForStatus(status);
    if (auto message = ConsoleLimitAlertMessage(uint64_t(previous), uint64_t(status))) showLimitAlert(*message);
}

void RuzVpnRemoteViewController::_applyAccountVpnStateLabelForStatus(int64_t status)
{
    // States 2 to 9 have lines of their own that need no connection facts, so empty ones are
    // passed. State 5 is drawn here; 0, 1 or 12 goes on to the connection line.
    if (status >= 2 && status <= 9) {
        drawLine(ConsoleLineForState(uint64_t(status), {}));
        return;
    }
    _applyAvailableVpnConnectStatusLabel();
}

// Collects the connection status, the devops flag and the network check at the moment of drawing,
// so the line is right even if no status report has come.
void RuzVpnRemoteViewController::_applyAvailableVpnConnectStatusLabel()
{
    auto acc = RuzAccMgr::shared();
    ConsoleLineFacts facts;
    // Without a login the status counts as 0, whatever the service would say.
    facts.vpnStatus = acc->isLogon() ? ConsoleServices::shared()->getVpnConnectStatus() : 0;
    facts.devopsMembers = acc->hasDevopsMembers();
    facts.reachable = checkNetwork();
    // Any state outside 2 to 9 reads as an account without restrictions.
    drawLine(ConsoleLineForState(1, facts));
}

// Weighs the new connection status against the account state and applies the outcome. Without
// account data the account state is taken as 0.
void RuzVpnRemoteViewController::vynvpnStatusModify(int32_t status, int32_t errType)
{
    auto acc = RuzAccMgr::shared();
    RuzAccApiDataPtr data = acc->apiData();
    const uint64_t computed = data ? data->computedVpnState() : 0;
    ConsoleStatusOutcome out = ConsoleOutcomeOfStatus(computed, status, errType, acc->hasDevopsMembers());
    // The resets run before out.line is drawn, because each draws a line of its own; a line in the
    // outcome must come later to win over it.
    if (out.reset == ConsoleStatusOutcome::Reset::kConnected) _updateConnected();
    if (out.reset == ConsoleStatusOutcome::Reset::kDisconnected) _updateDisconnected();
    if (out.line) drawLine(*out.line);
}

void RuzVpnRemoteViewController::setMemberSegmentConflict(bool conflict)
{
    if (conflict == memberSegmentConflict_) return;
    // Stored before the redraw, since drawLine reads this field to choose the look.
    memberSegmentConflict_ = conflict;
    // Only the switch-on line shows the conflict: a change while another
    // line is up (after a disconnect, in a refused state) leaves it.
    if (line_ == ConsoleLine::kConnected) drawLine(ConsoleLine::kConnected);
}

void RuzVpnRemoteViewController::receivedNetworkNotReachable()
{
    // Replaces the line whatever it was. As line_ is then no longer kConnected, a conflict change
    // will not bring the switch-on line back.
    drawLine(ConsoleLine::kNetUnable);
}

void RuzVpnRemoteViewController::connectClick()
{
    RuzLogManager::Info("vpn connect button switch ON");
    ConsoleClick("智能组网_开启");
    // Without a network no connection is tried; the user gets a message and the line stays as it
    // is.
    if (checkNetwork())
        ConsoleServices::shared()->startVpnConnect(true);
    else
        showMessage(ConsoleText("VPN_NET_ERROR"));
}

void RuzVpnRemoteViewController::disconnectClick()
{
    RuzLogManager::Info("vpn connect button switch OFF");
    ConsoleClick("智能组网_关闭");
    // The progress message goes up before the request, so it is not put up after an answer that
    // comes at once.
    showProgressWithMessage(ConsoleText("DISCONNECTING_VPN"));
    ConsoleServices::shared()->disconnectVpnWithUser();
}

// Puts the view in its connected state: speeds at zero until the next report, coloured icons, the
// service's present resources and the switch-on line.
void RuzVpnRemoteViewController::_updateConnected()
{
    uploadTrafficValue_->setText("0 Kbps");
    downloadTrafficValue_->setText("0 Kbps");
    setImage(connectImage_, "dunpai", QSizeF(20, 20));
    setSourceData(ConsoleServices::shared()->resource());
    setImage(uploadImage_, "up_green", QSizeF(16, 16));
    setImage(downloadImage_, "down_blue", QSizeF(16, 16));
    drawLine(ConsoleLine::kConnected);
}

// Undoes the connected state: the speeds return to zero in dim text, the icons go grey, and the
// resource slots and their button are hidden, so nothing from the ended connection stays in view.
void RuzVpnRemoteViewController::_updateDisconnected()
{
    uploadTrafficValue_->setText("0 Kbps");
    downloadTrafficValue_->setText("0 Kbps");
    setImage(connectImage_, "dunpai_g", QSizeF(20, 20));
    setSourceData(nullptr);
    netsourceMoreButton_->setHidden(true);
    for (auto& slot : netsourceViewArr_) slot->setHidden(true);
    setImage(uploadImage_, "up_gary", QSizeF(16, 16));
    setImage(downloadImage_, "down_gary", QSizeF(16, 16));
    uploadTrafficValue_->setTextColor(QColor(255, 255, 255, 102));
    downloadTrafficValue_->setTextColor(QColor(255, 255, 255, 102));
    // The network is checked here so that a disconnect caused by its loss shows the network line
    // and not the plain unconnected one.
    drawLine(checkNetwork() ? ConsoleLine::kUnconnect : ConsoleLine::kNetUnable);
}

// ---- The line ----

void RuzVpnRemoteViewController::drawLine(ConsoleLine line)
{
    // Remembered so that a later conflict change can tell which line is up and draw it again. The
    // look is worked out anew on each call from the conflict flag and the account kind.
    line_ = line;
    applyLook(ConsoleLookOf(line, memberSegmentConflict_, RuzAccMgr::shared()->isZovoAccount()));
}

void RuzVpnRemoteViewController::applyLook(const ConsoleLineLook& look)
{
    // Kept for onStatusLineTap, which must judge a tap by the same look that made the text on
    // screen.
    look_ = look;
    const QFont font = UIFont::systemFontOfSize(13);
    const QColor color = look.color == ConsoleLineColor::kRed ? kConsoleRed : kConsoleWhite;
    const QString body = ConsoleText(look.key);
    NSAttributedString text;
    if (!look.switchImage.empty()) {
        // A missing image still takes its size: the switch zone and the
        // link ranges stay where they are.
        const QImage image = UIImage::imageNamed(QString::fromStdString(look.switchImage), kConsoleSwitchSize);
        // The switch is an attachment at the head of the text, followed by two spaces and the
        // body, so the body's characters no longer start at 0.
        text = NSTextAttachment::attributedStringWithAttachment(image, kConsoleSwitchSize,
                                                                NSAttributedString("  " + body, font, color));
    } else {
        text = NSAttributedString(body, font, color);
    }
    if (!look.linkKey.empty()) {
        const QString link = ConsoleText(look.linkKey);
        // The link is found by searching the localized body for the localized link text. If a
        // translation does not contain it, the line is shown without a link.
        const qsizetype at = body.indexOf(link);
        // The empty check is needed because indexOf finds an empty text at 0, which would pass as
        // a match.
        if (!link.isEmpty() && at >= 0) {
            // The position was found in the body alone, so a look with a switch before it adds
            // kConsoleSwitchZone: a link at 5 in the body starts at 5 plus that zone in the full
            // text.
            const int start = int(at) + (look.linkShifted ? kConsoleSwitchZone : 0);
            // Colour and link name get the same start and length, so the blue characters are
            // exactly those that carry the link.
            text.setForegroundColor(kConsoleBlue, start, int(link.size()));
            NSTextAttachment::addLinkName(text, QString::fromStdString(look.linkName), start, int(link.size()));
        }
    }
    statusLabel_->setAttributedText(text);
    // The handler is set or cleared on each draw, so a line that cannot be tapped does not keep
    // the handler of the one before.
    if (look.tappable) {
        QPointer<RuzVpnRemoteViewController> self(this);
        statusLabel_->setTapAction([self](int index, const QString& t) {
            if (self) self->onStatusLineTap(index, t);
        });
    } else {
        statusLabel_->setTapAction({});
    }
}

// Turns a tapped character into an action. The link name is read from the text on screen at that
// index, then ConsoleTapOf weighs it with the stored look and the text's length.
void RuzVpnRemoteViewController::onStatusLineTap(int index, const QString& text)
{
    const NSAttributedString& shown = statusLabel_->attributedText();
    const std::string link = NSTextAttachment::linkNameAt(shown, index).toStdString();
    switch (ConsoleTapOf(look_, index, int(text.size()), link)) {
    case ConsoleTap::kNothing: return;
    case ConsoleTap::kConnect: connectClick(); return;
    case ConsoleTap::kDisconnect: disconnectClick(); return;
    case ConsoleTap::kLink: openLink(link); return;
    }
}

// Carries out a link by name, and an unknown name does nothing. The click is reported first, then
// the first match wins: the renewal page, then single sign-on, then a plain short link.
void RuzVpnRemoteViewController::openLink(const std::string& linkName)
{
    std::optional<ConsoleLinkAction> action = ConsoleLinkActionOf(linkName);
    if (!action) return;
    if (!action->analyticsElement.empty()) ConsoleClick(action->analyticsElement);
    if (action->renewalPage) {
        ConsoleServices::shared()->presentPurchasePageRenew(true);
        return;
    }
    if (action->singleSignOn) {
        openWithSingleSignOn(action->shortLink);
        return;
    }
    // The address comes through a callback that captures nothing, so it does not need the console
    // to be alive. If it is missing or empty, no browser opens.
    ConsoleServices::shared()->getShortLinkURL(action->shortLink, [](const std::optional<std::string>& url) {
        if (url && !url->empty()) RuzWebPageRouter::shared()->openInExternalBrowser(url);
    });
}

// Works in two steps: it asks for the address behind the short link, then opens it through the
// router's sign-on call, whose result code arrives in the inner callback.
void RuzVpnRemoteViewController::openWithSingleSignOn(int64_t shortLink)
{
    ConsoleServices::shared()->getShortLinkURL(shortLink, [](const std::optional<std::string>& url) {
        if (!url || url->empty()) return;
        RuzWebPageRouter::shared()->openZovoAuthInExternalBrowser(*url, [](int64_t code, const std::string& message) {
            // Only a failed token refresh ends the session; other failures leave it.
            if (code == 600002) RuzAccMgr::shared()->logoutWithCleanCache(true, message);
        });
    });
}

// Asks the user to upgrade when a limit is reached. messageKey is a localization key, not the text
// itself. The first callback opens the purchase page and reports the click, the second does
// nothing; neither captures the console.
void RuzVpnRemoteViewController::showLimitAlert(const std::string& messageKey)
{
    RuzAlert::alertWithViewController(
        this, QImage(), ConsoleText("WARM_PROMPT"), ConsoleText(messageKey), QString(), ConsoleText("ALERT_CANCEL"),
        ConsoleText("UPDRAGE_SERVICE"),
        [](bool) {
            ConsoleServices::shared()->presentPurchasePageRenew(false);
            ConsoleClick("控制台_异地组网数已满_升级服务");
        },
        [] {});
}
