/*
 * Shows the company Wi-Fi account (network, user name, masked password) and joins or leaves that
 * network. _query asks the manager for the account; success leads to _configData, which fills the
 * rows, and failure to the empty view. Everything the user sees of the connection goes through
 * setWifiStatus, whose stored status decides what the main button does and whether network changes
 * are heeded. Joining runs on a background queue and comes back to the main queue, with the view
 * held by QPointer because it may be closed meanwhile.
 */
#include "app/shell/wifi/ruz_wifi_auth_view.h"

#include <QPainter>

#include <algorithm>

#include "app/api/ruz_acc_mgr.h"
#include "app/api/ruz_short_link.h"
#include "app/foundation/build_info/ruz_app_build_info.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/service/watch/ruz_mac_notify_utility.h"
#include "app/shell/base_view_controller.h"
#include "app/shell/neighbours/login_neighbours.h"
#include "app/shell/neighbours/messaging_neighbours.h"
#include "app/uikit/pasteboard.h"
#include "app/uikit/ui_font.h"
#include "app/widgets/ruz_account_choose_alert.h"
#include "app/widgets/ruz_alert.h"
#include "app/widgets/theme/ui_image.h"
#include "app/widgets/view_categories.h"

namespace {

QString L(const std::string& key) { return QString::fromStdString(LocalizedString(key)); }

const QColor kPanel(18, 18, 18);
const QColor kRow(38, 38, 38);
const QColor kBlue(55, 115, 245);
const char* kPage = "总控制台";

void Click(const char* element) { RUZAnalyticsManager::shared()->sensorsClickScreen(kPage, element, ""); }

}  // namespace

// The panel's place among the system-state watcher's observers (held weakly there).
class RuzWifiNetworkObserver final : public RuzMacNotifyUtilityDelegate {
public:
    explicit RuzWifiNetworkObserver(RuzWifiAuthView* view) : view_(view) {}
    void receivedNetworkNotReachable() override
    {
        // The block captures this copy, not the observer, so it stays valid if the observer is
        // gone by the time it runs. Widgets are touched only on the main queue, after checking
        // that the view still exists.
        QPointer<RuzWifiAuthView> view = view_;
        MainQueue::Async([view] {
            if (view)
                view->receivedNetworkNotReachable();
        });
    }

private:
    QPointer<RuzWifiAuthView> view_;
};

// The order matters: _configSubviews creates wifiManager_ and the labels, and both calls after it
// use them.
RuzWifiAuthView::RuzWifiAuthView(QWidget* parent) : UIView(parent)
{
    observer_ = std::make_shared<RuzWifiNetworkObserver>(this);
    RuzMacNotifyUtility::addWeakObserver(observer_);
    // What the interface file's awakeFromNib does.
    _configSubviews();
    _query();
    wifiManager_->locateEnable();
}

// Makes a pending animation step out of date; the step's QPointer also stops it once the view is
// gone.
RuzWifiAuthView::~RuzWifiAuthView() { ++animationGeneration_; }

// ---- building --------------------------------------------------------------

void RuzWifiAuthView::_configSubviews()
{
    setBackgroundColor(kPanel);
    setAutoFillBackground(false);

    backButton_ = new UIButton(this);
    backButton_->setImage(UIImage::imageNamed(QStringLiteral("back_dark"), QSizeF(20, 20)));
    backButton_->setObjectName(QStringLiteral("backButton"));
    backButton_->addTarget([this](UIButton*) { backButtonClick(); });
    headerLabel_ = new UILabel(this);
    headerLabel_->setText(L("WIFI_TITLE"));
    headerLabel_->setFont(UIFont::boldSystemFontOfSize(16));
    headerLabel_->setTextColor(QColor(255, 255, 255, 230));

    contentView_ = new UIView(this);
    contentView_->setBackgroundColor(QColor(Qt::transparent));

    wifistatusImageView_ = new UIImageView(contentView_);
    wifistatusImageView_->setContentMode(UIViewContentMode::kScaleAspectFit);
    wifiTitleLabel_ = new UILabel(contentView_);
    wifiTitleLabel_->setFont(UIFont::systemFontOfSize(16));
    wifiTitleLabel_->setTextColor(QColor(255, 255, 255, 204));
    wifiTitleLabel_->setTextAlignment(Qt::AlignCenter);

    // The order is relied on below, where rows_[0] holds the network, rows_[1] the account and
    // rows_[2] the password.
    const char* titles[] = {"WIFI_SSID", "WIFI_ACCOUNT", "WIFI_PASSWORD"};
    for (const char* t : titles) {
        auto* row = new UIView(contentView_);
        row->setBackgroundColor(kRow);
        row->layer()->setCornerRadius(6);
        auto* title = new UILabel(row);
        title->setText(L(t));
        title->setFont(UIFont::systemFontOfSize(13));
        title->setTextColor(QColor(255, 255, 255, 102));
        rows_.push_back(row);
        rowTitles_.push_back(title);
    }
    auto valueLabel = [](QWidget* row) {
        auto* label = new UILabel(row);
        label->setFont(UIFont::systemFontOfSize(14));
        label->setTextColor(QColor(255, 255, 255, 230));
        label->setLineBreakMode(NSLineBreakMode::kByTruncatingTail);
        return label;
    };
    auto iconButton = [](QWidget* row, const char* image, const char* name) {
        auto* b = new UIButton(row);
        b->setImage(UIImage::imageNamed(QString::fromLatin1(image), QSizeF(16, 16)));
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    curssidLabel_ = valueLabel(rows_[0]);
    ssidListButton_ = iconButton(rows_[0], "down_arrow", "ssidListButton");
    ssidListButton_->addTarget([this](UIButton* b) { ssidListButtonClick(b); });
    ssidListline_ = new UIView(contentView_);
    ssidListline_->setBackgroundColor(QColor(Qt::transparent));
    usernameLabel_ = valueLabel(rows_[1]);
    accountCopyButton_ = iconButton(rows_[1], "wifi_copy", "accountCopyButton");
    accountCopyButton_->addTarget([this](UIButton*) { accountCopyButtonClick(); });
    passwordLabel_ = valueLabel(rows_[2]);
    passwordLabel_->setText(QString::fromLatin1(kPasswordMask));
    seePwdButton_ = iconButton(rows_[2], "wifi_pwd_hidden", "seePwdButton");
    // The second image belongs to the selected state, so passwordAppearButtonClick only has to
    // flip the selection to change the icon.
    seePwdButton_->setImage(UIImage::imageNamed(QStringLiteral("wifi_pwd_shown"), QSizeF(16, 16)),
                            UIControlStateSelected);
    seePwdButton_->addTarget([this](UIButton* b) { passwordAppearButtonClick(b); });
    passwordCopyButton_ = iconButton(rows_[2], "wifi_copy", "passwordCopyButton");
    passwordCopyButton_->addTarget([this](UIButton*) { passworCopyButtonClick(); });

    confirmButton_ = new UIButton(contentView_);
    confirmButton_->setObjectName(QStringLiteral("confirmButton"));
    confirmButton_->setFont(UIFont::systemFontOfSize(14));
    confirmButton_->layer()->setCornerRadius(4);
    confirmButton_->layer()->setBorderWidth(0.5);
    confirmButton_->addTarget([this](UIButton*) { connectButtonClick(); });

    // The joining animation: "wifi_0" to "wifi_37", a missing one skipped.
    for (int i = 0; i < kAnimationFrames; ++i) {
        const QString name = QStringLiteral("wifi_%1").arg(i);
        QImage image = UIImage::imageNamed(name, QSizeF(64, 64));
        if (!image.isNull())
            frames_.emplace_back(name, image);
    }
    wifiManager_ = RuzWifiManager::make();
    // Both calls need every widget above to exist. The panel starts in kSetUp, with the main
    // button disabled until the account arrives.
    layout();
    setWifiStatus(kSetUp);
}

// Places everything from the current size, with widths clamped at zero for a tiny panel. For 480 x
// 600 the column is min(360, 432) = 360 at x = 60, the content is 552 high and top is (552 - 388)
// / 2 = 82. The rows then start at 202, 258 and 314, and the button at 386.
void RuzWifiAuthView::layout()
{
    const qreal w = width(), h = height();
    backButton_->setFrame(QRectF(16, 14, 28, 28));
    headerLabel_->setFrame(QRectF(52, 14, std::max<qreal>(0, w - 104), 28));
    contentView_->setFrame(QRectF(0, 48, w, std::max<qreal>(0, h - 48)));
    const qreal column = std::min<qreal>(360, std::max<qreal>(0, w - 48));
    const qreal x = (w - column) / 2;
    const qreal top = std::max<qreal>(8, (contentView_->height() - 388) / 2);
    wifistatusImageView_->setFrame(QRectF((w - 64) / 2, top, 64, 64));
    wifiTitleLabel_->setFrame(QRectF(x, top + 76, column, 24));
    for (size_t i = 0; i < rows_.size(); ++i) {
        UIView* row = rows_[i];
        row->setFrame(QRectF(x, top + 120 + 56 * static_cast<qreal>(i), column, 44));
        rowTitles_[i]->setFrame(QRectF(14, 0, 64, 44));
    }
    // In a 360 wide column valueW is 360 - 80 - 68 = 212, which leaves room for the password row's
    // two icons. Rows with one icon get 40 more.
    const qreal valueX = 80, valueW = column - valueX - 68;
    curssidLabel_->setFrame(QRectF(valueX, 0, valueW + 40, 44));
    ssidListButton_->setFrame(QRectF(column - 40, 6, 32, 32));
    // A transparent strip along the lower edge of the network row, handed to the network list as
    // its anchor in ssidListButtonClick.
    ssidListline_->setFrame(QRectF(x, top + 120 + 44, column, 1));
    usernameLabel_->setFrame(QRectF(valueX, 0, valueW + 40, 44));
    accountCopyButton_->setFrame(QRectF(column - 40, 6, 32, 32));
    passwordLabel_->setFrame(QRectF(valueX, 0, valueW, 44));
    seePwdButton_->setFrame(QRectF(column - 76, 6, 32, 32));
    passwordCopyButton_->setFrame(QRectF(column - 40, 6, 32, 32));
    confirmButton_->setFrame(QRectF(x, top + 120 + 56 * 3 + 16, column, 40));
    // The empty view is created on first need, so it may not exist during early layouts.
    if (emptyView_)
        emptyView_->setFrame(contentView_->frame());
}

void RuzWifiAuthView::resizeEvent(QResizeEvent* event)
{
    UIView::resizeEvent(event);
    layout();
}


// Built once and reused for both a failed query and an account without networks, so callers set
// its text, and its image and button where they need them, before showing it.
EmptyView* RuzWifiAuthView::emptyView()
{
    if (!emptyView_) {
        emptyView_ = new EmptyView(this);
        emptyView_->setFrame(contentView_->frame());
        emptyView_->setBackgroundColor(kPanel);
        emptyView_->setDelegate(this);
        emptyView_->confirmButton->setHidden(true);
        emptyView_->confirmButton->setTitle(L("BACK"));
        emptyView_->setImageNamed(QStringLiteral("empty_wifi_unconnect"));
        emptyView_->titleLabel->setText(QStringLiteral("--"));
        emptyView_->hide();
    }
    return emptyView_;
}

RuzAccountChooseAlert* RuzWifiAuthView::ssidList() const { return list_; }

// isVisibleTo(this) ignores whether the panel itself is on screen, so the answer is right for a
// hidden panel too.
bool RuzWifiAuthView::isEmptyViewShown() const { return emptyView_ && emptyView_->isVisibleTo(this); }

// Covers the content area only. The header above it stays free, so the back button can still be
// used.
void RuzWifiAuthView::showEmptyView()
{
    EmptyView* empty = emptyView();
    empty->setFrame(contentView_->frame());
    empty->layoutSubviews();
    empty->show();
    empty->raise();
}

// ---- states ----------------------------------------------------------------

void RuzWifiAuthView::applyButtonLook(bool filled)
{
    if (filled) {
        confirmButton_->setTitleColor(QColor(Qt::white));
        confirmButton_->setBackgroundColor(kBlue);
        confirmButton_->layer()->setBorderColor(QColor(Qt::transparent));
    } else {
        confirmButton_->setTitleColor(QColor::fromRgbF(0.8f, 0.8f, 0.8f));
        confirmButton_->setBackgroundColor(QColor(Qt::transparent));
        confirmButton_->layer()->setBorderColor(QColor(255, 255, 255, 26));
    }
}

void RuzWifiAuthView::setStatusImage(const QString& name)
{
    statusImageName_ = name;
    wifistatusImageView_->setImage(UIImage::imageNamed(name, QSizeF(64, 64)));
}

// The single place where the look follows the status. Each call first enables the panel and stops
// the animation, so leaving kJoining needs no clean-up by the caller; kJoining then turns both
// around again. The status is stored first, because connectButtonClick and
// receivedNetworkNotReachable decide by it.
void RuzWifiAuthView::setWifiStatus(uint64_t status)
{
    wifiStatus_ = status;
    setEnabled(true);
    stopAnimating();
    switch (status) {
    case kSetUp:
    case kNotJoined:
    case kJoined: {
        const bool joined = status == kJoined;
        setStatusImage(joined ? QStringLiteral("wifi_connect") : QStringLiteral("wifi_unconnect"));
        wifiTitleLabel_->setText(L(joined ? "WIFI_CONNECTED" : "WIFI_UNCONNECT"));
        confirmButton_->setTitle(L(joined ? "WIFI_DISCONNECT" : "WIFI_CONNECT_WIFI"));
        // The filled look invites a click, so here only kNotJoined has it. kJoined gets the
        // outlined button, which disconnects, and kSetUp the same look but disabled.
        applyButtonLook(status == kNotJoined);
        confirmButton_->setEnabled(status != kSetUp);
        break;
    }
    case kJoining:
        startAnimating();
        wifiTitleLabel_->setText(L("WIFI_CONNECTING"));
        confirmButton_->setTitle(L("WIFI_CONNECTING"));
        applyButtonLook(true);
        confirmButton_->setEnabled(false);
        // Disabling the panel also disables its child widgets in Qt, so no other network can be
        // picked while the join runs.
        setEnabled(false);
        break;
    case kNoNetworks:
        emptyView()->titleLabel->setText(L("WIFI_EMPTY"));
        showEmptyView();
        break;
    default:
        break;
    }
}

// Takes a new generation number, so a step still queued from an earlier run sees a different
// number and ends instead of running beside the new one.
void RuzWifiAuthView::startAnimating()
{
    animating_ = true;
    frame_ = 0;
    const uint64_t generation = ++animationGeneration_;
    stepAnimation(generation);
}

void RuzWifiAuthView::stopAnimating()
{
    animating_ = false;
    ++animationGeneration_;
}

// Shows one frame and queues the next call, until the animation stops or a newer one starts. With
// all 38 images loaded, frame_ goes from 37 to 38 % 38 = 0 and begins again. The empty check also
// guards the divisions by the frame count below.
void RuzWifiAuthView::stepAnimation(uint64_t generation)
{
    if (!animating_ || generation != animationGeneration_ || frames_.empty())
        return;
    const auto& f = frames_[static_cast<size_t>(frame_) % frames_.size()];
    statusImageName_ = f.first;
    wifistatusImageView_->setImage(f.second);
    frame_ = (frame_ + 1) % static_cast<int>(frames_.size());
    QPointer<RuzWifiAuthView> self(this);
    // The cycle time is shared among the frames that loaded, so missing images make each step
    // longer, not the cycle shorter. The minimum of 1 ms prevents a zero delay.
    const int64_t step = std::max<int64_t>(1, kAnimationCycleMs / static_cast<int64_t>(frames_.size()));
    MainQueue::After(step, [self, generation] {
        if (self)
            self->stepAnimation(generation);
    });
}

// ---- the account -----------------------------------------------------------

void RuzWifiAuthView::_query()
{
    QPointer<RuzWifiAuthView> self(this);
    wifiManager_->getWifiModel([self](bool ok, std::optional<RuzWifiModel>, const std::string& errorKey) {
        if (!self)
            return;
        // A failure without a key is a failure all the same (never an old account).
        const std::string key = !errorKey.empty() || ok ? errorKey : std::string("WIFI_ERROR_UNCONFIG");
        if (key.empty()) {
            // Hidden before _configData runs, because that may show the empty view again when the
            // account has no networks.
            if (self->emptyView_)
                self->emptyView_->hide();
            self->_configData();
            return;
        }
        EmptyView* empty = self->emptyView();
        // The texts are looked up by suffix: "WIFI_ERROR_UNCONFIG" gives
        // "WIFI_ERROR_UNCONFIG_ZOVO" for the title and "WIFI_ERROR_UNCONFIG_ZOVO_COMFIRM" for the
        // button. Other accounts get "_UID" and no button. A new error key therefore needs all
        // three texts.
        if (RuzAccMgr::shared()->isZovoAccount()) {
            empty->setImageNamed(QStringLiteral("empty_wifi_forbidden"));
            empty->titleLabel->setText(L(key + "_ZOVO"));
            empty->confirmButton->setTitle(L(key + "_ZOVO_COMFIRM"));
            empty->confirmButton->setHidden(false);
        } else {
            empty->setImageNamed(QStringLiteral("empty_wifi_unconnect"));
            empty->titleLabel->setText(L(key + "_UID"));
            empty->confirmButton->setHidden(true);
        }
        self->showEmptyView();
    });
}

// Fills the rows from the manager's model and derives the status from the network in use. With
// networks "Office" and "Guest", being on "Guest" shows it as joined; being on "Cafe", or on none,
// shows "Office", the first, as not joined.
void RuzWifiAuthView::_configData()
{
    const std::optional<RuzWifiModel> model = wifiManager_->wifiModel();
    if (!model || model->ssids.empty()) {
        setWifiStatus(kNoNetworks);
        return;
    }
    // With a single network there is nothing to choose, so the arrow is hidden.
    ssidListButton_->setHidden(model->ssids.size() < 2);
    usernameLabel_->setText(QString::fromStdString(model->accountString));
    // A refresh respects the eye button: the password stays readable only if the user had already
    // revealed it.
    passwordLabel_->setText(seePwdButton_->isSelected() ? QString::fromStdString(model->passwordString)
                                                         : QString::fromLatin1(kPasswordMask));
    const std::string current = wifiManager_->curWifiName();
    if (!current.empty() && std::find(model->ssids.begin(), model->ssids.end(), current) != model->ssids.end()) {
        curssidLabel_->setText(QString::fromStdString(current));
        setWifiStatus(kJoined);
    } else {
        curssidLabel_->setText(QString::fromStdString(model->ssids.front()));
        setWifiStatus(kNotJoined);
    }
}

// ---- actions ---------------------------------------------------------------

UIViewController* RuzWifiAuthView::hostController() const { return ::viewController(this); }

// One button for two actions, chosen by the stored status. In kNotJoined it connects at once, in
// kJoined it asks first, and in other states it does nothing.
void RuzWifiAuthView::connectButtonClick()
{
    if (wifiStatus_ == kNotJoined) {
        Click("WiFi_立即连接");
        _connect();
        return;
    }
    if (wifiStatus_ != kJoined)
        return;
    QPointer<RuzWifiAuthView> self(this);
    RuzAlert::alertWithViewController(
        hostController(), QImage(), L("WIFI_DISCONNECT"), L("WIFI_DISCONNECT_REMIND"), QString(), L("ALERT_CANCEL"),
        L("WIFI_DISCONNECT_TITLE"),
        [self](bool) {
            // The alert can outlive the panel, so the view is checked again when the answer comes.
            if (!self)
                return;
            Click("WiFi_断开连接");
            self->wifiManager_->disconnectWifi();
            self->setWifiStatus(kNotJoined);
        },
        nullptr);
}

// Checks Wi-Fi first and location access second, each with its own alert, and changes the status
// only when both are available. A refused attempt thus leaves the button ready for another try.
void RuzWifiAuthView::_connect()
{
    if (!wifiManager_->wifiEnable()) {
        RuzAlert::alertWithViewController(hostController(), L("WARM_PROMPT"), L("WIFI_ERROR_WIFIUNABLE"), L("KNOW"),
                                          nullptr);
        return;
    }
    if (!wifiManager_->locateEnable()) {
        // The alert's action keeps the manager itself alive, so it works even if the panel has
        // been closed.
        std::shared_ptr<RuzWifiManager> manager = wifiManager_;
        RuzAlert::alertWithViewController(hostController(), L("WARM_PROMPT"), L("WIFI_ERROR_LOCATEUNABLE"),
                                          L("WIFI_ERROR_DISABLED_ZOVO_COMFIRM"), [manager] {
                                              manager->openLoacte();
                                              return true;
                                          });
        return;
    }
    setWifiStatus(kJoining);
    // The label is read here, on the main queue, because the background block must not touch
    // widgets.
    const std::string ssid = curssidLabel_->text().toStdString();
    std::shared_ptr<RuzWifiManager> manager = wifiManager_;
    QPointer<RuzWifiAuthView> self(this);
    // connectWifi delivers its result as a return value, so it would hold up the main queue, and
    // the joining animation with it, if called there.
    GlobalQueue().Async([manager, ssid, self] {
        const int result = manager->connectWifi(ssid);
        MainQueue::Async([self, result, ssid] {
            if (!self)
                return;
            const QString name = QString::fromStdString(ssid);
            // Two sets of constants meet here: RuzWifiManager::kJoined is the result of the join,
            // while the plain kJoined passed on is the panel's own status.
            if (result == RuzWifiManager::kJoined) {
                self->setWifiStatus(kJoined);
                self->_showMessage(L("WIFI_CONNECT_SUCCESS"));
            } else {
                self->setWifiStatus(kNotJoined);
                const char* key = result == RuzWifiManager::kNotFound ? "WIFI_CONNECT_SSID_UNFOUND"
                                                                      : "WIFI_CONNECT_FAILURE";
                self->_showMessage(QString::fromStdString(FormatWithText(LocalizedString(key), ssid)));
            }
        });
    });
}

// Looks for the controller from the parent widget. A panel without a parent, or under another kind
// of controller, shows no message.
void RuzWifiAuthView::_showMessage(const QString& message)
{
    QWidget* superview = parentWidget();
    if (auto* vc = qobject_cast<RuzBaseViewController*>(superview ? ::viewController(superview) : nullptr))
        vc->showMessage(message);
}

void RuzWifiAuthView::ssidListButtonClick(UIButton*)
{
    const std::optional<RuzWifiModel> model = wifiManager_->wifiModel();
    if (!model)
        return;
    QStringList names;
    for (const std::string& s : model->ssids)
        names << QString::fromStdString(s);
    QPointer<RuzWifiAuthView> self(this);
    auto* list = new RuzAccountChooseAlert(names, ssidListline_, RuzAccountChooseAlert::kChoosePlain, nullptr,
                                           [self](const QString& text, int) {
                                               if (self)
                                                   self->chooseSsid(text);
                                           },
                                           nullptr);
    list_ = list;
    list->alertWithViewController(hostController());
}

// Picking a network doesn't join it. The status is worked out anew for the chosen name, so the
// button offers to disconnect if it is the one in use and to connect otherwise.
void RuzWifiAuthView::chooseSsid(const QString& ssid)
{
    curssidLabel_->setText(ssid);
    setWifiStatus(ssid.toStdString() == wifiManager_->curWifiName() ? kJoined : kNotJoined);
}

void RuzWifiAuthView::accountCopyButtonClick()
{
    // Taken from the model at the time of the click, not from the label, which may cut a long name
    // short.
    const auto model = wifiManager_->wifiModel();
    Pasteboard::generalPasteboard()->setString(model ? model->accountString : "");
    _showMessage(L("COPY_SUCCESS"));
}

void RuzWifiAuthView::passworCopyButtonClick()
{
    const auto model = wifiManager_->wifiModel();
    // Marked secret and cleared after a while when still ours; never logged.
    Pasteboard::generalPasteboard()->setSecretString(model ? model->passwordString : "");
    _showMessage(L("COPY_SUCCESS"));
}

void RuzWifiAuthView::passwordAppearButtonClick(UIButton* sender)
{
    sender->setSelected(!sender->isSelected());
    const auto model = wifiManager_->wifiModel();
    // The password appears only when the button is selected and a model exists; otherwise the mask
    // is shown.
    passwordLabel_->setText(sender->isSelected() && model ? QString::fromStdString(model->passwordString)
                                                           : QString::fromLatin1(kPasswordMask));
}

// The click comes from a child button of this view, so deleting at once would destroy the button
// while it is still handling the click. deleteLater waits for the event loop, and the view is
// hidden and detached until then.
void RuzWifiAuthView::backButtonClick()
{
    hide();
    setParent(nullptr);
    deleteLater();
}

void RuzWifiAuthView::confirmButtonCick(EmptyView*)
{
    Click("WiFi_WiFi未配置_前往配置");
    // Neither callback captures the view, so the link still opens if the panel is closed while it
    // is being fetched. A missing or empty link ends the action silently.
    RuzShortLink::getShortLinkURL(37, [](const std::optional<std::string>& url) {
        if (!url || url->empty())
            return;
        RuzWebPageRouter::shared()->openZovoAuthInExternalBrowser(*url, [](int64_t code, const std::string& message) {
            // Only this code signs the user out; other results are ignored here.
            if (code == 600002)
                RuzAccMgr::shared()->logoutWithCleanCache(true, message);
        });
    });
}

void RuzWifiAuthView::receivedNetworkNotReachable()
{
    // Only while an account is shown: a join in progress decides for itself.
    if (wifiStatus_ != kNotJoined && wifiStatus_ != kJoined)
        return;
    // Despite the method's name the status can become kJoined here: it depends on whether the
    // network now in use is the one in the label. An empty current name gives kNotJoined.
    setWifiStatus(wifiManager_->curWifiName() == curssidLabel_->text().toStdString() ? kJoined : kNotJoined);
}

void RuzWifiAuthView::_handleWifiDisconnect(const std::string& ssid)
{
    _query();
    if (ssid == wifiManager_->curWifiName())
        wifiManager_->disconnectWifi();
}

// Refreshes the account, then rejoins if the reset network is the one in use. For another network
// it only notifies the manager and stops.
void RuzWifiAuthView::_handleWifiReset(const std::string& ssid, const std::string& pass)
{
    (void)pass;
    _query();
    // Decided before disconnectWifi below, since the current name may no longer match once the
    // connection is dropped.
    const bool current = ssid == wifiManager_->curWifiName();
    wifiManager_->notifyWithResetCurWifi(current);
    if (!current)
        return;
    wifiManager_->disconnectWifi();
    setWifiStatus(kNotJoined);
    // From here until the result arrives receivedNetworkNotReachable ignores network changes, so
    // the drop caused by the disconnect doesn't end the joining state.
    setWifiStatus(kJoining);
    std::shared_ptr<RuzWifiManager> manager = wifiManager_;
    QPointer<RuzWifiAuthView> self(this);
    // Same route as in _connect, with the manager kept alive by the block and the view checked on
    // return, but the outcome is shown by the status alone, without a message.
    GlobalQueue().Async([manager, ssid, self] {
        const int result = manager->connectWifi(ssid);
        MainQueue::Async([self, result] {
            if (self)
                self->setWifiStatus(result == RuzWifiManager::kJoined ? kJoined : kNotJoined);
        });
    });
}
