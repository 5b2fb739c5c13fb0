// One row of the devops outline: a fold arrow at the row's inset, a group or
// member icon, the title and, for a member this device is connected to, a
// badge at the trailing edge.
#pragma once

#include <QImage>
#include <QPointer>

#include "app/uikit/ui_image_view.h"
#include "app/uikit/ui_label.h"
#include "app/uikit/ui_table_view.h"

class RuzDevopOutlineTableCell : public UITableViewCell {
    Q_OBJECT
public:
    static constexpr const char* kReuseIdentifier = "RuzDevopOutlineTableCell";
    static constexpr qreal kArrowWidth = 22;
    static constexpr qreal kIconSize = 16;
    static constexpr qreal kBadgeHeight = 18;

    explicit RuzDevopOutlineTableCell(const QString& reuseIdentifier = kReuseIdentifier, QWidget* parent = nullptr);

    void configureWithLeadingInset(qreal inset, bool disclosureExpanded, bool showDisclosure, const QImage& leadImage,
                                   const QString& title, bool showsConnectedBadge);
    void prepareForReuse() override;

    UIImageView* disclosureImageView() const { return disclosureImageView_; }
    UIImageView* leadIconView() const { return leadIconView_; }
    UILabel* titleTextLabel() const { return titleTextLabel_; }
    UIImageView* connectedBadgeView() const { return connectedBadgeView_; }
    qreal leadingToContentLeadingConstraint() const { return leading_; }
    qreal connectedWidthConstraint() const { return badgeWidth_; }
    // What the arrow shows: "groupArrow1", "groupArrow" or "" (hidden).
    const QString& disclosureImageName() const { return arrowName_; }

protected:
    void layoutSubviews() override;

private:
    QPointer<UIImageView> disclosureImageView_, leadIconView_, connectedBadgeView_;
    QPointer<UILabel> titleTextLabel_;
    qreal leading_ = 0;
    qreal badgeWidth_ = 0;
    QString arrowName_;
};
