// A card factory for tests: records what it was asked for and makes plain
// cards with a confirm and, unless forced, a cancel button that run the
// host's callbacks, so the alert host's forms run without the shell.
#pragma once

#include <QPointer>

#include <string>
#include <vector>

#include "app/uikit/ui_button.h"
#include "app/widgets/ruz_alert_content_view.h"

class RecordingAlertCardFactory final : public RuzAlertCardFactory {
public:
    struct Call {
        std::string kind;  // "upgrade", "upgradeStrings", "bindMobile"
        QStringList texts;
        bool isForce = false;
    };

    RuzAlert_baseContent* upgradeAlertView(const QString& currentVersion, const QString& newVersion,
                                           const QString& updateLogs, const QString& cancelTitle,
                                           const QString& confirmTitle) override;
    RuzAlert_baseContent* upgradeStringsView(const QStringList& lines, bool isForce) override;
    RuzAlert_baseContent* bindMobileAlertView(std::function<void(const QVariant&)> success,
                                              std::function<void(const QVariant&)> bindedInfo,
                                              std::function<void()> cancel) override;

    std::vector<Call> calls;
    // The last card made, and the bind-mobile wrappers it was given.
    QPointer<RuzAlert_baseContent> lastCard;
    std::function<void(const QVariant&)> bindSuccess, bindInfo;
    std::function<void()> bindCancel;
};

// A plain card: a text, then a confirm and a cancel button ("fakeConfirm", "fakeCancel").
RuzAlert_baseContent* MakePlainAlertCard(const QString& text, bool withCancel);
