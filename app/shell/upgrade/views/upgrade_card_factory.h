// The alert host's cards of the shell: the upgrade prompt and the older
// update-lines prompt. Cards of other layers (account security's
// bind-mobile card) come from the factory given as `others`, if any.
#pragma once

#include <memory>

#include "app/widgets/ruz_alert_content_view.h"

class RuzShellAlertCardFactory final : public RuzAlertCardFactory {
public:
    explicit RuzShellAlertCardFactory(std::shared_ptr<RuzAlertCardFactory> others = nullptr)
        : others_(std::move(others))
    {
    }

    RuzAlert_baseContent* upgradeAlertView(const QString& currentVersion, const QString& newVersion,
                                           const QString& updateLogs, const QString& cancelTitle,
                                           const QString& confirmTitle) override;
    RuzAlert_baseContent* upgradeStringsView(const QStringList& lines, bool isForce) override;
    RuzAlert_baseContent* bindMobileAlertView(std::function<void(const QVariant&)> success,
                                              std::function<void(const QVariant&)> bindedInfo,
                                              std::function<void()> cancel) override;

private:
    std::shared_ptr<RuzAlertCardFactory> others_;
};
