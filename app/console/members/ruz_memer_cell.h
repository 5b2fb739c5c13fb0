// The row of one member in the member tree and in the member search (36
// points high): the status icon by device type and state, the name (or
// the serial number, masked for a box), the tags for this device and the
// link type, the indentation by group depth, and in the search the
// member's group path as a second line. The list reuses a handful of rows
// for the visible ones; every fill sets every field, so nothing of a
// row's previous member stays. Main thread only.
#pragma once

#include <QPointer>

#include <optional>
#include <vector>

#include "app/api/models/network_models.h"
#include "app/api/vpn_member.h"
#include "app/uikit/ui_image_view.h"
#include "app/uikit/ui_label.h"
#include "app/uikit/ui_table_view.h"

class RuzMemerCell : public UITableViewCell {
    Q_OBJECT
public:
    static constexpr int kHeight = 36;
    static constexpr const char* kReuseIdentifier = "RuzMemerCell";
    // The indentation of a member of the root group, and of any member
    // whose path says nothing.
    static constexpr qreal kBaseIndent = 32;
    static constexpr qreal kSearchIndent = 20;

    explicit RuzMemerCell(const QString& reuseIdentifier = kReuseIdentifier, QWidget* parent = nullptr);

    void awakeFromNib();
    // Shows `member` (none empties the row). The object name becomes
    // "memberCell:<_id>".
    void setModel(const VpnMemberRef& member);
    // Shows a devops member in the devops search: no member, tags or path.
    void setDevop(const RuzDevopsModel& devop);
    // The search look: indentation 20, the name moved up, the group path below.
    void uploadSearchUI();

    const VpnMemberRef& model() const { return model_; }
    const std::optional<RuzDevopsModel>& devop() const { return devop_; }

    UIImageView* memberImage() const { return memberImage_; }
    UILabel* nameLabel() const { return nameLabel_; }
    UILabel* pathLabel() const { return pathLabel_; }
    const std::vector<QPointer<UIImageView>>& imgs() const { return imgs_; }
    // The image name of the icon ("" for none) and of the tags shown, in order.
    const QString& iconName() const { return iconName_; }
    const QStringList& tagNames() const { return tagNames_; }
    bool isSearchLook() const { return search_; }

    // The layout file's constraints, as numbers.
    qreal memberImg_leftPadding() const { return memberImgLeft_; }
    void setMemberImg_leftPadding(qreal points);
    // 750 centres the name in the row; 250 lets it move up for the second line.
    int nameLabelCenterConstraintPriority() const { return centrePriority_; }
    qreal accountLabel_leftPadding = 4;
    qreal accountLabel_rightPadding = 4;

    // The indentation a member path gives (backslash-separated, no leading
    // backslash): 32 for fewer than 3 pieces, else 32 per piece minus 40.
    static qreal indentOfPath(const std::string& path);

protected:
    void layoutSubviews() override;

private:
    void setIcon(const QString& name);
    void setTags(const QStringList& names);
    void setListLook();

    VpnMemberRef model_;
    std::optional<RuzDevopsModel> devop_;
    QPointer<UIImageView> memberImage_;
    QPointer<UILabel> nameLabel_, pathLabel_;
    std::vector<QPointer<UIImageView>> imgs_;
    QString iconName_;
    QStringList tagNames_;
    qreal memberImgLeft_ = kBaseIndent;
    int centrePriority_ = 750;
    bool search_ = false;
};
