/*
 * Builds the detail panel and moves it with a single number, rightPadding_, from which layoutPanel
 * places everything. loadView makes the dimmed root, viewDidLoad adds the subviews with the panel
 * out of sight, and viewDidAppear slides it in. Closing slides it part of the way out while the
 * whole view fades, then dismisses. Callbacks hold the controller through a QPointer, so one that
 * arrives after its destruction does nothing.
 */
#include "app/messaging/messages/ruz_message_detail_view_controller.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QResizeEvent>
#include <QTextEdit>

#include "app/shell/neighbours/login_neighbours.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_font.h"
#include "app/uikit/ui_gesture_recognizer.h"
#include "app/uikit/ui_label.h"
#include "app/uikit/ui_view.h"
#include "app/widgets/custom_confirm_button.h"

namespace {

constexpr int kPanelMargin = 24;
constexpr int kButtonHeight = 32;

// The detail's own view: it keeps the panel on the right edge as it resizes.
class DetailRootView final : public UIView {
public:
    using UIView::UIView;
    // Empty until loadView sets it, hence the check in resizeEvent.
    std::function<void()> onResize;

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        UIView::resizeEvent(event);
        if (onResize) onResize();
    }
};

}  // namespace

RuzMessageDetailViewController::RuzMessageDetailViewController(RuzMessageModel model, QObject* parent)
    : RuzBaseViewController(parent), model_(std::move(model))
{
    modalPresentationStyle = kPresentationOverFullScreen;
}

RuzMessageDetailViewController::~RuzMessageDetailViewController()
{
    // The animation is a child, deleted in QObject's destructor after this class's members are
    // gone, so it is stopped first.
    if (animation_) animation_->stop();
}

void RuzMessageDetailViewController::loadView()
{
    auto* v = new DetailRootView;
    v->setObjectName("RuzMessageDetailViewController");
    v->setBackgroundColor(QColor::fromRgbF(0, 0, 0, 0.6f));
    QPointer<RuzMessageDetailViewController> self(this);
    // Resizes can come before setupSubviews has run; layoutPanel returns early until the panel
    // exists.
    v->onResize = [self] {
        if (self) self->layoutPanel();
    };
    setView(v);
}

void RuzMessageDetailViewController::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    // The dimmed look is the view's own, not the screens' dark background.
    static_cast<UIView*>(view())->setBackgroundColor(QColor::fromRgbF(0, 0, 0, 0.6f));
    setupSubviews();
}

void RuzMessageDetailViewController::setupSubviews()
{
    QWidget* v = view();
    backgroundView = new UIView(v);
    backgroundView->setObjectName("messageDetailBackground");
    QPointer<RuzMessageDetailViewController> self(this);
    (new UITapGestureRecognizer([self](UIGestureRecognizer*) {
        if (self) self->dismissAction();
    }))->addToView(backgroundView);

    contentView = new UIView(v);
    contentView->setObjectName("messageDetailPanel");
    contentView->setBackgroundColor(QColor(31, 31, 31));

    titleLabel = new UILabel(contentView);
    titleLabel->setObjectName("messageDetailTitle");
    titleLabel->setFont(UIFont::boldSystemFontOfSize(15));
    titleLabel->setTextColor(QColor::fromRgbF(1, 1, 1, 0.9f));
    titleLabel->setNumberOfLines(0);
    titleLabel->setText(QString::fromStdString(model_.title.value_or("")));

    contenTextView = new QTextEdit(contentView);
    contenTextView->setObjectName("messageDetailContent");
    contenTextView->setReadOnly(true);
    contenTextView->setFrameShape(QFrame::NoFrame);
    contenTextView->setFont(UIFont::systemFontOfSize(13));
    contenTextView->setStyleSheet("QTextEdit { background: transparent; color: rgba(255,255,255,178); }");
    // The text edit paints through its viewport, whose own fill would cover the panel's colour.
    contenTextView->viewport()->setAutoFillBackground(false);
    // Pushed text is shown as text, never as markup.
    contenTextView->setPlainText(QString::fromStdString(model_.content.value_or("")));

    detaiButton = new CustomConfirmButton(contentView);
    detaiButton->setObjectName("messageDetailButton");
    const std::string url = model_.url.value_or("");
    const std::string caption = model_.btntext.value_or("");
    // Rows read from the table hold "" for a missing caption or address, so empty is treated like
    // absent here and for hiding the button.
    detaiButton->setTitle(caption.empty() ? NSLocalizedString("GOTO_DETAIL") : QString::fromStdString(caption));
    detaiButton->setHidden(url.empty());
    detaiButton->addTarget([self](UIButton*) {
        if (self) self->detailButtonClick();
    });

    rightPadding_ = kHiddenPadding;
    layoutPanel();
}

void RuzMessageDetailViewController::setSideBackgrounRightPadding(int padding)
{
    rightPadding_ = padding;
    layoutPanel();
}

void RuzMessageDetailViewController::layoutPanel()
{
    if (!contentView || !backgroundView) return;
    const QRect b = view()->rect();
    // In a view 1000 wide, padding 0 puts the panel at 620, -380 at 1000 (just outside) and -200
    // at 820. The click area takes what is left of the panel, clamped to zero in a view narrower
    // than the panel.
    const int x = b.width() - kPanelWidth - rightPadding_;
    contentView->setGeometry(x, 0, kPanelWidth, b.height());
    backgroundView->setGeometry(0, 0, std::max(0, std::min(x, b.width())), b.height());
    const int inner = kPanelWidth - 2 * kPanelMargin;
    const int titleHeight = std::max(24, titleLabel->heightForWidth(inner));
    titleLabel->setGeometry(kPanelMargin, kPanelMargin, inner, titleHeight);
    const int buttonSpace = detaiButton->isHidden() ? 0 : kButtonHeight + kPanelMargin;
    const int textTop = kPanelMargin + titleHeight + 12;
    // The 4 extra on each side offset QTextDocument's default margin, so the text lines up with
    // the title. With height 600, a 24-high title and the button shown, the text starts at 60 and
    // is 600 - 60 - 24 - 56 = 460 high; it ends at 520, 24 above the button at 544.
    contenTextView->setGeometry(kPanelMargin - 4, textTop, inner + 8,
                                std::max(0, b.height() - textTop - kPanelMargin - buttonSpace));
    detaiButton->setGeometry(kPanelMargin, b.height() - kPanelMargin - kButtonHeight, inner, kButtonHeight);
}

void RuzMessageDetailViewController::animatePadding(int to, std::function<void()> done, bool fade)
{
    // An animation stopped before its end does not emit finished, so the callback of the slide
    // being replaced is never run.
    if (animation_) animation_->stop();
    auto* a = new QVariantAnimation(this);
    a->setDuration(kSlideMs);
    // Starts from the current padding, so closing during the slide in continues from where the
    // panel stands.
    a->setStartValue(rightPadding_);
    a->setEndValue(to);
    if (fade && !fade_) {
        fade_ = new QGraphicsOpacityEffect(view());
        fade_->setOpacity(1);
        view()->setGraphicsEffect(fade_);
    }
    const int from = rightPadding_;
    QPointer<RuzMessageDetailViewController> self(this);
    connect(a, &QVariantAnimation::valueChanged, this, [self, fade, from, to](const QVariant& value) {
        if (!self) return;
        self->setSideBackgrounRightPadding(value.toInt());
        // Opacity falls with the share of the way covered: from 0 to -200, a value of -50 gives 1
        // - 50/200 = 0.75. Equal ends would divide by zero.
        if (fade && self->fade_ && to != from)
            self->fade_->setOpacity(1.0 - double(value.toInt() - from) / double(to - from));
    });
    connect(a, &QVariantAnimation::finished, this, [self, done = std::move(done)] {
        if (self && done) done();
    });
    animation_ = a;
    // The animation deletes itself once stopped, and the QPointer animation_ then becomes null, so
    // later stop() calls never reach a dead object.
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

void RuzMessageDetailViewController::viewDidAppear(bool animated)
{
    RuzBaseViewController::viewDidAppear(animated);
    // Sliding in now would stop the leaving slide, and its callback, which dismisses the
    // controller, would never run.
    if (dismissing_) return;
    animatePadding(0, nullptr, false);
}

void RuzMessageDetailViewController::dismissAction()
{
    // The flag is never cleared: further clicks during the slide out are ignored instead of
    // restarting it.
    if (dismissing_) return;
    dismissing_ = true;
    QPointer<RuzMessageDetailViewController> self(this);
    animatePadding(
        kLeavingPadding,
        [self] {
            // Dismissed without animation, as the slide and the fade have already played.
            if (self) self->dismissViewController(false);
        },
        true);
}

void RuzMessageDetailViewController::detailButtonClick()
{
    RuzWebPageRouter::shared()->openInExternalBrowser(model_.url);
}
