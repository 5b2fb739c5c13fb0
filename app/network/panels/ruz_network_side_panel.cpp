/*
 * Slides a sheet in over a dimmed backdrop and gives concrete panels a table, rows and an empty
 * state to fill it with. viewDidLoad builds the frame and then calls setupContent, so subclasses
 * find contentView ready there; viewDidAppear starts the slide. The animations move the sheet
 * through rightPadding_, which layoutSide turns into a position. The table works through
 * callbacks: reloadData asks for the row count, heights and contents, and a click goes from the
 * cell's selected to the table's didSelectRow.
 */
#include "app/network/panels/ruz_network_side_panel.h"

#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

#include "app/api/ruz_acc_mgr.h"
#include "app/foundation/logger/ruz_log_manager.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/network/network_screen_services.h"
#include "app/shell/neighbours/login_neighbours.h"
#include "app/shell/neighbours/messaging_neighbours.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_font.h"
#include "app/widgets/side_sheet_motion.h"
#include "app/widgets/theme/ui_image.h"

namespace {

const QColor kPanelGrey(31, 31, 31);
// An alpha of 26 out of 255 is about a tenth of full white.
const QColor kSeparator(255, 255, 255, 26);

}  // namespace

// ---- cells ----

RuzPanelCell::RuzPanelCell(int height, QWidget* parent) : UIView(parent)
{
    // This width holds only until the table places the row. The fixed height stays, so later
    // setGeometry calls change just the position and width.
    resize(RuzNetworkSidePanel::kPanelWidth, height);
    setFixedHeight(height);
    image_ = new UIImageView(this);
    image_->setObjectName("cellImage");
    image_->setContentMode(UIViewContentMode::kScaleAspectFit);
    image_->hide();
    text_ = new UILabel(this);
    text_->setObjectName("cellText");
    text_->setFont(UIFont::systemFontOfSize(13));
    detail_ = new UILabel(this);
    detail_->setObjectName("cellDetail");
    detail_->setFont(UIFont::systemFontOfSize(13));
    detail_->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    accessory_ = new UIImageView(this);
    accessory_->setObjectName("cellAccessory");
    accessory_->setContentMode(UIViewContentMode::kCenter);
    accessory_->hide();
    layoutCell();
}

void RuzPanelCell::setImageNamed(const QString& name)
{
    // An empty name hides the view but leaves the previous picture in it. layoutCell then gives
    // the image's 34 points (24 plus the gap of 10) back to the text.
    imageName_ = name;
    image_->setHidden(name.isEmpty());
    if (!name.isEmpty()) image_->setImage(UIImage::imageNamed(name, QSizeF(24, 24)));
    layoutCell();
}

void RuzPanelCell::setAccessoryNamed(const QString& name)
{
    accessoryName_ = name;
    accessory_->setHidden(name.isEmpty());
    if (!name.isEmpty()) accessory_->setImage(UIImage::imageNamed(name, QSizeF(16, 16)));
    layoutCell();
}

// Works inwards from both margins. At width 300 with both images, the text starts at 36 + 34 = 70
// and the free space ends at 264 - 24 = 240. The detail may take three fifths of those 170 points,
// 102, which leaves the text 240 - 102 - 70 - 8 = 60.
void RuzPanelCell::layoutCell()
{
    const int h = height();
    const int left = kMargin;
    const int right = width() - kMargin;
    int x = left;
    // isHidden reads the view's own flag; isVisible would be false for a row whose window isn't
    // shown yet, and the image would get no room.
    if (!image_->isHidden()) {
        image_->setGeometry(x, (h - 24) / 2, 24, 24);
        x += 24 + 10;
    }
    int end = right;
    if (!accessory_->isHidden()) {
        accessory_->setGeometry(end - 16, (h - 16) / 2, 16, 16);
        end -= 16 + 8;
    }
    // The detail takes what its text needs, the text the rest.
    const int detailWidth = detail_->text().isEmpty()
                                ? 0
                                : std::min(int(detail_->sizeThatFits({qreal(end - x), 0}).width()) + 2, (end - x) * 3 / 5);
    // The 2 added to the measured width makes up for the fraction that int() cuts off, so a detail
    // that fits isn't shortened.
    detail_->setGeometry(end - detailWidth, 0, detailWidth, h);
    text_->setGeometry(x, 0, std::max(0, end - detailWidth - x - (detailWidth ? 8 : 0)), h);
}

void RuzPanelCell::resizeEvent(QResizeEvent* event)
{
    UIView::resizeEvent(event);
    layoutCell();
}

// Accepting the press makes this row the receiver of the matching release, and keeps the press
// from passing on to the parents.
void RuzPanelCell::mousePressEvent(QMouseEvent* event) { event->accept(); }

// Letting go outside the row cancels the click. The handler comes last, and nothing of the cell
// may be used after it.
void RuzPanelCell::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (rect().contains(event->position().toPoint()) && selected) {
        // The handler may rebuild the table, and this cell with it.
        auto handler = selected;
        handler();
    }
}

void RuzPanelCell::drawRect(QPainter& painter, const QRectF& rect)
{
    UIView::drawRect(painter, rect);
    painter.setPen(kSeparator);
    // The half point centres the one-pixel line on the last pixel row: at height 48 it is drawn at
    // 47.5.
    painter.drawLine(QPointF(kMargin, height() - 0.5), QPointF(width() - kMargin, height() - 0.5));
}

// ---- table ----

RuzPanelTableView::RuzPanelTableView(QWidget* parent) : QScrollArea(parent)
{
    setObjectName("tableview");
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content keeps the size that reloadData and fitRows give it, which sets the scroll range.
    setWidgetResizable(false);
    setStyleSheet(
        "QScrollArea { background: transparent; border: none; }"
        "QScrollBar:vertical { background: transparent; width: 6px; margin: 2px 0; }"
        "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 51); border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }");
    viewport()->setAutoFillBackground(false);
    content_ = new QWidget;
    content_->setObjectName("tableContent");
    setWidget(content_);
    // setWidget turns the filled background on; the panel's grey shows through.
    content_->setAutoFillBackground(false);
}

void RuzPanelTableView::reloadData()
{
    // The old rows go at the next turn of the loop (one of them may be the
    // row whose click rebuilt the list); meanwhile no name finds them.
    for (auto& c : cells_) {
        if (!c) continue;
        c->hide();
        c->setObjectName({});
        c->deleteLater();
    }
    cells_.clear();
    // A missing callback or a negative count gives an empty table, and the content's height
    // becomes 0.
    const int rows = numberOfRows ? std::max(0, numberOfRows()) : 0;
    const int w = rowWidth();
    int y = 0;
    for (int i = 0; i < rows; ++i) {
        const int h = heightForRow ? heightForRow(i) : 44;
        auto* cell = new RuzPanelCell(h, content_);
        cell->setObjectName(rowNamePrefix + QString::number(i));
        cell->setGeometry(0, y, w, h);
        if (cellForRow) cellForRow(cell, i);
        // Texts set through the labels don't place the parts again, so this has to follow
        // cellForRow.
        cell->layoutCell();
        QPointer<RuzPanelTableView> self(this);
        // The row number is fixed when the row is built and holds until the next reload.
        // didSelectRow is looked up at the click, so it may be set after reloadData.
        cell->selected = [self, i] {
            if (self && self->didSelectRow) self->didSelectRow(i);
        };
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        cell->show();
        cells_.push_back(cell);
        y += h;
    }
    content_->resize(w, y);
}

int RuzPanelTableView::rowWidth() const
{
    // A table not shown yet has a viewport of Qt's default size.
    return isVisible() && viewport()->width() > 0 ? viewport()->width() : width();
}

// Stacks the existing rows again at the current width without asking the data source, so their
// contents and heights stay as they are.
void RuzPanelTableView::fitRows()
{
    const int w = rowWidth();
    int y = 0;
    for (auto& c : cells_) {
        if (!c) continue;
        c->setGeometry(0, y, w, c->height());
        y += c->height();
    }
    content_->resize(w, y);
}

void RuzPanelTableView::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    fitRows();
}

// On showing, rowWidth changes from the table's width to the viewport's, so rows built earlier
// need placing again even if the table's size is unchanged.
void RuzPanelTableView::showEvent(QShowEvent* event)
{
    QScrollArea::showEvent(event);
    fitRows();
}

// Returns null for a row out of range, and also for one whose widget has been destroyed.
RuzPanelCell* RuzPanelTableView::cellAt(int row) const
{
    return row >= 0 && size_t(row) < cells_.size() ? cells_[size_t(row)].data() : nullptr;
}

// ---- the frame ----

RuzNetworkSidePanel::RuzNetworkSidePanel(QObject* parent) : RuzBaseViewController(parent)
{
    modalPresentationStyle = kPresentationOverFullScreen;
}

RuzNetworkSidePanel::~RuzNetworkSidePanel()
{
    if (postLogin_) NotificationCenter::Default().RemoveObserver(postLogin_);
}

void RuzNetworkSidePanel::loadView()
{
    auto* v = new UIView;
    // metaObject() is virtual, so the view is named after the concrete panel's class rather than
    // this base.
    v->setObjectName(metaObject()->className());
    v->resize(800, 548);
    setView(v);
}

void RuzNetworkSidePanel::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    auto* root = static_cast<UIView*>(view());
    root->setBackgroundColor(QColor(0, 0, 0, 153));
    // The effect sits on the root view, so backdrop and sheet fade together.
    fade_ = new QGraphicsOpacityEffect(root);
    fade_->setOpacity(1);
    root->setGraphicsEffect(fade_);

    auto* backdrop = new side_sheet_motion::Backdrop;
    backdrop->setParent(root);
    backdrop->setObjectName("contentBackground");
    QPointer<RuzNetworkSidePanel> self(this);
    backdrop->pressed = [self](QPoint pos) {
        if (self) self->backgroundTapped(pos);
    };
    contentBackground_ = backdrop;

    // Created after the backdrop and therefore stacked above it: presses on the sheet don't reach
    // the backdrop and close the panel.
    sideContentBackground_ = new side_sheet_motion::Sheet(root);
    sideContentBackground_->setObjectName("sideContentBackground");
    sideContentBackground_->setBackgroundColor(kPanelGrey);
    titleLabel_ = new UILabel(sideContentBackground_);
    titleLabel_->setObjectName("titleLabel");
    titleLabel_->setFont(UIFont::boldSystemFontOfSize(14));
    titleLabel_->setTextColor(QColor(255, 255, 255, 204));
    contentView_ = new UIView(sideContentBackground_);
    contentView_->setObjectName("contentView");
    // The sheet must be placed outside the window before the first frame, and contentView must
    // have its size before setupContent measures it.
    rightPadding_ = kHiddenPadding;
    layoutSide();
    setupContent();
}

// Negative padding pushes the sheet past the right edge. In a window 800 wide, -300 puts its left
// side at 800, just out of sight, 0 puts it at 500, and -200 at 700.
void RuzNetworkSidePanel::layoutSide()
{
    if (!sideContentBackground_) return;
    const QSize host = view()->size();
    contentBackground_->setGeometry(0, 0, host.width(), host.height());
    sideContentBackground_->setGeometry(host.width() - kPanelWidth - int(rightPadding_), 0, kPanelWidth,
                                        host.height());
    titleLabel_->setGeometry(RuzPanelCell::kMargin, 16, kPanelWidth - 2 * RuzPanelCell::kMargin, 24);
    contentView_->setGeometry(0, kTitleHeight, kPanelWidth, host.height() - kTitleHeight);
}

void RuzNetworkSidePanel::setSideBackgrounRightPadding(qreal padding)
{
    rightPadding_ = padding;
    layoutSide();
}

qreal RuzNetworkSidePanel::viewOpacity() const { return fade_ ? fade_->opacity() : 1; }

void RuzNetworkSidePanel::viewDidAppear(bool animated)
{
    RuzBaseViewController::viewDidAppear(animated);
    // Both motions share animation_, so a panel that is already closing must not start sliding in
    // again.
    if (closing_) return;
    QPointer<RuzNetworkSidePanel> self(this);
    side_sheet_motion::SlideIn(animation_, rightPadding_, kAnimationMs, [self](double v) {
        if (self) self->setSideBackgrounRightPadding(v);
    });
}

// Runs once per panel, since closing_ is never reset: a second tap during the fade neither
// restarts it nor dismisses twice.
void RuzNetworkSidePanel::dismiss()
{
    if (closing_) return;
    closing_ = true;
    QPointer<RuzNetworkSidePanel> self(this);
    // The first lambda tells the motion whether the panel still exists; the two after it use the
    // pointer without a check of their own.
    side_sheet_motion::FadeAway(
        animation_, fade_, rightPadding_, kClosingPadding, kAnimationMs, [self] { return !self.isNull(); },
        [self](double p) { self->setSideBackgrounRightPadding(p); },
        [self] {
            // The fade has already played, so the dismissal isn't animated. deleteLater lets this
            // callback return before the panel goes.
            self->dismissViewController(false);
            self->deleteLater();
        });
}

void RuzNetworkSidePanel::backgroundTapped(QPoint) { dismiss(); }

// The frame is in contentView's coordinates, so this can be called from setupContent onwards. The
// table stays empty until its callbacks are set and reloadData is called.
RuzPanelTableView* RuzNetworkSidePanel::makeTable(QRect frame)
{
    auto* table = new RuzPanelTableView(contentView_);
    table->setGeometry(frame);
    return table;
}

// empty_ is tested first, so emptyView() isn't asked for before a state has been shown. The cast
// is there because emptyView() can't be called on a const panel.
bool RuzNetworkSidePanel::isEmptyShown() const
{
    auto* self = const_cast<RuzNetworkSidePanel*>(this);
    return empty_.has_value() && !self->emptyView()->isHidden();
}

void RuzNetworkSidePanel::showEmptyState(const EmptyState& state)
{
    // Kept for confirmButtonCick, which takes the link type and analytics element from it.
    empty_ = state;
    EmptyView* e = emptyView();
    if (e->parentWidget() != contentView_) e->setParent(contentView_);
    e->setFrame(QRectF(contentView_->rect()));
    e->setBackgroundColor(kPanelGrey);
    // The picture's name is itself a localized string, so it can differ by language.
    e->setImageNamed(NSLocalizedString(state.imageKey));
    e->titleLabel->setText(NSLocalizedString(state.titleKey));
    e->subButton->setHidden(true);
    // Both branches set the button and the delegate, because the same view is reused and the
    // account may have changed since it was last shown.
    if (RuzAccMgr::shared()->isZovoAccount()) {
        e->confirmButton->setTitle(NSLocalizedString(state.buttonKey));
        e->confirmButton->setObjectName("emptyConfirmButton");
        e->confirmButton->setHidden(false);
        e->setDelegate(this);
    } else {
        e->confirmButton->setHidden(true);
        e->setDelegate(nullptr);
    }
    e->layoutSubviews();
    e->show();
    e->raise();
}

void RuzNetworkSidePanel::hideEmptyState()
{
    // empty_ stays set after hiding; isEmptyShown then answers false because the view is hidden.
    if (empty_) emptyView()->hide();
}

void RuzNetworkSidePanel::showContentOrEmpty(bool any, std::initializer_list<QWidget*> content,
                                             const EmptyState& state)
{
    for (QWidget* w : content) w->setHidden(!any);
    if (any)
        hideEmptyState();
    else
        showEmptyState(state);
}

void RuzNetworkSidePanel::confirmButtonCick(EmptyView*)
{
    if (!empty_) return;
    const EmptyState state = *empty_;
    RUZAnalyticsManager::shared()->sensorsClickScreen(kAnalyticsPage, state.element, "");
    // The completions never touch a panel closed meanwhile; the logout after
    // a failed token refresh is the account's and happens anyway.
    RuzNetworkScreenServices::shared()->getShortLinkURL(
        state.shortLinkType, [](const std::optional<std::string>& url) {
            if (!url || url->empty()) return;
            RuzWebPageRouter::shared()->openZovoAuthInExternalBrowser(
                *url, [](int64_t code, const std::string& message) {
                    // Other codes are ignored here; only 600002 ends in a logout.
                    if (code != kTokenRefreshFailed) return;
                    RuzLogManager::Info("[RuzNetworkSidePanel] token refresh failed; logging out");
                    RuzAccMgr::shared()->logoutWithCleanCache(true, message);
                });
        });
}

// Call this once per panel: postLogin_ holds a single token, and the destructor removes just that
// observer.
void RuzNetworkSidePanel::observePostLoginData(std::function<void()> onReady)
{
    QPointer<RuzNetworkSidePanel> self(this);
    postLogin_ = NotificationCenter::Default().AddObserver(
        RuzAccMgrPostLoginDataReadyNotification, nullptr, [self, onReady](const Notification&) {
            // A panel whose window went without its dismissal has no content to refresh.
            if (self && self->contentView_ && onReady) onReady();
        });
}
