/*
 * Shows one member or one box as a row: icon, name, tags and, in the search look, the path under
 * the name. setModel and setDevop each drop the other's data, return the cell to the list look,
 * fill it and lay it out. uploadSearchUI then turns a filled cell into a search result, so it has
 * to follow setModel, which would undo it. The setters only record the indent, look and tags;
 * layoutSubviews turns them into frames.
 */
#include "app/console/members/ruz_memer_cell.h"

#include <QFontMetrics>

#include "app/console/members/member_row_icons.h"
#include "app/foundation/utils/ruz_verify.h"
#include "app/uikit/ui_font.h"

namespace {

constexpr qreal kMemberIconSize = 16;
constexpr qreal kMemberTagGap = 4;
// Number of tag views made per cell; layoutSubviews caps the shown tags at the same number.
constexpr int kMemberTagSlots = 3;
// An alpha of 204 is 80% opacity for the name; the path's 102 is 40%.
const QColor kMemberNameColour(255, 255, 255, 204);
const QColor kMemberPathColour(255, 255, 255, 102);

// The icon of a device type and state; none for a type or state not in the table.
QString MemberIconName(int64_t devType, int64_t status)
{
    // Rows are the device type and columns the state, offline first: type 2 with state 1 gives
    // "service_online". The range check below must stay ahead of the lookup, as both indexes come
    // from received text.
    static const char* const kNames[3][2] = {
        {"router_offline", "router_online"},
        {"user_offline", "user_online"},
        {"service_offline", "service_online"},
    };
    if (devType < 0 || devType > 2 || status < 0 || status > 1) return {};
    return kNames[devType][status];
}

}  // namespace

RuzMemerCell::RuzMemerCell(const QString& reuseIdentifier, QWidget* parent) : UITableViewCell(reuseIdentifier, parent)
{
    // Runs before the children exist; layoutSubviews returns early while the icon view is null.
    resize(240, kHeight);
    UIView* content = contentView();
    memberImage_ = new UIImageView(content);
    memberImage_->setObjectName("memberImage");
    nameLabel_ = new UILabel(content);
    nameLabel_->setObjectName("nameLabel");
    pathLabel_ = new UILabel(content);
    pathLabel_->setObjectName("pathLabel");
    for (int i = 0; i < kMemberTagSlots; ++i) {
        auto* img = new UIImageView(content);
        img->setObjectName(QString("memberTag%1").arg(i));
        img->setHidden(true);
        imgs_.push_back(img);
    }
    awakeFromNib();
}

void RuzMemerCell::awakeFromNib()
{
    nameLabel_->setFont(UIFont::systemFontOfSize(13));
    nameLabel_->setTextColor(kMemberNameColour);
    pathLabel_->setFont(UIFont::systemFontOfSize(12));
    pathLabel_->setTextColor(kMemberPathColour);
    layer()->setCornerRadius(4);
    // Both paddings feed layoutSubviews: the gap between icon and name, and the margin kept free
    // at the right edge.
    accountLabel_leftPadding = 4;
    accountLabel_rightPadding = 4;
    setListLook();
}

// Indents a member by the depth of its path. Three pieces give 32 * 3 - 40 = 56 and each further
// piece adds 32, so "a\b\c\d" gives 88; shorter paths keep the base indent. Empty pieces count, so
// a leading backslash would add one level.
qreal RuzMemerCell::indentOfPath(const std::string& path)
{
    if (path.empty()) return kBaseIndent;
    const qsizetype pieces = QString::fromStdString(path).split('\\').size();
    return pieces >= 3 ? qreal(32 * pieces - 40) : kBaseIndent;
}

void RuzMemerCell::setModel(const VpnMemberRef& member)
{
    model_ = member;
    // A cell stands for a member or a box, never both.
    devop_.reset();
    setListLook();
    setObjectName(member ? QString("memberCell:%1").arg(QString::fromStdString(member->_id)) : QString("memberCell:"));
    // A null member blanks the cell, so a reused one keeps nothing of its former row.
    if (!member) {
        setIcon({});
        nameLabel_->setText({});
        setTags({});
        memberImgLeft_ = kBaseIndent;
        layoutSubviews();
        return;
    }
    const int64_t devType = VpnIntegerOfText(member->devType);
    const int64_t status = VpnIntegerOfText(member->status());
    const VpnMemberBusinessInfo& info = member->businessInfo();
    QString icon = MemberIconName(devType, status);
    // This machine shows the online user icon whatever its reported type and state.
    if (info.localHost) icon = "user_online";
    setIcon(icon);

    std::string name = member->name;
    // Without a name the serial stands in; for type 0 it goes through formatterMask first.
    if (name.empty()) name = devType == 0 ? RuzVerify::formatterMask(member->sn) : member->sn;
    // Shown as received: a name is never read as markup.
    nameLabel_->setText(QString::fromStdString(name));

    QStringList tags;
    if (info.localHost) tags << "local";
    // Only an online member other than this machine gets a link tag: types 4 and 1 show as p2p,
    // any other value as forwarded. A member therefore has at most one tag.
    if (status == 1 && !info.localHost) {
        const int64_t link = VpnIntegerOfText(member->connect_type);
        tags << (link == 4 || link == 1 ? "transmit_p2p" : "transmit_fwd");
    }
    setTags(tags);
    // One layout per fill: a list update refills every visible row.
    memberImgLeft_ = indentOfPath(info.path());
    layoutSubviews();
}

void RuzMemerCell::setDevop(const RuzDevopsModel& devop)
{
    model_.reset();
    devop_ = devop;
    // Comes before the texts are filled, because it clears the path label.
    setListLook();
    setObjectName(QString("memberCell:%1").arg(QString::fromStdString(devop.member())));
    setIcon(devop.is_online() ? "router_online" : "router_offline");
    nameLabel_->setText(QString::fromStdString(devop.name().empty() ? devop.member() : devop.name()));
    pathLabel_->setText(QString::fromStdString(devop.model()));
    setTags({});
    memberImgLeft_ = kBaseIndent;
    layoutSubviews();
}

void RuzMemerCell::uploadSearchUI()
{
    search_ = true;
    memberImgLeft_ = kSearchIndent;
    nameLabel_->setFont(UIFont::systemFontOfSize(13));
    // At or below 500 layoutSubviews may stack the path under the name; the list look's 750 rules
    // that out.
    centrePriority_ = 250;
    pathLabel_->setTextColor(kMemberPathColour);
    // The member's path is read without its leading backslash already; a
    // second one would still show.
    QString path = model_ ? QString::fromStdString(model_->businessInfo().path()) : QString();
    if (path.startsWith('\\')) path.remove(0, 1);
    pathLabel_->setText(path);
    pathLabel_->setHidden(false);
    layoutSubviews();
}

void RuzMemerCell::setMemberImg_leftPadding(qreal points)
{
    memberImgLeft_ = points;
    layoutSubviews();
}

// Undoes what uploadSearchUI set, so a cell reused from a search result does not keep its path
// line. It does not lay out; the callers do that after filling the cell.
void RuzMemerCell::setListLook()
{
    search_ = false;
    centrePriority_ = 750;
    pathLabel_->setHidden(true);
    pathLabel_->setText({});
}

void RuzMemerCell::setIcon(const QString& name)
{
    iconName_ = name;
    // An empty name clears the image instead of asking for an icon, which also removes the icon of
    // the row shown before.
    memberImage_->setImage(name.isEmpty() ? QImage() : member_rows::Icon(name));
    memberImage_->update();
}

void RuzMemerCell::setTags(const QStringList& names)
{
    tagNames_ = names;
    // All are hidden first, otherwise a reused cell with fewer tags would keep the old ones. Names
    // beyond the available views are not drawn.
    for (auto& img : imgs_) img->setHidden(true);
    for (int i = 0; i < names.size() && i < int(imgs_.size()); ++i) {
        imgs_[size_t(i)]->setImage(member_rows::Icon(names[i]));
        imgs_[size_t(i)]->setHidden(false);
    }
}

void RuzMemerCell::layoutSubviews()
{
    UITableViewCell::layoutSubviews();
    if (!memberImage_) return;
    const qreal h = height();
    memberImage_->setFrame(QRectF(memberImgLeft_, (h - kMemberIconSize) / 2, kMemberIconSize, kMemberIconSize));
    const qreal nameX = memberImgLeft_ + kMemberIconSize + accountLabel_leftPadding;
    const int shownTags = int(tagNames_.size() < kMemberTagSlots ? tagNames_.size() : kMemberTagSlots);
    const qreal tagsWidth = shownTags * (kMemberIconSize + kMemberTagGap);
    // The tags' space is set aside before the name gets its width, so a long name is shortened and
    // the tags stay in view. In a 240 wide cell with indent 56 and one tag, the name starts at 76
    // and has 240 - 76 - 4 - 20 = 140.
    const qreal room = qMax<qreal>(0, width() - nameX - accountLabel_rightPadding - tagsWidth);
    // The extra 2 leaves the text a little more than its measured width.
    const qreal textWidth = QFontMetricsF(nameLabel_->font()).horizontalAdvance(nameLabel_->text()) + 2;
    const qreal nameWidth = qMin(room, textWidth);
    // In the search look the name and its path stand as one block centred
    // on the row, beside the centred icon (the name alone when it has no path).
    const bool withPath = centrePriority_ <= 500 && !pathLabel_->isHidden() && !pathLabel_->text().isEmpty();
    // 34 is the name line of 18 plus the path line of 16. A 48 high cell would start the block at
    // 7; one lower than 34 starts it at 0.
    const qreal blockTop = withPath ? qMax<qreal>(0, (h - 34) / 2) : 0;
    if (!withPath) {
        nameLabel_->setFrame(QRectF(nameX, 0, nameWidth, h));
    } else {
        nameLabel_->setFrame(QRectF(nameX, blockTop, nameWidth, 18));
        // The path has a line of its own and no tags beside it, so it may use the full width up to
        // the right margin.
        pathLabel_->setFrame(
            QRectF(nameX, blockTop + 18, qMax<qreal>(0, width() - nameX - accountLabel_rightPadding), 16));
    }
    // The tags follow the name; in the search look they sit beside the
    // name's line.
    const qreal tagY = withPath ? blockTop + 1 : (h - kMemberIconSize) / 2;
    // Starts from the name's actual width, so tags sit close to a short name. With the 140 wide
    // name above, the tag runs from 220 to 236, just inside the right margin.
    qreal x = nameX + nameWidth + kMemberTagGap;
    for (int i = 0; i < shownTags; ++i) {
        imgs_[size_t(i)]->setFrame(QRectF(x, tagY, kMemberIconSize, kMemberIconSize));
        x += kMemberIconSize + kMemberTagGap;
    }
}
