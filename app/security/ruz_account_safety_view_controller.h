// The account-safety tab of the main window: the account's bound mobile
// number and WeChat with their bind and unbind buttons, the Apple ID and
// password buttons, and the account's login devices, each with its login
// history. A maker account's mobile, WeChat and password buttons open the
// maker's account pages in the browser; a member-id account's run the flows
// here, proving the user through the verification sheet. The page only reads
// the post-logon data and follows its refresh.
#pragma once

#include <json/json.h>

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/models/account_models.h"
#include "app/api/models/user_info_models.h"
#include "app/foundation/runtime/notification_center.h"
#include "app/foundation/settings/ruz_configuration_model.h"
#include "app/security/ruz_safety_cell.h"
#include "app/shell/base_view_controller.h"

class QStandardItemModel;
class QTableView;
class UIButton;
class UILabel;
class UIView;

class RuzAccountSafetyViewController : public RuzBaseViewController, public RuzSafetyCellDelegate {
    Q_OBJECT
public:
    static constexpr int kWidth = 728;
    static constexpr int kHeight = 548;

    explicit RuzAccountSafetyViewController(QObject* parent = nullptr);
    ~RuzAccountSafetyViewController() override;

    bool isHideNaviBar() const override { return true; }
    bool isHideTabBar() const override { return false; }

    void loadView() override;
    void viewDidLoad() override;

    // The data the page shows; each setter runs its effect.
    void setDataArr(std::vector<RuzDeviceModel> devices);
    const std::vector<RuzDeviceModel>& dataArr() const { return dataArr_; }
    void setSetting(std::shared_ptr<RuzConfigurationModel> setting);
    void setAccountModel(std::optional<RuzUserAccountModel> model);
    void setZovoAccountModel(std::optional<ZovoAuthModel> model);
    const std::optional<RuzUserAccountModel>& accountModel() const { return accountModel_; }

    // The WeChat QR window's code (through the main window).
    void bindWechatRequest(const std::string& code, bool force);
    void onConfigurationChanged(const std::shared_ptr<RuzConfigurationModel>& model);
    void buttonClick(const RuzDeviceModel& model) override;
    void bindButtonActionClick(UIButton* sender);
    void bindWxButtonActionClick(UIButton* sender);
    void bindAppleButtonActionClick(UIButton* sender);
    void resetPwdButtonActionClick();

    // What the page showed, in order ("alert <title>|<message>|<buttons>",
    // "message <text>", "remind <text>"), for tests.
    std::vector<std::string> shownForTesting;
    // The confirm and cancel of the last alert, for tests.
    std::function<void()> lastConfirmForTesting, lastCancelForTesting;

    // The views (tests and the inspector drive them by name too).
    QTableView* tableview = nullptr;
    UIView* mobileBackgroundView = nullptr;
    UILabel* mobileLabel = nullptr;
    UIButton* bindMobileButton = nullptr;
    int bindMobileButton_rightPadding = 0;
    UIView* wxBackgroundView = nullptr;
    UILabel* wxLabel = nullptr;
    UIButton* bindWxButton = nullptr;
    int bindWxButton_rightPadding = 0;
    UIView* appleBackgroundView = nullptr;
    UIButton* bindAppleButton = nullptr;
    UIView* passwordBackgroundView = nullptr;
    UIButton* resetPwdButton = nullptr;
    // The cell of row `row`, or null.
    RuzSafetyCell* cellAt(int row) const;

private:
    class Observers;

    void setupViews();
    UIView* makeRow(const char* name, const char* titleKey, UILabel** valueLabel, UIButton** button);
    void relayout();
    void _refreshUI();
    void _onPostLoginDataReady();
    bool _checkNetWork();
    void _reloadMobileviewStatus();
    void _reloadWxviewStatus();
    void _reloadAppleStatus();
    void reloadRow(UILabel* label, UIButton* button, int* padding, const std::string& value);
    void reloadDevices();
    bool isZovoAccount() const;
    void openZovoPage(int64_t shortLinkType, const char* analyticsElement);
    void _bindMobile();
    void _bindMobileSuccess(const std::string& mobile);
    void _bindMobileElsewhere(const Json::Value& info);
    void _unbindMobile(const std::string& code);
    void _bindWX(bool force);
    void _unbindWX(const std::string& code);
    void _bindAppleid(bool force);
    void _unbindAppleid();
    // Steps 4 to 6 of a WeChat or Apple bind answer.
    void bindAnswered(const Json::Value& result, const char* titleKey, const char* successKey, const char* forceKey,
                      std::function<void()> forceAgain);
    void alert(const char* image, const char* titleKey, const QString& message, bool withCancel,
               const char* confirmKey, std::function<void()> confirm, std::function<void()> cancel = {});
    void message(const QString& text);

    std::vector<RuzDeviceModel> dataArr_;
    std::shared_ptr<RuzConfigurationModel> setting_;
    std::optional<RuzUserAccountModel> accountModel_;
    std::optional<ZovoAuthModel> zovoAccountModel_;
    QStandardItemModel* model_ = nullptr;
    UILabel* titleLabel_ = nullptr;
    UILabel* bindingsCaption_ = nullptr;
    UILabel* devicesCaption_ = nullptr;
    UIView* devicesHeader_ = nullptr;
    UIView* bindingsCard_ = nullptr;
    std::shared_ptr<Observers> observers_;
    std::vector<NotificationToken> tokens_;
};
