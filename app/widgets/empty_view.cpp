/*
 * Builds an illustration, a text and two buttons, and changes them by status. setStatus() picks
 * the strings, the image and the primary button, using a table where the account kind matters, and
 * layoutSubviews() then centres the visible parts as one block. A click first disables its button
 * for a while, then reaches the callback (primary button only) and the weakly held delegate. Each
 * status that is applied hides the second button again, so a caller that wants it must show it
 * after setStatus() and lay the view out once more.
 */
#include "app/widgets/empty_view.h"

#include <QtMath>

#include "app/api/ruz_acc_mgr.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_font.h"
#include "app/widgets/theme/ui_color.h"
#include "app/widgets/theme/ui_image.h"

namespace {

// String keys and image name for one status. The table below is indexed by status minus
// kNoPermission, so its rows must stay in the order of the enum.
struct Row {
    const char* zovo_text;   // also the text of UID accounts when uid_text is null
    const char* uid_text;
    const char* zovo_button;  // null: the primary button is hidden
    const char* uid_button;
    const char* image;
};

// Statuses 4 to 7: the account kind picks the text and whether a button shows.
const Row kAccountRows[] = {
    {"NETWORK_VPN_NO_ERMISSION_ZOVO1", "NETWORK_VPN_NO_ERMISSION_UID", "NETWORK_VPN_NO_ERMISSION_ZOVO2", nullptr,
     "empty_connect_error"},
    {"NETWORK_VPN_EXPIRE_ZOVO1", "NETWORK_VPN_EXPIRE_UID", "NETWORK_VPN_EXPIRE_ZOVO2", nullptr, "empty_expire"},
    {"NETWORK_VPN_NO_FORBIDDEN_ZOVO1", "NETWORK_VPN_NO_FORBIDDEN_UID", "NETWORK_VPN_NO_FORBIDDEN_ZOVO2", nullptr,
     "empty_connect_error"},
    {"NETWORK_VPN_ADMIN_CLOSE_ZOVO1", "NETWORK_VPN_ADMIN_CLOSE_UID", "NETWORK_VPN_ADMIN_CLOSE_ZOVO2", nullptr,
     "empty_connect_error"},
};

}  // namespace

EmptyView::EmptyView(QWidget* parent) : UIView(parent)
{
    setupUI();
}

EmptyView::EmptyView(std::function<void()> click, QWidget* parent) : UIView(parent)
{
    confirmClick = std::move(click);
    setupUI();
}

void EmptyView::setupUI()
{
    setObjectName("EmptyView");
    emptyImage = new UIImageView(this);
    emptyImage->setObjectName("emptyImage");
    emptyImage->setContentMode(UIViewContentMode::kCenter);
    titleLabel = new UILabel(this);
    titleLabel->setObjectName("emptyTitle");
    titleLabel->setNumberOfLines(0);
    titleLabel->setTextAlignment(Qt::AlignHCenter);
    titleLabel->setText(NSLocalizedString("ERROR_CONNECTION_FAILED"));
    titleLabel->setFont(UIFont::systemFontOfSize(13));
    titleLabel->setTextColor(UIColor::white(0.8));
    confirmButton = new UIButton(this);
    confirmButton->setObjectName("emptyConfirmButton");
    confirmButton->setTitle(NSLocalizedString("ERROR_CONNECTION_RELOAD"));
    confirmButton->setTitleColor(QColor(Qt::white));
    confirmButton->setFont(UIFont::systemFontOfSize(13));
    confirmButton->setBackgroundColor(UIColor::accent());
    confirmButton->layer()->setCornerRadius(4);
    buttonWidth = 100;
    confirmButton->addTarget([this](UIButton*) { confirmClickAction(); });
    subButton = new UIButton(this);
    subButton->setObjectName("emptySubButton");
    subButton->setTitleColor(UIColor::white(0.8));
    subButton->setFont(UIFont::systemFontOfSize(13));
    subButton->layer()->setCornerRadius(4);
    subButton->layer()->setBorderWidth(1);
    subButton->layer()->setBorderColor(UIColor::white(0.1));
    subButton->setHidden(true);
    subButton->addTarget([this](UIButton*) { subButtonCick(); });
    imagePaddingLabel = 12;
    // Lays the view out as well, so it comes after all four children have been made.
    setImageNamed("empty_unconnect");
    setBackgroundColor(UIColor::screenBackground());
    layoutSubviews();
}

void EmptyView::setImageNamed(const QString& name)
{
    image_name_ = name;
    emptyImage->setImage(UIImage::imageNamed(name));
    // The new illustration may have another size, which moves the text and buttons under it.
    layoutSubviews();
}

void EmptyView::setDelegate(EmptyViewDelegate* delegate)
{
    // The delegate alone owns its anchor, so this weak pointer expires when the delegate is
    // destroyed and never prolongs its life. Passing null clears it.
    delegate_ = delegate ? std::weak_ptr<EmptyViewDelegate*>(delegate->anchor_) : std::weak_ptr<EmptyViewDelegate*>();
}

EmptyViewDelegate* EmptyView::delegate() const
{
    auto anchor = delegate_.lock();
    return anchor ? *anchor : nullptr;
}

void EmptyView::guard(UIButton* button)
{
    if (!button)
        return;
    // Input goes off before the callbacks run, so a callback that spins an event loop cannot let a
    // second click through. The timer holds the button weakly because the view may be gone when it
    // fires.
    button->setUserInteractionEnabled(false);
    QPointer<UIButton> weak(button);
    MainQueue::After(kClickGuardMs, [weak] {
        if (weak)
            weak->setUserInteractionEnabled(true);
    });
}

void EmptyView::confirmClickAction()
{
    guard(confirmButton);
    QPointer<EmptyView> self(this);
    // Calls a copy, since the callback may replace confirmClick or delete the view. The check of
    // self afterwards keeps a deleted view from reaching its delegate.
    if (auto click = confirmClick)
        click();
    if (!self)
        return;
    if (EmptyViewDelegate* d = delegate())
        d->confirmButtonCick(this);
}

void EmptyView::subButtonCick()
{
    guard(subButton);
    if (EmptyViewDelegate* d = delegate())
        d->subButtonCick(this);
}

void EmptyView::unconnect()
{
    // Only the two strings change: image, button visibility and status_ stay, so setStatus() with
    // the value already applied still returns early and leaves these strings up.
    titleLabel->setText(NSLocalizedString("VPN_UNCONNECT"));
    confirmButton->setTitle(NSLocalizedString("CONNECT_VPN_NOW"));
    layoutSubviews();
}

void EmptyView::setCentredText(const char* key)
{
    // An attributed string is used here because the 4 point line spacing is a paragraph attribute,
    // which the plain setText() of the other statuses does not carry.
    NSAttributedString s(NSLocalizedString(key));
    s.paragraphStyle().lineSpacing = 4;
    s.paragraphStyle().lineBreakMode = NSLineBreakMode::kByTruncatingTail;
    titleLabel->setAttributedText(s);
    // The centring stays for the statuses after this one.
    titleLabel->setTextAlignment(Qt::AlignHCenter);
}

void EmptyView::setStatus(uint64_t s)
{
    // A new view shows the failed-connection defaults under status 0, so its
    // first status always applies (else 0 would leave "connection failed" up).
    if (status_set_ && s == status_)
        return;
    status_set_ = true;
    status_ = s;
    // Every status starts from the primary button shown and the second one hidden; the cases below
    // only have to state what differs.
    confirmButton->setHidden(false);
    subButton->setHidden(true);
    auto text = [this](const char* key) { titleLabel->setText(NSLocalizedString(key)); };
    // A null key hides the button and leaves its old title in place, unseen.
    auto button = [this](const char* key) {
        if (key)
            confirmButton->setTitle(NSLocalizedString(key));
        confirmButton->setHidden(key == nullptr);
    };
    switch (s) {
    case kCentredUnconnect:
        setCentredText("VPN_UNCONNECT");
        button("CONNECT_VPN_NOW");
        setImageNamed("empty_unconnect");
        break;
    case kUnconnect:
        text("VPN_UNCONNECT");
        button("CONNECT_VPN_NOW");
        setImageNamed("empty_unconnect");
        break;
    case kLoading:
        text("LOADING");
        button(nullptr);
        setImageNamed("empty_unconnect");
        break;
    case kConnectFailed:
        button("ERROR_CONNECTION_RELOAD");
        setImageNamed("empty_connect_error");
        break;
    case kNoPermission:
    case kExpired:
    case kForbidden:
    case kAdminClosed: {
        // kForbidden is 6, so 6 - 4 = 2 picks the third row. In all four rows uid_button is null,
        // which leaves UID accounts with a text and no button. The account kind is read only here,
        // so a change of account under an unchanged status does not alter the view.
        const Row& row = kAccountRows[s - kNoPermission];
        bool zovo = RuzAccMgr::shared()->isZovoAccount();
        text(zovo ? row.zovo_text : row.uid_text);
        button(zovo ? row.zovo_button : row.uid_button);
        setImageNamed(row.image);
        break;
    }
    case kDistributionError:
        setCentredText("NETWORK_ERROR_DESTRIBUTION");
        button("CONNECT_VPN_NOW");
        setImageNamed("empty_connect_error");
        break;
    case kDevopsUnable:
        text("NETWORK_VPN_DEVOPS_UNABLE");
        button(nullptr);
        setImageNamed("empty_devops_unable");
        break;
    case kLayer2Unsupported:
        text("NETWORK_VPN_LAYER2_UNSUPPORT0");
        button(nullptr);
        setImageNamed("empty_devops_unable");
        break;
    default:
        break;
    }
    layoutSubviews();
}

void EmptyView::resizeEvent(QResizeEvent* event)
{
    UIView::resizeEvent(event);
    layoutSubviews();
}

void EmptyView::layoutSubviews()
{
    // The pointers are QPointers and turn null if a child is deleted; all four are read below.
    if (!emptyImage || !titleLabel || !confirmButton || !subButton)
        return;
    qreal W = width(), H = height();
    QSizeF is = UIImageSize(emptyImage->image());
    // Leaves 24 at each side and stops at 360: a view 300 wide gives 252, one 500 wide gives 360,
    // and one under 48 gives 0 instead of a negative width.
    qreal textWidth = std::min<qreal>(360, std::max<qreal>(0, W - 48));
    qreal th = titleLabel->sizeThatFits({textWidth, 0}).height();
    bool buttons = !confirmButton->isHidden() || !subButton->isHidden();
    // The button row counts as a 20 gap plus 32 of height, and only if a button shows. With an
    // image of 100, a gap of 12, a text of 18 and buttons, the block is 182, so in a height of 400
    // it starts at 109. A block taller than the view starts at 0 and runs over the bottom.
    qreal block = is.height() + imagePaddingLabel + th + (buttons ? 20 + 32 : 0);
    qreal top = std::max<qreal>(0, (H - block) / 2);
    emptyImage->setFrame(QRectF((W - is.width()) / 2, top, is.width(), is.height()));
    titleLabel->setFrame(QRectF((W - textWidth) / 2, top + is.height() + imagePaddingLabel, textWidth, th));
    qreal by = titleLabel->frame().bottom() + 20;
    // A hidden button counts as width 0, which also drops the padding between the two. Two buttons
    // of 100 with padding 16 total 216, so in a width of 400 they start at 92 and 208.
    qreal sw = subButton->isHidden() ? 0 : std::max<qreal>(100, subButton->sizeThatFits({}).width() + 32);
    qreal cw = confirmButton->isHidden() ? 0 : std::max<qreal>(buttonWidth, confirmButton->sizeThatFits({}).width() + 32);
    qreal total = cw + sw + (cw > 0 && sw > 0 ? buttonPadding : 0);
    qreal x = (W - total) / 2;
    if (cw > 0) {
        confirmButton->setFrame(QRectF(x, by, cw, 32));
        x += cw + buttonPadding;
    }
    if (sw > 0)
        subButton->setFrame(QRectF(x, by, sw, 32));
}
