/*
 * Draws the detail pane for one devops member from a state computed out of its serial number. A
 * new serial number, a change of the connected members and the end of a disconnect overlay all
 * lead to configDevop, which recomputes the whole pane from the account's member list and the
 * connected index instead of patching single views. Button taps go out through replaceable service
 * objects, and failed channel requests come back through _changeDevopErrorHandle. Nothing is
 * rendered until the view is loaded and a serial number is set. Callbacks that need the page hold
 * it in a QPointer, because answers can arrive after it is gone.
 */
#include "app/console/devops/ruz_devop_mbr_detail_view_controller.h"

#include <arpa/inet.h>

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

#include "app/api/ruz_acc_mgr.h"
#include "app/console/console_services.h"
#include "app/console/members/ruz_member_detail_cell.h"
#include "app/console/members/ruz_member_member_view_controller.h"
#include "app/console/members/ruz_memberchild_list_view_controller.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/service/vpn/ruz_vpn_manager.h"
#include "app/shell/neighbours/messaging_neighbours.h"
#include "app/shell/neighbours/network_neighbours.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/pasteboard.h"
#include "app/uikit/ui_font.h"
#include "app/widgets/custom_confirm_button.h"
#include "app/widgets/ruz_alert.h"
#include "app/widgets/theme/ui_image.h"

namespace {

QString DevopText(const std::string& key) { return NSLocalizedString(key.c_str()); }

void DevopClick(const char* element)
{
    RUZAnalyticsManager::shared()->sensorsClickScreen(RuzDevopMbrDetailViewController::kScreen, element, "");
}

// Returns a reference to the slot itself, so shared() can fill it and Install() can replace it.
// The function-local static is created on first use, which avoids depending on the initialisation
// order of globals.
std::shared_ptr<RuzDevopDetailServices>& InstalledDevopServices()
{
    static std::shared_ptr<RuzDevopDetailServices> installed;
    return installed;
}

bool IsIpv4Literal(const std::string& text)
{
    in_addr a{};
    return !text.empty() && inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// With `confirm` set the object really is a CustomConfirmButton, and loadView relies on that when
// it casts the result back. Only the plain button gets its colours and corner radius here; the
// confirm buttons get their background model in configSubviews.
UIButton* FooterButton(const char* name, UIView* footer, bool confirm)
{
    UIButton* b = confirm ? new CustomConfirmButton(footer) : new UIButton(footer);
    b->setObjectName(name);
    if (!confirm) {
        b->setTitleColor(QColor(255, 255, 255));
        b->setBackgroundColor(QColor(55, 115, 245));
        b->layer()->setCornerRadius(4);
    }
    b->setFont(UIFont::systemFontOfSize(13));
    return b;
}

// At least 100 wide, else as wide as the title needs (English).
qreal FooterButtonWidth(const UIButton* b)
{
    // Measures with the button's own font, so font and title must be set before the layout runs. A
    // text of 50.2 gives 51 + 32 = 83 and is raised to 100; one of 90.4 gives 91 + 32 = 123.
    const qreal text = QFontMetricsF(b->font()).horizontalAdvance(b->titleForState(UIControlStateNormal));
    return std::max<qreal>(100, std::ceil(text) + 32);
}

}  // namespace

// ---- services ----

std::shared_ptr<RuzDevopDetailServices> RuzDevopDetailServices::shared()
{
    // Creates the default object on the first call, or again after a null was installed, so
    // callers can use the result without a null check.
    auto& installed = InstalledDevopServices();
    if (!installed) installed = std::make_shared<RuzDevopDetailServices>();
    return installed;
}

// Hands back the object that was in place so the caller can restore it later. The result is null
// when nothing had been installed or created yet, and installing that null again simply makes
// shared() build a fresh default.
std::shared_ptr<RuzDevopDetailServices> RuzDevopDetailServices::Install(std::shared_ptr<RuzDevopDetailServices> s)
{
    auto previous = InstalledDevopServices();
    InstalledDevopServices() = std::move(s);
    return previous;
}

bool RuzDevopDetailServices::hasMemberSource()
{
    // The list is a pointer that may be null; a null list and an empty one both count as no
    // members. The answer decides whether connectClick asks before it opens a channel.
    const VpnListItems members = ConsoleServices::shared()->memberListContext().memberSource;
    return members && !members->empty();
}

void RuzDevopDetailServices::devopchannelWithSN(const std::string& sn, bool connect, Failure failure)
{
    RuzVpnManager::devopchannelWithSN(sn, connect, std::move(failure));
}

// ---- state ----

RuzDevopDetailState RuzDevopDetailState::compute(const std::string& sn, const std::vector<RuzDevopsModel>& members,
                                                 const VpnMemberIndex& connected)
{
    // Works only on its arguments and touches no view, so the page's state can be checked without
    // a window. An unknown serial number leaves `devop` and the name empty, shows no footer and
    // still yields the two fixed rows.
    RuzDevopDetailState st;
    // There is no break, so when two entries share the serial number the later one replaces the
    // earlier.
    for (const RuzDevopsModel& m : members)
        if (m.member() == sn) st.devop = m;
    if (st.devop) {
        // A member without a name is shown by its serial number, so the header is not blank for a
        // known member.
        st.name = st.devop->name().empty() ? st.devop->member() : st.devop->name();
        st.lanIp = st.devop->lan_ip();
    }
    // The account's own record wins; the connected index, keyed by serial number, is asked only
    // when that record has no LAN address. This runs even when `devop` is empty, so an address can
    // appear for a serial number the account list lacks.
    if (st.lanIp.empty() && connected) {
        const auto it = connected->find(sn);
        if (it != connected->end()) st.lanIp = it->second.lanIp();
    }
    const bool isConnected = st.devop && st.devop->isConnectedIn(connected);
    // An offline member keeps kFooterNone, whatever the index says. Online but not connected gives
    // the connect button; online and connected gives the disconnect button alone for type 1, and
    // disconnect plus terminal for other types.
    if (st.devop && st.devop->is_online()) {
        if (!isConnected)
            st.footer = kFooterConnect;
        else
            st.footer = st.devop->member_type_id() == 1 ? kFooterDisconnect : kFooterTerminal;
    }
    // These strings serve both as localisation keys for the row titles and as the identifiers that
    // cellForRowAtIndexPath and didSelectRowAtIndexPath compare. The ping row depends on the
    // connection alone, not on the online flag that chooses the footer.
    st.rows = {"DEVOP_MEMBERTYPE", "DEVOP_CONNECTTYPE"};
    if (isConnected) st.rows.push_back("DEVOP_NETPING");
    return st;
}

// Forwards to the member page's mapping, so both pages name a type by the same key.
std::string RuzDevopDetailState::memberTypeKey(int64_t memberTypeId)
{
    return RuzMemberMemberViewController::memberTypeKey(memberTypeId).toStdString();
}

RuzDevopChannelError RuzDevopChannelError::fromResult(const Json::Value& result, const std::string& message)
{
    RuzDevopChannelError e;
    // Indexing a JSON value that is neither an object nor null by name is an error in JsonCpp, so
    // anything but an object is read as having no "error". A missing or non-string "error" then
    // ends as an empty code and stays kMessage.
    const Json::Value& error = result.isObject() ? result["error"] : Json::Value::nullSingleton();
    const std::string code = error.isString() ? error.asString() : std::string();
    if (code == "sdwan/channel_number_limit") e.kind = kChannelLimit;
    if (code == "sdwan/member_in_network") e.kind = kMemberInNetwork;
    // The two recognised codes keep the server's text even when it is empty; the generic
    // replacement below applies to kMessage only.
    e.text = message;
    // Any other error, as none: the server's message, or the generic text.
    if (e.kind == kMessage && e.text.empty()) e.text = NSLocalizedString("NETWORK_ERROR_DESTRIBUTION").toStdString();
    return e;
}

// ---- page ----

struct RuzDevopMbrDetailViewController::Observer : RuzVpnObserverDelegate {
    // A weak pointer, so registering the observer does not keep the page alive, and each event
    // checks it before the call.
    QPointer<RuzDevopMbrDetailViewController> page;
    void devopMemberModify() override
    {
        if (page) page->devopMemberModify();
    }
    // Any status change ends the overlay, whatever the new status or error is; endDisconnecting
    // ignores the event when no disconnect is pending.
    void vynvpnStatusModify(int32_t, int32_t) override
    {
        if (page) page->endDisconnecting();
    }
};

RuzDevopMbrDetailViewController::RuzDevopMbrDetailViewController(QObject* parent) : RuzBaseViewController(parent) {}

RuzDevopMbrDetailViewController::~RuzDevopMbrDetailViewController()
{
    // The observer may be held elsewhere too, so its link is cut here. Without this the QPointer
    // would clear only in the QObject base destructor, after the page's own members are gone.
    // `observer_` is null if the view was never loaded.
    if (observer_) observer_->page = nullptr;
    // The table holds plain pointers to this page as data source and delegate; clearing them keeps
    // a table that outlives the page from calling into it.
    if (tableView_) {
        tableView_->dataSource = nullptr;
        tableView_->delegate = nullptr;
    }
}

// Defined here and not in the header because turning a CustomConfirmButton pointer into a UIButton
// pointer needs the full class, which the header only declares.
UIButton* RuzDevopMbrDetailViewController::tableviewFoot_disconnect_disconnectBtn() const
{
    return tableviewFoot_disconnect_disconnectBtn_;
}

UIButton* RuzDevopMbrDetailViewController::tableviewFoot_terminal_disconnectButton() const
{
    return tableviewFoot_terminal_disconnectButton_;
}

void RuzDevopMbrDetailViewController::loadView()
{
    auto* root = new UIView;
    root->setObjectName("RuzDevopMbrDetailViewController");
    root->resize(540, 548);
    devopNameLabel_ = new UILabel(root);
    devopNameLabel_->setObjectName("devopNameLabel");
    devopNameLabel_->setFont(UIFont::systemFontOfSize(20));
    devopNameLabel_->setTextColor(RuzMemberDetailCell::whiteAt(0.9));
    devopIpLabel_ = new UILabel(root);
    devopIpLabel_->setObjectName("devopIpLabel");
    devopIpLabel_->setFont(UIFont::systemFontOfSize(13));
    devopIpLabel_->setTextColor(RuzMemberDetailCell::whiteAt(0.6));
    copyipButton_ = new UIButton(root);
    copyipButton_->setObjectName("copyipButton");
    copyipButton_->setImage(UIImage::imageNamed("member_copy", QSizeF(14, 14)));
    tableView_ = new UITableView(QRectF(), UITableView::Style::kPlain, root);
    tableView_->setObjectName("tableView");

    // A hidden parent for the three footers, so a footer that is not in the table has an owner and
    // stays invisible.
    footerParking_ = new UIView(root);
    footerParking_->setObjectName("footerParking");
    footerParking_->hide();
    tableviewFoot_connect_ = new UIView(footerParking_);
    tableviewFoot_connect_->setObjectName("tableviewFoot_connect");
    tableviewFoot_connect_connectBtn_ = FooterButton("tableviewFoot_connect_connectBtn", tableviewFoot_connect_, false);
    tableviewFoot_disconnect_ = new UIView(footerParking_);
    tableviewFoot_disconnect_->setObjectName("tableviewFoot_disconnect");
    tableviewFoot_disconnect_disconnectBtn_ = static_cast<CustomConfirmButton*>(
        FooterButton("tableviewFoot_disconnect_disconnectBtn", tableviewFoot_disconnect_, true));
    tableviewFoot_terminal_ = new UIView(footerParking_);
    tableviewFoot_terminal_->setObjectName("tableviewFoot_terminal");
    tableviewFoot_terminal_disconnectButton_ = static_cast<CustomConfirmButton*>(
        FooterButton("tableviewFoot_terminal_disconnectButton", tableviewFoot_terminal_, true));
    tableviewFoot_terminal_terminalButton_ =
        FooterButton("tableviewFoot_terminal_terminalButton", tableviewFoot_terminal_, false);

    // The button handlers capture this QPointer instead of `this`, so a tap delivered after the
    // page is destroyed does nothing.
    QPointer<RuzDevopMbrDetailViewController> self(this);
    copyipButton_->addTarget([self](UIButton*) {
        if (self) self->copyButtonClick();
    });
    tableviewFoot_connect_connectBtn_->addTarget([self](UIButton*) {
        if (self) self->connectClick();
    });
    // The casts give both elements one type, which the braced list needs for its deduction. Both
    // footers' disconnect buttons run the same handler.
    for (UIButton* b : {static_cast<UIButton*>(tableviewFoot_disconnect_disconnectBtn_.data()),
                        static_cast<UIButton*>(tableviewFoot_terminal_disconnectButton_.data())})
        b->addTarget([self](UIButton*) {
            if (self) self->diconnectClick();
        });
    tableviewFoot_terminal_terminalButton_->addTarget([self](UIButton* b) {
        if (self) self->checkChildButtonClick(b);
    });
    setView(root);
}

void RuzDevopMbrDetailViewController::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    configSubviews();
    // The observer is registered before the first render, and configDevop then draws a serial
    // number that was set before the view existed.
    observer_ = std::make_shared<Observer>();
    observer_->page = this;
    ConsoleServices::shared()->addVpnObserver(observer_);
    configDevop();
}

void RuzDevopMbrDetailViewController::configSubviews()
{
    UITableView* t = tableView_;
    t->dataSource = this;
    t->delegate = this;
    t->showsVerticalScrollIndicator = false;
    t->showsHorizontalScrollIndicator = false;
    t->setTableFooterView(new UIView);
    t->setBackgroundColor(QColor(Qt::transparent));
    t->separatorInset = {};
    // The class must be registered before the table asks for cells, since cellForRowAtIndexPath
    // casts what it dequeues to this type.
    t->registerClass<RuzMemberDetailCell>(RuzMemberDetailCell::kReuseIdentifier);
    tableviewFoot_connect_connectBtn_->setTitle(DevopText("DEVOP_CONNECT_BUTTON"));
    tableviewFoot_disconnect_disconnectBtn_->setTitle(DevopText("DEVOP_DISCONNECT_BUTTON"));
    tableviewFoot_terminal_disconnectButton_->setTitle(DevopText("DEVOP_DISCONNECT_BUTTON"));
    tableviewFoot_terminal_terminalButton_->setTitle(DevopText("DEVOP_TERMINAL_BUTTON"));
    tableviewFoot_disconnect_disconnectBtn_->setBackgroundModel(1);
    tableviewFoot_terminal_disconnectButton_->setBackgroundModel(1);
    // Runs after the titles are set, because the button widths are measured from them.
    viewDidLayoutSubviews();
}

void RuzDevopMbrDetailViewController::viewDidLayoutSubviews()
{
    // A layout call can come before loadView has built the views used below.
    if (!isViewLoaded()) return;
    const QWidget* root = view();
    // With the initial width of 540 the inner width is 540 - 48 = 492. The lower bound of 0 keeps
    // a pane narrower than both margins from getting a negative width.
    const qreal w = root->width(), inner = std::max<qreal>(0, w - 2 * kSide);
    layoutHeader();
    tableView_->setFrame(QRectF(kSide, kHeadHeight, inner, std::max<qreal>(0, root->height() - kHeadHeight)));
    for (UIView* f : {tableviewFoot_connect_.data(), tableviewFoot_disconnect_.data(), tableviewFoot_terminal_.data()})
        f->resize(int(inner), int(kFooterHeight));
    UIButton* connect = tableviewFoot_connect_connectBtn_;
    connect->setFrame(QRectF(0, 24, FooterButtonWidth(connect), 32));
    UIButton* disconnect = tableviewFoot_disconnect_disconnectBtn_;
    disconnect->setFrame(QRectF(0, 24, FooterButtonWidth(disconnect), 32));
    UIButton* tDisconnect = tableviewFoot_terminal_disconnectButton_;
    tDisconnect->setFrame(QRectF(0, 24, FooterButtonWidth(tDisconnect), 32));
    UIButton* terminal = tableviewFoot_terminal_terminalButton_;
    // Placed from the disconnect button's frame, so that one must be set first: at the minimum
    // width of 100 the terminal button starts at 112.
    terminal->setFrame(QRectF(tDisconnect->width() + 12, 24, FooterButtonWidth(terminal), 32));
}

// Runs again whenever the address text changes, since the copy button sits right behind it. An
// address measured at 80.3 gets 81 + 2 = 83, which puts the button at 24 + 83 + 6 = 113; a long
// one is capped so the button still fits, at 468 for a pane of 540.
void RuzDevopMbrDetailViewController::layoutHeader()
{
    const qreal w = view()->width();
    devopNameLabel_->setFrame(QRectF(kSide, 24, std::max<qreal>(0, w - 2 * kSide), 30));
    const qreal ipWidth =
        std::min<qreal>(std::ceil(QFontMetricsF(devopIpLabel_->font()).horizontalAdvance(devopIpLabel_->text())) + 2,
                        std::max<qreal>(0, w - 2 * kSide - 24));
    devopIpLabel_->setFrame(QRectF(kSide, 60, ipWidth, 20));
    copyipButton_->setFrame(QRectF(kSide + ipWidth + 6, 60, 20, 20));
}

void RuzDevopMbrDetailViewController::setDevop_member(const std::string& sn)
{
    // Before the view is loaded this only stores the value, because configDevop returns early;
    // viewDidLoad then renders it. An empty serial number also returns early and leaves the
    // earlier content on screen.
    devop_member_ = sn;
    configDevop();
}

void RuzDevopMbrDetailViewController::devopMemberModify() { configDevop(); }

void RuzDevopMbrDetailViewController::configDevop()
{
    if (devop_member_.empty() || !isViewLoaded()) return;
    RuzDevopDetailState st = RuzDevopDetailState::compute(devop_member_, RuzAccMgr::shared()->devopsMembers(),
                                                          RuzVpnMemberSource::shared()->memberSource_sn());
    devop_ = std::move(st.devop);
    devopNameLabel_->setText(QString::fromStdString(st.name));
    // The single space stands for a missing address; copyButtonClick trims it away, so it is not
    // copied.
    devopIpLabel_->setText(st.lanIp.empty() ? QString(" ") : QString::fromStdString(st.lanIp));
    copyipButton_->setHidden(st.lanIp.empty());
    layoutHeader();
    // The rows must be in place before reloadData, as the table's callbacks read `dataSource_`.
    dataSource_ = std::move(st.rows);
    showFooter(st.footer);
    tableView_->reloadData();
}

void RuzDevopMbrDetailViewController::showFooter(RuzDevopDetailState::Footer footer)
{
    // Records the requested footer and moves its view into a new holder. Each footer is built once
    // and reused, so it must be parented either to the parking view or to the current holder.
    footer_ = footer;
    // Take a shown footer back before the table lets its holder go.
    for (UIView* f : {tableviewFoot_connect_.data(), tableviewFoot_disconnect_.data(), tableviewFoot_terminal_.data()})
        f->setParent(footerParking_);
    UIView* chosen = footer == RuzDevopDetailState::kFooterConnect      ? tableviewFoot_connect_.data()
                     : footer == RuzDevopDetailState::kFooterDisconnect ? tableviewFoot_disconnect_.data()
                     : footer == RuzDevopDetailState::kFooterTerminal   ? tableviewFoot_terminal_.data()
                                                                        : nullptr;
    // A fresh holder is installed even for kFooterNone, which replaces a footer shown before with
    // an empty view.
    auto* holder = new UIView;
    holder->setObjectName("tableFooter");
    if (chosen) {
        holder->resize(chosen->size());
        chosen->setParent(holder);
        chosen->move(0, 0);
        // Qt hides a widget when its parent changes, so the footer has to be shown again after the
        // move.
        chosen->show();
    }
    tableView_->setTableFooterView(holder);
}

// ---- table ----

int64_t RuzDevopMbrDetailViewController::numberOfRowsInSection(UITableView*, int64_t)
{
    return int64_t(dataSource_.size());
}

qreal RuzDevopMbrDetailViewController::heightForRowAtIndexPath(UITableView*, const NSIndexPath&) { return kRowHeight; }

UITableViewCell* RuzDevopMbrDetailViewController::cellForRowAtIndexPath(UITableView* tableView,
                                                                        const NSIndexPath& indexPath)
{
    auto* cell = static_cast<RuzMemberDetailCell*>(
        tableView->dequeueReusableCellWithIdentifier(RuzMemberDetailCell::kReuseIdentifier, indexPath));
    const size_t row = size_t(indexPath.row);
    // An index past the current rows returns the cell unfilled instead of reading outside the
    // vector.
    if (row >= dataSource_.size()) return cell;
    const std::string& key = dataSource_[row];
    cell->setObjectName(QString::fromStdString(key));
    cell->inset = 0;
    cell->title->setText(DevopText(key));
    QString detail;
    if (key == "DEVOP_MEMBERTYPE") {
        const std::string valueKey = devop_ ? RuzDevopDetailState::memberTypeKey(devop_->member_type_id()) : "";
        if (!valueKey.empty()) detail = DevopText(valueKey);
        // Cells are reused, so a cell that once served the ping row could still carry its arrow;
        // the plain rows clear it explicitly.
        cell->setAccessoryView(nullptr);
    } else if (key == "DEVOP_CONNECTTYPE") {
        // Without a member record the row reads as unconnected rather than blank.
        detail = devop_ ? QString::fromStdString(devop_->conntectTypeString()) : DevopText("CONNECT_TYPE_UNCONNECT");
        cell->setAccessoryView(nullptr);
    } else {
        detail = "PING";
        auto* arrow = new UIImageView(UIImage::imageNamed("arrow_lightgray", QSizeF(12, 12)));
        arrow->setObjectName("arrow_lightgray");
        arrow->resize(12, 12);
        cell->setAccessoryView(arrow);
    }
    cell->value->setText(detail);
    return cell;
}

void RuzDevopMbrDetailViewController::willDisplayCell(UITableView*, UITableViewCell* cell, const NSIndexPath&)
{
    cell->layoutMargins = {};
    cell->separatorInset = {};
    cell->preservesSuperviewLayoutMargins = false;
}

void RuzDevopMbrDetailViewController::didSelectRowAtIndexPath(UITableView*, const NSIndexPath& indexPath)
{
    const size_t row = size_t(indexPath.row);
    // Only the ping row reacts to a tap, and it needs a member record for the name and address
    // passed on. The row index is checked first because the comparison reads the vector.
    if (row >= dataSource_.size() || dataSource_[row] != "DEVOP_NETPING" || !devop_) return;
    // The address comes from the web API: only an IPv4 literal is tested.
    if (!IsIpv4Literal(devop_->virtual_ip())) return;
    UIViewController* card = RuzIcmpCardFactory::shared()->presentIcmpTestCard(
        this, RuzMemberDetailServices::shared()->currVpn(), devop_->name(), devop_->virtual_ip());
    if (card)
        if (auto* v = qobject_cast<UIView*>(card->view())) v->setBackgroundColor(QColor(0, 0, 0, 153));
}

// ---- actions ----

void RuzDevopMbrDetailViewController::connectClick()
{
    // While the member source lists members, opening a channel would change the current
    // connection, so the user confirms first; otherwise the channel opens at once.
    if (RuzDevopDetailServices::shared()->hasMemberSource()) {
        QPointer<RuzDevopMbrDetailViewController> self(this);
        RuzAlert::alertWithViewController(
            this, QImage(), DevopText("WARM_PROMPT"), DevopText("DEVOP_CHANG_CONNECT_CONTENT"), QString(),
            DevopText("ALERT_CANCEL"), DevopText("ALERT_SURE"),
            [self](bool) {
                // The click is reported even if the page has gone in the meantime; only opening
                // the channel needs the page.
                DevopClick("硬件列表_立即连接_确定切换");
                if (self) self->openChannel();
            },
            [] { DevopClick("硬件列表_立即连接_取消切换"); });
        return;
    }
    DevopClick("硬件列表_立即连接");
    openChannel();
}

void RuzDevopMbrDetailViewController::openChannel()
{
    if (devop_member_.empty()) return;
    // The callback covers failure only. A successful opening shows up when the observer reports a
    // change of the devops members and the page renders again.
    QPointer<RuzDevopMbrDetailViewController> self(this);
    RuzDevopDetailServices::shared()->devopchannelWithSN(
        devop_member_, true, [self](int64_t, const std::string& message, const Json::Value& result) {
            if (self) self->_changeDevopErrorHandle(result, message);
        });
}

void RuzDevopMbrDetailViewController::diconnectClick()
{
    DevopClick("硬件列表_断开连接");
    QPointer<RuzDevopMbrDetailViewController> self(this);
    RuzAlert::alertWithViewController(
        this, QImage(), DevopText("DEVOP_DISCONNECT_TITLE"), DevopText("DEVOP_DISCONNECT_CONTENT"), QString(),
        DevopText("ALERT_CANCEL"), DevopText("ALERT_SURE"),
        [self](bool) {
            // Both are checked again, as the page may have been destroyed while the prompt was
            // open.
            if (!self || self->devop_member_.empty()) return;
            self->showProgressWithMessage(DevopText("DISCONNECTING_VPN"));
            // Closing has no success answer: the overlay ends at the next VPN
            // state change, or here, so it never stays over the window.
            const uint64_t request = ++self->disconnectRequests_;
            self->disconnecting_ = request;
            // The number ties the timer to its own request. If request 1 ended early and request 2
            // is running, timer 1 compares 2 with 1 and leaves the newer overlay alone.
            MainQueue::After(kDisconnectingMs, [self, request] {
                if (self && self->disconnecting_ == request) self->endDisconnecting();
            });
            RuzDevopDetailServices::shared()->devopchannelWithSN(
                self->devop_member_, false, [self](int64_t, const std::string& message, const Json::Value& result) {
                    if (!self) return;
                    // Cleared before the error is shown, so a later status event or the timer does
                    // not hide what the error handler put up.
                    self->disconnecting_ = 0;
                    self->_changeDevopErrorHandle(result, message);
                });
        },
        nullptr);
}

void RuzDevopMbrDetailViewController::endDisconnecting()
{
    // VPN events arrive for other reasons too; without this test each would hide a progress view
    // that belongs to something else. Clearing the number also makes a pending timer for this
    // request do nothing.
    if (!disconnecting_) return;
    disconnecting_ = 0;
    hideProgress();
    configDevop();
}

void RuzDevopMbrDetailViewController::checkChildButtonClick(UIButton* button)
{
    if (devop_member_.empty()) return;
    QPointer<UIButton> pressed(button);
    // Disabled while the request runs, so a second tap cannot start another one; both answers
    // enable it again. The button has its own QPointer because it may go away separately from the
    // page.
    if (pressed) pressed->setEnabled(false);
    QPointer<RuzDevopMbrDetailViewController> self(this);
    RuzMemberDetailServices::shared()->requestRouterSubDeviceWithSN(
        devop_member_,
        [self, pressed](int64_t, const Json::Value& reply) {
            if (pressed) pressed->setEnabled(true);
            if (!self) return;
            self->childMembers_ = RuzMemberDetailOnlineChildren(reply);
            // A look at the list, not a disconnect.
            DevopClick("硬件列表_查看终端");
            self->presentChildList();
        },
        [self, pressed](int64_t, const std::string& message, const Json::Value&) {
            if (!self) return;
            // When the child devices cannot be read, the footer drops to the disconnect button
            // alone. The next configDevop chooses again from the computed state.
            self->showFooter(RuzDevopDetailState::kFooterDisconnect);
            if (pressed) pressed->setEnabled(true);
            self->showMessage(QString::fromStdString(message));
        });
}

void RuzDevopMbrDetailViewController::presentChildList()
{
    auto* list = new RuzMemberchildListViewController(childMembers_);
    list->modalPresentationStyle = kPresentationOverFullScreen;
    if (auto* v = qobject_cast<UIView*>(list->view())) v->setBackgroundColor(QColor(0, 0, 0, 153));
    presentViewController(list, false);
}

void RuzDevopMbrDetailViewController::requestChildmember()
{
    if (devop_member_.empty()) return;
    QPointer<RuzDevopMbrDetailViewController> self(this);
    RuzMemberDetailServices::shared()->requestRouterSubDeviceWithSN(
        devop_member_,
        [self](int64_t, const Json::Value& reply) {
            if (!self) return;
            self->childMembers_ = RuzMemberDetailOnlineChildren(reply);
            // Here the footer follows the children actually found, not the member type: no online
            // child gives disconnect alone, one or more adds the terminal button. A later
            // configDevop replaces this choice with the one from compute.
            self->showFooter(self->childMembers_.empty() ? RuzDevopDetailState::kFooterDisconnect
                                                         : RuzDevopDetailState::kFooterTerminal);
        },
        [self](int64_t, const std::string& message, const Json::Value&) {
            if (!self) return;
            self->showFooter(RuzDevopDetailState::kFooterDisconnect);
            self->showMessage(QString::fromStdString(message));
        });
}

void RuzDevopMbrDetailViewController::copyButtonClick()
{
    DevopClick("硬件列表_复制ip");
    // Copies what the label shows, so an address taken from the connected index works as well as
    // one from the member's record.
    const std::string text = devopIpLabel_->text().trimmed().toStdString();
    // Copying nothing would wipe what the user had on the pasteboard.
    if (text.empty()) return;
    Pasteboard::generalPasteboard()->setString(text);
    showMessage(DevopText("COPY_SUCCESS"));
}

void RuzDevopMbrDetailViewController::_changeDevopErrorHandle(const Json::Value& result, const std::string& message)
{
    const RuzDevopChannelError e = RuzDevopChannelError::fromResult(result, message);
    switch (e.kind) {
    case RuzDevopChannelError::kMessage:
        showMessage(QString::fromStdString(e.text));
        return;
    case RuzDevopChannelError::kChannelLimit: {
        // The progress view is taken down first, so that it does not remain over the prompt; the
        // member-in-network case does the same.
        hideProgress();
        QPointer<RuzDevopMbrDetailViewController> self(this);
        RuzAlert::alertWithViewController(
            this, QImage(), DevopText("WARM_PROMPT"), QString::fromStdString(e.text), QString(),
            DevopText("ALERT_CANCEL"), DevopText("DEVOP_CHANNEL_LIMIT_ADD"),
            [](bool) {
                auto services = RuzMemberDetailServices::shared();
                // The inner callback captures `services` by value, which keeps the object alive
                // until the link arrives. A missing or empty link opens nothing.
                services->getShortLinkURL(kChannelLimitShortLink, [services](const std::optional<std::string>& url) {
                    if (url && !url->empty()) services->openInExternalBrowser(*url);
                });
            },
            nullptr);
        return;
    }
    case RuzDevopChannelError::kMemberInNetwork:
        hideProgress();
        RuzAlert::alertWithViewController(this, DevopText("WARM_PROMPT"), QString::fromStdString(e.text),
                                          DevopText("ALERT_SURE"), nullptr);
        return;
    }
}
