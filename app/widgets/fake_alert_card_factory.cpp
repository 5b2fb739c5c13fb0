/*
 * Makes plain alert cards of fixed size and logs each request for one. Every factory method adds
 * an entry to calls, builds its card with MakePlainAlertCard() and remembers it in lastCard. The
 * buttons look up the card's callbacks when clicked, so a host can set them after it has received
 * the card. Cards are created without a parent, so the receiver has to take them over.
 */
#include "app/widgets/fake_alert_card_factory.h"

#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_label.h"
#include "app/widgets/theme/ui_color.h"

RuzAlert_baseContent* MakePlainAlertCard(const QString& text, bool withCancel)
{
    auto* card = new RuzAlert_baseContent;
    card->resize(360, 160);
    auto* label = new UILabel(QRectF(24, 24, 312, 60), card);
    label->setNumberOfLines(0);
    label->setTextColor(UIColor::white(0.8));
    label->setText(text);
    QPointer<RuzAlert_baseContent> weak(card);
    auto* confirm = new UIButton(QRectF(248, 104, 88, 32), card);
    confirm->setObjectName("fakeConfirm");
    confirm->setTitle(NSLocalizedString("ALERT_SURE"));
    confirm->setBackgroundColor(UIColor::accent());
    confirm->layer()->setCornerRadius(4);
    confirm->addTarget([weak](UIButton*) {
        // confirmBlock wins; confirmBlock1 runs only when that is empty, and gets an invalid
        // QVariant as its value. With neither set, or the card gone, the click does nothing.
        if (weak && weak->confirmBlock)
            weak->confirmBlock();
        else if (weak && weak->confirmBlock1)
            weak->confirmBlock1(QVariant());
    });
    if (withCancel) {
        auto* cancel = new UIButton(QRectF(148, 104, 88, 32), card);
        cancel->setObjectName("fakeCancel");
        cancel->setTitle(NSLocalizedString("ALERT_CANCEL"));
        cancel->setTitleColor(UIColor::white(0.6));
        cancel->layer()->setBorderWidth(1);
        cancel->layer()->setBorderColor(UIColor::white(0.1));
        cancel->layer()->setCornerRadius(4);
        cancel->addTarget([weak](UIButton*) {
            if (weak && weak->cancelBlock)
                weak->cancelBlock();
        });
    }
    return card;
}

RuzAlert_baseContent* RecordingAlertCardFactory::upgradeAlertView(const QString& currentVersion,
                                                                  const QString& newVersion,
                                                                  const QString& updateLogs,
                                                                  const QString& cancelTitle,
                                                                  const QString& confirmTitle)
{
    calls.push_back({"upgrade", {currentVersion, newVersion, updateLogs, cancelTitle, confirmTitle}, false});
    // The two titles are only recorded: the card's buttons keep the standard strings.
    lastCard = MakePlainAlertCard(currentVersion + " → " + newVersion + "\n" + updateLogs, true);
    return lastCard;
}

RuzAlert_baseContent* RecordingAlertCardFactory::upgradeStringsView(const QStringList& lines, bool isForce)
{
    calls.push_back({"upgradeStrings", lines, isForce});
    // A forced upgrade gets no cancel button, so a click can only confirm it.
    lastCard = MakePlainAlertCard(lines.join('\n'), !isForce);
    return lastCard;
}

RuzAlert_baseContent* RecordingAlertCardFactory::bindMobileAlertView(std::function<void(const QVariant&)> success,
                                                                     std::function<void(const QVariant&)> bindedInfo,
                                                                     std::function<void()> cancel)
{
    calls.push_back({"bindMobile", {}, false});
    // Kept so that a test can fire any of the outcomes directly; bindInfo has no button on the
    // card.
    bindSuccess = success;
    bindInfo = bindedInfo;
    bindCancel = cancel;
    lastCard = MakePlainAlertCard("bind mobile", true);
    // The confirm button reaches this through its second branch, as long as nobody sets
    // confirmBlock on the card.
    lastCard->confirmBlock1 = success;
    lastCard->cancelBlock = cancel;
    return lastCard;
}
