/*
 * Shows a fixed-size dark notice with a centred text and a back button, and takes itself down when
 * the button is clicked. The click reaches backButtonClick, which hides and detaches the view,
 * tells the delegate and then deletes the view if a parent had owned it.
 */
#include "app/security/wechat/unbind_wechat_view.h"

#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_button.h"
#include "app/widgets/label_categories.h"

UnbindWechatView::UnbindWechatView(QWidget* parent) : UIView(parent)
{
    setObjectName("unbindWechatView");
    resize(kWidth, kHeight);
    setBackgroundColor(QColor(31, 31, 31));

    conetentLabel = new QLabel(this);
    conetentLabel->setObjectName("unbindWechatContentLabel");
    conetentLabel->setGeometry(24, 28, kWidth - 48, 72);
    conetentLabel->setWordWrap(true);
    conetentLabel->setTextFormat(Qt::PlainText);
    conetentLabel->setStyleSheet("color: rgba(255,255,255,204); font-size: 13px; background: transparent;");
    conetentLabel->setText(NSLocalizedString("NEED_BIND_WX"));
    setParagraphModule(conetentLabel);
    conetentLabel->setAlignment(Qt::AlignCenter);

    backButton = new UIButton(this);
    backButton->setObjectName("unbindWechatBackButton");
    // Centred across: (320 - 120) / 2 = 100. The top is at 180 - 56 = 124, which leaves 24 under
    // the button.
    backButton->setGeometry((kWidth - 120) / 2, kHeight - 56, 120, 32);
    backButton->setTitle(NSLocalizedString("BACK"));
    backButton->setTitleColor(QColor(55, 115, 245));
    QPointer<UnbindWechatView> self(this);
    backButton->addTarget([self](UIButton*) {
        if (self) self->backButtonClick();
    });
}

void UnbindWechatView::setDelegate(UnbindWechatViewDelegate* delegate)
{
    delegate_.set(delegate);
}

UnbindWechatViewDelegate* UnbindWechatView::delegate() const { return delegate_.get(); }

void UnbindWechatView::backButtonClick()
{
    // Out of its superview, which owned it: it goes once the delegate heard.
    const bool owned = parentWidget() != nullptr;
    hide();
    setParent(nullptr);
    if (UnbindWechatViewDelegate* d = delegate()) d->unbindWechatViewColse(this);
    // Deferred, because this runs inside the click handler of a button that is the view's own
    // child.
    if (owned) deleteLater();
}
