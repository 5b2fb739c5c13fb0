// The console's panels: the layout built in code, the greeting and
// encryption type, the resource slots, the notice, the recent login, the
// speed and traffic panel.
#include <QDateTime>

#include <algorithm>

#include "app/api/ruz_acc_mgr.h"
#include "app/console/console_services.h"
#include "app/console/ruz_net_traffic_list_view_controller.h"
#include "app/console/ruz_vpn_remote_view_controller.h"
#include "app/foundation/logger/ruz_log_manager.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/foundation/utils/ruz_verify.h"
#include "app/shell/neighbours/messaging_neighbours.h"
#include "app/shell/neighbours/network_panel_neighbours.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_font.h"
#include "app/uikit/ui_gesture_recognizer.h"
#include "app/widgets/attributed_tap_label.h"
#include "app/widgets/button_categories.h"
#include "app/widgets/theme/ui_image.h"

namespace {

// Builds the console's top area and its three panels at fixed coordinates, then fills them from
// the account data at hand. setupSubviews has to run first: it creates the widgets that the
// setters write to, and ends by calling those same setters, so first values and later updates take
// one path. sourceData_, notice_ and speedDict_ keep what was last delivered, and the click
// handlers work from them, not from the widgets. Speed figures are turned into text on arrival but
// drawn in a later main-queue step.
const QColor kPanelBlue(55, 115, 245);
const QColor kPanelBackground(18, 18, 18);

void PanelClick(const std::string& element)
{
    RUZAnalyticsManager::shared()->sensorsClickScreen(RuzVpnRemoteViewController::kPage, element, "");
}

// The parent owns the label through Qt, so callers keep only a guarded pointer or none. The name
// is optional because panel titles go without one and the slot labels get an indexed name later.
UILabel* PanelLabel(QWidget* parent, QRect frame, qreal points, const char* name = nullptr)
{
    auto* l = new UILabel(QRectF(frame), parent);
    l->setFont(UIFont::systemFontOfSize(points));
    if (name) l->setObjectName(name);
    return l;
}

// `key` is a string-table key, not the visible title, so a new button needs an entry in the
// tables.
UIButton* PanelButton(QWidget* parent, QRect frame, const char* key, const char* name)
{
    auto* b = new UIButton(parent);
    b->setGeometry(frame);
    b->setObjectName(name);
    b->setFont(UIFont::systemFontOfSize(13));
    b->setTitle(NSLocalizedString(key));
    b->setTitleColor(kPanelBlue);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

UIView* PanelBox(QWidget* parent, QRect frame, const char* name)
{
    auto* v = new UIView(QRectF(frame), parent);
    v->setObjectName(name);
    v->setBackgroundColor(kPanelBackground);
    // The panels share the screen's colour: a faint edge and rounded corners part them.
    v->layer()->setCornerRadius(8);
    v->layer()->setBorderWidth(1);
    // Alpha 20 of 255 is about 8 percent white, just enough to show the edge.
    v->layer()->setBorderColor(QColor(255, 255, 255, 20));
    return v;
}

}  // namespace

// The order matters: widgets come before the setters that write to them, labels join their groups
// before the colour loops run, and the account status is applied last.
void RuzVpnRemoteViewController::setupSubviews()
{
    QWidget* root = view();
    auto* v = qobject_cast<UIView*>(root);
    if (v) v->setBackgroundColor(kPanelBackground);

    topBackground_ = new UIView(QRectF(0, 0, kWidth, 148), root);
    topBackground_->setObjectName("topBackground");
    topBackground_->setBackgroundColor(kPanelBackground);
    accountNameLabel_ = PanelLabel(topBackground_, {32, 20, 664, 30}, 20, "accountNameLabel");
    // Labels join a title, content or description group as they are made; the loops near the end
    // colour each group at once. A label left out of the groups must get its colour elsewhere, as
    // the status line does.
    contentLabelArr_.push_back(accountNameLabel_);
    encryptTyeLabel_ = PanelLabel(topBackground_, {32, 54, 664, 18}, 12, "encryptTyeLabel");
    describeLabelArr_.push_back(encryptTyeLabel_);
    connectImage_ = new UIImageView(topBackground_);
    connectImage_->setObjectName("connectImage");
    connectImage_->setGeometry(32, 86, 20, 20);
    statusLabel_ = new AttributedTapLabel(topBackground_);
    statusLabel_->setObjectName("vpnconnectStatusLabel");
    statusLabel_->setGeometry(60, 84, 644, 24);
    statusLabel_->setFont(UIFont::systemFontOfSize(13));
    statusLabel_->setTextColor(QColor(255, 255, 255, 204));
    statusLabel_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    noticeView_ = new UIView(QRectF(24, 114, 680, 28), topBackground_);
    noticeView_->setObjectName("noticeView");
    noticeButton_ = new UIButton(noticeView_);
    noticeButton_->setObjectName("noticeButton");
    noticeButton_->setGeometry(8, 0, 664, 28);
    noticeButton_->setFont(UIFont::systemFontOfSize(12));
    noticeButton_->setTitleColor(QColor(255, 255, 255, 204));
    noticeButton_->setImage(UIImage::imageNamed("console_notice", QSizeF(16, 16)));
    noticeButton_->setCursor(Qt::PointingHandCursor);
    noticeButton_->addTarget([this](UIButton*) { noticeButtonClickAction(); });

    // Starts where the 148-high top area ends and takes the remaining 548 - 148 = 400. The panels
    // inside span 4 to 128, 140 to 256 and 268 to 376, which leaves 12 between neighbours;
    // changing one height means moving those below it.
    lowerBackground_ = new UIView(QRectF(0, 148, kWidth, kHeight - 148), root);
    lowerBackground_->setObjectName("lowerBackground");
    lowerBackground_->setBackgroundColor(kPanelBackground);

    // Speed and traffic.
    netTrifficBackground_ = PanelBox(lowerBackground_, {24, 4, 680, 124}, "netTrifficBackground");
    titleLabelArr_.push_back(PanelLabel(netTrifficBackground_, {20, 12, 400, 22}, 14));
    titleLabelArr_.back()->setText(NSLocalizedString("CONSOLE_TRAFFIC_TITLE"));
    netTrafficDetailButton_ = PanelButton(netTrifficBackground_, {560, 10, 104, 26}, "DETAIL", "netTrafficDetailButton");
    netTrafficDetailButton_->addTarget([this](UIButton*) { netTrafficViewClickAction(); });
    uploadImage_ = new UIImageView(netTrifficBackground_);
    uploadImage_->setGeometry(20, 52, 16, 16);
    uploadTrafficValue_ = PanelLabel(netTrifficBackground_, {44, 46, 280, 28}, 18, "uploadTrafficValue");
    uploadRecentValue_ = PanelLabel(netTrifficBackground_, {20, 84, 300, 22}, 12, "uploadRecentValue");
    downloadImage_ = new UIImageView(netTrifficBackground_);
    downloadImage_->setGeometry(350, 52, 16, 16);
    downloadTrafficValue_ = PanelLabel(netTrifficBackground_, {374, 46, 280, 28}, 18, "downloadTrafficValue");
    downloadRecentValue_ = PanelLabel(netTrifficBackground_, {350, 84, 300, 22}, 12, "downloadRecentValue");
    describeLabelArr_.push_back(uploadRecentValue_);
    describeLabelArr_.push_back(downloadRecentValue_);

    // Network resources.
    netsourceBackground_ = PanelBox(lowerBackground_, {24, 140, 680, 116}, "netsourceBackground");
    titleLabelArr_.push_back(PanelLabel(netsourceBackground_, {20, 12, 400, 22}, 14));
    titleLabelArr_.back()->setText(NSLocalizedString("CONSOLE_NETSOURCE_TITLE"));
    netsourceMoreButton_ = PanelButton(netsourceBackground_, {560, 10, 104, 26}, "MORE", "netsourceMoreButton");
    netsourceMoreButton_->addTarget([this](UIButton*) { netSourceMoreButtonClickAction(); });
    for (int i = 0; i < 2; ++i) {
        // Slot 0 starts at x 20 and slot 1 at 20 + 328 = 348. With a width of 312 that leaves a
        // gap of 16, and slot 1 ends at 660, 20 short of the panel's edge.
        auto* slot = new UIView(QRectF(20 + i * 328, 46, 312, 54), netsourceBackground_);
        slot->setObjectName(QString("netsourceView%1").arg(i));
        slot->setBackgroundColor(QColor(38, 38, 38));
        slot->setCursor(Qt::PointingHandCursor);
        auto* type = new UIImageView(slot);
        type->setGeometry(12, 13, 28, 28);
        auto* name = PanelLabel(slot, {50, 0, 220, 54}, 13);
        name->setObjectName(QString("netsourceNameLabel%1").arg(i));
        contentLabelArr_.push_back(name);
        auto* ope = new UIImageView(slot);
        ope->setGeometry(284, 19, 16, 16);
        // The four arrays run in parallel: setSourceData uses one index for a slot, its name and
        // its two images, so they must be filled together and in the same order.
        netsourceViewArr_.push_back(slot);
        netsourceNameLabelArr_.push_back(name);
        netsourceTypeImgArr_.push_back(type);
        netsourceOpeImgArr_.push_back(ope);
    }
    // Lies over the same strip as the slots (y 46, height 54), so the two must not show together;
    // setSourceData hides one when it shows the other.
    netsourceEmptyLabel_ = PanelLabel(netsourceBackground_, {20, 46, 640, 54}, 13, "netsourceEmptyLabel");
    netsourceEmptyLabel_->setTextAlignment(Qt::AlignCenter);
    netsourceEmptyLabel_->setText(NSLocalizedString("NETSORCE_EMPTY"));
    netsourceEmptyLabel_->setTextColor(QColor(255, 255, 255, 102));

    // Recent login.
    recentBackground_ = PanelBox(lowerBackground_, {24, 268, 680, 108}, "recentBackground");
    titleLabelArr_.push_back(PanelLabel(recentBackground_, {20, 12, 400, 22}, 14));
    titleLabelArr_.back()->setText(NSLocalizedString("CONSOLE_RECENT_LOGIN_TITLE"));
    recentLoginMore_ = PanelButton(recentBackground_, {560, 10, 104, 26}, "MORE", "recentLoginMore");
    recentLoginMore_->addTarget([this](UIButton*) { recentLoginMoreButtonClickAction(); });
    recentLoginLabel_ = PanelLabel(recentBackground_, {20, 46, 520, 24}, 14, "recentLoginLabel");
    recentTimeLabel_ = PanelLabel(recentBackground_, {20, 74, 520, 20}, 12, "recentTimeLabel");
    contentLabelArr_.push_back(recentLoginLabel_);
    describeLabelArr_.push_back(recentTimeLabel_);

    auto acc = RuzAccMgr::shared();
    RuzAccApiDataPtr data = acc->apiData();
    setGreeting(acc->displayName());
    // Without an account model type 0 is used, which shows the text under ENCRYPT_TYPE_0.
    setEncryptType(data && data->hasAccountModel ? data->accountModel.encrypt_type : 0);
    // Has the same shape as the lines setTotals writes, so the first real totals replace the zero
    // in place.
    const QString zero = QString::fromUtf8("%1：0 KB").arg(NSLocalizedString("RECENT_24HOURS"));
    uploadRecentValue_->setText(zero);
    downloadRecentValue_->setText(zero);
    // Takes the first entry of the device list as it stands, without sorting; an empty list or
    // missing data clears the panel.
    setRecentDevice(data && !data->deviceList().empty() ? std::optional<RuzDeviceModel>(data->deviceList().front())
                                                        : std::nullopt);
    setNotice(data ? data->noticeModel : std::nullopt);
    setSetting(RuzConfigurationManager::defaultManager()->model());

    // Runs once all labels are in their groups. Of 255, alpha 153 is 60 percent white for titles,
    // 204 is 80 for contents and 102 is 40 for descriptions.
    for (auto& l : titleLabelArr_) l->setTextColor(QColor(255, 255, 255, 153));
    for (auto& l : contentLabelArr_) l->setTextColor(QColor(255, 255, 255, 204));
    for (auto& l : describeLabelArr_) l->setTextColor(QColor(255, 255, 255, 102));

    for (int i = 0; i < int(netsourceViewArr_.size()); ++i) {
        // The index is captured by value, so each slot reports its own number, which
        // sourceDataClick uses as the position in the list.
        auto* tap = new UITapGestureRecognizer([this, i](UIGestureRecognizer*) { sourceDataClick(i); });
        tap->addToView(netsourceViewArr_[size_t(i)]);
        netsourceViewArr_[size_t(i)]->layer()->setCornerRadius(4);
    }

    // The disconnected state is drawn first as a starting point and the account's computed status
    // is applied over it; swapping the two would let the starting point have the last word.
    // Without account data the status is 0.
    _updateDisconnected();
    setUserStatus(data ? int64_t(data->computedVpnState()) : 0);
}

// Serves both the display name at start-up and the member name from currVpnUpdate. The greeting
// word and the name must stay in this order, as the format takes them by position.
void RuzVpnRemoteViewController::setGreeting(const std::string& name)
{
    // The separator is the language's own ("%@，%@" in Chinese, "%@, %@" in English).
    accountNameLabel_->setText(NSStringWithTexts(NSLocalizedString("HELLO_NAME_FORMAT"),
                                                 {NSLocalizedString("HELLO"), QString::fromStdString(ConsoleDecodedName(name))}));
}

void RuzVpnRemoteViewController::setEncryptType(int64_t type)
{
    // The key is built from the number, so type 3 looks up ENCRYPT_TYPE_3; a new type needs a
    // string under such a key.
    encryptTyeLabel_->setText(NSLocalizedString(("ENCRYPT_TYPE_" + std::to_string(type)).c_str()));
}

void RuzVpnRemoteViewController::currVpnUpdate(const std::shared_ptr<const VpnMember>& member)
{
    // A null member or an empty name leaves the present greeting standing.
    if (member && !member->name.empty()) setGreeting(member->name);
}

void RuzVpnRemoteViewController::setSourceData(const VpnNetsourceList& resources)
{
    // The whole list is kept, not just the two entries shown, because sourceDataClick looks up its
    // entry here by slot number; slot i must therefore show entry i.
    sourceData_ = resources;
    // A null list counts as empty: both slots hide and the empty text shows.
    const size_t count = resources ? resources->size() : 0;
    // Two slots show the first two entries, so the button is needed from three on. With one
    // resource, slot 0 is filled and slot 1, the button and the empty text are hidden.
    netsourceMoreButton_->setHidden(count < 3);
    netsourceEmptyLabel_->setHidden(count != 0);
    for (size_t i = 0; i < netsourceViewArr_.size(); ++i) {
        UIView* slot = netsourceViewArr_[i];
        slot->setProperty("tag", int(i));
        if (i >= count) {
            slot->setHidden(true);
            continue;
        }
        // An index below count proves that the list is not null, so the dereference needs no test
        // of its own.
        const VpnNetsourceModel& r = (*resources)[i];
        slot->setHidden(false);
        netsourceNameLabelArr_[i]->setText(QString::fromStdString(r.name));
        // The image name comes from the scheme, so tcp asks for net_tcp; a new scheme needs an
        // image named that way.
        setImage(netsourceTypeImgArr_[i], QString::fromStdString("net_" + r.scheme), QSizeF(28, 28));
        // Chooses only the icon. What a click does is decided in netsourceClick, so the two have
        // to be kept in step.
        const bool copies = r.scheme == "tcp" || r.scheme == "udp";
        setImage(netsourceOpeImgArr_[i], copies ? "net_copy" : "net_more", QSizeF(16, 16));
    }
}

void RuzVpnRemoteViewController::sourceDataClick(int tag)
{
    PanelClick("网络资源");
    // The click is reported before this test, so a tap with no entry behind it still counts. The
    // negative test must precede the cast, which would turn -1 into a huge index.
    if (!sourceData_ || tag < 0 || size_t(tag) >= sourceData_->size()) return;
    // A copy: the list may change while the action runs. Opening or copying
    // is the network layer's, by the same rule as its resource panel.
    const VpnNetsourceModel r = (*sourceData_)[size_t(tag)];
    RuzNetworkPanelFactory::shared()->netsourceClick(this, r);
}

void RuzVpnRemoteViewController::netSourceMoreButtonClickAction()
{
    PanelClick("网络资源_更多");
    RuzNetworkPanelFactory::shared()->presentNetsourceList(this);
}

void RuzVpnRemoteViewController::setNotice(const std::optional<VnyUserNoticeModel>& notice)
{
    notice_ = notice;
    // A missing notice and one whose needShow() is false both hide the strip.
    if (notice && notice->needShow()) {
        noticeView_->setHidden(false);
        noticeButton_->setTitle(QString::fromStdString(notice->subject));
        // Title and style come before the resize, which measures the button's size hint. A hint of
        // 200 gives a width of 212, and one of 700 is held at 664, which keeps 8 free on each side
        // of the 680-wide strip.
        setButtonImageTitleStyle(noticeButton_, 2, 6);
        // Left-aligned: the button is as wide as its image and title.
        noticeButton_->resize(std::min(noticeButton_->sizeHint().width() + 12, 664), 28);
    } else {
        noticeView_->setHidden(true);
    }
}

void RuzVpnRemoteViewController::noticeButtonClickAction()
{
    PanelClick("控制台公告");
    // Marks the notice held here, then the strip is hidden directly and not through setNotice. A
    // later setNotice decides afresh from the notice it is given.
    if (notice_) notice_->setIsread(true);
    noticeView_->setHidden(true);
    RuzNetworkPanelFactory::shared()->presentNoticeList(this);
}

QString RuzVpnRemoteViewController::recentLoginDate(const std::string& lastlogintime)
{
    if (lastlogintime.empty()) return {};
    // The whole text must match the format: a time without its seconds or a month of 13 does not
    // parse and gives an empty string.
    const QDateTime t = QDateTime::fromString(QString::fromStdString(lastlogintime), "yyyy-MM-dd HH:mm:ss");
    return t.isValid() ? t.toString("yyyy-MM-dd") : QString();
}

void RuzVpnRemoteViewController::setRecentDevice(const std::optional<RuzDeviceModel>& device)
{
    recentDevice_ = device;
    // Place and time are judged separately. A device without a location still shows its login
    // date, but loses the place text and the button to the device list's tab.
    const bool place = device && !device->location.empty();
    recentLoginLabel_->setText(place ? QString::fromStdString(device->location) : QString());
    recentLoginMore_->setHidden(!place);
    recentTimeLabel_->setText(device ? recentLoginDate(device->lastlogintime) : QString());
}

void RuzVpnRemoteViewController::recentLoginMoreButtonClickAction()
{
    PanelClick("最近登录_更多");
    ConsoleServices::shared()->chooseTarbarIndex(4);
}

void RuzVpnRemoteViewController::setTotals(const QString& received, const QString& sent)
{
    const QString caption = NSLocalizedString("RECENT_24HOURS");
    // Giving both values in one arg call fills them in a single pass, so a percent sign followed
    // by a digit inside the caption is not taken for a placeholder.
    downloadRecentValue_->setText(QString::fromUtf8("%1：%2").arg(caption, received));
    uploadRecentValue_->setText(QString::fromUtf8("%1：%2").arg(caption, sent));
}

void RuzVpnRemoteViewController::vynvpnMbrSpeedModify(const std::map<std::string, Rpc_speed>& speeds,
                                                      int64_t totalRecv, int64_t totalSend)
{
    // Stored at once and as a whole, ahead of the queued drawing, so a list opened in between
    // already gets the new figures; members missing from the new map are dropped.
    speedDict_ = speeds;
    const ConsoleSpeedSums sums = ConsoleSumSpeeds(speeds);
    const QString up = QString::fromStdString(RuzVerify::coverSpeed(sums.send));
    const QString down = QString::fromStdString(RuzVerify::coverSpeed(sums.receive));
    const QString received = QString::fromStdString(ConsoleTotalText(totalRecv));
    const QString sent = QString::fromStdString(ConsoleTotalText(totalSend));
    QPointer<RuzVpnRemoteViewController> self(this);
    // The finished texts are captured by value, so the queued step needs neither the caller's map
    // nor the sums, and the guarded pointer drops it if the console is gone by then.
    MainQueue::Async([self, up, down, received, sent] {
        if (!self) return;
        self->uploadTrafficValue_->setText(up);
        self->downloadTrafficValue_->setText(down);
        // These two labels belong to none of the colour groups in setupSubviews, so their colour
        // is set here with each update.
        self->uploadTrafficValue_->setTextColor(QColor(255, 255, 255, 204));
        self->downloadTrafficValue_->setTextColor(QColor(255, 255, 255, 204));
        self->setTotals(received, sent);
    });
}

void RuzVpnRemoteViewController::netTrafficViewClickAction()
{
    PanelClick("流量监控");
    // The list starts from a copy of the last speeds, or from an empty map when no speed event has
    // come yet.
    auto* list = new RuzNetTrafficListViewController(speedDict_.value_or(std::map<std::string, Rpc_speed>{}));
    presentViewController(list, false);
}
