// The side-panel frame the network's resource, bypass-route, notice and DNS
// panels share: a dimmed window (black at 60 %) with a grey panel that
// slides in from the right edge in 0.2 s, fades out and slides back when it
// closes, and closes on a tap beside it; the panel's table of fixed-height
// rows with margins of 36 points; and the empty state with, for the maker's
// own accounts, a button that opens the matching page of the web console
// signed in (a failed token refresh there logs the user out). Animations
// run on the runtime's clock.
#pragma once

#include <QPointer>
#include <QScrollArea>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/foundation/runtime/clock_animation.h"
#include "app/foundation/runtime/notification_center.h"
#include "app/shell/base_view_controller.h"
#include "app/uikit/ui_image_view.h"
#include "app/uikit/ui_label.h"
#include "app/uikit/ui_view.h"

class QGraphicsOpacityEffect;

// One row: an optional image on the left, a text, a detail on the right and
// an optional accessory image; a separator under it inside the margins.
class RuzPanelCell : public UIView {
    Q_OBJECT
public:
    static constexpr int kMargin = 36;
    explicit RuzPanelCell(int height, QWidget* parent = nullptr);

    UIImageView* imageView() const { return image_; }
    UILabel* textLabel() const { return text_; }
    UILabel* detailTextLabel() const { return detail_; }
    UIImageView* accessoryView() const { return accessory_; }
    // Images by name ("" hides the view).
    void setImageNamed(const QString& name);
    void setAccessoryNamed(const QString& name);
    const QString& imageName() const { return imageName_; }
    const QString& accessoryName() const { return accessoryName_; }
    std::function<void()> selected;
    // Places the parts for the texts and images now set.
    void layoutCell();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void drawRect(QPainter& painter, const QRectF& rect) override;

private:
    QPointer<UIImageView> image_, accessory_;
    QPointer<UILabel> text_, detail_;
    QString imageName_, accessoryName_;
};

// The panel's list: as many rows as the data source says, each as high as it
// says, built by it; rebuilt whole on reloadData (the lists are short).
class RuzPanelTableView : public QScrollArea {
    Q_OBJECT
public:
    explicit RuzPanelTableView(QWidget* parent = nullptr);

    std::function<int()> numberOfRows;
    std::function<int(int row)> heightForRow;
    std::function<void(RuzPanelCell* cell, int row)> cellForRow;
    std::function<void(int row)> didSelectRow;
    // Rows are named <prefix><row> ("netsourceRow0"), for the inspector.
    QString rowNamePrefix = "row";

    void reloadData();
    int rowCount() const { return int(cells_.size()); }
    RuzPanelCell* cellAt(int row) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The rows' width: the viewport's once laid out, the table's before.
    int rowWidth() const;
    void fitRows();
    std::vector<QPointer<RuzPanelCell>> cells_;
    QPointer<QWidget> content_;
};

class RuzNetworkSidePanel : public RuzBaseViewController {
    Q_OBJECT
public:
    static constexpr int kPanelWidth = 300;
    static constexpr int kHiddenPadding = -300;
    static constexpr int kClosingPadding = -200;
    static constexpr int kAnimationMs = 200;
    static constexpr int kFrameMs = ClockAnimation::kFrameMs;
    static constexpr int kTitleHeight = 56;
    // Element texts, keys and the short-link type of a panel's empty state.
    struct EmptyState {
        const char* imageKey;
        const char* titleKey;
        const char* buttonKey;
        int64_t shortLinkType;
        const char* element;
    };
    static constexpr const char* kAnalyticsPage = "我的网络";
    // The web API's code of a failed token refresh.
    static constexpr int64_t kTokenRefreshFailed = 600002;

    explicit RuzNetworkSidePanel(QObject* parent = nullptr);
    ~RuzNetworkSidePanel() override;

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    // Fades the panel out and slides it back, then dismisses it and frees it.
    void dismiss();
    // The empty view's button.
    void confirmButtonCick(EmptyView* view) override;

    UIView* contentBackground() const { return contentBackground_; }
    UIView* sideContentBackground() const { return sideContentBackground_; }
    UIView* contentView() const { return contentView_; }
    UILabel* titleLabel() const { return titleLabel_; }
    qreal sideBackgrounRightPadding() const { return rightPadding_; }
    void setSideBackgrounRightPadding(qreal padding);
    qreal viewOpacity() const;
    bool isEmptyShown() const;

protected:
    // Builds the panel's content into contentView (after the frame).
    virtual void setupContent() = 0;
    // A tap on the dimmed area at `pos` (its coordinates): closes by default.
    virtual void backgroundTapped(QPoint pos);
    // The empty state of step 2 over the content view; hides it with false.
    void showEmptyState(const EmptyState& state);
    void hideEmptyState();
    // With something to show, `content` is shown and the empty state hidden;
    // else the empty state of `state` replaces `content`.
    void showContentOrEmpty(bool any, std::initializer_list<QWidget*> content, const EmptyState& state);
    // A table of the frame's look in contentView, named "tableview".
    RuzPanelTableView* makeTable(QRect frame);
    // Observes the account manager's post-login data from now until freed.
    void observePostLoginData(std::function<void()> onReady);

private:
    void layoutSide();

    QPointer<UIView> contentBackground_, sideContentBackground_, contentView_;
    QPointer<UILabel> titleLabel_;
    QPointer<QGraphicsOpacityEffect> fade_;
    qreal rightPadding_ = kHiddenPadding;
    bool closing_ = false;
    std::optional<EmptyState> empty_;
    ClockAnimation animation_;
    NotificationToken postLogin_;
};
