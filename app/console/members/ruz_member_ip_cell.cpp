/*
 * Lays out one address row by hand: the label starts at a left offset set from outside, and the
 * mark and buttons follow its text, with hidden ones taking no space. Layout runs from direct
 * calls and from the widget events the filter catches, so text and visibility may change in either
 * order. The left offset and bottom padding are plain fields, so a new value shows only after the
 * next layout. Button presses pass through the cell to a weakly held delegate and are dropped when
 * it is gone.
 */
#include "app/console/members/ruz_member_ip_cell.h"

#include <QEvent>
#include <QFontMetricsF>

#include "app/console/members/member_row_icons.h"
#include "app/uikit/ui_font.h"

namespace {

constexpr qreal kIpButtonSize = 16;
constexpr qreal kIpGap = 6;

}  // namespace

RuzMemberIPCell::RuzMemberIPCell(const QString& reuseIdentifier, QWidget* parent)
    : UITableViewCell(reuseIdentifier, parent)
{
    resize(300, kHeight);
    UIView* content = contentView();
    ipLabel_ = new UILabel(content);
    ipLabel_->setObjectName("ipLabel");
    ipLabel_->setFont(UIFont::systemFontOfSize(13));
    ipLabel_->setTextColor(QColor(255, 255, 255, 204));
    localImage_ = new UIImageView(member_rows::Icon("local"), content);
    localImage_->setObjectName("localImage");
    localImage_->setHidden(true);
    iconButton_ = new UIButton(content);
    iconButton_->setObjectName("iconButton");
    iconButton_->setImage(member_rows::Icon("member_segment_conflict"));
    iconButton_->setHidden(true);
    copyButton_ = new UIButton(content);
    copyButton_->setObjectName("copyButton");
    copyButton_->setImage(member_rows::Icon("member_copy"));
    // The button blocks hold the cell weakly, so a press delivered after its destruction does
    // nothing.
    QPointer<RuzMemberIPCell> self(this);
    iconButton_->addTarget([self](UIButton*) {
        if (self) self->segmentConflictButtonClick();
    });
    copyButton_->addTarget([self](UIButton*) {
        if (self) self->copyClick();
    });
    // The page shows and hides the mark and the conflict button itself,
    // and a label's new text asks its parent (the content) for a layout.
    localImage_->installEventFilter(this);
    iconButton_->installEventFilter(this);
    content->installEventFilter(this);
    awakeFromNib();
}

bool RuzMemberIPCell::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type t = event->type();
    // LayoutRequest counts from the content view alone; show and hide events count from whichever
    // watched widget sends them.
    if (t == QEvent::ShowToParent || t == QEvent::HideToParent || (t == QEvent::LayoutRequest && watched == contentView()))
        layoutSubviews();
    return UITableViewCell::eventFilter(watched, event);
}

void RuzMemberIPCell::awakeFromNib()
{
    bottomPadding = 5;
    layoutSubviews();
}

void RuzMemberIPCell::setSelected(bool selected, bool animated)
{
    (void)animated;
    selected_ = selected;
}

void RuzMemberIPCell::copyClick()
{
    if (auto* d = delegate_.get()) d->copyButtonClick(this);
}

void RuzMemberIPCell::segmentConflictButtonClick()
{
    if (auto* d = delegate_.get()) d->segmentConflictButtonClick(this);
}

void RuzMemberIPCell::layoutSubviews()
{
    UITableViewCell::layoutSubviews();
    // A layout that runs before the constructor has finished stops here. The copy button is made
    // last, so once it exists the other three were made too.
    if (!copyButton_) return;
    // At height 30 with a padding of 5 the line is 25 high, and a 16-point icon starts at 4.5
    // before rounding.
    const qreal lineH = qMax<qreal>(kIpButtonSize, height() - bottomPadding);
    const qreal textW = QFontMetricsF(ipLabel_->font()).horizontalAdvance(ipLabel_->text()) + 2;
    ipLabel_->setFrame(QRectF(ipLabelLeftConstraint, 0, textW, lineH));
    const qreal y = (lineH - kIpButtonSize) / 2;
    qreal x = ipLabelLeftConstraint + textW + kIpGap;
    // The platform or conflict icon leads the address where the label leaves
    // it room (a leading of 40 against 16 without it); else it follows.
    const bool iconLeads = !iconButton_->isHidden() && ipLabelLeftConstraint >= 2 * kIpButtonSize;
    // With an offset of 40 the icon's left edge is 40 - 16 - 8 = 16, the same place where the text
    // starts when there is no icon.
    if (iconLeads)
        iconButton_->setGeometry(
            QRectF(ipLabelLeftConstraint - kIpButtonSize - 8, y, kIpButtonSize, kIpButtonSize).toRect());
    // A leading icon is replaced by null here so that it is not placed a second time. With an
    // offset of 40 and a text width of 100 the first visible item starts at 146 and the next at
    // 168.
    for (QWidget* w : {static_cast<QWidget*>(localImage_.data()),
                       iconLeads ? nullptr : static_cast<QWidget*>(iconButton_.data()),
                       static_cast<QWidget*>(copyButton_.data())}) {
        if (!w) continue;
        if (w->isHidden()) continue;  // hidden on purpose, not merely off screen
        w->setGeometry(QRectF(x, y, kIpButtonSize, kIpButtonSize).toRect());
        x += kIpButtonSize + kIpGap;
    }
}
