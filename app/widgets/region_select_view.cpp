/*
 * Builds both roles of the region choice and carries the result from a tapped row back to the
 * bar's owner. A tap on the bar opens a dropdown in a bubble with the bar as its delegate; a row
 * asks the service for the new region, and the answer returns through the main queue to the bar,
 * which updates itself and passes it on with itself as sender. Two application-wide weak pointers,
 * the shown bubble and the last bar, let a closing bubble turn the right arrow back. Widgets refer
 * to each other through QPointer, since a dropdown can vanish while a switch is under way.
 */
#include "app/widgets/region_select_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <numbers>

#include "app/api/api_log.h"
#include "app/api/zovo_dynamic_domain.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/widgets/ui_hover_gesture_recognizer.h"
#include "app/widgets/view_categories.h"

namespace {

constexpr int kArrowSteps = 5;

// The dropdown bubble shown now, and the bar that opened a dropdown last.
QPointer<CustomPositionBubbleView>& shownBubble()
{
    // A QPointer turns null by itself when the bubble is deleted, so a bubble destroyed without a
    // dismissal leaves no dangling pointer here.
    static QPointer<CustomPositionBubbleView> bubble;
    return bubble;
}

QPointer<RegionSelectView>& lastBar()
{
    static QPointer<RegionSelectView> bar;
    return bar;
}

QString localized(const char* key) { return QString::fromStdString(LocalizedString(key)); }

std::string text(const QString& s) { return s.toStdString(); }

}  // namespace

RegionArrowView::RegionArrowView(QWidget* parent) : QWidget(parent) { setFixedSize(12, 12); }

// The angle is in radians: 0 leaves the image pointing down, pi turns it to point up.
void RegionArrowView::setAngle(double radians)
{
    angle_ = radians;
    update();
}

void RegionArrowView::paintEvent(QPaintEvent*)
{
    static QSvgRenderer renderer(QStringLiteral(":/images/down_arrow.svg"));
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The origin moves to the centre before the rotation, and the image is drawn around it from -6
    // to 6. Without this the arrow would swing about its top left corner.
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(angle_ * 180 / std::numbers::pi);
    renderer.render(&p, QRectF(-width() / 2.0, -height() / 2.0, width(), height()));
}

// The size of the frame alone picks the role. The default empty QRect therefore makes a bar, which
// ignores the frame and takes its size from sizeHint; a dropdown also takes its position from the
// frame.
RegionSelectView::RegionSelectView(const QRect& frame, QWidget* parent) : QWidget(parent)
{
    isTriggerBar_ = frame.size() != QSize(kDropdownWidth, kDropdownHeight);
    setAttribute(Qt::WA_TranslucentBackground);
    if (isTriggerBar_) {
        setObjectName("RegionSelectBar");
        buildBarContent();
        resize(sizeHint());
    } else {
        setObjectName("RegionSelectDropdown");
        setGeometry(frame);
        buildDropdownContent();
    }
}

// The 48 added to the text is the rest of the row: margins 6 + 6, icon 16, arrow 12 and two gaps
// of 4. A text 24.3 wide is rounded up to 25 and gives a bar 73 wide. Change it together with the
// layout in buildBarContent.
QSize RegionSelectView::sizeHint() const
{
    if (!isTriggerBar_)
        return {kDropdownWidth, kDropdownHeight};
    if (regionLabel_ && !regionLabel_->text().isEmpty()) {
        QFontMetricsF fm(regionLabel_->font());
        return {int(std::ceil(fm.horizontalAdvance(regionLabel_->text()))) + 48, kBarHeight};
    }
    return {68, kBarHeight};
}

// Any region other than "global" shows the mainland text.
QString RegionSelectView::displayTextForCurrentRegion()
{
    return ZovoDynamicDomainService::sharedInstance().currentRegion() == "global" ? localized("REGION_OVERSEAS")
                                                                                   : localized("REGION_CN");
}

CustomPositionBubbleView* RegionSelectView::shownDropdownBubble() { return shownBubble(); }

void RegionSelectView::buildBarContent()
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 0, 6, 0);
    row->setSpacing(4);
    auto* icon = new QLabel(this);
    icon->setObjectName("RegionIcon");
    icon->setFixedSize(16, 16);
    icon->setPixmap(QIcon(QStringLiteral(":/images/regin_choose.svg")).pixmap(16, 16));
    auto* label = new QLabel(displayTextForCurrentRegion(), this);
    label->setObjectName("RegionLabel");
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setPixelSize(12);
    label->setFont(f);
    label->setStyleSheet("color: rgba(255, 255, 255, 102);");
    regionLabel_ = label;
    auto* arrow = new RegionArrowView(this);
    arrow->setObjectName("RegionArrow");
    arrowView_ = arrow;
    arrowExpanded_ = false;
    row->addWidget(icon, 0, Qt::AlignVCenter);
    row->addWidget(label, 0, Qt::AlignVCenter);
    row->addWidget(arrow, 0, Qt::AlignVCenter);
    setCursor(Qt::PointingHandCursor);
    addTarget(this, [this] { barTapped(); });
    // The recogniser drives the highlight drawn in paintEvent; the style sheet in this method
    // belongs to the label alone.
    auto* hover = new UIHoverGestureRecognizer([this](UIHoverGestureRecognizer* r) { barHoverChanged(r); });
    hover->addToView(this);
}

void RegionSelectView::barHoverChanged(UIHoverGestureRecognizer* r)
{
    if (!isTriggerBar_)
        return;
    // Every state other than began or changed clears the highlight, so a cancelled hover does not
    // leave it on.
    barHovered_ = r->state() == UIGestureRecognizer::kBegan || r->state() == UIGestureRecognizer::kChanged;
    update();
}

void RegionSelectView::paintEvent(QPaintEvent*)
{
    if (!isTriggerBar_ || !barHovered_)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 15));
    p.drawRoundedRect(QRectF(rect()), 4, 4);
}

// The rows fill the fixed size with a border of 4: 4 + 90 + 4 is 98 across and 4 + 28 + 28 + 4 is
// 64 down. The tags, not the titles, tell regionRowTapped which region a row means. The selection
// colour is fixed here, so a dropdown shows the region in force when it was built.
void RegionSelectView::buildDropdownContent()
{
    bool mainland = ZovoDynamicDomainService::sharedInstance().currentRegion() == "mainland";
    QPushButton* first = regionButtonWithTitle(localized("REGION_CN"), mainland);
    first->setGeometry(4, 4, 90, 28);
    setViewTag(first, 1);
    first->setObjectName("RegionRowMainland");
    QPushButton* second = regionButtonWithTitle(localized("REGION_OVERSEAS"), !mainland);
    second->setGeometry(4, 32, 90, 28);
    setViewTag(second, 2);
    second->setObjectName("RegionRowGlobal");
    setupActionsAndHoverForButton(first);
    setupActionsAndHoverForButton(second);
    btn1_ = first;
    btn2_ = second;
}

QPushButton* RegionSelectView::regionButtonWithTitle(const QString& title, bool selected)
{
    auto* b = new QPushButton(title, this);
    QFont f = b->font();
    f.setPixelSize(12);
    f.setWeight(QFont::Medium);
    b->setFont(f);
    b->setCursor(Qt::PointingHandCursor);
    // The region in force reads in the accent colour, the other in white.
    QString color = selected ? QStringLiteral("rgb(55, 115, 245)") : QStringLiteral("rgba(255, 255, 255, 204)");
    b->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; "
                                    "text-align: left; padding: 8px 12px; }"
                                    "QPushButton:hover { background: rgba(255, 255, 255, 10); border-radius: 2px; }"
                                    "QPushButton:pressed { background: rgba(55, 115, 245, 41); }")
                         .arg(color));
    return b;
}

void RegionSelectView::setupActionsAndHoverForButton(QPushButton* button)
{
    connect(button, &QPushButton::clicked, this, [this, button] { regionRowTapped(button); });
}

// The bar is recorded before the dropdown opens, so that a later dismissal finds whose arrow to
// turn back. It passes itself both as the view to open under and as the delegate.
void RegionSelectView::barTapped()
{
    ApiLogInfo("[RegionSelect] 触发条被点击，显示下拉选择框");
    lastBar() = this;
    updateArrowExpanded(true, true);
    showFromView(this, this);
}

void RegionSelectView::showFromView(QWidget* view, QObject* delegate)
{
    // The shared pointer is cleared before the old bubble is dismissed. Its dismissal then no
    // longer matches the shown bubble and does not turn back the arrow that barTapped has just
    // opened.
    if (shownBubble()) {
        ApiLogInfo("[RegionSelect] 关闭已存在的下拉框");
        CustomPositionBubbleView* old = shownBubble();
        shownBubble() = nullptr;
        old->dismissBubble();
    }
    // Dropdown and bubble are made without a parent. The dropdown is the bubble's delegate, so it
    // hears of the dismissal and arranges the deletion in customPositionBubbleViewDidDismiss.
    auto* dropdown = new RegionSelectView(QRect(0, 0, kDropdownWidth, kDropdownHeight));
    dropdown->setDelegate(delegate);
    auto* bubble = new CustomPositionBubbleView();
    bubble->setDelegate(dropdown);
    bubble->showOverlay = false;
    bubble->showShadow = true;
    bubble->showArrow = false;
    bubble->bubbleBackgroundColor = QColor(255, 255, 255, 10);
    bubble->padding = 4;
    dropdown->bubbleView_ = bubble;
    shownBubble() = bubble;
    bubble->showBubbleWith(dropdown, view, BubbleDirection::bottom);
    ApiLogInfo("[RegionSelect] 下拉框已显示");
}

// The interface is not a QObject, so a dynamic_cast crosses over to it. The result is null when
// the delegate has been destroyed, was never set or does not implement the interface; callers test
// for that.
RegionSelectViewDelegate* RegionSelectView::delegateInterface() const
{
    return dynamic_cast<RegionSelectViewDelegate*>(delegate_.data());
}

// Tag 1 means mainland and any other tag global. Choosing the region already in force makes no
// request: the bubble closes and the delegate is told of a dismissal. Otherwise the outcome
// arrives later through the callback.
void RegionSelectView::regionRowTapped(QPushButton* row)
{
    std::string chosen = viewTag(row) == 1 ? "mainland" : "global";
    ZovoDynamicDomainService& service = ZovoDynamicDomainService::sharedInstance();
    std::string current = service.currentRegion();
    if (chosen == current) {
        ApiLogInfo("[RegionSelect] 点击当前区域，关闭下拉框");
        if (bubbleView_)
            bubbleView_->dismissBubble();
        if (auto* d = delegateInterface())
            d->regionSelectViewDidRequestDismiss(this);
        return;
    }
    ApiLogInfo("[RegionSelect] 开始切换区域：" + current + " -> " + chosen);
    QPointer<RegionSelectView> weak(this);
    // The bar hears the outcome even when its dropdown has closed meanwhile:
    // else it, the login window and the daemon would keep the old region
    // while the service has the new one.
    QPointer<QObject> delegate = delegate_;
    service.setRegion(chosen, [weak, delegate, chosen](bool ok) {
        // The outcome is handled on the main queue because it touches widgets, and the weak
        // pointers are tested there, just before use.
        MainQueue::Async([weak, delegate, chosen, ok] {
            // While the dropdown lives, its present delegate is used; once it has gone, the one
            // captured at the tap takes over. The sender passed on is then null, so a delegate
            // must not rely on it.
            auto* d = dynamic_cast<RegionSelectViewDelegate*>(weak ? weak->delegate_.data() : delegate.data());
            if (ok) {
                QString shown = displayTextForCurrentRegion();
                ApiLogInfo("[RegionSelect] 区域切换成功：" + chosen + "，显示文案：" + text(shown));
                if (d)
                    d->regionSelectView(weak, shown);
            } else {
                ApiLogError("[RegionSelect] 地区切换失败：" + chosen);
                if (d)
                    d->regionSelectViewDidFailToSwitchRegion(weak);
            }
        });
    });
}

// Runs on the bar when its dropdown reports success. The label changes first because sizeHint
// measures its text. The owner is told last, when the bar already has its new text and size.
void RegionSelectView::regionSelectView(RegionSelectView*, const QString& displayText)
{
    if (regionLabel_) {
        regionLabel_->setText(displayText);
        updateGeometry();
        resize(sizeHint());
        ApiLogInfo("[RegionSelect] 触发条文案已更新：" + text(displayText));
    }
    updateArrowExpanded(false, true);
    if (auto* d = delegateInterface())
        d->regionSelectView(this, displayText);
}

// The label is left alone, since it still names the region from before the attempt.
void RegionSelectView::regionSelectViewDidFailToSwitchRegion(RegionSelectView*)
{
    updateArrowExpanded(false, true);
    if (auto* d = delegateInterface())
        d->regionSelectViewDidFailToSwitchRegion(this);
}

void RegionSelectView::regionSelectViewDidRequestDismiss(RegionSelectView*)
{
    ApiLogInfo("[RegionSelect] 下拉框已关闭");
    updateArrowExpanded(false, true);
    if (auto* d = delegateInterface())
        d->regionSelectViewDidRequestDismiss(this);
}

// Arrives at the dropdown, as the bubble's delegate. Only the bubble on record clears the shared
// pointer and turns the last bar's arrow; one that showFromView has replaced just goes on to its
// deletion.
void RegionSelectView::customPositionBubbleViewDidDismiss(CustomPositionBubbleView* view)
{
    if (view && view == shownBubble()) {
        shownBubble() = nullptr;
        ApiLogDebug("[RegionSelect] 全局气泡引用已清理");
        if (lastBar())
            lastBar()->handleDropdownDismiss();
    }
    bubbleView_ = nullptr;
    // The dropdown goes with its bubble, once this call has returned.
    QPointer<CustomPositionBubbleView> gone(view);
    // Deletion is queued because the bubble is still inside the call that reported its dismissal.
    // If something else deletes it first, the pointer is null and the delete does nothing.
    MainQueue::Async([gone] { delete gone.data(); });
}

void RegionSelectView::handleDropdownDismiss() { updateArrowExpanded(false, true); }

// Without animation, a call for the state already held does nothing. With animation it replays the
// turn, so two closing reports in a row start it twice, the second replacing the first.
void RegionSelectView::updateArrowExpanded(bool expanded, bool animate)
{
    if (!isTriggerBar_ || !arrowView_)
        return;
    if (!animate && arrowExpanded_ == expanded)
        return;
    arrowExpanded_ = expanded;
    double target = expanded ? std::numbers::pi : 0;
    // Raising the generation also ends a turn in progress: its next queued step carries the older
    // number and returns before touching the angle.
    uint64_t generation = ++arrowGeneration_;
    if (!animate) {
        arrowView_->setAngle(target);
        return;
    }
    // Always from the opposite position, also when it shows the target already.
    ++arrowTurns_;
    turnArrow(generation, 0, expanded ? 0 : std::numbers::pi, target);
}

// Step 0 is drawn at once and steps 1 to 5 follow 30 ms apart, 150 ms in all. Opening goes through
// 0, 36, 72, 108, 144 and 180 degrees, given here in radians. Each angle is computed from the two
// ends, not added to the last, so step 5 lands on the target.
void RegionSelectView::turnArrow(uint64_t generation, int step, double from, double to)
{
    if (generation != arrowGeneration_ || !arrowView_)
        return;
    arrowView_->setAngle(from + (to - from) * step / kArrowSteps);
    if (step == kArrowSteps)
        return;
    QPointer<RegionSelectView> weak(this);
    MainQueue::After(kArrowTurnMs / kArrowSteps, [weak, generation, step, from, to] {
        if (weak)
            weak->turnArrow(generation, step + 1, from, to);
    });
}
