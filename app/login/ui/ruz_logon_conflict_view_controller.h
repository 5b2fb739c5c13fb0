// The choice after a logon conflict: the person exists as a maker account and
// as a member id, and the server asks which one to sign in. Two cards show the
// identities with their networks, the one used last on this machine carries a
// badge, and a tap logs on again with that identity; a failure keeps the
// screen open under an alert.
#pragma once

#include <json/json.h>

#include <QPointer>
#include <QVBoxLayout>

#include <optional>
#include <string>

#include "app/shell/base_view_controller.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_image_view.h"
#include "app/uikit/ui_label.h"
#include "app/uikit/ui_view.h"

class UIHoverGestureRecognizer;

class RuzLogonConflictViewController : public RuzBaseViewController {
    Q_OBJECT
public:
    // Stages a logon model of `stagingLogonType` with the account and the
    // password or code as the account manager's current one, then presents
    // the screen over `presenter`, animated. Returns the screen (null without
    // a presenter).
    static RuzLogonConflictViewController* presentFromViewController(UIViewController* presenter,
                                                                     uint64_t conflictType,
                                                                     const Json::Value& apiResult,
                                                                     uint64_t stagingLogonType,
                                                                     const std::string& account,
                                                                     const std::string& passwordOrOAuthCode);

    RuzLogonConflictViewController(uint64_t conflictType, const Json::Value& apiResult, QObject* parent = nullptr);
    explicit RuzLogonConflictViewController(uint64_t conflictType, QObject* parent = nullptr);

    uint64_t conflictType() const { return conflictType_; }
    const Json::Value& conflictApiResult() const { return conflictApiResult_; }
    const std::optional<std::string>& preferredLogonConflictAccountIdentity() const { return preferred_; }
    bool isProcessingLogon() const { return isProcessingLogon_; }
    // conflictApiResult when it is a non-empty dictionary, else the login
    // flow's last logon-check context when that is one, else {}.
    Json::Value effectiveApiResult() const;

    void chooseVpn();
    void chooseAccount();
    void closeAction();
    void _logonWithDenitrify(const std::string& identity);
    void hover0(UIHoverGestureRecognizer* recognizer);
    void hover1(UIHoverGestureRecognizer* recognizer);

    void loadView() override;
    void viewDidLoad() override;

    UIView* contentBg() const { return contentBg_; }
    UILabel* titleLabel() const { return titleLabel_; }
    UILabel* descrLabel() const { return descrLabel_; }
    UIView* content_zovo() const { return content_zovo_; }
    UILabel* content_zovo_label0() const { return content_zovo_label0_; }
    UILabel* content_zovo_label1() const { return content_zovo_label1_; }
    UIView* content_uid() const { return content_uid_; }
    UILabel* content_uid_label0() const { return content_uid_label0_; }
    UILabel* content_uid_label1() const { return content_uid_label1_; }
    UIImageView* recentLogonZovoBadgeImageView() const { return zovoBadge_; }
    UIImageView* recentLogonUidBadgeImageView() const { return uidBadge_; }
    UIButton* closeButton() const { return closeButton_; }
    // The cards from top to bottom.
    std::vector<UIView*> cardOrder() const;

private:
    void buildCards();
    UIView* makeCard(const char* name, UILabel** line0, UILabel** line1, UIImageView** badge);

    uint64_t conflictType_ = 0;
    Json::Value conflictApiResult_;
    std::optional<std::string> preferred_;
    bool isProcessingLogon_ = false;
    QPointer<UIView> contentBg_;
    QPointer<UILabel> titleLabel_, descrLabel_;
    QPointer<UIView> content_zovo_, content_uid_;
    QPointer<UILabel> content_zovo_label0_, content_zovo_label1_, content_uid_label0_, content_uid_label1_;
    QPointer<UIImageView> zovoBadge_, uidBadge_;
    QPointer<UIButton> closeButton_;
    QPointer<QVBoxLayout> stack_;
};
