// The logon requests of every logon type, account switching and the login
// flow's events.
#include "app/api/api_log.h"
#include "app/api/ruz_api_mgr.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/runtime/notification_center.h"
#include "app/login/ruz_current_account_storage.h"
#include "app/login/ruz_login_acc_mgr.h"
#include "app/login/ruz_login_flow_coordinator.h"
#include "app/shell/neighbours/login_neighbours.h"

namespace {
constexpr const char* kTag = "[RuzAccMgr]";

int64_t AnswerCode(const Json::Value& reply)
{
    return reply.isObject() && reply["code"].isInt64() ? reply["code"].asInt64() : 0;
}

bool OneOf(int64_t code, std::initializer_list<int64_t> codes)
{
    for (int64_t c : codes)
        if (c == code) return true;
    return false;
}

// The logon model of a sign-in answer: the UID token, and the maker
// account's token from its "zovo_auth" part.
std::shared_ptr<RuzAccLogonModel> ModelFromAnswer(uint64_t type, const Json::Value& reply)
{
    auto m = std::make_shared<RuzAccLogonModel>();
    m->logonType = type;
    m->token = std::make_shared<const RuzAccTokenModel>(RuzAccTokenModel::initWithDictionary(reply));
    if (reply.isObject() && reply["zovo_auth"].isObject() && reply["zovo_auth"]["access_token"].isString() &&
        !reply["zovo_auth"]["access_token"].asString().empty())
        m->zovo_token = std::make_shared<const RuzAccTokenModel>(RuzAccTokenModel::initWithDictionary(reply["zovo_auth"]));
    return m;
}

std::string TextOf(const Json::Value& reply, const char* key)
{
    return reply.isObject() && reply[key].isString() ? reply[key].asString() : std::string();
}

void Later(std::function<void()> f) { MainQueue::Async(std::move(f)); }
}  // namespace

void RuzLoginAccMgr::startLogonWithModel(std::shared_ptr<RuzAccLogonModel> model, const LogonSuccess& success)
{
    RuzAccLogonModelPtr held = model;
    noteLogonCheck(nullptr, RuzLogonCheckResultFailed);
    setLogonModel(held);
    RuzCurrentAccountStorage::saveCurrentAccount(held);
    RuzLoginFlowCoordinator::shared()->startPostLoginPipelineWithLogonModel(held, nullptr);
    if (success) success(held);
}

void RuzLoginAccMgr::logonByPassword(uint64_t type, const std::string& account, const std::string& password,
                                     LogonSuccess success, FailedBlock failed)
{
    const bool global = type == RuzLogonTypeGlobalAccount;
    if (global) ApiLogInfo(std::string(kTag) + " 海外 global 账号密码登录，account=" + account);
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    RuzApiMgr::loginWithType(
        static_cast<int64_t>(type), account, password, "", "",
        [weak, type, account, success, failed](int64_t, const Json::Value& reply) {
            auto self = weak.lock();
            if (!self) return;
            const int64_t code = AnswerCode(reply);
            if (OneOf(code, {2020011, 2020012, 202001})) {
                if (failed) failed(code, "", reply);
                return;
            }
            auto m = ModelFromAnswer(type, reply);
            m->accountName = account;
            self->startLogonWithModel(m, success);
        },
        [global, failed](int64_t code, const std::string& message, const Json::Value& result) {
            if (global)
                ApiLogError(std::string(kTag) + " 海外 global 登录失败，code=" + std::to_string(code) + "，msg=" + message);
            if (failed) failed(serverCode(code, result), message, result);
        });
}

void RuzLoginAccMgr::logonWithAccount(const std::string& account, const std::string& password, LogonSuccess success,
                                      FailedBlock failed)
{
    logonByPassword(RuzLogonTypeAccount, account, password, std::move(success), std::move(failed));
}

void RuzLoginAccMgr::logonWithMobile(const std::string& mobile, const std::string& code, LogonSuccess success,
                                     FailedBlock failed)
{
    logonWithMobile(mobile, code, "", "", std::move(success), std::move(failed));
}

void RuzLoginAccMgr::logonByCode(uint64_t type, const std::string& account, const std::string& code,
                                 const std::string& accountIdentity, const std::string& prefillAccountName,
                                 std::initializer_list<int64_t> refusedCodes, LogonSuccess success, FailedBlock failed)
{
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    const std::vector<int64_t> refused(refusedCodes);
    auto conflict = [](int64_t code) { return code == 409001 || code == 409002; };
    RuzApiMgr::loginWithType(
        static_cast<int64_t>(type), account, code, "", accountIdentity,
        [=](int64_t, const Json::Value& reply) {
            auto self = weak.lock();
            if (!self) return;
            const int64_t answer = AnswerCode(reply);
            if (conflict(answer)) {
                if (failed) failed(409, "", reply);
                return;
            }
            for (int64_t r : refused)
                if (answer == r) {
                    if (failed) failed(answer, "", reply);
                    return;
                }
            auto m = ModelFromAnswer(type, reply);
            if (type == RuzLogonTypeMobile) m->mobile = account;
            std::string name = TextOf(reply, "account");
            if (name.empty()) name = TextOf(reply, "username");
            if (name.empty() && type == RuzLogonTypeMobile) name = account;
            m->accountName = name;
            if (!accountIdentity.empty()) m->account_identity = accountIdentity;
            if (!prefillAccountName.empty()) m->accountName = prefillAccountName;
            self->startLogonWithModel(m, success);
        },
        [=](int64_t c, const std::string& message, const Json::Value& result) {
            const int64_t answer = AnswerCode(result);
            if (conflict(c) || conflict(answer)) {
                if (failed) failed(409, "", result);
                return;
            }
            if (failed) failed(serverCode(c, result), message, result);
        });
}

void RuzLoginAccMgr::logonWithMobile(const std::string& mobile, const std::string& code,
                                     const std::string& accountIdentity, const std::string& prefillAccountName,
                                     LogonSuccess success, FailedBlock failed)
{
    logonByCode(RuzLogonTypeMobile, mobile, code, accountIdentity, prefillAccountName, {}, std::move(success),
                std::move(failed));
}

void RuzLoginAccMgr::logonWithWechatCode(const std::string& code, const std::string& accountIdentity,
                                         const std::string& prefillAccountName, LogonSuccess success,
                                         FailedBlock failed)
{
    logonByCode(RuzLogonTypeWechat, "", code, accountIdentity, prefillAccountName, {2020011, 400110},
                std::move(success), std::move(failed));
}

void RuzLoginAccMgr::logonWithQuickLoginPlatformToken(const std::string& platformToken,
                                                      const std::string& accountIdentity,
                                                      const std::string& prefillAccountName, LogonSuccess success,
                                                      FailedBlock failed)
{
    logonByCode(RuzLogonTypeQuick, platformToken, "", accountIdentity, prefillAccountName, {}, std::move(success),
                std::move(failed));
}

void RuzLoginAccMgr::logonWithScanTokenData(const Json::Value& tokenData, LogonSuccess success, FailedBlock failed)
{
    if (!tokenData.isObject() || tokenData.empty()) {
        Later([failed, tokenData] {
            if (failed) failed(600004, "tokenData 为空", tokenData);
        });
        return;
    }
    auto m = ModelFromAnswer(RuzLogonTypeScan, tokenData);
    if (m->uidAccessToken().empty()) {
        Later([failed, tokenData] {
            if (failed) failed(600004, "token empty", tokenData);
        });
        return;
    }
    startLogonWithModel(m, success);
}

void RuzLoginAccMgr::logonWithGlobalAccount(const std::string& account, const std::string& password,
                                            LogonSuccess success, FailedBlock failed)
{
    logonByPassword(RuzLogonTypeGlobalAccount, account, password, std::move(success), std::move(failed));
}

void RuzLoginAccMgr::logonWithOverseasOAuthCode(const std::string& code, LogonSuccess success, FailedBlock failed)
{
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    RuzApiMgr::loginWithOverseasOAuthCode(
        code,
        [weak, success](int64_t, const Json::Value& reply) {
            auto self = weak.lock();
            if (!self) return;
            auto m = ModelFromAnswer(RuzLogonTypeOverseasOAuth, reply);
            m->accountName = TextOf(reply, "account");
            if (m->accountName.empty()) m->accountName = TextOf(reply, "username");
            self->startLogonWithModel(m, success);
        },
        [failed](int64_t c, const std::string& message, const Json::Value& result) {
            if (failed) failed(serverCode(c, result), message, result);
        });
}

void RuzLoginAccMgr::logonWithChangeAccount(const std::string& accountName, LogonSuccess done)
{
    if (accountName.empty()) return;
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    MainQueue::Async([weak, accountName, done] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<RuzAccLogonModel> remembered;
        for (const auto& m : self->cacheAccounts())
            if (m && m->accountName == accountName) remembered = m;
        if (!remembered) {
            self->logoutWithCleanCache(false, LocalizedString("NETWORK_ERROR_DESTRIBUTION"));
            return;
        }
        // A remembered account signs in with its tokens alone: no password is kept.
        if (remembered->uidAccessToken().empty() && remembered->zovoAccessToken().empty()) {
            // The form offers the remembered name for a sign-in of its own.
            self->setLogonModel(remembered);
            self->logoutWithCleanCache(false, LocalizedString("LOGOUT_MESSAGE_TOKENEMPTY"));
            return;
        }
        self->logoutWithCleanCache(false, "");
        remembered->accountPwd.clear();
        RuzAccLogonModelPtr model = remembered;
        self->setLogonModel(model);
        RuzCurrentAccountStorage::saveCurrentAccount(model);
        self->refreshLogonTokens(
            [weak, done](RuzAccLogonModelPtr) {
                RuzLoginFlowCoordinator::shared()->startPostLoginPipelineWithLogonModel(
                    nullptr, [weak, done](int64_t phase, const RuzOptionalError&) {
                        auto s = weak.lock();
                        if (!s || phase != RuzLoginFlowPhaseCompleted) return;
                        s->uploadLogonModelToHistory(s->logonModel());
                        if (done) done(s->logonModel());
                    });
            },
            [weak](int64_t, const std::string& message, const Json::Value&) {
                if (auto s = weak.lock())
                    s->logoutWithCleanCache(false, message.empty() ? LocalizedString("NETWORK_ERROR_DESTRIBUTION") : message);
            });
    });
}

void RuzLoginAccMgr::getUserAuthListWithCode(const std::string& code, std::function<void(const Json::Value& list)> success,
                                             std::function<void(int64_t code, const std::string& message)> failed)
{
    RuzApiMgr::getUserAuthListWithCode(
        code,
        [success](const Json::Value& list) {
            if (success) success(list.isArray() ? list : Json::Value(Json::arrayValue));
        },
        [failed](int64_t c, const std::string& message, const Json::Value&) {
            if (failed) failed(c, message);
        });
}

void RuzLoginAccMgr::getUserAuthPageWithCode(const std::string& code, const std::string& sourceid,
                                             std::function<void(const Json::Value& page)> success, FailedBlock failed)
{
    const std::string clientId = RuzMqttUtility::shared()->logon_session_clintid();
    if (clientId.empty()) {
        Later([failed] {
            if (failed) failed(0, "匿名mqtt未连接", Json::Value());
        });
        return;
    }
    Json::Value params(Json::objectValue);
    params["user_auth_source_config_id"] = sourceid;
    params["code"] = code;
    params["mqtt_client_id"] = clientId;
    RuzApiMgr::requestWithUrl(
        "/v1/oauth/user_auth_source_config/oauth_page", 0, HttpHeaders{}, params, false,
        [success, failed](int64_t status, const Json::Value& reply) {
            if (reply.isObject()) {
                if (success) success(reply);
            } else if (failed) {
                failed(status, "", reply);
            }
        },
        [failed](int64_t c, const std::string& message, const Json::Value& result) {
            if (failed) failed(c, message, result);
        });
}

// ---- the login flow's events ----

void RuzLoginAccMgr::_handleLoginFlowEvent(int64_t event, const Json::Value& failedRequests,
                                           const RuzOptionalError& error)
{
    const void* sender = this;
    switch (event) {
    case 0: _setAccountState(kLoggingIn); break;
    case 1: {
        _setAccountState(kLoggedIn);
        updateLogonModel([](RuzAccLogonModel& m) { m.setLogonSuccess(true); });
        RuzCurrentAccountStorage::saveCurrentAccount(logonModel());
        _postPostLoginDataReadyWithFailedRequests(failedRequests);
        RuzUpgradeCheck::shared()->queryVersionUpgrade(Json::Value());
        RuzProhibitionModelPtr notice = apiData()->lastProhibitionNotice;
        if (notice && notice->ruzProhibitionType == 1)
            MainQueue::Async([sender] {
                NotificationCenter::Default().Post(RuzAccMgrProhibitionRequiresPresentationNotification, sender);
            });
        break;
    }
    case 2: {
        RuzProhibitionModelPtr notice = apiData()->lastProhibitionNotice;
        if (notice && notice->ruzProhibitionType == 2) {
            RuzLoginFlowCoordinator::shared()->resetToIdle();
            _setAccountState(kLoggedOut);
            NotificationCenter::Default().Post(RuzAccMgrProhibitionRequiresPresentationNotification, sender);
        } else {
            _setAccountState(kLoggedOut, error ? std::optional<std::string>(error->localizedDescription) : std::nullopt);
        }
        break;
    }
    default: break;
    }
}
