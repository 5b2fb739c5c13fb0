/*
 * Shows the agreement dialog and reports a single answer. The static functions build the
 * controller and present it; its texts are fixed in the constructor, and the panel is laid out
 * once, top to bottom, by alertView(). Links and buttons carry tags from 1000 up, which the click
 * handlers turn back into indexes. An answer first cuts off the links, then dismisses the dialog,
 * and only then reaches the caller.
 */
#include "app/shell/agreement/user_agreement_view_controller.h"

#include <QLabel>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <cmath>

#include "app/foundation/platform/provider_settings.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_view.h"

namespace {

// Empty without provider settings; AgreementTitleName then leaves the names' words alone.
QString MakerName()
{
    auto s = ProviderSettings::Current();
    return s ? QString::fromStdString(s->String("maker_name")) : QString();
}

// The text's look: natural alignment, line spacing 3, paragraph spacing 6.
void Format(QTextDocument& doc, const QString& text, const QFont& font)
{
    // The text goes in before the block format, since the format is merged into the paragraphs
    // that exist at that moment. The shown text and its measurement both come through here, so
    // they get the same font and spacing.
    doc.setDefaultFont(font);
    doc.setPlainText(text);
    QTextCursor c(&doc);
    c.select(QTextCursor::Document);
    QTextBlockFormat f;
    f.setLineHeight(3, QTextBlockFormat::LineDistanceHeight);
    f.setBottomMargin(6);
    f.setTextIndent(0);
    c.mergeBlockFormat(f);
}

QFont SystemFont(int px, bool bold = false)
{
    QFont f;
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

}  // namespace

UserAgreementbutton::UserAgreementbutton(QWidget* parent) : UIButton(parent) { setFont(SystemFont(15)); }

void UserAgreementbutton::setIsSplitLine(bool split)
{
    split_ = split;
    update();
}

void UserAgreementbutton::paintEvent(QPaintEvent* event)
{
    // The base class paints first so that the lines lie on top of its background. A 0.5 wide pen
    // centred on 0.25 covers 0 to 0.5, just inside the edge.
    UIButton::paintEvent(event);
    QPainter p(this);
    p.setPen(QPen(QColor::fromRgbF(0.88, 0.88, 0.88), 0.5));
    p.drawLine(QPointF(0, 0.25), QPointF(width(), 0.25));
    if (split_) p.drawLine(QPointF(0.25, 0), QPointF(0.25, height()));
}

UserAgreementViewController* UserAgreementViewController::showAlertViewWithViewController(
    UIViewController* presenter, const std::vector<AgreementInfo>& documents, bool isUpdata, ClickUrlBlock clickUrl,
    Answer completion)
{
    // The order of the titles matters: accept must be at index 1, the index the other overload
    // reports as accepted.
    return showAlertViewWithViewController(
        presenter, documents, isUpdata,
        {NSLocalizedString("USER_AGREEMENT_CANCEL_QUIT"), NSLocalizedString("USER_AGREEMENT_ACCEPT")},
        std::move(clickUrl), std::move(completion));
}

UserAgreementViewController* UserAgreementViewController::showAlertViewWithViewController(
    UIViewController* presenter, const std::vector<AgreementInfo>& documents, bool isUpdata,
    const QStringList& buttonTitles, ClickUrlBlock clickUrl, Answer completion)
{
    if (!presenter || documents.empty()) return nullptr;
    auto* dialog = new UserAgreementViewController(
        documents, isUpdata, buttonTitles, std::move(clickUrl), [completion](int index, const QString& title) {
            // Only the button at index 1 counts as accepted, whatever the titles say.
            if (completion) completion(index == 1, title);
        });
    presenter->presentViewController(dialog, true);
    return dialog;
}

UserAgreementViewController::UserAgreementViewController(std::vector<AgreementInfo> documents, bool isUpdata,
                                                         QStringList buttonTitles, ClickUrlBlock clickUrl,
                                                         Completion completion, QObject* parent)
    : UIViewController(parent),
      documents_(std::move(documents)),
      titles_(std::move(buttonTitles)),
      clickUrl_(std::move(clickUrl)),
      completion_(std::move(completion))
{
    // Reads the member documents_, because the parameter has been moved from by now. The maker's
    // name is looked up once, here.
    title_ = AgreementTitle(documents_, MakerName());
    content_ = AgreementContent(documents_, isUpdata);
}

int UserAgreementViewController::getTextHeightWithString(const QString& text, const QFont& font, int width)
{
    QTextDocument doc;
    Format(doc, text, font);
    doc.setTextWidth(width);
    // Rounded up so that the last line is not cut: 123.2 becomes 124. A text of 412 is held at 300
    // and scrolls in its text view.
    return std::min(kMaxTextHeight, static_cast<int>(std::ceil(doc.size().height())));
}

QImage UserAgreementViewController::imageWithColor(const QColor& color, QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

void UserAgreementViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    QWidget* v = view();
    v->setObjectName("UserAgreementViewController");
    // A plain widget paints a style sheet background only with this attribute. The object name in
    // the selector keeps the dimming (178 of 255, about 70 %) off the panel and its children.
    v->setAttribute(Qt::WA_StyledBackground);
    v->setStyleSheet("QWidget#UserAgreementViewController { background: rgba(0,0,0,178); }");
    QWidget* panel = alertView();
    panel->setParent(v);
    // setParent hides a widget, so the panel has to be shown again.
    panel->show();
    // The panel has no position yet; eventFilter centres it at the view's next show or resize.
    v->installEventFilter(this);
}

// Builds the panel at the first call and returns the same one while it lives. y is the top of the
// next section, and its final value is the panel's height. With a title, a text 60 high, two links
// and buttons: 65, then 65 + 60 + 12 = 137, then 137 + 44 + 12 = 193, then 193 + 50 = 243.
QWidget* UserAgreementViewController::alertView()
{
    if (alertView_) return alertView_;
    auto* panel = new UIView;
    panel->setObjectName("alertView");
    panel->setBackgroundColor(Qt::white);
    panel->layer()->setCornerRadius(8);
    panel->layer()->setMasksToBounds(true);
    int y = 20;
    if (!title_.isEmpty()) {
        auto* title = new QLabel(title_, panel);
        title->setObjectName("alertTitle");
        title->setGeometry(25, 20, kInner, 35);
        title->setFont(SystemFont(17, true));
        title->setAlignment(Qt::AlignCenter);
        title->setWordWrap(true);
        // Shrinks to half its size at most to fit.
        QFont f = title->font();
        // Tries 17 down to 9 pixels and stops at the first size whose wrapped text is at most 35
        // high. The 1000 high rectangle lets the text wrap freely while it is measured. A title
        // too long even at 9 keeps that size.
        for (int px = 17; px > 8; --px) {
            f.setPixelSize(px);
            const QRect need = QFontMetrics(f).boundingRect(QRect(0, 0, kInner, 1000), Qt::TextWordWrap, title_);
            if (need.height() <= 35) break;
        }
        title->setFont(f);
        title->setStyleSheet(QString("color: %1;").arg(alertTitleColor().name()));
        y = 65;
    }
    if (!content_.isEmpty()) {
        auto* text = new QTextEdit(panel);
        text->setObjectName("alertContent");
        text->setReadOnly(true);
        text->setFrameShape(QFrame::NoFrame);
        text->setStyleSheet(QString("background: transparent; color: %1;").arg(alertContentColor().name()));
        text->document()->setDocumentMargin(0);
        Format(*text->document(), content_, SystemFont(12));
        const int h = getTextHeightWithString(content_, SystemFont(12), kInner);
        text->setGeometry(25, y, kInner, h);
        y += h + 12;
    }
    for (size_t i = 0; i < documents_.size(); ++i) {
        auto* link = new UIButton(panel);
        link->setObjectName(QString("link%1").arg(i));
        link->setProperty("tag", static_cast<int>(1000 + i));
        link->setTitle(documents_[i].name);
        link->setTitleColor(alertLinkColor());
        link->setFont(SystemFont(12));
        link->setGeometry(30, y, 265, 22);
        // Left-aligned: the content's right inset takes the room the title leaves.
        const qreal textWidth = QFontMetricsF(link->font()).horizontalAdvance(documents_[i].name);
        // A title 100 wide gets an inset of 265 - 100 - 1 = 164; the spare pixel absorbs rounding.
        // A title wider than the button gets 0, not a negative inset.
        link->contentEdgeInsets.right = std::max<qreal>(0, 265 - textWidth - 1);
        const int tag = static_cast<int>(1000 + i);
        // A guarded pointer, so a click that arrives after the controller is gone does nothing.
        QPointer<UserAgreementViewController> self(this);
        link->addTarget([self, tag](UIButton*) {
            if (self) self->clickUrlButton(tag);
        });
        y += 22;
        // Only the last link adds the gap before the buttons.
        if (i + 1 == documents_.size()) y += 12;
    }
    if (!titles_.isEmpty()) {
        const int n = static_cast<int>(titles_.size());
        for (int i = 0; i < n; ++i) {
            auto* b = new UserAgreementbutton(panel);
            b->setObjectName(QString("button%1").arg(i));
            b->setProperty("tag", 1000 + i);
            b->setTitle(titles_[i]);
            // The last button is the emphasised one: warning colour at rest, white on that colour
            // while pressed.
            const bool last = i == n - 1;
            b->setTitleColor(last ? alertWarningColor() : alertTitleColor());
            b->setTitleColor(last ? QColor(Qt::white) : alertTextHLColor(), UIControlStateHighlighted);
            b->setBackgroundImage(imageWithColor(last ? alertWarningColor() : alertBackgroundHLColor(), QSize(1, 1)),
                                  UIControlStateHighlighted);
            // Each button but the first draws a line on its left edge, which separates it from its
            // neighbour.
            b->setIsSplitLine(i > 0);
            // Two buttons start at 0 and 160 and are 160 wide each.
            b->setGeometry(kWidth * i / n, y, kWidth / n, 50);
            const int tag = 1000 + i;
            QPointer<UserAgreementViewController> self(this);
            b->addTarget([self, tag](UIButton*) {
                if (self) self->clickAlertButton(tag);
            });
        }
        y += 50;
    }
    panel->resize(kWidth, y);
    alertView_ = panel;
    return panel;
}

bool UserAgreementViewController::eventFilter(QObject* watched, QEvent* event)
{
    // The panel stays in the middle whatever the view's size.
    if (watched == view() && (event->type() == QEvent::Resize || event->type() == QEvent::Show) && alertView_)
        alertView_->move((view()->width() - alertView_->width()) / 2, (view()->height() - alertView_->height()) / 2);
    // The event is only watched; the base class still decides whether it goes on to the view.
    return UIViewController::eventFilter(watched, event);
}

void UserAgreementViewController::clickUrlButton(int tag)
{
    const int index = tag - 1000;
    // Tags outside the document list are ignored.
    if (index < 0 || index >= static_cast<int>(documents_.size())) return;
    const QString url = documents_[static_cast<size_t>(index)].url;
    if (url.isEmpty() || !clickUrl_) return;
    // The block may return null, for instance when it opened the address itself; then nothing is
    // presented.
    if (UIViewController* page = clickUrl_(url)) presentViewController(page, true);
}

void UserAgreementViewController::clickAlertButton(int tag)
{
    // From here on the links are dead, also while the dialog is being dismissed, and whatever the
    // block captured is released.
    clickUrl_ = nullptr;
    const int index = tag - 1000;
    // A dialog that nobody presented has nothing to dismiss, so the answer is reported at once.
    if (!presentingViewController()) {
        noticeClickWithIndex(index);
        return;
    }
    QPointer<UserAgreementViewController> self(this);
    // The answer waits for the end of the dismissal, so the caller can present something else from
    // its completion. The guarded pointer covers a controller destroyed in the meantime.
    dismissViewController(true, [self, index] {
        if (self) self->noticeClickWithIndex(index);
    });
}

void UserAgreementViewController::noticeClickWithIndex(int index)
{
    // Taken out and cleared before the call, so a second click, or a call from inside the
    // completion, reports nothing. An index out of range uses the completion up without calling
    // it.
    Completion c = std::move(completion_);
    completion_ = nullptr;
    if (c && index >= 0 && index < titles_.size()) c(index, titles_[index]);
}
