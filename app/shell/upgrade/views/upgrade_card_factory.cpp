/*
 * Makes the cards that the alert host shows: the two upgrade prompts are built here from their own
 * classes, and the mobile binding card is passed on to another factory if there is one. The
 * upgrade cards leave without confirm or cancel blocks.
 */
#include "app/shell/upgrade/views/upgrade_card_factory.h"

#include "app/shell/upgrade/views/ruz_alert_upgrade.h"
#include "app/shell/upgrade/views/ruz_mac_upgrade_alert_view.h"

RuzAlert_baseContent* RuzShellAlertCardFactory::upgradeAlertView(const QString& currentVersion,
                                                                 const QString& newVersion, const QString& updateLogs,
                                                                 const QString& cancelTitle,
                                                                 const QString& confirmTitle)
{
    // The host sets the card's blocks after it is made.
    return RuzMacUpgradeAlertView::alertWithCurrentVersion(currentVersion, newVersion, updateLogs, cancelTitle,
                                                           confirmTitle, nullptr, nullptr);
}

RuzAlert_baseContent* RuzShellAlertCardFactory::upgradeStringsView(const QStringList& lines, bool isForce)
{
    // Made without text and filled by the next call, which does the numbering. isForce decides
    // whether the card has a close button.
    auto* card = RuzAlert_Upgrade::alertWithUpgradeStrings(QString(), isForce, nullptr, nullptr);
    card->setDataSource(lines);
    return card;
}

RuzAlert_baseContent* RuzShellAlertCardFactory::bindMobileAlertView(std::function<void(const QVariant&)> success,
                                                                    std::function<void(const QVariant&)> bindedInfo,
                                                                    std::function<void()> cancel)
{
    // Without another factory the result is null, so a caller has to check it before showing the
    // card.
    return others_ ? others_->bindMobileAlertView(std::move(success), std::move(bindedInfo), std::move(cancel))
                   : nullptr;
}
