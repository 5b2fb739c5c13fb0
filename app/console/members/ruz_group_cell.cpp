/*
 * Fills one reusable row either from a group or from the network's root, and turns a fold toggle
 * into a changed model flag and a delegate call. The setters keep at most one of the two models,
 * and expandAction uses whichever is set. The indentation they choose goes through setArrowLeft
 * into the layout, where arrow, icon and name follow one another.
 */
#include "app/console/members/ruz_group_cell.h"

#include "app/console/members/member_row_icons.h"
#include "app/uikit/ui_font.h"

namespace {

constexpr qreal kGroupArrowSize = 16;
constexpr qreal kGroupIconSize = 16;

}  // namespace

RuzGroupCell::RuzGroupCell(const QString& reuseIdentifier, QWidget* parent) : UITableViewCell(reuseIdentifier, parent)
{
    resize(240, kHeight);
    UIView* content = contentView();
    arrowButton_ = new UIButton(content);
    arrowButton_->setObjectName("arrowButton");
    arrowButton_->setImage(member_rows::Icon("member_arrow_fold"), UIControlStateNormal);
    arrowButton_->setImage(member_rows::Icon("member_arrow_open"), UIControlStateSelected);
    QPointer<RuzGroupCell> self(this);
    arrowButton_->addTarget([self](UIButton*) {
        if (self) self->arrowButtonClick();
    });
    typeImage_ = new UIImageView(member_rows::Icon("member_group"), content);
    typeImage_->setObjectName("typeImage");
    nameLabel_ = new UILabel(content);
    nameLabel_->setObjectName("nameLabel");
    // Runs last, since it styles and lays out the children made above.
    awakeFromNib();
}

void RuzGroupCell::awakeFromNib()
{
    nameLabel_->setFont(UIFont::systemFontOfSize(13));
    nameLabel_->setTextColor(QColor(255, 255, 255, 204));
    arrowButton_->setSelected(false);
    layer()->setCornerRadius(4);
    image_leftPadding = 4;
    image_rightPadding = 4;
    layoutSubviews();
}

qreal RuzGroupCell::indentOfPath(const std::string& path)
{
    // Splitting an empty string still gives one piece, so an empty path is counted as none. One
    // piece gives 32 - 40, raised to 0; two give 24, three give 56.
    const qsizetype pieces = path.empty() ? 0 : QString::fromStdString(path).split('\\').size();
    return qMax<qreal>(0, qreal(32 * pieces - 40));
}

void RuzGroupCell::setModel(const VgroupRef& group)
{
    // Dropping the root keeps a reused row from reporting a toggle for its former content.
    root_.reset();
    model_ = group;
    setObjectName(group ? QString("groupCell:%1").arg(QString::fromStdString(group->_id)) : QString("groupCell:"));
    if (!group) {
        nameLabel_->setText({});
        arrowButton_->setSelected(false);
        setArrowLeft(0);
        return;
    }
    typeImage_->setImage(member_rows::Icon("member_group"));
    auto node = group->dataIntegrator();
    // A group without a node shows a count of 0, folded and without indentation.
    const int64_t count = node ? node->memberCount : 0;
    nameLabel_->setText(QString("%1(%2)").arg(QString::fromStdString(group->name)).arg(count));
    arrowButton_->setSelected(node && node->selected);
    setArrowLeft(indentOfPath(node ? node->path : std::string()));
}

void RuzGroupCell::setRoot(const std::shared_ptr<RuzMemerRootModel>& root)
{
    model_.reset();
    root_ = root;
    setObjectName("rootCell");
    typeImage_->setImage(member_rows::Icon("member_network"));
    nameLabel_->setText(root ? QString::fromStdString(root->name) : QString());
    arrowButton_->setSelected(root && root->selected);
    setArrowLeft(0);
}

void RuzGroupCell::arrowButtonClick()
{
    expandAction();
}

void RuzGroupCell::expandAction()
{
    // The button flips first and the group's node copies its state, so both agree before the
    // delegate reads the node.
    arrowButton_->setSelected(!arrowButton_->isSelected());
    if (model_) {
        if (auto node = model_->dataIntegrator()) node->selected = arrowButton_->isSelected();
        // The row may be refilled or dropped by the delegate's reload.
        VgroupRef group = model_;
        if (auto* d = delegate_.get()) d->selectedGroupClick(group, this);
        return;
    }
    if (root_) {
        root_->selected = !root_->selected;
        // This copy keeps the root alive through the call, even if the delegate refills the row
        // and root_ changes.
        auto root = root_;
        if (auto* d = delegate_.get()) d->selectedRootClick(root, this);
    }
}

void RuzGroupCell::setArrowLeft(qreal points)
{
    arrowLeft_ = points;
    layoutSubviews();
}

void RuzGroupCell::layoutSubviews()
{
    UITableViewCell::layoutSubviews();
    // Covers a layout that runs before the constructor has made the arrow button.
    if (!arrowButton_) return;
    const qreal h = height();
    arrowButton_->setFrame(QRectF(arrowLeft_, (h - kGroupArrowSize) / 2, kGroupArrowSize, kGroupArrowSize));
    const qreal iconX = arrowLeft_ + kGroupArrowSize + image_leftPadding;
    typeImage_->setFrame(QRectF(iconX, (h - kGroupIconSize) / 2, kGroupIconSize, kGroupIconSize));
    // With arrowLeft_ 24 and both paddings 4, the icon starts at 44 and the name at 64; a row 240
    // wide leaves the name 172.
    const qreal nameX = iconX + kGroupIconSize + image_rightPadding;
    nameLabel_->setFrame(QRectF(nameX, 0, qMax<qreal>(0, width() - nameX - 4), h));
}
