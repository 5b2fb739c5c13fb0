/*
 * Draws an outline row from four child views whose frames are computed by hand. Configuring the
 * cell or preparing it for reuse stores the inset and badge width, then runs the layout at once,
 * because the frames depend on both values. The title takes whatever width is left between the
 * icon and the badge.
 */
#include "app/console/devops/ruz_devop_outline_table_cell.h"

#include <cmath>

#include "app/uikit/ui_font.h"
#include "app/console/members/member_row_icons.h"

namespace {

constexpr qreal kOutlineIconGap = 6;
constexpr qreal kOutlineTitleGap = 8;
constexpr qreal kOutlineBadgeTrailing = 8;
constexpr qreal kOutlineTitleToBadge = 6;

}  // namespace

RuzDevopOutlineTableCell::RuzDevopOutlineTableCell(const QString& reuseIdentifier, QWidget* parent)
    : UITableViewCell(reuseIdentifier, parent)
{
    setBackgroundColor(DynamicColor());
    // The controller shows selection through background colours, so the cell's own selection style
    // is off.
    selectionStyle = SelectionStyle::kNone;
    separatorInset = {};
    layoutMargins = {};
    preservesSuperviewLayoutMargins = false;
    UIView* content = contentView();
    disclosureImageView_ = new UIImageView(content);
    disclosureImageView_->setObjectName("disclosure");
    disclosureImageView_->setContentMode(UIViewContentMode::kCenter);
    leadIconView_ = new UIImageView(content);
    leadIconView_->setObjectName("leadIcon");
    leadIconView_->setContentMode(UIViewContentMode::kCenter);
    titleTextLabel_ = new UILabel(content);
    titleTextLabel_->setObjectName("title");
    titleTextLabel_->setFont(UIFont::systemFontOfSize(13));
    titleTextLabel_->setLineBreakMode(NSLineBreakMode::kByTruncatingTail);
    titleTextLabel_->setTextColor(QColor(255, 255, 255, 153));
    connectedBadgeView_ = new UIImageView(content);
    connectedBadgeView_->setObjectName("connectedBadge");
    connectedBadgeView_->setContentMode(UIViewContentMode::kScaleAspectFit);
    connectedBadgeView_->setHidden(true);
}

// Sets every child's content on each call, shown or not, so the result does not depend on what the
// cell displayed before.
void RuzDevopOutlineTableCell::configureWithLeadingInset(qreal inset, bool disclosureExpanded, bool showDisclosure,
                                                         const QImage& leadImage, const QString& title,
                                                         bool showsConnectedBadge)
{
    leading_ = inset;
    if (showDisclosure) {
        arrowName_ = disclosureExpanded ? "groupArrow1" : "groupArrow";
        disclosureImageView_->setImage(member_rows::Icon(arrowName_, QSizeF()));
        disclosureImageView_->setAlpha(1);
    } else {
        // Only the picture goes; the arrow's 22-wide column stays reserved, so icons at the same
        // inset line up with or without an arrow.
        arrowName_.clear();
        disclosureImageView_->setImage(QImage());
        disclosureImageView_->setAlpha(0);
    }
    leadIconView_->setImage(leadImage);
    titleTextLabel_->setText(title);
    titleTextLabel_->setTextColor(QColor(255, 255, 255, 153));
    if (showsConnectedBadge) {
        const QImage& badge = member_rows::Icon("devop_connected", QSizeF());
        connectedBadgeView_->setImage(badge);
        connectedBadgeView_->setHidden(false);
        const QSizeF size = badge.deviceIndependentSize();
        // Scales the width to the fixed height of 18 and rounds up: a 40 x 20 image gives 36. An
        // image with no usable height would mean dividing by zero, so the badge becomes an 18-wide
        // square.
        badgeWidth_ = size.height() > 0.5 ? std::ceil(kBadgeHeight * size.width() / size.height()) : kBadgeHeight;
    } else {
        connectedBadgeView_->setImage(QImage());
        connectedBadgeView_->setHidden(true);
        badgeWidth_ = 0;
    }
    layoutSubviews();
}

// The inset keeps its old value here until the next configureWithLeadingInset replaces it.
void RuzDevopOutlineTableCell::prepareForReuse()
{
    UITableViewCell::prepareForReuse();
    disclosureImageView_->setImage(QImage());
    leadIconView_->setImage(QImage());
    connectedBadgeView_->setImage(QImage());
    titleTextLabel_->setText(QString());
    connectedBadgeView_->setHidden(true);
    badgeWidth_ = 0;
    arrowName_.clear();
    layoutSubviews();
}

void RuzDevopOutlineTableCell::layoutSubviews()
{
    UITableViewCell::layoutSubviews();
    // The weak pointer is null until the constructor has made the view, so a layout pass before
    // that stops here.
    if (!disclosureImageView_) return;
    const qreal w = contentView()->width(), h = contentView()->height();
    disclosureImageView_->setFrame(QRectF(leading_, 0, kArrowWidth, h));
    const qreal iconX = leading_ + kArrowWidth + kOutlineIconGap;
    leadIconView_->setFrame(QRectF(iconX, (h - kIconSize) / 2, kIconSize, kIconSize));
    const qreal badgeX = w - kOutlineBadgeTrailing - badgeWidth_;
    connectedBadgeView_->setFrame(QRectF(badgeX, (h - kBadgeHeight) / 2, badgeWidth_, kBadgeHeight));
    // With an inset of 16 the icon starts at 44 and the title at 68. In a cell 300 wide without a
    // badge, badgeX is 292 and the title is 292 - 6 - 68 = 218 wide; an 18-wide badge cuts that to
    // 200.
    const qreal titleX = iconX + kIconSize + kOutlineTitleGap;
    // The clamp gives the title zero width, not a negative one, when a deep inset or a narrow pane
    // leaves no room.
    titleTextLabel_->setFrame(QRectF(titleX, 0, std::max<qreal>(0, badgeX - kOutlineTitleToBadge - titleX), h));
}
