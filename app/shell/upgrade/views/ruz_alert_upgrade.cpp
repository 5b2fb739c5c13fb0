/*
 * Builds a fixed-size upgrade card and places its parts by hand. The constructor creates the child
 * views and connects the two buttons; alertWithUpgradeStrings then fills in the texts, the forced
 * flag and the caller's blocks. Text ends up in setDataSourceString, either directly or as the
 * numbered list joined by setDataSource, and each resize recomputes the frames. A click only runs
 * the stored block: nothing here closes the card.
 */
#include "app/shell/upgrade/views/ruz_alert_upgrade.h"

#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextEdit>

#include "app/foundation/runtime/dispatch.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_font.h"
#include "app/widgets/ruz_mac_normal_alert_view.h"
#include "app/widgets/theme/ui_color.h"
#include "app/widgets/theme/ui_image.h"

RuzAlert_Upgrade::RuzAlert_Upgrade(QWidget* parent) : RuzAlert_baseContent(parent)
{
    setObjectName("RuzAlert_Upgrade");
    setBackgroundColor(QColor(Qt::white));
    resize(int(kWidth), int(kWidth * kHeightRatio));
    imgView = new UIImageView(this);
    imgView->setObjectName("upgradeImage");
    imgView->setImage(UIImage::imageNamed("iconlogo60"));
    imgView->setContentMode(UIViewContentMode::kScaleAspectFit);
    titleLbl = new UILabel(this);
    titleLbl->setObjectName("upgradeTitle");
    titleLbl->setFont(UIFont::systemFontOfSize(18));
    titleLbl->setTextColor(QColor::fromRgbF(0.2f, 0.2f, 0.2f));
    titleLbl->setTextAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    textView = new QTextEdit(this);
    textView->setObjectName("upgradeLines");
    textView->setReadOnly(true);
    textView->setFrameShape(QFrame::NoFrame);
    textView->setStyleSheet("QTextEdit { background: transparent; }");
    textView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    alphaView = new UIView(this);
    alphaView->setObjectName("upgradeFade");
    alphaView->setBackgroundColor(QColor(255, 255, 255, 200));
    // The strip lies over the lower edge of the text, so it must let mouse input through to the
    // list.
    alphaView->setUserInteractionEnabled(false);
    confirmBtn = new RuzAlertConfirmButton(this);
    confirmBtn->setObjectName("upgradeConfirmButton");
    confirmBtn->addTarget([this](UIButton*) { confirmClick(); });
    cancelButton = new UIButton(this);
    cancelButton->setObjectName("upgradeCloseButton");
    cancelButton->setTitle(QStringLiteral("✕"));
    cancelButton->setTitleColor(QColor(110, 110, 110));
    cancelButton->setFont(UIFont::systemFontOfSize(16));
    cancelButton->addTarget([this](UIButton* b) { closeButtonClick(b); });
}

RuzAlert_Upgrade* RuzAlert_Upgrade::alertWithUpgradeStrings(const QString& text, bool isforce,
                                                            std::function<void()> confirmBlock,
                                                            std::function<void()> cancelBlock)
{
    // Created without a parent: whoever receives the card has to give it one or delete it.
    auto* v = new RuzAlert_Upgrade;
    v->isforce = isforce;
    // A forced upgrade has no close button, so cancelBlock cannot be reached by a click.
    v->cancelButton->setHidden(isforce);
    v->resize(int(kWidth), int(kWidth * kHeightRatio));
    v->titleLbl->setText(NSLocalizedString("UPGRADE_NEW_VERSION"));
    v->confirmBtn->setTitle(NSLocalizedString("UPGRADE_DOWNLOAD"));
    v->setDataSourceString(text);
    v->confirmBlock = std::move(confirmBlock);
    v->cancelBlock = std::move(cancelBlock);
    // The list opens at its top once laid out.
    QPointer<QTextEdit> tv = v->textView;
    const int offset = tv->verticalScrollBar()->value();
    // Runs on a later turn of the main queue, when the card may already be deleted; the QPointer
    // then reads null and nothing is done.
    MainQueue::Async([tv, offset] {
        if (tv) tv->verticalScrollBar()->setValue(offset);
    });
    return v;
}

void RuzAlert_Upgrade::setDataSource(const QStringList& lines)
{
    dataSource = lines;
    QString joined;
    // "1、…" is Chinese numbering: each language's table gives its own ("1. …" in English).
    const QString item = NSLocalizedString("UPGRADE_LIST_ITEM");
    for (int i = 0; i < lines.size(); ++i)
        joined += NSStringWithTexts(item, {QString::number(i + 1), lines[i]}) + "\n";
    setDataSourceString(joined);
}

void RuzAlert_Upgrade::setDataSourceString(const QString& text)
{
    dataSourceString = text;
    textView->setPlainText(text);
    // Formatting must follow setPlainText, which replaces the document's content.
    // LineDistanceHeight adds 16 pixels between lines and does not fix the line height itself.
    QTextCursor all(textView->document());
    all.select(QTextCursor::Document);
    QTextBlockFormat block;
    block.setLineHeight(16, QTextBlockFormat::LineDistanceHeight);
    all.mergeBlockFormat(block);
    QTextCharFormat chars;
    chars.setForeground(QColor::fromRgbF(0.2f, 0.2f, 0.2f));
    chars.setFont(UIFont::systemFontOfSize(14));
    all.mergeCharFormat(chars);
}

QString RuzAlert_Upgrade::filterHTML(const QString& html) { return QTextDocumentFragment::fromHtml(html).toPlainText(); }

void RuzAlert_Upgrade::confirmClick()
{
    // Called through a copy, because the block may delete the card and with it the member being
    // run.
    auto block = confirmBlock;
    if (block) block();
}

void RuzAlert_Upgrade::closeButtonClick(UIButton*)
{
    auto block = cancelBlock;
    if (block) block();
}

void RuzAlert_Upgrade::resizeEvent(QResizeEvent* event)
{
    RuzAlert_baseContent::resizeEvent(event);
    layoutSubviews();
}

void RuzAlert_Upgrade::layoutSubviews()
{
    // The frames below use the child views directly, so nothing is placed without them.
    if (!textView) return;
    const qreal W = width();
    const qreal H = height();
    cancelButton->setFrame(QRectF(W - 36, 8, 28, 28));
    imgView->setFrame(QRectF((W - 60) / 2, 28, 60, 60));
    titleLbl->setFrame(QRectF(20, 98, W - 40, 26));
    // At 310 x 403 the button starts at 403 - 24 - 40 = 339. The text then runs from 136 to 323,
    // and the fade covers its last 20 pixels, 303 to 323.
    const qreal buttonTop = H - 24 - 40;
    textView->setGeometry(QRectF(24, 136, W - 48, buttonTop - 16 - 136).toRect());
    alphaView->setFrame(QRectF(24, buttonTop - 16 - 20, W - 48, 20));
    confirmBtn->setFrame(QRectF(24, buttonTop, W - 48, 40));
}
