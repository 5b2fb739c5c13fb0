// The sheet with which a signed-in user switches to another remembered
// account, removes one, or leaves to add a new one; each step is confirmed,
// and a switch or an add takes the VPN down first.
#pragma once

#include <QPointer>
#include <QTableView>

#include <memory>
#include <vector>

#include "app/api/models/ruz_acc_logon_model.h"
#include "app/shell/base_view_controller.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_image_view.h"
#include "app/uikit/ui_label.h"
#include "app/uikit/ui_view.h"

// Ties the account sheet to its row widgets, which report back in two ways: a click on the row
// runs the cell's selected closure, and a click on its right button goes through the delegate
// interface that the sheet implements. Both end in an index into dataSource_. The view must be
// loaded before the reload or the click handlers are called, because the panel, table and add
// button are created then.
class QStandardItemModel;
class UIHoverGestureRecognizer;
class RuzChangeAccountCell;

// The cell keeps a raw pointer to its delegate, so the delegate must outlive the cell or be reset
// to null.
class RuzChangeAccountCellDelegate {
public:
    virtual ~RuzChangeAccountCellDelegate() = default;
    virtual void rightButtonClick(RuzChangeAccountCell* cell) = 0;
};

class RuzChangeAccountCell : public QWidget {
    Q_OBJECT
public:
    explicit RuzChangeAccountCell(QWidget* parent = nullptr);
    RuzChangeAccountCellDelegate* delegate = nullptr;
    // Index into the sheet's dataSource_. The initial -1 is refused by _deleteClick.
    int row = -1;
    // May stay empty; a click on the row then does nothing.
    std::function<void()> selected;
    bool currentCell() const { return currentCell_; }
    void setCurrentCell(bool current);
    void hover(UIHoverGestureRecognizer* recognizer);
    void click();

    UILabel* titleLabel() const { return titleLabel_; }
    UILabel* subTitleLabel() const { return subTitleLabel_; }
    UIView* contentBG() const { return contentBG_; }
    UIImageView* leftImage() const { return leftImage_; }
    UIButton* rigmtButton() const { return rigmtButton_; }
    UIImageView* blueTag() const { return blueTag_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool currentCell_ = false;
    QPointer<UILabel> titleLabel_, subTitleLabel_;
    QPointer<UIView> contentBG_;
    QPointer<UIImageView> leftImage_, blueTag_;
    QPointer<UIButton> rigmtButton_;
};

class RuzChangeAccountViewController : public RuzBaseViewController, public RuzChangeAccountCellDelegate {
    Q_OBJECT
public:
    // Used for the table rows and for the panel's height, so the table always fits its rows
    // without scrolling.
    static constexpr int kRowHeight = 80;
    static constexpr int kPanelWidth = 424;

    explicit RuzChangeAccountViewController(QObject* parent = nullptr);

    void _reloadData();
    bool _currentAccount(const RuzAccLogonModel& model) const;
    void didSelectRow(int row);
    void rightButtonClick(RuzChangeAccountCell* cell) override;
    void _deleteClick(int row);
    void addAccountClick();
    void closeButtonClick();

    const std::vector<std::shared_ptr<RuzAccLogonModel>>& dataSource() const { return dataSource_; }
    UIView* contentBackground() const { return contentBackground_; }
    QTableView* tableView() const { return tableView_; }
    UIButton* addAccountBtn() const { return addAccountBtn_; }
    UIButton* closeButton() const { return closeButton_; }
    RuzChangeAccountCell* cellAt(int row) const;

    void loadView() override;
    void viewDidLoad() override;

private:
    void setupSubviews();
    void layoutPanel();
    // Either callback may be empty. The panel comes back by itself only after a no; yes has to
    // show it.
    void confirm(const QString& title, const QString& message, bool clearBackdrop, std::function<void()> yes,
                 std::function<void()> no);
    void click(const std::string& element);

    // Entry i belongs to row i; only _reloadData replaces the list, together with the cells.
    std::vector<std::shared_ptr<RuzAccLogonModel>> dataSource_;
    QPointer<UIView> contentBackground_;
    QPointer<UILabel> titleLabel_;
    QPointer<QTableView> tableView_;
    // Null until setupSubviews; holds just the row and column counts, as the content sits in the
    // cells.
    QStandardItemModel* model_ = nullptr;
    QPointer<QWidget> footer_;
    QPointer<UIButton> addAccountBtn_;
    QPointer<UIButton> closeButton_;
};
