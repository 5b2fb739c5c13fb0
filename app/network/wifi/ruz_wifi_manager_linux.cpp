/*
 * Joins two sources behind one manager: the server, which supplies the enterprise account, and an
 * optional desktop provider, which does the actual Wi-Fi work. A fetch stores the account under a
 * mutex, and a later join reads it from there, so getWifiModel has to succeed before connectWifi
 * has credentials to send. Without a provider the Wi-Fi calls give harmless defaults, while
 * fetching and the reset notice still work. A failed fetch leaves the stored account as it was.
 */
#include "app/network/wifi/ruz_wifi_manager_linux.h"

#include "app/api/ruz_api_mgr.h"
#include "app/api/vpn_member.h"
#include "app/foundation/platform/user_notification_center.h"
#include "app/uikit/desk_bridge_loader.h"
#include "app/uikit/ns_localized.h"

RuzWifiManagerLinux::RuzWifiManagerLinux(std::unique_ptr<RuzMacOSWifiProvider> provider)
    : provider_(std::move(provider))
{
}

std::shared_ptr<RuzWifiManager> RuzWifiManagerLinux::makeWithDeskBridge()
{
    return std::make_shared<RuzWifiManagerLinux>(DeskBridgeLoader::createWifiProvider());
}

bool RuzWifiManagerLinux::wifiEnable() { return provider_ && provider_->wifiEnable(); }

bool RuzWifiManagerLinux::locateEnable() { return provider_ && provider_->loacateEnable(); }

void RuzWifiManagerLinux::openLoacte()
{
    if (provider_) provider_->openLocateSetting();
}

std::string RuzWifiManagerLinux::curWifiName() { return provider_ ? provider_->curWifiName() : std::string(); }

int RuzWifiManagerLinux::connectWifi(const std::string& ssid)
{
    if (!provider_) return kJoinFailed;
    std::string account, password;
    {
        // The account is copied out under the lock and the lock released before the provider is
        // called, so a slow join does not block wifiModel() or a fetch that is storing its answer.
        // With nothing fetched, both strings stay empty and the join is still tried.
        std::lock_guard<std::mutex> g(mu_);
        if (model_) {
            account = model_->accountString;
            password = model_->passwordString;
        }
    }
    return static_cast<int>(provider_->associateToEnterpriseNetwork(ssid, account, password));
}

void RuzWifiManagerLinux::disconnectWifi()
{
    if (provider_) provider_->disassociate();
}

std::optional<RuzWifiModel> RuzWifiManagerLinux::wifiModel()
{
    std::lock_guard<std::mutex> g(mu_);
    return model_;
}

RuzWifiModel RuzWifiManagerLinux::ModelFromAnswer(const Json::Value& answer)
{
    RuzWifiModel m;
    if (!answer.isObject()) return m;
    m.accountString = VpnTextOf(answer["account"]);
    m.passwordString = VpnTextOf(answer["pass"]);
    const Json::Value& ssids = answer["ssids"];
    if (ssids.isArray())
        for (const Json::Value& e : ssids) {
            if (!e.isObject()) continue;
            const std::string name = VpnTextOf(e["value"]);
            // Entries without a usable name are dropped and the rest keep the server's order:
            // "corp", {}, "corp-5g" as values gives two names.
            if (!name.empty()) m.ssids.push_back(name);
        }
    return m;
}

std::string RuzWifiManagerLinux::ErrorKeyOf(const Json::Value& failure)
{
    if (!failure.isObject() || !failure["error"].isString()) return "";
    const std::string error = failure["error"].asString();
    if (error.empty()) return "";
    return error == "radius/member_disabled" ? "WIFI_ERROR_DISABLED" : "WIFI_ERROR_UNCONFIG";
}

void RuzWifiManagerLinux::getWifiModel(ModelCompletion completion)
{
    // The request does not keep the manager alive. If it has gone by the time the answer comes,
    // the store is skipped but the completion still gets the model. The completion runs after the
    // lock is released, so it may call wifiModel() without a deadlock.
    std::weak_ptr<RuzWifiManagerLinux> weak = weak_from_this();
    RuzApiMgr::getWifiListWithSuccess(
        [weak, completion](int64_t, const Json::Value& answer) {
            RuzWifiModel model = ModelFromAnswer(answer);
            if (auto self = weak.lock()) {
                std::lock_guard<std::mutex> g(self->mu_);
                self->model_ = model;
            }
            if (completion) completion(true, model, "");
        },
        [completion](int64_t, const std::string&, const Json::Value& failure) {
            // The account fetched before stays.
            if (completion) completion(false, std::nullopt, ErrorKeyOf(failure));
        });
}

void RuzWifiManagerLinux::notifyWithResetCurWifi(bool current)
{
    auto center = UserNotificationCenter::currentNotificationCenter();
    // The setting is checked at every call, so a notice due while notifications are off is dropped
    // and not kept for later.
    if (!center || !center->notificationsEnabled()) return;
    center->addNotification("notify_wifireset", NSLocalizedString("APPNAME").toStdString(),
                            NSLocalizedString(current ? "WIFI_NOTI_PASSWORD_RESET" : "WIFI_NOTI_PASSWORD_RESET2")
                                .toStdString());
}
