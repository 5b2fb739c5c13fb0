// The service-region choice before signing in. One class, two roles: the
// trigger bar (icon, the region's name, an arrow) opens a dropdown under
// itself; the dropdown (two rows) switches the region through the
// dynamic-domain service and reports to the bar, which updates its text and
// tells its owner. At most one dropdown is shown in the application.
#pragma once

#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include "app/widgets/custom_position_bubble_view.h"

class QLabel;
class RegionSelectView;
class UIHoverGestureRecognizer;

class RegionSelectViewDelegate {
public:
    virtual ~RegionSelectViewDelegate() = default;
    virtual void regionSelectView(RegionSelectView* sender, const QString& displayText)
    {
        (void)sender;
        (void)displayText;
    }
    virtual void regionSelectViewDidFailToSwitchRegion(RegionSelectView* sender) { (void)sender; }
    virtual void regionSelectViewDidRequestDismiss(RegionSelectView* sender) { (void)sender; }
};

// The bar's arrow: the down-pointing image turned by an angle.
class RegionArrowView : public QWidget {
    Q_OBJECT
public:
    explicit RegionArrowView(QWidget* parent);
    double angle() const { return angle_; }
    void setAngle(double radians);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double angle_ = 0;
};

class RegionSelectView : public QWidget, public RegionSelectViewDelegate, public CustomPositionBubbleViewDelegate {
    Q_OBJECT
public:
    static constexpr int kDropdownWidth = 98;
    static constexpr int kDropdownHeight = 64;
    static constexpr int kBarHeight = 30;
    static constexpr int64_t kArrowTurnMs = 150;

    // Exactly 98 x 64 makes a dropdown; any other frame a trigger bar sized by its text.
    explicit RegionSelectView(const QRect& frame = QRect(), QWidget* parent = nullptr);

    bool isTriggerBar() const { return isTriggerBar_; }
    bool arrowExpanded() const { return arrowExpanded_; }
    // Held weakly: a QObject that implements RegionSelectViewDelegate.
    void setDelegate(QObject* delegate) { delegate_ = delegate; }
    QObject* delegate() const { return delegate_; }
    QLabel* regionLabel() const { return regionLabel_; }
    RegionArrowView* arrowView() const { return arrowView_; }
    QPushButton* btn1() const { return btn1_; }
    QPushButton* btn2() const { return btn2_; }
    CustomPositionBubbleView* bubbleView() const { return bubbleView_; }
    // How many arrow turns have been animated (each a 0.15 s turn).
    int arrowTurns() const { return arrowTurns_; }

    QSize sizeHint() const override;
    static QString displayTextForCurrentRegion();
    static void showFromView(QWidget* view, QObject* delegate);
    // The dropdown bubble shown now, if any.
    static CustomPositionBubbleView* shownDropdownBubble();
    void updateArrowExpanded(bool expanded, bool animate);
    void handleDropdownDismiss();
    void barTapped();
    void regionRowTapped(QPushButton* row);

    void regionSelectView(RegionSelectView* sender, const QString& displayText) override;
    void regionSelectViewDidFailToSwitchRegion(RegionSelectView* sender) override;
    void regionSelectViewDidRequestDismiss(RegionSelectView* sender) override;
    void customPositionBubbleViewDidDismiss(CustomPositionBubbleView* view) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void buildBarContent();
    void buildDropdownContent();
    QPushButton* regionButtonWithTitle(const QString& title, bool selected);
    void setupActionsAndHoverForButton(QPushButton* button);
    void barHoverChanged(UIHoverGestureRecognizer* r);
    void turnArrow(uint64_t generation, int step, double from, double to);
    RegionSelectViewDelegate* delegateInterface() const;

    bool isTriggerBar_ = true;
    bool arrowExpanded_ = false;
    bool barHovered_ = false;
    int arrowTurns_ = 0;
    uint64_t arrowGeneration_ = 0;
    QPointer<QObject> delegate_;
    QPointer<QLabel> regionLabel_;
    QPointer<RegionArrowView> arrowView_;
    QPointer<QPushButton> btn1_;
    QPointer<QPushButton> btn2_;
    QPointer<CustomPositionBubbleView> bubbleView_;
};
