/*
 * Builds the card's widgets once, then takes each run from start to verdict. A run goes from
 * startPing through a delayed launch of the bridge to the icmpPingBridge callback, and from there
 * to showResultWithData or showFailedState. Both of those end up in updateState, which picks the
 * look for each state and stores currentState_, which the text setters and the hover bubble read
 * back. cancelPing_ is a one-way latch: once it is set, a pending launch, a late result and a
 * waiting bubble all give up. The widgets must exist before updateState is called, so viewDidLoad
 * has to come before any run.
 */
#include "app/network/icmp/ruz_icmp_test_view_controller.h"

#include <QFontMetricsF>
#include <QVariantAnimation>

#include <cstdio>

#include "app/foundation/logger/ruz_log_manager.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/network/network_screen_services.h"
#include "app/network/rich_line_view.h"
#include "app/shell/neighbours/login_neighbours.h"
#include "app/shell/neighbours/messaging_neighbours.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_font.h"
#include "app/uikit/ui_image_view.h"
#include "app/uikit/ui_label.h"
#include "app/widgets/custom_confirm_button.h"
#include "app/widgets/custom_position_bubble_view.h"
#include "app/widgets/dl_link_label.h"
#include "app/widgets/mac_cursor.h"
#include "app/widgets/theme/ui_image.h"

namespace {

constexpr int kCardWidth = 400;
constexpr int kCardHeight = 316;
constexpr int kInfoWidth = kCardWidth - 48;
// Integer division: 352 / 3 gives 117, so the three cells cover 351 of the 352 pixels.
constexpr int kCellWidth = kInfoWidth / 3;
constexpr const char* kScreen = "我的网络";
constexpr int64_t kSwitchLinesLink = 50;
constexpr int64_t kHelpLink = 51;

QColor Grey(qreal v, qreal a = 1) { return QColor::fromRgbF(v, v, v, a); }
QColor WhiteAt(qreal a) { return QColor::fromRgbF(1, 1, 1, a); }
QColor Orange() { return QColor::fromRgbF(1.0, 0.49, 0); }
QColor LinkBlue() { return QColor(55, 115, 245); }

QString L(const char* key) { return NSLocalizedString(key); }

// Text for the log lines: a member without a name is told by its serial number, and a null one is
// accepted.
std::string Describe(const VpnMember* m)
{
    if (!m) return "(none)";
    return m->name.empty() ? m->sn : m->name;
}

// Reads a leading decimal number, so "4x" gives 4. Text without digits or out of range makes
// std::stoll throw and gives 0, so the caller can't tell a bad value from a real 0.
int64_t IntOf(const std::string& text)
{
    try {
        size_t used = 0;
        const long long v = std::stoll(text, &used);
        return used == 0 ? 0 : v;
    } catch (...) {
        return 0;
    }
}

// Unlike IntOf, this keeps an empty or unreadable text apart from 0. That matters for devType,
// where 0 picks the LAN address and the hardware icon: an empty devType must not match it.
bool IsInteger(const std::string& text, int64_t want)
{
    if (text.empty()) return false;
    try {
        size_t used = 0;
        return std::stoll(text, &used) == want && used > 0;
    } catch (...) {
        return false;
    }
}

// The callback given to getShortLinkURL. It is a free function that touches no card, so it still
// works if the answer comes after the card was closed. A missing or empty URL opens nothing.
void OpenOutside(const std::optional<std::string>& url)
{
    if (url && !url->empty()) RuzWebPageRouter::shared()->openInExternalBrowser(url);
}

}  // namespace

RuzIcmpTestViewController::RuzIcmpTestViewController(VpnMemberRef localMember, VpnMemberRef targetMember,
                                                     QObject* parent)
    : RuzBaseViewController(parent), localMember_(std::move(localMember)), targetMember_(std::move(targetMember))
{
    modalPresentationStyle = kPresentationOverFullScreen;
    logPair();
}

// Wraps the name and address in a member of its own and delegates, so the rest of the card deals
// with one kind of target. The pair is logged by the constructor delegated to.
RuzIcmpTestViewController::RuzIcmpTestViewController(VpnMemberRef localMember,
                                                     const std::optional<std::string>& targetName,
                                                     const std::optional<std::string>& targetIp, QObject* parent)
    : RuzIcmpTestViewController(std::move(localMember),
                                std::make_shared<const VpnMember>(VpnMember::memberWithName(targetName, targetIp)),
                                parent)
{
}

RuzIcmpTestViewController::~RuzIcmpTestViewController()
{
    // A card freed without disappearing still stops its test.
    if (pingBridge_ && !cancelPing_) {
        pingBridge_->cancel();
        pingBridge_->setDelegate(nullptr);
    }
}

void RuzIcmpTestViewController::logPair() const
{
    RuzLogManager::Info("[RuzIcmpTestViewController] init local: " + Describe(localMember_.get()) +
                        " target: " + Describe(targetMember_.get()));
}

const char* RuzIcmpTestViewController::stateName(int64_t state)
{
    switch (state) {
    case kIdle: return "Idle";
    case kTesting: return "Testing";
    case kSuccess: return "Success";
    case kUnstable: return "Unstable";
    case kFailed: return "Failed";
    default: return "Unknown";
    }
}

std::string RuzIcmpTestViewController::addressForMember(const VpnMember* member)
{
    if (!member) return "";
    // A hardware box with an empty LAN address falls through to the virtual one. For devType "0"
    // with both addresses the LAN one wins; for devType "2" the LAN address is ignored.
    if (IsInteger(member->devType, 0) && !member->lanIp().empty()) return member->lanIp();
    return member->ip();
}

void RuzIcmpTestViewController::loadView()
{
    auto* v = new UIView;
    v->setObjectName("RuzIcmpTestViewController");
    v->setBackgroundColor(QColor::fromRgbF(0, 0, 0, 0.6));
    setView(v);
}

// Creates the whole widget tree, and only then calls setupUI and updateState, which use the
// outlets without null checks. A widget they touch must therefore be created above those two
// calls.
void RuzIcmpTestViewController::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    QWidget* root = view();
    contentBackground_ = new UIView(root);
    contentBackground_->setObjectName("contentBackground");
    // The root may have no size yet, and then 800 by 548 is assumed, which puts the card at (200,
    // 116). The position is worked out here once and is not tied to later resizing.
    const QSize area = root->size().isEmpty() ? QSize(800, 548) : root->size();
    contentBackground_->setGeometry((area.width() - kCardWidth) / 2, (area.height() - kCardHeight) / 2, kCardWidth,
                                    kCardHeight);
    UIView* c = contentBackground_;

    titleLabel_ = new UILabel(QRectF(24, 20, kCardWidth - 80, 20), c);
    titleLabel_->setObjectName("titleLabel");
    closeButton_ = new UIButton(QRectF(kCardWidth - 40, 18, 24, 24), c);
    closeButton_->setObjectName("icmpCloseButton");
    closeButton_->setImage(UIImage::imageNamed("close_gray", QSizeF(16, 16), 2));
    // The click handlers hold the card weakly, so a click delivered after it was freed does
    // nothing.
    QPointer<RuzIcmpTestViewController> self(this);
    closeButton_->addTarget([self](UIButton*) {
        if (self) self->cancelButtonClick();
    });

    leftDeviceIcon_ = new UIImageView(c);
    leftDeviceIcon_->setObjectName("leftDeviceIcon");
    leftDeviceIcon_->setGeometry(48, 60, 40, 40);
    leftDeviceLabel_ = new UILabel(QRectF(8, 106, 120, 18), c);
    leftDeviceLabel_->setObjectName("leftDeviceLabel");
    rightDeviceIcon_ = new UIImageView(c);
    rightDeviceIcon_->setObjectName("rightDeviceIcon");
    // Mirrors the left icon: 400 - 88 = 312 leaves the same 48 pixels at the edge. The 120 wide
    // labels are centred under the icons, at x = 68 on the left and 332 on the right.
    rightDeviceIcon_->setGeometry(kCardWidth - 88, 60, 40, 40);
    rightDeviceLabel_ = new UILabel(QRectF(kCardWidth - 128, 106, 120, 18), c);
    rightDeviceLabel_->setObjectName("rightDeviceLabel");

    connectionStatusView_ = new UIView(QRectF(96, 60, kCardWidth - 192, 40), c);
    connectionStatusView_->setObjectName("connectionStatusView");
    statusLine_ = new UIImageView(connectionStatusView_);
    statusLine_->setObjectName("statusLine");
    statusLine_->setGeometry(4, 19, kCardWidth - 200, 2);
    // Created after statusLine_, so it is stacked above it. The status text or GIF placed in here
    // covers the middle of the line with the card's own grey, which makes the line look
    // interrupted.
    statusBackground_ = new UIView(QRectF(0, 0, kCardWidth - 192, 40), connectionStatusView_);
    statusBackground_->setObjectName("statusBackground");

    infoBackgroundView_ = new UIView(QRectF(24, 140, kInfoWidth, 96), c);
    infoBackgroundView_->setObjectName("infoBackgroundView");
    // Makes one column with a title above a value and hands both labels out through the pointers.
    // The returned view is kept for the loss column, which needs it as the hover area.
    auto cell = [&](const char* name, int index, RuzRichLineView** title, RuzRichLineView** value) {
        auto* v = new UIView(QRectF(index * kCellWidth, 0, kCellWidth, 96), infoBackgroundView_);
        v->setObjectName(name);
        *title = new RuzRichLineView(QRectF(4, 20, kCellWidth - 8, 18), v);
        (*title)->setLineAlignment(Qt::AlignHCenter);
        *value = new RuzRichLineView(QRectF(4, 44, kCellWidth - 8, 32), v);
        (*value)->setLineAlignment(Qt::AlignHCenter);
        return v;
    };
    // Plain pointers take the lambda's output because the outlets are QPointers, whose address is
    // not a RuzRichLineView**.
    RuzRichLineView *dt, *dv, *jt, *jv, *lt, *lv;
    cell("delayBackground", 0, &dt, &dv);
    cell("jitterBackground", 1, &jt, &jv);
    lossBackground_ = cell("lossBackground", 2, &lt, &lv);
    delayTitleLabel_ = dt;
    delayLabel_ = dv;
    jitterTitleLabel_ = jt;
    jitterLabel_ = jv;
    lossTitleLabel_ = lt;
    lossLabel_ = lv;
    delayTitleLabel_->setObjectName("delayTitleLabel");
    delayLabel_->setObjectName("delayLabel");
    jitterTitleLabel_->setObjectName("jitterTitleLabel");
    jitterLabel_->setObjectName("jitterLabel");
    lossTitleLabel_->setObjectName("lossTitleLabel");
    lossLabel_->setObjectName("lossLabel");

    // Shares its parent with the three cells. The methods that swap figures and guidance rely on
    // this: they walk the direct children of infoBackgroundView_ and treat this one as the
    // exception.
    icmpFaileContentView_ = new DLLinkLabel(infoBackgroundView_);
    icmpFaileContentView_->setObjectName("icmpFaileContentView");
    icmpFaileContentView_->setGeometry(16, 10, kInfoWidth - 32, 76);
    icmpFaileContentView_->hide();

    actionButton_ = new CustomConfirmButton(QRectF(24, kCardHeight - 60, kInfoWidth, 36), c);
    actionButton_->setObjectName("icmpActionButton");
    actionButton_->addTarget([self](UIButton*) {
        if (self) self->actionButtonClick();
    });

    setupUI();
    updateState(kIdle);
}

void RuzIcmpTestViewController::setupUI()
{
    contentBackground_->setBackgroundColor(Grey(0.16));
    contentBackground_->layer()->setCornerRadius(4);
    infoBackgroundView_->setBackgroundColor(WhiteAt(0.03));
    infoBackgroundView_->layer()->setCornerRadius(4);
    infoBackgroundView_->layer()->setMasksToBounds(true);
    connectionStatusView_->setBackgroundColor(Qt::transparent);
    statusBackground_->setBackgroundColor(Qt::transparent);

    titleLabel_->setFont(UIFont::systemFontOfSize(13));
    titleLabel_->setTextColor(WhiteAt(0.8));
    titleLabel_->setText(L("RUZ_ICMP_TEST_TITLE"));

    leftDeviceIcon_->setImage(UIImage::imageNamed(_getDeviceIconForMember(localMember_.get()), QSizeF(40, 40), 2));
    rightDeviceIcon_->setImage(UIImage::imageNamed(_getDeviceIconForMember(targetMember_.get()), QSizeF(40, 40), 2));
    for (UILabel* l : {leftDeviceLabel_.data(), rightDeviceLabel_.data()}) {
        l->setFont(UIFont::systemFontOfSize(12));
        l->setTextColor(WhiteAt(0.8));
        l->setTextAlignment(Qt::AlignHCenter);
    }
    // A null member and one with an empty name both get the localized generic label.
    const auto nameOr = [](const VpnMemberRef& m, const char* key) {
        return m && !m->name.empty() ? QString::fromStdString(m->name) : L(key);
    };
    leftDeviceLabel_->setText(nameOr(localMember_, "RUZ_ICMP_TEST_LOCAL_DEVICE"));
    rightDeviceLabel_->setText(nameOr(targetMember_, "RUZ_ICMP_TEST_TARGET_DEVICE"));

    const QFont titles = UIFont::systemFontOfSize(13);
    delayTitleLabel_->clear();
    delayTitleLabel_->addText(L("RUZ_ICMP_TEST_DELAY"), titles, WhiteAt(0.6));
    jitterTitleLabel_->clear();
    jitterTitleLabel_->addText(L("RUZ_ICMP_TEST_JITTER"), titles, WhiteAt(0.6));
    updateLossTitleAppearanceForState(kIdle);

    QPalette guidance = icmpFaileContentView_->palette();
    guidance.setColor(QPalette::WindowText, WhiteAt(0.8));
    icmpFaileContentView_->setPalette(guidance);
    icmpFaileContentView_->setFont(UIFont::systemFontOfSize(12));
    icmpFaileContentView_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The loss cell takes the pointer for its bubble.
    lossBackground_->setAttribute(Qt::WA_Hover, true);
    lossBackground_->setMouseTracking(true);
}

void RuzIcmpTestViewController::viewDidAppear(bool animated)
{
    RuzBaseViewController::viewDidAppear(animated);
    RuzLogManager::Info("[RuzIcmpTestViewController] viewDidAppear, start the test to " +
                        Describe(targetMember_.get()));
    RUZAnalyticsManager::shared()->sensorsClickScreen(kScreen, "成员列表_连通性检测", "");
    startPing();
}

void RuzIcmpTestViewController::viewWillDisappear(bool animated)
{
    RuzBaseViewController::viewWillDisappear(animated);
    setCancelPing(true);
}

// The test is cancelled before the dismissal, so a viewWillDisappear that follows finds the latch
// set and does nothing more. The deletion is deferred because this runs inside the click handler
// of a button that belongs to the card.
void RuzIcmpTestViewController::cancelButtonClick()
{
    setCancelPing(true);
    dismissViewController(false);
    // Closed by its user: nothing shows it again.
    deleteLater();
}

void RuzIcmpTestViewController::actionButtonClick()
{
    RUZAnalyticsManager::shared()->sensorsClickScreen(kScreen, "成员列表_连通性检测_重新检测", "");
    // Going through kIdle puts the cells back in place of the failure guidance and resets the
    // figures to dashes. kTesting does neither, so without this step a retest would run with the
    // old outcome still on show.
    updateState(kIdle);
    startPing();
}

// One-way: false is ignored, and so is a second true. After it, startPing's delayed block makes no
// bridge and icmpPingBridge drops what it is given, so the card can't be used for another run.
void RuzIcmpTestViewController::setCancelPing(bool cancel)
{
    if (!cancel || cancelPing_) return;
    RuzLogManager::Info("[RuzIcmpTestViewController] the card has gone, the test is cancelled");
    cancelPing_ = true;
    if (pingBridge_) {
        pingBridge_->cancel();
        pingBridge_->setDelegate(nullptr);
    }
    _stopAnimation();
}

void RuzIcmpTestViewController::startPing()
{
    // Shown before the address is checked, so a target without one reports kTesting and then
    // kFailed to onStateChanged, and no bridge is made.
    updateState(kTesting);
    const std::string host = addressForMember(targetMember_.get());
    if (host.empty()) {
        RuzLogManager::Error("[RuzIcmpTestViewController] no address to test for " + Describe(targetMember_.get()));
        updateState(kFailed);
        return;
    }
    QPointer<RuzIcmpTestViewController> self(this);
    // During the delay the card can be freed or cancelled, hence the two separate checks inside.
    // The host is captured by value, so the block doesn't depend on the member.
    MainQueue::After(kLaunchDelayMs, [self, host] {
        if (!self) return;
        if (self->cancelPing_) {
            RuzLogManager::Warning("[RuzIcmpTestViewController] the card went before the test started");
            return;
        }
        // Each run gets a new bridge, which replaces the one of the run before.
        self->pingBridge_ = RuzIcmpPingBridge::Make();
        self->pingBridge_->setDelegate(self.data());
        self->pingBridge_->startPingWithHost(host, kEchoCount, kIntervalMs, kTimeoutMs);
    });
}

void RuzIcmpTestViewController::icmpPingBridge(RuzIcmpPingBridge*, const std::shared_ptr<RuzIcmpPingResult>& result,
                                               const std::shared_ptr<RuzIcmpPingError>& error)
{
    if (cancelPing_) return;
    // Stored before the error is looked at, so a failed run that brings no result also clears the
    // result of the previous run.
    lastResult_ = result;
    // An error takes precedence: a result that comes along with it is kept in lastResult_ but its
    // figures are not shown.
    if (error) {
        RuzLogManager::Error("[RuzIcmpTestViewController] the test failed: " + error->localizedDescription);
        showFailedState(error.get());
        return;
    }
    if (result) showResultWithData(*result);
}

// The state is set before the texts because setValueText reads currentState_ to colour the loss
// figure. A loss of 29 is a success, 30 to 99 is unstable, and 100 or more is a failure, whose
// figures are still written although their cells are hidden by then.
void RuzIcmpTestViewController::showResultWithData(const RuzIcmpPingResult& result)
{
    const int64_t loss = result.lossRate();
    if (loss >= 100) updateState(kFailed);
    else if (loss < kUnstableLossRate) updateState(kSuccess);
    else updateState(kUnstable);
    // 32 bytes are enough: the longest 64-bit value takes 20 characters plus the terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(result.avgDelay()));
    setDelayText(text);
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(loss));
    setLossText(text);
    // Jitter is the spread between the slowest and the fastest echo, so 48 and 20 give 28. The
    // values are unsigned, so a maximum below the minimum would wrap to a huge number; it gives 0
    // instead.
    const uint64_t jitter = result.maxDelay >= result.minDelay ? result.maxDelay - result.minDelay : 0;
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(jitter));
    setJitterText(text);
}

// Fills in the figures of a total loss, which the labels hold while updateState shows the guidance
// in place of their cells. The error itself is not used here; the caller has logged it.
void RuzIcmpTestViewController::showFailedState(const RuzIcmpPingError*)
{
    setDelayText("0");
    setJitterText("0");
    setLossText("100");
    updateState(kFailed);
}

void RuzIcmpTestViewController::cleanInfo()
{
    setDelayText("-");
    setJitterText("-");
    setLossText("-");
}

void RuzIcmpTestViewController::setValueText(RuzRichLineView* label, const QString& text, const QString& unit)
{
    // Only the loss figure of an unstable run turns orange. "-" stands for no value: it stays pale
    // and gets no unit.
    const bool orange = currentState_ == kUnstable && label == lossLabel_ && text != "-";
    label->clear();
    label->addText(text, UIFont::systemFontOfSize(22), orange ? Orange() : WhiteAt(0.8));
    if (text != "-") label->addText(unit, UIFont::systemFontOfSize(14), orange ? Orange() : WhiteAt(0.3));
}

void RuzIcmpTestViewController::setDelayText(const QString& text) { setValueText(delayLabel_, text, "ms"); }
void RuzIcmpTestViewController::setJitterText(const QString& text) { setValueText(jitterLabel_, text, "ms"); }
void RuzIcmpTestViewController::setLossText(const QString& text) { setValueText(lossLabel_, text, "%"); }

QString RuzIcmpTestViewController::_getConnectionTypeText() const
{
    if (!targetMember_) return L("RUZ_ICMP_TEST_CONNECT_SUCCESS");
    // Types 1, 4 and 5 count as direct. Everything else is shown as forwarded, including an empty
    // or unreadable type, which IntOf turns into 0.
    const int64_t type = IntOf(targetMember_->connect_type);
    if (type == 1 || type == 4 || type == 5) return L("RUZ_ICMP_TEST_CONNECTION_TYPE_P2P");
    return L("RUZ_ICMP_TEST_CONNECTION_TYPE_FORWARD");
}

QString RuzIcmpTestViewController::_getDeviceIconForMember(const VpnMember* member)
{
    if (member && IsInteger(member->devType, 0)) return "icmp_hardware_member";
    if (member && IsInteger(member->devType, 2)) return "icmp_server_member";
    // Also the answer for a null member and for an empty or unreadable devType.
    return "icmp_software_member";
}

RuzRichLineView* RuzIcmpTestViewController::statusTextLine() const
{
    // Looked up by name rather than stored, because the line is deleted and rebuilt for each
    // verdict. It is null while the GIF is shown.
    return statusBackground_ ? statusBackground_->findChild<RuzRichLineView*>("statusTextLine") : nullptr;
}

UIImageView* RuzIcmpTestViewController::searchingImageView() const
{
    if (!statusBackground_) return nullptr;
    for (UIImageView* v : statusBackground_->findChildren<UIImageView*>())
        if (v->property("tag").toInt() == kGifTag) return v;
    return nullptr;
}

void RuzIcmpTestViewController::_showStatusWithImage(const QString& image, const QString& text)
{
    // Direct children only: deleting a widget deletes its descendants too, so a recursive list
    // would hold pointers already freed. Deleting at once, not later, also keeps statusTextLine
    // from finding the old line.
    for (QWidget* w : statusBackground_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete w;
    // Red is the default, so an image name other than the green and orange ones gets the failure
    // colour.
    QColor color(221, 58, 95);
    if (image == "icmp_green") color = QColor(74, 185, 31);
    else if (image == "icmp_orange") color = QColor(255, 149, 0);
    auto* line = new RuzRichLineView(statusBackground_);
    line->setObjectName("statusTextLine");
    line->addBlank(8);
    line->addImage(image, QSizeF(12, 12));
    line->addText(" " + text, UIFont::systemFontOfSize(11), color);
    line->addBlank(8);
    line->setBackgroundColor(Grey(0.16));
    const int w = std::min<int>(statusBackground_->width(), int(std::ceil(line->lineWidth())));
    line->setGeometry((statusBackground_->width() - w) / 2, (statusBackground_->height() - 20) / 2, w, 20);
    // A child added to a parent already on screen stays hidden until it is shown. The background
    // needs its own show because _stopAnimation has just hidden it.
    line->show();
    statusBackground_->show();
}

void RuzIcmpTestViewController::loadGifAnimationInStatusBackground(const QString& name)
{
    for (QWidget* w : statusBackground_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete w;
    std::vector<QImage> frames = UIImage::showGifByImageViewWithPath("images/" + name);
    auto* gif = new UIImageView(statusBackground_);
    gif->setObjectName("icmpSearchGif");
    gif->setProperty("tag", kGifTag);
    gif->setContentMode(UIViewContentMode::kScaleAspectFit);
    gif->setGeometry((statusBackground_->width() - 32) / 2, (statusBackground_->height() - 32) / 2, 32, 32);
    gif->setBackgroundColor(Grey(0.16));
    // Without frames the view stays empty but still carries the tag, so _stopAnimation finds and
    // removes it the same way.
    if (!frames.empty()) {
        gif->setImage(frames.front());
        if (frames.size() > 1) {
            // One loop a second, without end.
            auto* animation = new QVariantAnimation(gif);
            animation->setObjectName("icmpSearchAnimation");
            animation->setStartValue(0);
            // The range ends at the number of frames, not at the last index, so that the last
            // frame gets its share of the second. With 12 frames the value can reach 12, which the
            // clamp in the handler turns into 11.
            animation->setEndValue(int(frames.size()));
            animation->setDuration(1000);
            animation->setLoopCount(-1);
            // The handler keeps its own copy of the frame list, as the local one is gone when this
            // method returns. The animation is a child of the view and ends with it.
            QPointer<UIImageView> view(gif);
            QObject::connect(animation, &QVariantAnimation::valueChanged, gif,
                             [view, frames](const QVariant& v) {
                                 const int i = std::clamp(v.toInt(), 0, int(frames.size()) - 1);
                                 if (view) view->setImage(frames[size_t(i)]);
                             });
            animation->start();
        }
    }
    gif->show();
    statusBackground_->show();
}

void RuzIcmpTestViewController::_stopAnimation()
{
    // The card may be cancelled before its view was loaded, and then there is nothing to stop.
    if (!statusBackground_) return;
    for (UIImageView* v : statusBackground_->findChildren<UIImageView*>()) {
        if (v->property("tag").toInt() != kGifTag) continue;
        for (QVariantAnimation* a : v->findChildren<QVariantAnimation*>()) a->stop();
        delete v;
    }
    // Hides a verdict line as well, so a caller that wants to show one must do it after this call.
    statusBackground_->hide();
}

void RuzIcmpTestViewController::updateState(int64_t state)
{
    // Set first because the calls below depend on it: cleanInfo reaches setValueText, which
    // colours by the current state, and the bubble's retry checks it.
    currentState_ = state;
    const QString retest = L("RUZ_ICMP_TEST_RETEST");
    switch (state) {
    case kIdle:
        cleanInfo();
        _showDataDisplayViews();
        statusBackground_->hide();
        actionButton_->setEnabled(true);
        actionButton_->setTitle(retest);
        break;
    case kTesting:
        connectionStatusView_->show();
        loadGifAnimationInStatusBackground("icmp_search");
        statusLine_->setImage(UIImage::imageNamed("icmp_line_blue", QSizeF(176, 4), 2));
        // The title is set for the disabled state, which the next line enters. The other states
        // set the normal title again when they enable the button.
        actionButton_->setTitle(L("RUZ_PING_TESTING"), UIControlStateDisabled);
        actionButton_->setEnabled(false);
        break;
    // An unstable link is still a working one, so it gets the same green line and connection text.
    // The loss title, the loss figure and the bubble carry the warning.
    case kSuccess:
    case kUnstable:
        _stopAnimation();
        _showStatusWithImage("icmp_green", _getConnectionTypeText());
        statusLine_->setImage(UIImage::imageNamed("icmp_line_green", QSizeF(176, 4), 2));
        _showDataDisplayViews();
        actionButton_->setEnabled(true);
        actionButton_->setTitle(retest);
        if (state == kUnstable) setupLossHoverBubble();
        break;
    case kFailed:
        _stopAnimation();
        _showStatusWithImage("icmp_red", L("RUZ_ICMP_TEST_CONNECT_FAILED"));
        statusLine_->setImage(UIImage::imageNamed("icmp_line_red", QSizeF(176, 4), 2));
        _hideDataDisplayViews();
        _showFailedGuidanceContent();
        actionButton_->setEnabled(true);
        actionButton_->setTitle(retest);
        break;
    // An unknown value changes no part of the look but is still stored, logged as "Unknown" and
    // reported.
    default:
        break;
    }
    updateLossTitleAppearanceForState(state);
    RuzLogManager::Info(std::string("[RuzIcmpTestViewController] state: ") + stateName(state));
    // The callback must not destroy the card directly: startPing and showResultWithData go on
    // using it after updateState returns.
    if (onStateChanged) onStateChanged(state);
}

void RuzIcmpTestViewController::updateLossTitleAppearanceForState(int64_t state)
{
    // addText appends, so without the clear each change of state would add another title to the
    // line.
    lossTitleLabel_->clear();
    const QFont font = UIFont::systemFontOfSize(13);
    if (state == kUnstable) {
        lossTitleLabel_->addText(L("RUZ_ICMP_TEST_LOSS_RATE"), font, Orange());
        lossTitleLabel_->addText(" ", font, Orange());
        lossTitleLabel_->addImage("icmp_orange", QSizeF(12, 12));
    } else {
        lossTitleLabel_->addText(L("RUZ_ICMP_TEST_LOSS_RATE"), font, WhiteAt(0.6));
    }
}

void RuzIcmpTestViewController::setupLossHoverBubble()
{
    // One bubble serves the whole life of the card, so later unstable runs stop here. This also
    // ends a second chain of retries once the first has made the bubble.
    if (lossBubbleView_ || cancelPing_) return;
    if (!lossBackground_ || !lossBackground_->isVisible()) {
        // Not in a shown window yet: again shortly, while the card still wants it.
        QPointer<RuzIcmpTestViewController> self(this);
        // Tries again every 100 ms until the cell is visible. The chain ends when the card is
        // freed or cancelled, or when a retest moves the state away from kUnstable.
        MainQueue::After(100, [self] {
            if (self && self->currentState_ == kUnstable) self->setupLossHoverBubble();
        });
        return;
    }
    auto* bubble = new CustomPositionBubbleView;
    bubble->setObjectName("lossBubbleView");
    bubble->showOverlay = false;
    bubble->showShadow = true;
    bubble->showArrow = true;
    bubble->offset = QPointF(-130, 0);
    bubble->padding = 4;
    bubble->bubbleBackgroundColor = Grey(0.07);
    setCursorType(bubble, 1);
    lossBubbleView_ = bubble;
    // The bubble lives with the card's view.
    QObject::connect(view(), &QObject::destroyed, bubble, &QObject::deleteLater);
    bubble->setupHoverBubbleWith(buildLossHoverContentView(), lossBackground_, BubbleDirection::top);
}

QWidget* RuzIcmpTestViewController::buildLossHoverContentView()
{
    auto* container = new QWidget;
    container->setObjectName("lossHoverContent");
    container->setAttribute(Qt::WA_TranslucentBackground);
    auto* label = new DLLinkLabel(container);
    label->setObjectName("lossHoverTip");
    label->setFont(UIFont::systemFontOfSize(12));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, WhiteAt(0.8));
    label->setPalette(p);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    const QString tip = L("RUZ_ICMP_TEST_UNSTABLE_TIP");
    label->setText(tip);
    const QFontMetrics fm(label->font());
    // Measures the tip wrapped at 296 pixels; 10000 is just ample room to grow downwards. The
    // container adds 12 pixels on each side, so a text 45 high gives a label of 49 and a container
    // of 320 by 73.
    const QRect need = fm.boundingRect(QRect(0, 0, 296, 10000), Qt::TextWordWrap, tip);
    const int height = need.height() + 4;
    label->setGeometry(12, 12, 296, height);
    container->setFixedSize(320, std::max(32, height + 24));
    const QString phrase = L("RUZ_ICMP_TEST_SWITCH_LINES");
    // The phrase is localized separately from the tip. If the tip doesn't contain it, the text is
    // shown without a link.
    if (tip.contains(phrase)) {
        QTextCharFormat link;
        link.setForeground(LinkBlue());
        QPointer<RuzIcmpTestViewController> self(this);
        QVariantMap body{{"action", "switch_lines"}};
        label->addClickText(phrase, link, body, [self](const QVariant&) {
            if (self) self->_handleSwitchLinesClick();
        });
    }
    return container;
}

void RuzIcmpTestViewController::_handleSwitchLinesClick()
{
    RUZAnalyticsManager::shared()->sensorsClickScreen(kScreen, "成员列表_连通性检测_切换组网线路", "");
    RuzNetworkScreenServices::shared()->getShortLinkURL(kSwitchLinesLink, OpenOutside);
}

void RuzIcmpTestViewController::_showFailedGuidanceContent()
{
    // Only direct children are hidden. The labels inside the cells follow their cell and come back
    // with it.
    for (QWidget* w : infoBackgroundView_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (w != icmpFaileContentView_) w->hide();
    // The label is reused for each failure, so the click items of the last one are dropped before
    // the link is added again.
    icmpFaileContentView_->cleanClickItems();
    icmpFaileContentView_->setText(L("RUZ_ICMP_TEST_FAILED_GUIDANCE"));
    QTextCharFormat link;
    link.setForeground(LinkBlue());
    link.setFontUnderline(true);
    QPointer<RuzIcmpTestViewController> self(this);
    icmpFaileContentView_->addClickText(L("CHECK_HELP"), link, QVariantMap{{"action", "help"}},
                                        [self](const QVariant&) {
                                            if (self) self->_handleHelpClick();
                                        });
    icmpFaileContentView_->show();
}

void RuzIcmpTestViewController::_handleHelpClick()
{
    RUZAnalyticsManager::shared()->sensorsClickScreen(kScreen, "成员列表_连通性检测_查看帮助", "");
    RuzNetworkScreenServices::shared()->getShortLinkURL(kHelpLink, OpenOutside);
}

void RuzIcmpTestViewController::_showDataDisplayViews()
{
    for (QWidget* w : infoBackgroundView_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        w->setVisible(w != icmpFaileContentView_);
}

// Leaves the guidance as it is; showing it is left to _showFailedGuidanceContent.
void RuzIcmpTestViewController::_hideDataDisplayViews()
{
    for (QWidget* w : infoBackgroundView_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (w != icmpFaileContentView_) w->hide();
}
