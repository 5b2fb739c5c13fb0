/*
 * Runs the member tab: a member list on the left, one of three panels (network, group, member) on
 * the right, and a cover view over both while there is nothing to show. The cover's content
 * follows the account's state, through setUserStatus, and the VPN facade's reports, which arrive
 * through Observers. It is dismissed once infoAvalible holds, that is, at status 2 with a
 * non-empty member list, whichever of the two comes last. The list, the search and the network
 * page call back here as delegates, and the choose methods load a panel before switchTo shows it.
 */
#include "app/console/members/ruz_member_view_controller.h"

#include <arpa/inet.h>

#include "app/api/ruz_acc_mgr.h"
#include "app/api/ruz_api_mgr.h"
#include "app/console/console_services.h"
#include "app/console/members/member_tab_frame.h"
#include "app/console/members/ruz_member_group_view_controller.h"
#include "app/foundation/logger/ruz_log_manager.h"
#include "app/foundation/platform/workspace.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/service/watch/ruz_mac_notify_utility.h"
#include "app/shell/mainwindow/main_screen_registry.h"
#include "app/shell/neighbours/login_neighbours.h"
#include "app/shell/neighbours/messaging_neighbours.h"
#include "app/shell/neighbours/network_neighbours.h"
#include "app/shell/neighbours/network_panel_neighbours.h"
#include "app/shell/ruz_new_scence_manager.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/pasteboard.h"
#include "app/uikit/ui_font.h"
#include "app/widgets/common_remind_view.h"
#include "app/widgets/empty_view.h"
#include "app/widgets/ruz_alert.h"
#include "app/widgets/theme/ui_image.h"

namespace {

const QColor kMemberTabBlue(55, 115, 245);

void MemberTabClick(const std::string& element)
{
    RUZAnalyticsManager::shared()->sensorsClickScreen(RuzMemberViewController::kPage, element, "");
}

QString MemberTabText(const char* key)
{
    return NSLocalizedString(key);
}

}  // namespace

// The facade and the system watcher hold these weakly; each call goes to
// the tab while it lives.
struct RuzMemberViewController::Observers : RuzVpnObserverDelegate, RuzMacNotifyUtilityDelegate {
    explicit Observers(RuzMemberViewController* c) : tab(c) {}
    // Null after the tab's destructor, so a later report is dropped.
    QPointer<RuzMemberViewController> tab;

    void memberArrUpdate(const VpnListItems& members) override
    {
        if (tab) tab->memberArrUpdate(members);
    }
    void vynvpnStatusModify(int32_t status, int32_t errType) override
    {
        if (tab) tab->vynvpnStatusModify(status, errType);
    }
    void vynvpnReconnectLimit(int64_t seconds) override
    {
        if (tab) tab->vynvpnReconnectLimit(seconds);
    }
    void receivedNetworkNotReachable() override
    {
        if (tab) tab->receivedNetworkNotReachable();
    }
};

RuzMemberViewController::RuzMemberViewController(QObject* parent) : MemberTabHost(parent) {}

RuzMemberViewController::~RuzMemberViewController()
{
    tokens_.clear();
    // Cleared by hand because a QPointer turns null only in the QObject destructor, after this
    // class's own members are gone; a report in between would reach a half-destroyed tab.
    if (observers_) observers_->tab = nullptr;
}

void RuzMemberViewController::setupSubviews()
{
    observers_ = std::make_shared<Observers>(this);
    auto services = ConsoleServices::shared();
    services->addVpnObserver(observers_);
    services->addReachabilityObserver(observers_);
    RuzAccApiDataPtr data = RuzAccMgr::shared()->apiData();
    // Stored without setUserStatus, so the cover starts as kUnconnect whatever the account's state
    // is, until _refreshUI or a facade report changes it.
    userStatus_ = data ? int64_t(data->computedVpnState()) : 0;
    showEmpty(EmptyView::kUnconnect);

    memberListViewController_ = new RuzMemberListViewController;
    memberListViewController_->setDelegate(this);
    rootViewController_ = new RuzMemberRootViewController;
    rootViewController_->setDelegate(this);
    groupViewController_ = new RuzMemberGroupViewController;
    memberViewController_ = new RuzMemberMemberViewController;
    memberViewController_->setDelegate(this);
    addChildViewController(memberListViewController_);
    member_tab_frame::FillPane(leftView_, memberListViewController_->view());
    // The right pane shows one panel at a time, the network panel first.
    for (UIViewController* panel :
         {static_cast<UIViewController*>(groupViewController_.data()),
          static_cast<UIViewController*>(memberViewController_.data()),
          static_cast<UIViewController*>(rootViewController_.data())}) {
        addChildViewController(panel);
        member_tab_frame::FillPane(rightView_, panel->view());
        panel->view()->setHidden(panel != rootViewController_.data());
    }
    // Has to name the visible panel: switchTo hides the one named here and returns early when the
    // target equals it.
    curDetialVC_ = rootViewController_.data();
}

void RuzMemberViewController::viewDidLayoutSubviews()
{
    if (EmptyView* e = emptyView()) e->setFrame(QRectF(view()->rect()));
}

// ---- Account and facade ----

void RuzMemberViewController::_onPostLoginDataReady()
{
    _refreshUI();
}

void RuzMemberViewController::_refreshUI()
{
    RuzAccApiDataPtr data = RuzAccMgr::shared()->apiData();
    setUserStatus(data ? int64_t(data->computedVpnState()) : 0);
}

// No value means that the account's state calls for no cover. Codes without a case, such as 0, 6
// or 7, give kUnconnect. These are not the error codes of emptyStatusOfDisconnect: 8 is
// kNoPermission here and kLayer2Unsupported there.
std::optional<uint64_t> RuzMemberViewController::emptyStatusOfUserStatus(int64_t userStatus)
{
    switch (userStatus) {
    case 1: return std::nullopt;
    case 2: return EmptyView::kForbidden;
    case 3: return EmptyView::kExpired;
    case 4: return EmptyView::kAdminClosed;
    case 5:
    case 8: return EmptyView::kNoPermission;
    case 9: return EmptyView::kDevopsUnable;
    default: return EmptyView::kUnconnect;
    }
}

// State 1 refreshes the network page but does not take a cover away; that is left to
// memberArrUpdate and vynvpnStatusModify, which also look at the connection.
void RuzMemberViewController::setUserStatus(int64_t status)
{
    userStatus_ = status;
    if (std::optional<uint64_t> empty = emptyStatusOfUserStatus(status)) {
        showEmpty(*empty);
        return;
    }
    if (rootViewController_) rootViewController_->uploadNetInfo();
}

// Both halves count because they arrive separately: a list that comes at status 1 waits, and the
// change to 2 then uncovers the tab.
bool RuzMemberViewController::infoAvalible() const
{
    return status_ == 2 && members_ && !members_->empty();
}

void RuzMemberViewController::memberArrUpdate(const VpnListItems& members)
{
    members_ = members;
    if (infoAvalible()) _emptyViewDismiss();
}

// Code 36 gives kDistributionError, 38 kAdminClosed, and an unlisted one, such as 2,
// kCentredUnconnect. The choice also decides what confirmButtonCick does, since that switches on
// the cover's status.
uint64_t RuzMemberViewController::emptyStatusOfDisconnect(int32_t errType)
{
    switch (errType) {
    case -1:
    case 0:
    case 5:
    case 35:
    case 36: return EmptyView::kDistributionError;
    case 1: return EmptyView::kNoPermission;
    case 8: return EmptyView::kLayer2Unsupported;
    case 38: return EmptyView::kAdminClosed;
    default: return EmptyView::kCentredUnconnect;
    }
}

// Status 0 returns to the network page and cancels the search before covering the tab, so that the
// next connection does not start on a member chosen in the last one. The status is stored first
// because infoAvalible reads it; a value other than 0, 1 and 2 is stored without further effect.
void RuzMemberViewController::vynvpnStatusModify(int32_t status, int32_t errType)
{
    status_ = status;
    switch (status) {
    case 0:
        chooseRoot(nullptr);
        searchCancel();
        showEmpty(emptyStatusOfDisconnect(errType));
        break;
    case 1: showEmpty(EmptyView::kUnconnect); break;
    case 2:
        // Changes the status without _emptyViewDisplay: a cover already up turns to loading, and
        // this case does not itself put a dismissed one back. If the members are already here, the
        // cover is hidden at once.
        emptyView()->setStatus(EmptyView::kLoading);
        if (infoAvalible()) _emptyViewDismiss();
        break;
    default: break;
    }
}

void RuzMemberViewController::vynvpnReconnectLimit(int64_t seconds)
{
    EmptyView* e = emptyView();
    if (!checkNetwork()) {
        e->setStatus(EmptyView::kDistributionError);
        return;
    }
    e->setStatus(EmptyView::kConnectFailed);
    QString title = MemberTabText("VPN_RECONNECT");
    // The key's one integer argument ("%ld"); a text without one shows as it is.
    const QString number = QString::number(seconds);
    // With the text "Retry in %lds", 30 seconds give "Retry in 30s"; the mark "30s" is found at 9
    // and its 3 characters turn blue. A translation without an s right after the number keeps one
    // colour.
    title.replace("%ld", number);
    NSAttributedString text(title, UIFont::systemFontOfSize(13), QColor(255, 255, 255, 204));
    const QString mark = number + "s";
    const qsizetype at = title.indexOf(mark);
    if (at >= 0) text.setForegroundColor(kMemberTabBlue, int(at), int(mark.size()));
    e->titleLabel->setAttributedText(text);
    e->titleLabel->setTextAlignment(Qt::AlignHCenter);
    e->layoutSubviews();
}

void RuzMemberViewController::receivedNetworkNotReachable()
{
    showEmpty(EmptyView::kDistributionError);
}

// ---- The empty-state view ----

void RuzMemberViewController::showEmpty(uint64_t status)
{
    emptyView()->setStatus(status);
    _emptyViewDisplay();
}

// May run again while the cover is up: it fits the cover to the view, unhides it and raises it
// above both panes.
void RuzMemberViewController::_emptyViewDisplay()
{
    EmptyView* e = emptyView();
    e->setFrame(QRectF(view()->rect()));
    uikit::addSubview(view(), e);
    e->setHidden(false);
    e->raise();
}

void RuzMemberViewController::_emptyViewDismiss()
{
    // Kept for the next showing: the base controller owns the one view.
    emptyView()->setHidden(true);
}

bool RuzMemberViewController::isEmptyViewShown() const
{
    // emptyView is not const, hence the cast. isHidden reads the view's own flag, so a cover that
    // is up counts even while the tab is off screen.
    auto* self = const_cast<RuzMemberViewController*>(this);
    return !self->emptyView()->isHidden();
}

// The network is tested before the status, so without one every status ends in the same alert and
// no action starts.
void RuzMemberViewController::confirmButtonCick(EmptyView* view)
{
    // The view itself ignores a second click within a second.
    if (!checkNetwork()) {
        RuzAlert::alertWithViewController(this, UIImage::imageNamed("redwarrning"), MemberTabText("NETWORK_ERROR_TITLE"),
                                          MemberTabText("NETWORK_ERROR_DESTRIBUTION"), QString(), QString(),
                                          MemberTabText("OK"), [](bool) {}, [] {});
        return;
    }
    if (view != emptyView()) return;
    switch (view->status()) {
    case EmptyView::kNoPermission:
    case EmptyView::kAdminClosed:
        MemberTabClick("我的网络_授权未开启_前往开启");
        openWithSingleSignOn(29);
        break;
    case EmptyView::kExpired:
        MemberTabClick("我的网络_服务过期_立即续费");
        ConsoleServices::shared()->presentPurchasePageRenew(true);
        break;
    case EmptyView::kForbidden: openWithSingleSignOn(30); break;
    case EmptyView::kCentredUnconnect:
    case EmptyView::kUnconnect:
    case EmptyView::kConnectFailed:
    case EmptyView::kDistributionError: ConsoleServices::shared()->startVpnConnect(true); break;
    default: break;  // loading, and the statuses without an action
    }
}

void RuzMemberViewController::subButtonCick(EmptyView* view)
{
    (void)view;
    RuzNewScenceManager::openDump();
}

void RuzMemberViewController::openWithSingleSignOn(int64_t shortLink)
{
    // Neither callback captures the tab, so an answer that comes after the tab is gone touches
    // nothing of it. A missing or empty link ends quietly.
    ConsoleServices::shared()->getShortLinkURL(shortLink, [](const std::optional<std::string>& url) {
        if (!url || url->empty()) return;
        RuzWebPageRouter::shared()->openZovoAuthInExternalBrowser(*url, [](int64_t code, const std::string& message) {
            // Only a failed token refresh ends the session; other failures are not shown.
            if (code == 600002) RuzAccMgr::shared()->logoutWithCleanCache(true, message);
        });
    });
}

// ---- The right pane ----

void RuzMemberViewController::switchTo(UIViewController* target)
{
    // Choosing the panel that is already up is no switch, so transitions_ counts real changes
    // only; the caller has reloaded the panel's content by then.
    if (!target || curDetialVC_ == target) return;
    UIViewController* from = curDetialVC_;
    ++transitions_;
    if (from) {
        from->view()->setHidden(true);
        transitionFromViewController(from, target);
    }
    // Fitted again, as the pane may have changed size while this panel was hidden.
    target->view()->setGeometry(rightView_->rect());
    target->view()->setHidden(false);
    target->view()->raise();
    curDetialVC_ = target;
}

void RuzMemberViewController::chooseRoot(const std::shared_ptr<RuzMemerRootModel>& root)
{
    (void)root;
    if (!rootViewController_) return;
    rootViewController_->uploadNetInfo();
    switchTo(rootViewController_);
}

void RuzMemberViewController::chooseGroup(const VgroupRef& group)
{
    if (!groupViewController_) return;
    // Content first, then the switch, so the panel does not appear with the previous group.
    groupViewController_->setGroup(group);
    switchTo(groupViewController_);
}

void RuzMemberViewController::chooseMember(const VpnMemberRef& member)
{
    if (!memberViewController_) return;
    memberViewController_->reloadWithMembers(member);
    switchTo(memberViewController_);
}

// The search panel calls this just before it dismisses itself, and passes the kept member when the
// hit was the other one of a duplicate pair. A member without a name is shown by its serial
// number.
void RuzMemberViewController::selectSearchMember(const VpnMemberRef& member)
{
    if (!member) return;
    member_tab_frame::ShowResult(searchButton_, searchView_,
                                  QString::fromStdString(member->name.empty() ? member->sn : member->name));
    if (memberListViewController_) memberListViewController_->focuseMember(member);
    chooseMember(member);
}

void RuzMemberViewController::searchCancel() { member_tab_frame::Cancel(searchButton_, searchView_); }

// No anchor is set, so the panel's placeField looks in this tab's view for the widget named
// "searchButton". The delegate is set before presenting, since a choice made without one would go
// nowhere.
void RuzMemberViewController::searchButtonClick()
{
    MemberTabClick("成员列表_搜索");
    auto* search = new RuzMemberSearchViewController(this);
    search->modalPresentationStyle = kPresentationOverFullScreen;
    search->setDelegate(this);
    if (auto* v = qobject_cast<UIView*>(search->view())) v->setBackgroundColor(QColor(0, 0, 0, 153));
    searchView_->setHidden(true);
    presentViewController(search, false);
}

// ---- Member actions ----

void RuzMemberViewController::pingClick(const VpnMemberRef& member)
{
    MemberTabClick("成员列表_PING");
    RuzIcmpCardFactory::shared()->presentIcmpTestCard(this, ConsoleServices::shared()->currVpn(), member);
}

void RuzMemberViewController::copyIPClick(const VpnMemberRef& member)
{
    if (!member) return;
    const std::string& text = member->devType == "0" ? member->lanIp() : member->ip();
    // Copying nothing would wipe what the user had on the pasteboard.
    if (text.empty()) return;
    Pasteboard::generalPasteboard()->setString(text);
    commonRemindDialogView()->displayWithContentString(MemberTabText("COPY_SUCCESS"), 2, {});
}

std::optional<std::string> RuzMemberViewController::shareAddressOf(const std::string& ip)
{
    in_addr a{};
    if (ip.empty() || inet_pton(AF_INET, ip.c_str(), &a) != 1) return std::nullopt;
    return "smb://" + ip;
}

// The reply comes later, so the callbacks hold the tab weakly, and the address by value as it was
// at the click. Sharing off, no IPv4 address, no workspace, a failed open and a failed request all
// end in showShareUnable.
void RuzMemberViewController::memberEnterShareClick(const VpnMemberRef& member)
{
    if (!member) return;
    QPointer<RuzMemberViewController> self(this);
    const std::string ip = member->ip();
    RuzApiMgr::requestRouterSamba_get_ex_WithSN(
        member->sn,
        [self, ip](int64_t, const Json::Value& reply) {
            if (!self) return;
            // isObject comes first because JsonCpp does not allow a key lookup in an array or a
            // string. A missing key reads as null, so isBool is false and sharing counts as off.
            const bool enabled = reply.isObject() && reply["share_enabled"].isBool() && reply["share_enabled"].asBool();
            if (!enabled) {
                self->showShareUnable();
                return;
            }
            // Only an address literal reaches the opener: a text from the
            // daemon never becomes a host name, a path or an option.
            std::optional<std::string> url = shareAddressOf(ip);
            if (!url) {
                RuzLogManager::Info("[RuzMemberViewController] file share: the member's address is no IPv4 address");
                self->showShareUnable();
                return;
            }
            auto workspace = Workspace::Current();
            if (!workspace || !workspace->Open(*url)) self->showShareUnable();
        },
        [self](int64_t, const std::string&, const Json::Value&) {
            if (self) self->showShareUnable();
        });
}

void RuzMemberViewController::showShareUnable()
{
    RuzAlert::alertWithViewController(this, QImage(), MemberTabText("WARM_PROMPT"), MemberTabText("ROUTER_SHARE_UNABLE"),
                                      QString(), QString(), MemberTabText("SURE"), [](bool) {}, [] {});
}

void RuzMemberViewController::segmentConflictButtonClick()
{
    // The first callback fetches short link 6 and opens it in the browser, the second does
    // nothing; neither captures the tab.
    RuzAlert::alertWithViewController(
        this, QImage(), MemberTabText("SEGMENT_CONFLICT_HINT"), MemberTabText("SEGMENT_CONFLICT_DESTRIBUTION"), QString(),
        MemberTabText("I_KNOW"), MemberTabText("CHECK_HELP"),
        [](bool) {
            ConsoleServices::shared()->getShortLinkURL(6, [](const std::optional<std::string>& url) {
                if (url && !url->empty()) RuzWebPageRouter::shared()->openInExternalBrowser(url);
            });
        },
        [] {});
}

// ---- The network panels ----

void RuzMemberViewController::staticRouterClick()
{
    // This and the next three methods answer the network page's entries, whose delegate is set in
    // setupSubviews; each hands the tab itself to the panel factory.
    RuzNetworkPanelFactory::shared()->presentBypassList(this);
}

void RuzMemberViewController::networkNoticeButtonClick()
{
    RuzNetworkPanelFactory::shared()->presentNoticeList(this);
}

void RuzMemberViewController::networkSourceButtonClick()
{
    RuzNetworkPanelFactory::shared()->presentNetsourceList(this);
}

void RuzMemberViewController::dnsButtonClick()
{
    RuzNetworkPanelFactory::shared()->presentDnsList(this);
}
