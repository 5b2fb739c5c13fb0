/*
 * Shows two members as selectable rows and hands the chosen one to the delegate on confirmation.
 * `selectedMember_` is the single state behind the display: a tap changes it, and both rows are
 * then redrawn from it, so the marks follow the value that confirming will deliver. The views are
 * built in `viewDidLoad` and must exist before `setupUI` styles them and attaches the tap
 * handlers. Both ways out dismiss the controller and schedule its deletion.
 */
#include "app/network/icmp/ruz_icmp_test_choose_view_controller.h"

#include "app/foundation/logger/ruz_log_manager.h"
#include "app/network/icmp/ruz_icmp_test_view_controller.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_font.h"
#include "app/uikit/ui_gesture_recognizer.h"
#include "app/widgets/theme/ui_image.h"

namespace {

constexpr int kChooseWidth = 400;
constexpr int kChooseHeight = 276;
constexpr int kRowHeight = 44;

QColor ChooseWhite(qreal a) { return QColor::fromRgbF(1, 1, 1, a); }

}  // namespace

RuzIcmpTestChooseViewController::RuzIcmpTestChooseViewController(VpnMemberRef member1, VpnMemberRef member2,
                                                                 QObject* parent)
    : RuzBaseViewController(parent), member1_(std::move(member1)), member2_(std::move(member2))
{
    modalPresentationStyle = kPresentationOverFullScreen;
    // Preselects the first member, so confirming without a tap delivers that one.
    selectedMember_ = member1_;
}

std::string RuzIcmpTestChooseViewController::ipAddressForMember(const VpnMember* member)
{
    // Uses the test screen's own rule, so the address offered here is derived the same way as
    // there.
    return RuzIcmpTestViewController::addressForMember(member);
}

QString RuzIcmpTestChooseViewController::platformImageNameForType(const std::string& platformType)
{
    static const char* const kNames[] = {"win_blue", "linux_blue", "android_blue", "IOS_blue", "OX_blue"};
    try {
        size_t used = 0;
        const long long v = std::stoll(platformType, &used);
        // Types 1 to 5 index the table from zero, so "3" gives `android_blue`. Parsing stops at
        // the first non-digit, so "2x" counts as 2; "0" and "6" fall out of range and give an
        // empty name.
        if (used > 0 && v >= 1 && v <= 5) return kNames[v - 1];
    } catch (...) {
    }
    // Reached also when `stoll` throws, for text without a leading number or one too large; the
    // caller then leaves the picture out.
    return {};
}

void RuzIcmpTestChooseViewController::loadView()
{
    auto* v = new UIView;
    v->setObjectName("RuzIcmpTestChooseViewController");
    setView(v);
}

void RuzIcmpTestChooseViewController::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    QWidget* root = view();
    // A root without a size yet is taken as 800 by 548, which puts the panel at (200, 136). The
    // position is computed once here.
    const QSize area = root->size().isEmpty() ? QSize(800, 548) : root->size();
    contentBackground_ = new UIView(root);
    contentBackground_->setObjectName("contentBackground");
    contentBackground_->setGeometry((area.width() - kChooseWidth) / 2, (area.height() - kChooseHeight) / 2,
                                    kChooseWidth, kChooseHeight);
    titleLabel_ = new UILabel(QRectF(24, 20, kChooseWidth - 80, 20), contentBackground_);
    titleLabel_->setObjectName("titleLabel");
    auto* close = new UIButton(QRectF(kChooseWidth - 40, 18, 24, 24), contentBackground_);
    close->setObjectName("chooseCloseButton");
    close->setImage(UIImage::imageNamed("close_gray", QSizeF(16, 16), 2));
    // The handlers hold a guarded pointer that turns null when the controller is destroyed, so a
    // late click does nothing.
    QPointer<RuzIcmpTestChooseViewController> self(this);
    close->addTarget([self](UIButton*) {
        if (self) self->closeButtonClick();
    });
    contentLabel_ = new UILabel(QRectF(24, 52, kChooseWidth - 48, 20), contentBackground_);
    contentLabel_->setObjectName("contentLabel");
    ipview0_ = new RuzRichLineView(QRectF(24, 84, kChooseWidth - 48, kRowHeight), contentBackground_);
    ipview0_->setObjectName("ipview0");
    // The second row starts at 84 + 44 + 12 = 140 and ends at 184, above the confirm button at 276
    // - 60 = 216.
    ipview1_ = new RuzRichLineView(QRectF(24, 84 + kRowHeight + 12, kChooseWidth - 48, kRowHeight),
                                   contentBackground_);
    ipview1_->setObjectName("ipview1");
    confirmButton_ = new CustomConfirmButton(QRectF(24, kChooseHeight - 60, kChooseWidth - 48, 36), contentBackground_);
    confirmButton_->setObjectName("chooseConfirmButton");
    confirmButton_->addTarget([self](UIButton*) {
        if (self) self->confirmButtonClick();
    });
    // Comes last because it dereferences the labels, rows and button created above.
    setupUI();
}

void RuzIcmpTestChooseViewController::setupUI()
{
    contentBackground_->setBackgroundColor(QColor::fromRgbF(0.16, 0.16, 0.16));
    contentBackground_->layer()->setCornerRadius(4);
    titleLabel_->setFont(UIFont::systemFontOfSize(13));
    titleLabel_->setTextColor(ChooseWhite(0.8));
    titleLabel_->setText(NSLocalizedString("RUZ_ICMP_TEST_TITLE"));
    contentLabel_->setFont(UIFont::systemFontOfSize(13));
    contentLabel_->setTextColor(ChooseWhite(0.6));
    contentLabel_->setText(NSLocalizedString("RUZ_ICMP_TEST_CHOOSE_DESCRIPTION"));
    setupIPView(ipview0_, member1_);
    setupIPView(ipview1_, member2_);
    updateIPViewSelectionState();
    confirmButton_->setTitle(NSLocalizedString("SURE"));
    // The cast relies on `loadView` having installed a `UIView` as the root.
    static_cast<UIView*>(view())->setBackgroundColor(QColor::fromRgbF(0, 0, 0, 0.6));
}

void RuzIcmpTestChooseViewController::setupIPView(RuzRichLineView* view, const VpnMemberRef& member)
{
    (void)member;
    // The tag comes from which row is passed, not from the member, so the rows stay distinct even
    // if both show the same member. Call this once per row: each call attaches another tap
    // recognizer.
    const int tag = view == ipview1_ ? 1 : 0;
    view->setProperty("tag", tag);
    view->setLineAlignment(Qt::AlignLeft);
    view->layer()->setCornerRadius(4);
    view->setCursor(Qt::PointingHandCursor);
    QPointer<RuzIcmpTestChooseViewController> self(this);
    (new UITapGestureRecognizer([self, tag](UIGestureRecognizer* r) {
        // Acts only on the ended state, so the other states of a gesture do not change the
        // selection.
        if (self && r->state() == UIGestureRecognizer::kEnded) self->ipViewTapped(tag);
    }))->addToView(view);
}

void RuzIcmpTestChooseViewController::ipViewTapped(int tag)
{
    selectedMember_ = tag == 1 ? member2_ : member1_;
    updateIPViewSelectionState();
}

void RuzIcmpTestChooseViewController::updateIPViewSelectionState()
{
    updateIPView(ipview0_, selectedMember_ == member1_, member1_);
    // If both references are equal, including both null, only the first row is marked; without the
    // second condition both would look selected.
    updateIPView(ipview1_, selectedMember_ == member2_ && selectedMember_ != member1_, member2_);
}

void RuzIcmpTestChooseViewController::updateIPView(RuzRichLineView* view, bool isSelected, const VpnMemberRef& member)
{
    // The line is built by appending, so without clearing it each tap would add another box,
    // picture and address after the old ones.
    view->clear();
    view->addBlank(12);
    view->addImage(isSelected ? "box_selected" : "box_unselected");
    // A null member or an unknown platform drops both the picture and its gap, and the address
    // moves left.
    const QString platform = member ? platformImageNameForType(member->platform_type) : QString();
    if (!platform.isEmpty()) {
        view->addBlank(8);
        view->addImage(platform);
    }
    view->addBlank(8);
    view->addText(QString::fromStdString(ipAddressForMember(member.get())), UIFont::systemFontOfSize(14),
                  ChooseWhite(0.8));
    view->layer()->setBorderWidth(1);
    // The border width is the same in both states, so selection shows only in the colour and the
    // box picture.
    view->layer()->setBorderColor(isSelected ? QColor(55, 115, 245) : ChooseWhite(0.12));
}

void RuzIcmpTestChooseViewController::confirmButtonClick()
{
    // With no member selected the delegate is not told, yet the window still closes.
    if (selectedMember_) {
        if (auto* d = dynamic_cast<RuzIcmpTestChooseViewControllerDelegate*>(delegate_.data()))
            d->icmpTestChooseViewController(this, selectedMember_);
    }
    dismissViewController(false);
    // Deletion waits for the event loop because this runs inside the confirm button's click
    // handler; deleting at once would destroy the controller while its own method is still
    // executing.
    deleteLater();
}

void RuzIcmpTestChooseViewController::closeButtonClick()
{
    // Closing leaves without telling the delegate anything, whatever row is marked.
    dismissViewController(false);
    deleteLater();
}
