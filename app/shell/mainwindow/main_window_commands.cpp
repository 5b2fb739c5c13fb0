// The commands of the settings list and the tray item, the alerts and toasts
// the window shows, the notification clicks, the prompts and notices, the
// version check and the personal centre.
#include <QPointer>


#include "app/api/ruz_acc_mgr.h"
#include "app/api/ruz_api_mgr.h"
#include "app/foundation/logger/logger_protocol.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/shell/mainwindow/main_screen_registry.h"
#include "app/shell/mainwindow/main_window_log.h"
#include "app/shell/mainwindow/main_window_services.h"
#include "app/shell/mainwindow/ruz_mac_maintab_view_controller.h"
#include "app/shell/mainwindow/ruz_mac_purchase_web_presenter.h"
#include "app/shell/mainwindow/ruz_ui_lock_manager.h"
#include "app/shell/neighbours/login_neighbours.h"
#include "app/shell/neighbours/messaging_neighbours.h"
#include "app/shell/neighbours/window_neighbours.h"
#include "app/uikit/ns_localized.h"
#include "app/widgets/ruz_alert.h"
#include "app/widgets/theme/ui_image.h"

namespace {

using Self = RuzMacMaintabViewController;

// An empty key gives a null string with no lookup, which is how callers leave out a title or
// button.
QString Text(const std::string& key) { return key.empty() ? QString() : NSLocalizedString(key.c_str()); }

void OpenOutside(const std::optional<std::string>& url)
{
    if (url)
        RuzWebPageRouter::shared()->openInExternalBrowser(url);
}

}  // namespace

// Titles and buttons come as localization keys, while the message comes ready to show. The alert
// is noted for tests before it is shown: lockCellClick leaves "alert
// LOCK_ACCOUNT|...|ALERT_CANCEL|ALERT_SURE", with the message in the middle and the box key left
// out.
void RuzMacMaintabViewController::alert(const QString& image, const std::string& titleKey, const QString& message,
                                        const std::string& boxKey, const std::string& cancelKey,
                                        const std::string& confirmKey, std::function<void(bool)> confirm,
                                        std::function<void()> cancel)
{
    shownForTesting.push_back("alert " + titleKey + "|" + message.toStdString() + "|" + cancelKey + "|" + confirmKey);
    // Copies are taken here because the originals are moved into the alert below; the next alert
    // replaces them.
    lastConfirmForTesting = confirm;
    lastCancelForTesting = cancel;
    RuzAlert::alertWithViewController(this, image.isEmpty() ? QImage() : UIImage::imageNamed(image, QSizeF(48, 48)),
                                      Text(titleKey), message, Text(boxKey), Text(cancelKey), Text(confirmKey),
                                      std::move(confirm), std::move(cancel));
}

void RuzMacMaintabViewController::toast(const QString& text)
{
    shownForTesting.push_back("toast " + text.toStdString());
    showMessage(text);
}

// ---- Commands ----

void RuzMacMaintabViewController::lockCellClick()
{
    alert("", "LOCK_ACCOUNT", NSLocalizedString("LOCK_ALERT_DESTR"), "", "ALERT_CANCEL", "ALERT_SURE",
          [](bool) { RuzUILockManager::lock(); });
}

// Second stage of a re-logon: the account is back but the VPN is not up yet. reloginCellClick has
// already blocked the window, so this sets the flag vynvpnStatusModify looks at and a time limit
// that releases the window if no status does.
void RuzMacMaintabViewController::startReLogonBlock()
{
    awaitingRelogonVpn_ = true;
    reLogonBlocking_ = true;
    // Each wait takes a new number and endReLogonBlock takes another, so a timer left from an
    // ended wait does nothing. If wait 5 ends, the count moves to 6 and the next wait takes 7; the
    // first timer still holds 5 and no longer matches.
    const int64_t generation = ++reLogonGeneration_;
    int64_t limit = kReLogonBlockDefaultMs;
    try {
        // stoll throws on text that does not start with a number and on values out of range. Both
        // give the default, as does zero or less below: "abc" and "-1" end up the same.
        limit = std::stoll(
            MainWindowServices::shared()->providerSetting(kReLogonBlockSetting, std::to_string(kReLogonBlockDefaultMs)));
    } catch (...) {
        limit = kReLogonBlockDefaultMs;
    }
    if (limit <= 0)
        limit = kReLogonBlockDefaultMs;
    QPointer<Self> self(this);
    MainQueue::After(limit, [self, generation] {
        if (self && self->reLogonBlocking_ && self->reLogonGeneration_ == generation) {
            MainWindowLog('W', "重新登录等待 VPN 连接超时，恢复交互");
            self->endReLogonBlock();
            self->hideProgress();
        }
    });
}

// Can be called with or without a wait going on: the window is given back and the count raised
// only if a block was set, so a second call changes nothing. The progress display is left to the
// callers.
void RuzMacMaintabViewController::endReLogonBlock()
{
    awaitingRelogonVpn_ = false;
    if (reLogonBlocking_) {
        reLogonBlocking_ = false;
        ++reLogonGeneration_;
        setWindowInteraction(true);
    }
}

// The window is blocked while reLogon runs. On success it is released at once, or stays blocked
// through startReLogonBlock until the VPN connects, goes down or the limit passes. Offline the
// user gets an alert, and with no account logged on nothing happens.
void RuzMacMaintabViewController::reloginCellClick()
{
    auto services = MainWindowServices::shared();
    if (!services->checkNetWorkReachable()) {
        alert("redwarrning", "NETWORK_ERROR_TITLE", NSLocalizedString("NETWORK_ERROR_DESTRIBUTION"), "", "", "OK",
              nullptr);
        return;
    }
    auto acc = RuzAccMgr::shared();
    if (!acc->isLogon())
        return;
    MainWindowLog('I', "用户触发重新登录");
    // Ends an earlier wait first. This may turn interaction back on, so it has to come before
    // setWindowInteraction(false); it also raises the count, which disarms the earlier timer.
    endReLogonBlock();
    showProgressWithMessage(NSLocalizedString("RELOGIN_MESSAGE"));
    setWindowInteraction(false);
    reLogonBlocking_ = true;
    QPointer<Self> self(this);
    acc->reLogon(
        [self] {
            if (!self)
                return;
            const int32_t status = MainWindowServices::shared()->getVpnConnectStatus();
            // A status below 2 means the VPN is not connected yet, so the release is left to
            // vynvpnStatusModify. With 2, or with no VPN available, there is no status change to
            // wait for and the window is released here.
            if (RuzAccMgr::shared()->isVpnAvailable() && status < 2) {
                self->startReLogonBlock();
                MainWindowLog('I', "重新登录完成，等待 VPN 连接 status=" + std::to_string(status));
                return;
            }
            self->endReLogonBlock();
            self->setWindowInteraction(true);
            self->hideProgress();
            MainWindowLog('I', RuzAccMgr::shared()->isVpnAvailable() ? "重新登录完成（VPN 已连接并已 Relogin）" : "重新登录完成");
        },
        [self](int64_t, const std::string& message, const Json::Value&) {
            if (!self)
                return;
            self->endReLogonBlock();
            self->setWindowInteraction(true);
            self->hideProgress();
            MainWindowLog('W', "重新登录失败 msg=" + message);
            self->alert("redwarrning", "WARM_PROMPT",
                        message.empty() ? NSLocalizedString("LOGON_ERROR_RELOAD") : QString::fromStdString(message),
                        "", "", "OK", nullptr);
        },
        // The user's command: an inactive VPN is connected too.
        true);
}

// Status 1 shows the connecting progress, 2 completes a waiting re-logon and 0 gives up on it.
// Progress is hidden first whatever the status, so only status 1 leaves a message on screen.
void RuzMacMaintabViewController::vynvpnStatusModify(int32_t status, int32_t)
{
    hideProgress();
    if (status == 1) {
        showProgressWithMessage(NSLocalizedString("CONNECTING_VPN"));
        return;
    }
    if (status == 2 && awaitingRelogonVpn_) {
        endReLogonBlock();
        MainWindowLog('I', "重新登录与 VPN 连接均完成");
        return;
    }
    // The VPN went down: a re-logon waiting for it waits no more.
    if (status == 0 && awaitingRelogonVpn_)
        endReLogonBlock();
}

// Nothing is logged out until the alert is confirmed; the bool that comes with the confirmation is
// passed on to logoutWithCleanCache. The devops text is used only with devops members and a
// connected VPN, but devopDisconnectComplete runs before the logout in both cases.
void RuzMacMaintabViewController::logoutCellClick(bool)
{
    auto acc = RuzAccMgr::shared();
    auto services = MainWindowServices::shared();
    const bool devops = acc->hasDevopsMembers() && services->getVpnConnectStatus() == 2;
    alert("", "RUZ_LOGOUT", NSLocalizedString(devops ? "DEVOP_LOGOUT" : "RUZ_LOGOUT_CONFIRM"), "CLEAN_ACCOUNT", "",
          "ALERT_SURE",
          [](bool clean) {
              MainWindowServices::shared()->devopDisconnectComplete();
              RuzAccMgr::shared()->logoutWithCleanCache(clean, "");
              RUZAnalyticsManager::shared()->sensorsClickScreen("导航栏", "退出账号_确定", "");
          },
          [] { RUZAnalyticsManager::shared()->sensorsClickScreen("导航栏", "退出账号_取消", ""); });
}

void RuzMacMaintabViewController::exitAfterDelay()
{
    // One second for the watcher's last work and the web engine's shutdown.
    MainQueue::After(1000, [] { MainWindowServices::shared()->exitApplication(0); });
}

// Quits without asking, unless the account has devops members and the VPN is connected. Both ways
// keep one order: finish the pending task, close the windows, then start the delayed exit. The
// confirmed way calls devopDisconnectComplete before these.
void RuzMacMaintabViewController::exitCellClick()
{
    auto services = MainWindowServices::shared();
    QPointer<Self> self(this);
    if (RuzAccMgr::shared()->hasDevopsMembers() && services->getVpnConnectStatus() == 2) {
        alert("", "RUZ_LOGOUT", NSLocalizedString("DEVOP_APP_EXIT"), "", "", "",
              [self](bool) {
                  auto s = MainWindowServices::shared();
                  s->devopDisconnectComplete();
                  s->finishTaskBeforeApplicationTerminate();
                  s->closeAllWindows();
                  if (self) self->exitAfterDelay();
              },
              [] { RUZAnalyticsManager::shared()->sensorsClickScreen("导航栏", "退出账号_取消", ""); });
        return;
    }
    services->finishTaskBeforeApplicationTerminate();
    services->closeAllWindows();
    exitAfterDelay();
}

void RuzMacMaintabViewController::dumpCellClick() { MainWindowServices::shared()->openDump(); }

void RuzMacMaintabViewController::aboutCellClick() { MainWindowServices::shared()->openAbout(); }

// Sends index 0 to the option pane, where messageCellClick sends 1 and feedCellClick 2. The pane
// is brought up first because optionVC_ receives the call.
void RuzMacMaintabViewController::commonSettingCellClick()
{
    _showOptionChildVC();
    MainScreenRegistry::shared().call(optionVC_, MainScreens::kChooseIndex, Json::Value(0));
}

void RuzMacMaintabViewController::messageCellClick()
{
    _showOptionChildVC();
    MainScreenRegistry::shared().call(optionVC_, MainScreens::kChooseIndex, Json::Value(1));
}

void RuzMacMaintabViewController::feedCellClick()
{
    _showOptionChildVC();
    MainScreenRegistry::shared().call(optionVC_, MainScreens::kChooseIndex, Json::Value(2));
}

void RuzMacMaintabViewController::helpCellClick()
{
    MainWindowServices::shared()->getShortLinkURL(0, OpenOutside);
}

void RuzMacMaintabViewController::changeAccountCellClick()
{
    presentViewController(MainScreenRegistry::shared().makeController(MainScreens::kChangeAccount), true);
}

// With no customer-service address in the settings, or one that is not secure, the command does
// nothing.
void RuzMacMaintabViewController::connectServerCellClick()
{
    const std::string url = MainWindowServices::shared()->providerSetting(kCustomerServiceSetting, "");
    // Only a secure address opens outside.
    if (url.rfind("https://", 0) == 0)
        RuzWebPageRouter::shared()->openInExternalBrowser(url);
}

// ---- Personal centre ----

void RuzMacMaintabViewController::avaterButtonClick()
{
    // With nobody logged on this leads to the login. Otherwise the page address is built in steps,
    // each waiting for the one before: the domain, then the WeChat binding for a Zovo account,
    // then the page.
    if (!RuzAccMgr::shared()->isLogon()) {
        _logoutToLogin();
        return;
    }
    QPointer<Self> self(this);
    auto acc = RuzAccMgr::shared();
    MainWindowServices::shared()->getDomainSafeForType(
        RuzMacPurchaseWebPresenter::kPersonalSdwanDomainType, [self, acc](const std::optional<std::string>& domain) {
            if (!self)
                return;
            if (!domain || domain->empty()) {
                if (auto log = Logger::logger())
                    log->logError(std::string(kTag) + " 域名获取失败，无法打开个人中心");
                self->toast(NSLocalizedString("DOMAIN_FETCH_FAILED"));
                return;
            }
            auto open = [self](const std::string& address) {
                if (!self)
                    return;
                self->presentFullScreenH5WithURLString(address);
                self->setAvaterClick(true);
            };
            // Made with nullopt in place of a binding state. Other accounts open this address, and
            // a failed binding query falls back to it, so the page still opens.
            const std::string plain = RuzMacPurchaseWebPresenter::personalCentreAddress(*domain, std::nullopt);
            if (!acc->isZovoAccount()) {
                open(plain);
                return;
            }
            // Copied because domain refers to the caller's value, which need not outlive the
            // second query.
            const std::string d = *domain;
            acc->getWechatBindInfo(
                [open, acc, d](int64_t, const Json::Value&) {
                    // The binding state is read from the account's data, not from the reply passed
                    // in; missing data or a missing model counts as not bound.
                    auto data = acc->apiData();
                    const bool bound = data && data->wechatBindModel && data->wechatBindModel->is_bound;
                    open(RuzMacPurchaseWebPresenter::personalCentreAddress(d, bound));
                },
                [open, plain](int64_t, const std::string&, const Json::Value&) { open(plain); });
        });
}

// ---- Notifications, prompts and notices ----

bool RuzMacMaintabViewController::isTrustedServiceURL(const std::string& url)
{
    return RuzApiMgr::isTrustedServiceUrl(url);
}

void RuzMacMaintabViewController::userNotificationCenterDidReceiveResponse(const std::string& identifier,
                                                                            const Json::Value& userInfo,
                                                                            bool remotePush,
                                                                            std::function<void()> completionHandler)
{
    // Only local notifications are acted on; a remote push goes straight to the completion
    // handler.
    if (!remotePush) {
        if (identifier == "notify_message") {
            messageCellClick();
        } else if (identifier == "notify_login") {
            chooseTarbarIndex(4);
        } else if (identifier == "notify_dns_disable") {
            MainWindowServices::shared()->openDnsGuid();
        } else if (identifier == "notify_wifireset") {
            // The console must already exist as a child; if not, the click changes no tab. Its tab
            // is chosen before the call is sent.
            if (UIViewController* console = childOfClass(MainScreens::kConsole)) {
                chooseTarbarIndex(2);
                MainScreenRegistry::shared().call(console, MainScreens::kTurnWifiView);
            }
        } else if (identifier == "notify_campaign") {
            // A campaign needs a secure address to open at all. It opens inside the window if the
            // notification asks for that and isTrustedServiceURL accepts the address; an internal
            // request that is not accepted goes to the external browser instead.
            const std::string url = userInfo.isObject() ? userInfo.get("url", "").asString() : "";
            const bool internal = userInfo.isObject() && userInfo.get("is_internal_open", false).asBool();
            if (!url.empty() && url.rfind("https://", 0) == 0) {
                if (internal && isTrustedServiceURL(url)) {
                    QPointer<Self> self(this);
                    ShellZovoAuthService::shared()->buildSSOURLWithTargetURL(
                        url, [self](const std::optional<std::string>& sso) {
                            if (!self || !sso || sso->empty())
                                return;
                            Json::Value args(Json::objectValue);
                            args["url"] = *sso;
                            args["needback"] = "1";
                            self->dialog_->addDialogWithType(2, args);
                        });
                } else {
                    RuzWebPageRouter::shared()->openInExternalBrowser(url);
                }
            }
        }
    }
    // Runs whatever the notification was, and does not wait for the sign-on address, which may
    // still be on its way.
    if (completionHandler)
        completionHandler();
}

void RuzMacMaintabViewController::presentPromptDialogWithType(int64_t type, const Json::Value& args)
{
    // Arguments that are not an object, null among them, become an empty object, so the dialog is
    // handed an object either way.
    dialog_->addDialogWithType(type, args.isObject() ? args : Json::Value(Json::objectValue));
}

// Does nothing without a stored notice. The notice's button leads to the upgrade offer when
// isupgrade is set, else to its link. Type 2 also logs the user out and has no cancel button.
void RuzMacMaintabViewController::_onProhibitionRequiresPresentation()
{
    auto data = RuzAccMgr::shared()->apiData();
    RuzProhibitionModelPtr notice = data ? data->lastProhibitionNotice : nullptr;
    if (!notice)
        return;
    QPointer<Self> self(this);
    auto act = [self, notice](bool) {
        if (notice->isupgrade) {
            if (self) self->_alertUperage(true, MainWindowServices::shared()->upgradeInfo());
        } else {
            RuzWebPageRouter::shared()->openInExternalBrowser(notice->link);
        }
    };
    if (notice->ruzProhibitionType == 2) {
        shownForTesting.push_back("alert " + notice->title + "|" + notice->content + "||" + notice->linkname);
        // The logout comes first, so the upgrade offer or the link opens after the user has been
        // sent to the login.
        lastConfirmForTesting = [self, act](bool) {
            if (self) self->_logoutToLogin();
            act(true);
        };
        lastCancelForTesting = nullptr;
        auto confirm = lastConfirmForTesting;
        RuzAlert::alertWithViewController(this, QString::fromStdString(notice->title),
                                          QString::fromStdString(notice->content),
                                          QString::fromStdString(notice->linkname), [confirm] {
                                              confirm(true);
                                              return true;
                                          });
        return;
    }
    shownForTesting.push_back("alert " + notice->title + "|" + notice->content + "|ALERT_CANCEL|" + notice->linkname);
    lastConfirmForTesting = act;
    lastCancelForTesting = nullptr;
    RuzAlert::alertWithViewController(this, QImage(), QString::fromStdString(notice->title),
                                      QString::fromStdString(notice->content), QString(), Text("ALERT_CANCEL"),
                                      QString::fromStdString(notice->linkname), act, nullptr);
}

void RuzMacMaintabViewController::upgradeCellClick()
{
    QPointer<Self> self(this);
    MainWindowServices::shared()->queryVersionUpgrade([self](bool ok, const Json::Value& info) {
        if (self) self->_alertUperage(ok, info);
    });
}

void RuzMacMaintabViewController::updrageAlert()
{
    upgradeCellClick();
    show();
}

// Matches on the first two letters of the preferred language: with entries en and zh, "zh-Hans"
// takes the zh notes, while "fr-FR" finds none and takes the first entry's. Logs that are empty or
// no array give an empty text.
std::string RuzMacMaintabViewController::releaseNotesFor(const Json::Value& logs, const std::string& preferred)
{
    if (!logs.isArray() || logs.empty())
        return "";
    const std::string lang = preferred.substr(0, 2);
    for (const Json::Value& entry : logs) {
        if (entry.isObject() && entry.get("lang", "").asString() == lang) {
            if (entry.isMember("logs") && entry["logs"].isString())
                return entry["logs"].asString();
            // The first entry in the language decides: if its notes are missing or not text, later
            // ones are not tried and the list's first entry is used.
            break;
        }
    }
    const Json::Value& first = logs[0];
    return first.isObject() && first["logs"].isString() ? first["logs"].asString() : "";
}

// Tells three outcomes apart: ok false is a failed check, info that is not an object means nothing
// newer, and an object is an offer with its version, download and notes.
void RuzMacMaintabViewController::_alertUperage(bool ok, const Json::Value& info)
{
    auto services = MainWindowServices::shared();
    const QString current = QString::fromStdString(services->configVersion());
    if (!ok) {
        // A check that could not run is no "up to date".
        alert("redwarrning", "WARM_PROMPT", NSLocalizedString("UPGRADE_CHECK_FAILED"), "", "", "OK", nullptr);
        return;
    }
    if (!info.isObject()) {
        shownForTesting.push_back("upgrade " + current.toStdString() + "|" + current.toStdString() + "||-|ALERT_SURE");
        lastConfirmForTesting = nullptr;
        upgradeAlert(current, current, QString(), QString(), Text("ALERT_SURE"), nullptr);
        return;
    }
    const std::string newVersion = info.get("versionno", "").asString();
    // A forced upgrade gets no cancel title, and the test note shows a dash in its place.
    const bool force = info.get("isforce", false).asBool();
    const Json::Value version = info.get("version", Json::Value());
    const std::string url = version.isObject() ? version.get("downloadurl", "").asString() : "";
    const std::string md5 = version.isObject() ? version.get("md5", "").asString() : "";
    const std::string notes =
        releaseNotesFor(version.isObject() ? version["logs"] : Json::Value(), services->firstPreferredLanguage());
    shownForTesting.push_back("upgrade " + current.toStdString() + "|" + newVersion + "|" + notes + "|" +
                              (force ? "-" : "ALERT_CANCEL") + "|DOWNLOAD_INSTALL");
    // An offer without a download address is still shown, but confirming it starts nothing.
    auto confirm = [url, md5](const QVariant&) {
        if (!url.empty())
            MainWindowServices::shared()->openUpdrage(url, md5);
    };
    lastConfirmForTesting = [confirm](bool) { confirm(QVariant()); };
    upgradeAlert(current, QString::fromStdString(newVersion), QString::fromStdString(notes),
                 force ? QString() : Text("ALERT_CANCEL"), Text("DOWNLOAD_INSTALL"), confirm);
}

void RuzMacMaintabViewController::upgradeAlert(const QString& current, const QString& offered, const QString& notes,
                                               const QString& cancelTitle, const QString& confirmTitle,
                                               std::function<void(const QVariant&)> confirm)
{
    if (RuzAlertCardFactory::current()) {
        RuzAlert::alertUpgradeWithViewController(this, current, offered, notes, cancelTitle, confirmTitle,
                                                 std::move(confirm));
        return;
    }
    // Without the program's upgrade card the offer still reaches the user:
    // the standard card with the two versions (the notes need that card).
    const QString installed = NSLocalizedString("UPGRADE_CURVERSION") + " v" + current;
    // Equal versions stand for nothing newer, which is why _alertUperage passes the current one
    // twice. With 3.1 installed, an offer of 3.2 gives the new-version text and v3.2, while 3.1
    // gives the latest-version text.
    const QString message = offered == current ? NSLocalizedString("UPGRADE_LASTVERSION")
                                               : NSLocalizedString("UPGRADE_NEW_VERSION") + " v" + offered;
    RuzAlert::alertUpgradeWithViewController(this, message, installed, cancelTitle, confirmTitle, std::move(confirm));
}

// After a failure the alert's confirm opens a short link in the external browser. closeAutoUpdrage
// is called on success and failure alike.
void RuzMacMaintabViewController::vynvpnCoreUpdrageSuccess(bool success)
{
    if (!success)
        alert("redwarrning", "AUTO_UPDRAGE_TITLE", NSLocalizedString("AUTO_UPDRAGE_DESTR_FAILURE"), "", "ALERT_CANCEL",
              "AUTO_UPDRAGE_BUTTON", [](bool) { MainWindowServices::shared()->getShortLinkURL(28, OpenOutside); });
    MainWindowServices::shared()->closeAutoUpdrage();
}

// Without an account name or token no query is made, and an empty domain is passed as nullopt. The
// answer is dropped at the first missing piece: the advertisement, its media or the image address.
void RuzMacMaintabViewController::_queryAndShowMacNoticeAdv()
{
    auto acc = RuzAccMgr::shared();
    const std::string name = acc->accountName();
    const std::string token = acc->uidToken();
    if (name.empty() || token.empty())
        return;
    std::string domain = MainWindowServices::shared()->getDomainForType(2);
    ZovoAdvertisingMgr::shared()->getAdvWithKeyType(
        8, name, token, domain.empty() ? std::nullopt : std::optional<std::string>(domain),
        [](const Json::Value& result) {
            if (!result.isObject())
                return;
            const Json::Value& ad = result["advertisement"];
            if (!ad.isObject() || !ad["media"].isObject())
                return;
            const std::string media = ad["media"].get("media_url", "").asString();
            if (media.empty())
                return;
            const std::string target = ad.get("target", "").asString();
            const std::string track = ad.get("track_url", "").asString();
            // The target decides where the image leads: _self keeps the tracking address inside,
            // _blank marks it for outside, and with another value the jump address stays empty
            // though the image is still shown.
            bool internal = true;
            std::string jump;
            if (target == "_self") {
                jump = track;
            } else if (target == "_blank") {
                internal = false;
                jump = track;
            }
            MainWindowServices::shared()->alertAdvImageUrl(media, jump, internal, 8);
        });
}
