/*
 * Shows a typed code in separate boxes while a hidden line edit holds the real text. A transparent
 * button over everything turns clicks into focus for that field, and the field's textChanged
 * signal drives the rest: tfEditingChanged fills the boxes, and a full code is stored in code_ and
 * passed to the completion. Code that changes the field without wanting this reaction blocks its
 * signals first.
 */
#include "app/widgets/verify_code_view.h"


#include <cmath>

#include "app/foundation/runtime/dispatch.h"
#include "app/uikit/ui_label.h"

VerifyCodeView::VerifyCodeView(int itemCount, double itemMargin, std::function<void(const QString&)> handle,
                               QWidget* parent)
    : QWidget(parent), completeHandle(std::move(handle)), itemCount_(std::max(0, itemCount)), itemMargin_(itemMargin)
{
    configTextField();
}

void VerifyCodeView::configTextField()
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto* tf = new QLineEdit(this);
    tf->setObjectName("VerifyCodeHiddenField");
    tf->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoAutoUppercase);
    QFont tiny = tf->font();
    tiny.setPixelSize(1);
    tf->setFont(tiny);
    // Hidden but focusable: nothing of it is drawn.
    tf->setStyleSheet("QLineEdit { background: transparent; border: none; color: transparent; "
                      "selection-background-color: transparent; }");
    connect(tf, &QLineEdit::textChanged, this, [this] { tfEditingChanged(); });
    textField_ = tf;

    auto* mask = new QPushButton(this);
    mask->setObjectName("VerifyCodeMask");
    mask->setFlat(true);
    mask->setStyleSheet("QPushButton { background: transparent; border: none; }");
    // Taking focus itself would pull it away from the hidden field that receives the typing.
    mask->setFocusPolicy(Qt::NoFocus);
    connect(mask, &QPushButton::clicked, this, [this] { clickMaskView(); });
    maskView_ = mask;

    QFont box("WenQuanYi Micro Hei");
    box.setBold(true);
    box.setPixelSize(18);
    for (int i = 0; i < itemCount_; ++i) {
        auto* l = new UILabel(this);
        l->setObjectName(QString("VerifyCodeBox%1").arg(i));
        l->setTextAlignment(Qt::AlignCenter);
        l->setTextColor(QColor::fromRgbF(1, 1, 1, 0.8f));
        l->setFont(box);
        l->layer()->setCornerRadius(8);
        l->layer()->setMasksToBounds(true);
        l->setBackgroundColor(QColor(18, 18, 18));
        // Clicks go to the mask above the boxes.
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        labels_.push_back(l);
    }
    // The boxes were created after the mask and so lie above it until it is raised.
    mask->raise();
}

void VerifyCodeView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutBoxes();
}

void VerifyCodeView::layoutBoxes()
{
    if (int(labels_.size()) != itemCount_ || itemCount_ == 0) return;
    // Whole pixels per box: a width of 300 with six boxes and a margin of 10 leaves 250, so each
    // box is 41 wide. They start at 0, 51, 102 and so on, and the last ends at 296, with the
    // remainder left free on the right.
    const int boxWidth =
        int(std::floor(width() - itemMargin_ * (itemCount_ - 1))) / itemCount_;
    for (int i = 0; i < itemCount_; ++i) {
        const int x = int(std::floor((itemMargin_ + boxWidth) * i));
        labels_[i]->setGeometry(x, 0, boxWidth, height());
    }
    textField_->setGeometry(rect());
    maskView_->setGeometry(rect());
}

QString VerifyCodeView::code()
{
    code_ = textField_ ? textField_->text() : QString();
    return code_;
}

void VerifyCodeView::clearTextField()
{
    for (UILabel* l : labels_) l->setText("*");
    // Unblocked, the clear would run tfEditingChanged, which would replace the stars with empty
    // boxes.
    QSignalBlocker quiet(textField_.data());
    textField_->clear();
}

void VerifyCodeView::fillTextField(const QString& text)
{
    // setText reports the change itself, which runs the same update as typing.
    if (textField_->text() == text) {
        tfEditingChanged();
        return;
    }
    textField_->setText(text);
}

void VerifyCodeView::resignResponser() { textField_->clearFocus(); }

void VerifyCodeView::endEditing(bool force)
{
    (void)force;
    textField_->clearFocus();
    clearFocus();
}

void VerifyCodeView::setItemColor(const QColor& color)
{
    for (UILabel* l : labels_) l->setBackgroundColor(color);
}

void VerifyCodeView::tfEditingChanged()
{
    const QString text = textField_->text();
    for (int i = 0; i < int(labels_.size()); ++i) labels_[i]->setText(i < text.size() ? QString(text[i]) : QString());
    if (itemCount_ > 0 && text.size() >= itemCount_) {
        if (text.size() > itemCount_) {
            // Pasting "1234567" into six boxes trims the field to "123456". The boxes already show
            // those six, and blocking the signal keeps the trim from re-entering this function.
            QSignalBlocker quiet(textField_.data());
            textField_->setText(text.left(itemCount_));
        }
        // Called for its side effect: it stores the trimmed text in code_, which sendMessage
        // reads.
        code();
        sendMessage();
    }
}

void VerifyCodeView::sendMessage()
{
    if (verifying_) return;
    // Raised before the completion runs, so a completion that fills the field again cannot
    // re-enter. A full code arriving during the guard time is dropped, not queued.
    verifying_ = true;
    if (completeHandle) completeHandle(code_);
    // The view may be destroyed before the timer fires; the guarded pointer then reads null.
    QPointer<VerifyCodeView> self(this);
    MainQueue::After(kVerifyGuardMs, [self] {
        if (self) self->verifying_ = false;
    });
}

void VerifyCodeView::clickMaskView() { textField_->setFocus(Qt::MouseFocusReason); }
