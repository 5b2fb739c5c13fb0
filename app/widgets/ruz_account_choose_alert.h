// A drop-down list that opens right under an anchor view and lets the user
// pick one text (the remembered account names of the login forms, the
// network names of the Wi-Fi panel); rows may carry a delete button. It is a
// controller presented over the whole window without animation; a click
// outside the list closes it. Its height grows to 48 points a row (at most
// five rows, more scroll) and shrinks to nothing when it closes, both on the
// runtime's animation clock. RuzEntryTableViewCell is a plain two-label row.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QRectF>
#include <QStringList>
#include <QTableView>
#include <QWidget>

#include <functional>

#include "app/uikit/ui_button.h"
#include "app/uikit/ui_label.h"
#include "app/uikit/ui_view_controller.h"

class QStandardItemModel;
class QVariantAnimation;
class UIHoverGestureRecognizer;
class RuzAccountChooseCell;

class RuzAccountChooseCellDelegate {
public:
    virtual ~RuzAccountChooseCellDelegate() = default;
    virtual void rightButtonClick(RuzAccountChooseCell* cell) = 0;
};

class RuzAccountChooseCell : public QWidget {
    Q_OBJECT
public:
    explicit RuzAccountChooseCell(QWidget* parent = nullptr);
    UILabel* titleLbl() const { return titleLbl_; }
    UIButton* cancelButton() const { return cancelButton_; }
    RuzAccountChooseCellDelegate* delegate = nullptr;
    int row = -1;
    bool isHovering() const { return hovering_; }
    void buttonclick();
    void handleHover(UIHoverGestureRecognizer* recognizer);
    void updateHoverState(bool hovering);
    // The row was clicked (outside the delete button).
    std::function<void()> selected;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<UILabel> titleLbl_;
    QPointer<UIButton> cancelButton_;
    bool hovering_ = false;
};

class RuzAccountChooseAlert : public UIViewController, public RuzAccountChooseCellDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 48;
    static constexpr int kMaxHeight = 240;
    static constexpr int kGap = 4;
    static constexpr int kOpenMs = 150;
    static constexpr int kCloseMs = 100;
    enum ChooseType : unsigned { kChoosePlain = 0, kChooseDeletable = 2 };

    using ItemBlock = std::function<void(const QString& text, int index)>;

    RuzAccountChooseAlert(const QStringList& items, QWidget* position, unsigned chooseType, ItemBlock deleteHandle,
                          ItemBlock chooseHandle, std::function<void()> dissmiss);
    ~RuzAccountChooseAlert() override;

    // Over the whole window of `controller`, without animation.
    void alertWithViewController(UIViewController* controller);
    // Runs the dismiss block, shrinks the list, then really dismisses.
    void dismissViewControllerAnimated(bool animated, std::function<void()> completion = {});

    void rightButtonClick(RuzAccountChooseCell* cell) override;
    void didSelectRow(int row);
    void touchesBegan();

    const QStringList& items() const { return items_; }
    QRectF alertRect() const { return alertRect_; }
    unsigned chooseType() const { return chooseType_; }
    QTableView* tableview();
    RuzAccountChooseCell* cellAt(int row) const;
    bool isClosing() const { return closing_; }

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

private:
    void configureSubviews();
    void reloadRows();
    void animateHeight(int to, int ms, bool whiteWhileMoving, std::function<void()> done);
    int openHeight() const;

    QStringList items_;
    QPointer<QWidget> anchor_;
    QRectF alertRect_;
    unsigned chooseType_;
    ItemBlock deleteHandler_;
    ItemBlock chooseHandle_;
    std::function<void()> dismiss_;
    QPointer<QTableView> tableview_;
    QStandardItemModel* model_ = nullptr;
    QPointer<QVariantAnimation> animation_;
    bool closing_ = false;
};

// Two labels side by side (the login-device history of the account-safety centre).
class RuzEntryTableViewCell : public QWidget {
    Q_OBJECT
public:
    explicit RuzEntryTableViewCell(QWidget* parent = nullptr);
    UILabel* label0() const { return label0_; }
    UILabel* label1() const { return label1_; }

private:
    QPointer<UILabel> label0_;
    QPointer<UILabel> label1_;
};
