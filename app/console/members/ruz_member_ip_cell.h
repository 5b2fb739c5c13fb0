// The address row of the member page: the address, the mark of this
// device, the segment-conflict button and the copy button. The page fills
// the address, the mark and the conflict button; the row passes the two
// presses to its delegate. Main thread only.
#pragma once

#include <QPointer>

#include "app/uikit/ruz_weak_delegate.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_image_view.h"
#include "app/uikit/ui_label.h"
#include "app/uikit/ui_table_view.h"

class RuzMemberIPCell;

// Both optional: the defaults do nothing. Held weakly by the row.
class MemberIpCellDelegate : public RuzWeakDelegate {
public:
    virtual void copyButtonClick(RuzMemberIPCell* cell) { (void)cell; }
    virtual void segmentConflictButtonClick(RuzMemberIPCell* cell) { (void)cell; }
};

class RuzMemberIPCell : public UITableViewCell {
    Q_OBJECT
public:
    static constexpr int kHeight = 30;
    static constexpr const char* kReuseIdentifier = "RuzMemberIPCell";

    explicit RuzMemberIPCell(const QString& reuseIdentifier = kReuseIdentifier, QWidget* parent = nullptr);

    void awakeFromNib();
    // The table's selection shows nothing of its own on this row.
    void setSelected(bool selected, bool animated);
    bool isSelected() const { return selected_; }
    void copyClick();
    void segmentConflictButtonClick();

    void setDelegate(MemberIpCellDelegate* delegate) { delegate_.set(delegate); }
    MemberIpCellDelegate* delegate() const { return delegate_.get(); }

    UILabel* ipLabel() const { return ipLabel_; }
    // The conflict button (hidden until the page shows it).
    UIButton* iconButton() const { return iconButton_; }
    UIButton* copyButton() const { return copyButton_; }
    // This device's mark (hidden until the page shows it).
    UIImageView* localImage() const { return localImage_; }

    qreal ipLabelLeftConstraint = 0;
    qreal bottomPadding = 5;
    // Places the address, then the mark, the conflict and the copy button
    // after its text; runs by itself when the address text changes and
    // when the page shows or hides the mark or the conflict button.
    void layoutSubviews() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    RuzWeakDelegateRef<MemberIpCellDelegate> delegate_;
    QPointer<UILabel> ipLabel_;
    QPointer<UIButton> iconButton_, copyButton_;
    QPointer<UIImageView> localImage_;
    bool selected_ = false;
};
