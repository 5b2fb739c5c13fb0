/*
 * Shows questions, button lists and input prompts as frameless dialogs over the window of the top
 * controller. Each AlertManager call gets a dialog from Make, adds its fields and buttons, and
 * ends with present(), which centres the dialog, records it as the current one and opens it
 * without blocking. Answers come back later through the button closures, which close the dialog
 * before they run the caller's completion. Closing also schedules the dialog's deletion, so
 * closures and the current-dialog slot hold guarded pointers. With no window to show over, nothing
 * opens and no completion runs.
 */
#include "app/widgets/alert_manager.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include "app/foundation/logger/ruz_log_manager.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/utils/device_info.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_font.h"
#include "app/uikit/ui_label.h"
#include "app/uikit/ui_window.h"
#include "app/widgets/theme/ui_color.h"

namespace {

// The slot for the dialog presented last, returned by reference so that present() can assign it.
// QPointer empties it when that dialog is deleted; a later dialog simply takes its place.
QPointer<RuzAlertDialog>& Current()
{
    static QPointer<RuzAlertDialog> current;
    return current;
}

// Null when there is no top controller or its view is not loaded yet; Make then returns null and
// the caller gives up.
QWidget* TopWindow()
{
    UIViewController* top = UIApplication::sharedApplication()->_topViewController();
    return top && top->isViewLoaded() ? top->view()->window() : nullptr;
}

RuzAlertDialog* Make(const QString& title, const QString& message, RuzAlertDialog::Style style)
{
    QWidget* window = TopWindow();
    if (!window)
        return nullptr;
    auto* d = new RuzAlertDialog(window, title, style);
    d->messageLabel()->setText(message);
    // A hidden label takes no room in the layout, so an alert without a message has no gap under
    // its title.
    d->messageLabel()->setHidden(message.isEmpty());
    return d;
}

constexpr int kWidth = 300;

}  // namespace

RuzAlertDialog::RuzAlertDialog(QWidget* parent, const QString& title, Style style)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), style_(style)
{
    setObjectName("RuzAlertDialog");
    // Deletion on close is deferred to the event loop, not done inside close(). That lets a
    // button's closure close the dialog and still run its handler afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    // Lets the window behind show through outside the rounded corners; paintEvent therefore has to
    // draw the whole card background itself.
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(10);
    title_ = new UILabel;
    title_->setObjectName("alertDialogTitle");
    title_->setFont(UIFont::boldSystemFontOfSize(14));
    title_->setTextColor(UIColor::white(0.9));
    title_->setTextAlignment(Qt::AlignHCenter);
    title_->setNumberOfLines(0);
    title_->setText(title);
    title_->setHidden(title.isEmpty());
    message_ = new UILabel;
    message_->setObjectName("alertDialogMessage");
    message_->setFont(UIFont::systemFontOfSize(13));
    message_->setTextColor(UIColor::white(0.8));
    message_->setTextAlignment(Qt::AlignHCenter);
    message_->setNumberOfLines(0);
    fields_ = new QWidget;
    fields_->setLayout(new QVBoxLayout);
    fields_->layout()->setContentsMargins(0, 4, 0, 4);
    fields_->layout()->setSpacing(8);
    // Stays hidden until addTextField shows it, so a dialog without fields leaves no empty strip.
    fields_->hide();
    buttons_ = new QWidget;
    // An action sheet stacks its buttons, an alert sets them side by side. The casts give both
    // branches of the conditional one common type.
    QBoxLayout* row = style == Style::kActionSheet ? static_cast<QBoxLayout*>(new QVBoxLayout)
                                                   : static_cast<QBoxLayout*>(new QHBoxLayout);
    row->setContentsMargins(0, 6, 0, 0);
    row->setSpacing(8);
    buttons_->setLayout(row);
    layout->addWidget(title_);
    layout->addWidget(message_);
    layout->addWidget(fields_);
    layout->addWidget(buttons_);
    // With side margins of 20 the text gets 300 - 40 = 260 to wrap in; only the height follows the
    // content.
    setFixedWidth(kWidth);
}

void RuzAlertDialog::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(UIColor::white(0.1), 1));
    p.setBrush(UIColor::raisedCardBackground());
    // The pen is 1 wide and centred on the outline, so the rectangle is pulled in by half: at
    // width 300 it runs from 0.5 to 299.5 and the stroke fills 0 to 300 without being cut off.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

void RuzAlertDialog::keyPressEvent(QKeyEvent* event)
{
    // Escape is no silent way out: only the dialog's actions close it.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Buttons stand in the order of the calls and are named from 0: alertAction0, alertAction1 and so
// on. A valid `titleColor` wins over the style; without one, kDestructive gets the error colour,
// and kDefault and kCancel look the same.
UIButton* RuzAlertDialog::addAction(const QString& title, ActionStyle style, std::function<void()> handler,
                                    const QColor& titleColor)
{
    auto* b = new UIButton;
    b->setObjectName(QStringLiteral("alertAction%1").arg(action_list_.size()));
    b->setTitle(title);
    b->setFont(UIFont::systemFontOfSize(13));
    b->setMinimumHeight(32);
    b->layer()->setCornerRadius(4);
    QColor color = titleColor.isValid() ? titleColor
                   : style == ActionStyle::kDestructive ? UIColor::errorBorder()
                                                        : UIColor::white(0.85);
    b->setTitleColor(color);
    b->layer()->setBorderWidth(1);
    b->layer()->setBorderColor(UIColor::white(0.12));
    b->setBackgroundColor(UIColor::white(0.04));
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QPointer<RuzAlertDialog> self(this);
    b->addTarget([self, handler](UIButton*) {
        if (!self)
            return;
        // Closing comes first so that a handler can present another dialog without this one still
        // standing in front of it.
        self->close();
        if (handler)
            handler();
    });
    buttons_->layout()->addWidget(b);
    action_list_.push_back(b);
    return b;
}

QLineEdit* RuzAlertDialog::addTextField(const QString& placeholder, const QString& text)
{
    auto* f = new QLineEdit;
    f->setObjectName(QStringLiteral("alertField%1").arg(field_list_.size()));
    f->setPlaceholderText(placeholder);
    f->setText(text);
    f->setMinimumHeight(30);
    f->setStyleSheet(QStringLiteral("QLineEdit { background: rgb(31,31,31); color: rgba(255,255,255,204);"
                                    " border: 1px solid rgba(255,255,255,26); border-radius: 4px; padding: 0 8px; }"
                                    "QLineEdit:focus { border-color: rgb(55,115,245); }"));
    fields_->layout()->addWidget(f);
    // Undoes the hide from the constructor; needed for the first field, harmless for later ones.
    fields_->show();
    field_list_.push_back(f);
    return f;
}

namespace {

// The widgets of a list that still live, in their order.
template <typename T>
std::vector<T*> Living(const std::vector<QPointer<T>>& list)
{
    std::vector<T*> out;
    for (const auto& w : list)
        if (w)
            out.push_back(w);
    return out;
}

}  // namespace

// Changes only the look, not the focus or what a key does. It overrides colours and border that
// addAction set, so it has to come after it; null is ignored.
void RuzAlertDialog::setPreferredAction(UIButton* action)
{
    if (!action)
        return;
    action->setTitleColor(QColor(Qt::white));
    action->setBackgroundColor(UIColor::accent());
    action->layer()->setBorderWidth(0);
}

std::vector<QLineEdit*> RuzAlertDialog::textFields() const { return Living(field_list_); }

std::vector<UIButton*> RuzAlertDialog::actions() const { return Living(action_list_); }

void RuzAlertDialog::present()
{
    // Must come before the centring, which uses the final width and height.
    adjustSize();
    if (QWidget* p = parentWidget()) {
        // The dialog is a window of its own, so move() needs screen coordinates. Over an 800 x 548
        // parent the centre is (399, 273), and a 300 x 160 dialog lands at (249, 193) from the
        // parent's corner.
        QPoint c = p->mapToGlobal(p->rect().center());
        move(c - QPoint(width() / 2, height() / 2));
    }
    Current() = this;
    // Returns at once, unlike exec(), so code after present() runs while the question is still
    // unanswered.
    open();
}

RuzAlertDialog* AlertManager::currentDialog()
{
    RuzAlertDialog* d = Current();
    // The visibility test matters because a closed dialog lives on until its deferred deletion,
    // and the pointer alone would still report it.
    return d && d->isVisible() ? d : nullptr;
}

void AlertManager::showAlertWithTitle(const QString& title, const QString& message, const QString& confirmButtonTitle,
                                      const QString& cancelButtonTitle, Completion confirm, Completion cancel)
{
    RuzAlertDialog* d = Make(title, message, RuzAlertDialog::Style::kAlert);
    if (!d)
        return;
    // Cancel is added first and so stands to the left of the confirm button in a left-to-right
    // layout.
    d->addAction(cancelButtonTitle, RuzAlertDialog::ActionStyle::kDefault, std::move(cancel));
    d->setPreferredAction(d->addAction(confirmButtonTitle, RuzAlertDialog::ActionStyle::kDefault, std::move(confirm)));
    d->present();
}

void AlertManager::showAlertWithTitle(const QString& title, const QString& message, const QString& confirmButtonTitle,
                                      const QString& cancelButtonTitle, Completion confirm, Completion cancel,
                                      double seconds)
{
    RuzAlertDialog* d = Make(title, message, RuzAlertDialog::Style::kAlert);
    if (!d) {
        RuzLogManager::Warning("[AlertManager] 无顶层 VC，无法展示 Alert");
        return;
    }
    // Shared by the button closures and the timeout, which all outlive this call.
    auto pressed = std::make_shared<bool>(false);
    // An empty cancel title leaves a dialog with the confirm button alone.
    if (!cancelButtonTitle.isEmpty())
        d->addAction(cancelButtonTitle, RuzAlertDialog::ActionStyle::kDefault, [pressed, cancel] {
            *pressed = true;
            if (cancel)
                cancel();
        });
    d->setPreferredAction(d->addAction(confirmButtonTitle, RuzAlertDialog::ActionStyle::kDefault, [pressed, confirm] {
        *pressed = true;
        if (confirm)
            confirm();
    }));
    d->present();
    if (seconds > 0) {
        QPointer<RuzAlertDialog> weak(d);
        // Seconds become whole milliseconds, the rest cut off: 2.5 gives 2500. By then the dialog
        // may have been answered, closed or deleted, and each case is checked. close() is called
        // directly, not through a button, so no completion runs.
        MainQueue::After(int64_t(seconds * 1000), [weak, pressed] {
            if (!*pressed && weak && weak->isVisible())
                weak->close();
        });
    }
}

void AlertManager::showAlertWithTitle(const QString& title, const QString& message,
                                      const QStringList& attributesMessage, const QString& confirmButtonTitle,
                                      const QString& cancelButtonTitle, Completion confirm, Completion cancel)
{
    RuzAlertDialog* d = Make(title, message, RuzAlertDialog::Style::kAlert);
    if (!d)
        return;
    NSAttributedString styled(message, UIFont::systemFontOfSize(13), UIColor::white(0.8));
    styled.paragraphStyle().lineSpacing = 4;
    for (const QString& word : attributesMessage) {
        // An empty word is skipped explicitly because indexOf would find it at 0. In "Sign out of
        // Work PC?" the word "Work PC" is found at 12 and colours 7 characters; a word that does
        // not occur changes nothing.
        qsizetype at = word.isEmpty() ? -1 : message.indexOf(word);
        if (at >= 0)
            styled.setForegroundColor(UIColor::accent(), int(at), int(word.size()));
    }
    // Replaces the plain text that Make put in the label.
    d->messageLabel()->setAttributedText(styled);
    d->addAction(cancelButtonTitle, RuzAlertDialog::ActionStyle::kDefault, std::move(cancel), UIColor::white(0.4));
    d->addAction(confirmButtonTitle, RuzAlertDialog::ActionStyle::kDefault, std::move(confirm), UIColor::accent());
    d->present();
}

namespace {

// One default button per title; a click reports its index and title.
void AddIndexedActions(RuzAlertDialog* d, const QStringList& titles, const AlertManager::IndexCompletion& completion)
{
    for (int i = 0; i < titles.size(); ++i) {
        // Each closure keeps its own copy of the title, as the caller's list may be gone by the
        // time of the click.
        QString t = titles[i];
        d->addAction(t, RuzAlertDialog::ActionStyle::kDefault, [completion, i, t] {
            if (completion)
                completion(i, t);
        });
    }
}

}  // namespace

void AlertManager::showAlertWithTitle(const QString& title, const QString& message, const QStringList& buttonTitles,
                                      IndexCompletion completion)
{
    RuzAlertDialog* d = Make(title, message, RuzAlertDialog::Style::kAlert);
    if (!d)
        return;
    // The list needs at least one title: Escape is swallowed, so a button is the user's way out.
    AddIndexedActions(d, buttonTitles, completion);
    d->present();
}

void AlertManager::showActionSheetWithTitle(const QString& title, const QString& message,
                                            const QStringList& buttonTitles, const QString& cancelTitle,
                                            IndexCompletion completion)
{
    // Phone models get the vertical list, others a row of buttons; the answers are reported the
    // same way.
    auto style = DeviceInfo::isIphoneModel() ? RuzAlertDialog::Style::kActionSheet : RuzAlertDialog::Style::kAlert;
    RuzAlertDialog* d = Make(title, message, style);
    if (!d)
        return;
    AddIndexedActions(d, buttonTitles, completion);
    // The cancel button has no handler, so cancelling closes the dialog and the completion is not
    // called. It comes after the indexed buttons and does not shift their numbers.
    if (!cancelTitle.isEmpty())
        d->addAction(cancelTitle, RuzAlertDialog::ActionStyle::kDestructive, nullptr);
    d->present();
}

void AlertManager::showInputAlertWithTitle(const QString& title, const QString& message,
                                           const QStringList& buttonTitles, const QStringList& placeholders,
                                           InputCompletion completion)
{
    // The empty list means no starting texts, so each field opens blank with its placeholder.
    showInputAlertWithTitle(title, message, buttonTitles, QStringList(), placeholders, std::move(completion));
}

void AlertManager::showInputAlertWithTitle(const QString& title, const QString& message,
                                           const QStringList& buttonTitles, const QStringList& textfieldTexts,
                                           const QStringList& placeholders, InputCompletion completion)
{
    RuzAlertDialog* d = Make(title, message, RuzAlertDialog::Style::kAlert);
    if (!d)
        return;
    // The placeholders decide how many fields there are. With two placeholders and the single text
    // "bob", the first field holds "bob" and the second is blank; surplus texts are ignored.
    for (int i = 0; i < placeholders.size(); ++i)
        d->addTextField(placeholders[i], i < textfieldTexts.size() ? textfieldTexts[i] : QString());
    QPointer<RuzAlertDialog> weak(d);
    // Lets the completion tell a dialog without fields, which passes no list, from one whose
    // fields were left blank, which passes a list of empty strings.
    bool any = !placeholders.isEmpty();
    for (int i = 0; i < buttonTitles.size(); ++i) {
        QString t = buttonTitles[i];
        // The texts are read before the dialog closes and goes.
        UIButton* b = d->addAction(t, RuzAlertDialog::ActionStyle::kDefault, nullptr);
        // Drops the closing target that addAction installed; the one added next does the closing
        // itself, once it has read the fields.
        b->removeAllTargets();
        b->addTarget([weak, completion, i, t, any](UIButton*) {
            if (!weak)
                return;
            std::optional<QStringList> texts;
            if (any) {
                texts = QStringList();
                for (QLineEdit* f : weak->textFields())
                    texts->append(f->text());
            }
            // The texts are copies by now, so the completion can use them whatever happens to the
            // dialog, and may present another one.
            weak->close();
            if (completion)
                completion(i, t, texts);
        });
    }
    d->present();
}
