// The row of a group in the member tree, and the root row of the network
// (36 points high): the fold arrow, the group icon and "name(count)". A
// fold toggle (the arrow, or a click on the row that the list forwards as
// expandAction) flips the node's flag and tells the delegate, which
// rebuilds the visible rows. Main thread only.
#pragma once

#include <QPointer>

#include <memory>

#include "app/api/vpn_group_data_integrator.h"
#include "app/uikit/ruz_weak_delegate.h"
#include "app/console/ruz_member_list_view_model.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_image_view.h"
#include "app/uikit/ui_label.h"
#include "app/uikit/ui_table_view.h"

class RuzGroupCell;

// Both optional: the defaults do nothing. Held weakly by the row.
class GroupCellDelegate : public RuzWeakDelegate {
public:
    // `group`'s node flag `selected` already holds the new fold state.
    virtual void selectedGroupClick(const VgroupRef& group, RuzGroupCell* cell)
    {
        (void)group;
        (void)cell;
    }
    // The root's `selected` already holds the new fold state.
    virtual void selectedRootClick(const std::shared_ptr<RuzMemerRootModel>& root, RuzGroupCell* cell)
    {
        (void)root;
        (void)cell;
    }
};

class RuzGroupCell : public UITableViewCell {
    Q_OBJECT
public:
    static constexpr int kHeight = 36;
    static constexpr const char* kReuseIdentifier = "RuzGroupCell";

    explicit RuzGroupCell(const QString& reuseIdentifier = kReuseIdentifier, QWidget* parent = nullptr);

    void awakeFromNib();
    // A group row: "name(count)", the node's fold state, indented by depth.
    // The object name becomes "groupCell:<_id>"; the root model is dropped.
    void setModel(const VgroupRef& group);
    // The root row: the root's name and fold state, no indentation. The
    // object name becomes "rootCell"; the group is dropped.
    void setRoot(const std::shared_ptr<RuzMemerRootModel>& root);
    void arrowButtonClick();
    // The fold toggle.
    void expandAction();

    void setDelegate(GroupCellDelegate* delegate) { delegate_.set(delegate); }
    GroupCellDelegate* delegate() const { return delegate_.get(); }

    const VgroupRef& model() const { return model_; }
    const std::shared_ptr<RuzMemerRootModel>& root() const { return root_; }

    UIButton* arrowButton() const { return arrowButton_; }
    UIImageView* typeImage() const { return typeImage_; }
    UILabel* nameLabel() const { return nameLabel_; }

    qreal arrow_leftPadding() const { return arrowLeft_; }
    qreal image_leftPadding = 4;
    qreal image_rightPadding = 4;

    // 32 per backslash-separated piece of a node path minus 40, never below 0.
    static qreal indentOfPath(const std::string& path);

protected:
    void layoutSubviews() override;

private:
    void setArrowLeft(qreal points);

    VgroupRef model_;
    std::shared_ptr<RuzMemerRootModel> root_;
    RuzWeakDelegateRef<GroupCellDelegate> delegate_;
    QPointer<UIButton> arrowButton_;
    QPointer<UIImageView> typeImage_;
    QPointer<UILabel> nameLabel_;
    qreal arrowLeft_ = 0;
};
