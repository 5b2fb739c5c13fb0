// Alert cards: RuzAlertContentView is the dark rounded card every alert
// shows; RuzAlert_baseContent adds the callbacks through which a card reports
// the user's choice to its host. RuzAlertCardFactory makes the cards that
// belong to layers above the widgets (the upgrade cards of the shell, the
// bind-mobile card of account security): the program installs theirs.
#pragma once

#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

#include "app/uikit/ui_view.h"

class RuzAlertContentView : public UIView {
    Q_OBJECT
public:
    explicit RuzAlertContentView(QWidget* parent = nullptr);
};

class RuzAlert_baseContent : public RuzAlertContentView {
    Q_OBJECT
public:
    using RuzAlertContentView::RuzAlertContentView;

    std::function<void()> confirmBlock;
    // The standard card passes the check box's state (a bool), the
    // bind-mobile card the number that was bound.
    std::function<void(const QVariant&)> confirmBlock1;
    std::function<void()> cancelBlock;
};

class RuzAlertCardFactory {
public:
    virtual ~RuzAlertCardFactory() = default;

    // RuzMacUpgradeAlertView: runs confirmBlock on confirm, cancelBlock on cancel.
    virtual RuzAlert_baseContent* upgradeAlertView(const QString& currentVersion, const QString& newVersion,
                                                   const QString& updateLogs, const QString& cancelTitle,
                                                   const QString& confirmTitle) = 0;
    // RuzAlert_Upgrade: the update lines; a forced one offers no cancel.
    virtual RuzAlert_baseContent* upgradeStringsView(const QStringList& lines, bool isForce) = 0;
    // RuzPadBindMobileAlertView with the host's three wrappers.
    virtual RuzAlert_baseContent* bindMobileAlertView(std::function<void(const QVariant&)> success,
                                                      std::function<void(const QVariant&)> bindedInfo,
                                                      std::function<void()> cancel) = 0;

    // The installed factory, or null: cards it would make are then not shown.
    static std::shared_ptr<RuzAlertCardFactory> current();
    static std::shared_ptr<RuzAlertCardFactory> install(std::shared_ptr<RuzAlertCardFactory> factory);
};
