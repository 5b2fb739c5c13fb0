// The maker-account operations (user info, plan, WeChat, identity items,
// members and boxes, the prompts of the business checks) and the
// web-console links that carry the maker-account token.
#include <algorithm>

#include "app/api/api_log.h"
#include "app/api/base_http_request_mgr.h"
#include "app/api/models/product_member_model.h"
#include "app/api/ruz_api_mgr.h"
#include "app/api/ruz_short_link.h"
#include "app/api/vpn_member.h"
#include "app/api/zovo_dynamic_domain.h"
#include "app/foundation/build_info/region_config.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/utils/ruz_verify.h"
#include "app/login/ruz_login_acc_mgr.h"
#include "app/login/ruz_product_member_merge.h"

namespace {
constexpr const char* kTag = "[RuzAccMgr+ZovoAuth]";
// These two select which host the domain service is asked for: the first for the login link in
// _buildSsoUrl, the second for the console pages in _getZovoAuthWebPersonalSdwanPath.
constexpr int64_t kLoginDomainType = 13;
constexpr int64_t kPersonalSdwanDomainType = 6;

// A missing key, a null and a value of another type all give an empty string, so callers need a
// single test. The object check must come first, since looking up a key in a JsonCpp array or
// string is an error.
std::string TextOf(const Json::Value& v, const char* key)
{
    return v.isObject() && v[key].isString() ? v[key].asString() : std::string();
}

// Lets a caller leave out the failure block. uploadAuthModel(nullptr, nullptr), for instance,
// hands an empty one down to the requests, and calling an empty std::function throws.
RuzApiFailureBlock Pass(const RuzLoginAccMgr::FailedBlock& failed)
{
    return [failed](int64_t code, const std::string& message, const Json::Value& result) {
        if (failed) failed(code, message, result);
    };
}

// A plain-http prefix, seven characters, is cut and replaced by the https one. A bare host gets
// the https prefix and an https address passes unchanged. A trailing slash is left for the caller
// to deal with.
std::string Https(std::string domain)
{
    if (domain.rfind("http://", 0) == 0) domain = domain.substr(7);
    if (domain.rfind("https://", 0) != 0) domain = "https://" + domain;
    return domain;
}
}  // namespace

// Does nothing without a handler or a link. A null reply leaves "data" out; a reply that is not an
// object is replaced by an empty one, so a handler that finds "data" can rely on its being an
// object. The reply is copied into the arguments, so the pointer need only last for this call.
void RuzLoginAccMgr::prompt(int64_t type, const std::string& link, const Json::Value* reply)
{
    auto handler = promptMessageHandler();
    if (!handler || link.empty()) return;
    Json::Value args(Json::objectValue);
    args["url"] = link;
    if (reply) args["data"] = reply->isObject() ? *reply : Json::Value(Json::objectValue);
    handler(type, args);
}

// There is no block to answer: the result shows up as a prompt or as a log line. The reply
// supplies an address, getZovoAuthWebDefaulturl turns it into a link with the token, and prompt
// passes that to the handler.
void RuzLoginAccMgr::checkBizExperience()
{
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    RuzApiMgr::checkBizExperienceWithSuccess(
        [weak](int64_t, const Json::Value& reply) {
            auto self = weak.lock();
            // Only a real boolean true counts; a 1 or the text "true" is refused. The type tests
            // precede asBool so that an unexpected reply ends here quietly.
            if (!self || !reply.isObject() || !reply["allow"].isBool() || !reply["allow"].asBool()) return;
            const std::string url = TextOf(reply, "url");
            if (url.empty()) return;
            self->getZovoAuthWebDefaulturl(url, [weak](const std::optional<std::string>& link) {
                // The link is nullopt when the tokens could not be renewed or the zovo token is
                // empty, and then no prompt appears.
                if (auto s = weak.lock(); s && link) s->prompt(1, *link, nullptr);
            });
        },
        [](int64_t code, const std::string& message, const Json::Value&) {
            ApiLogError(std::string(kTag) + " checkBizExperience failed: code=" + std::to_string(code) +
                        ", msg=" + message);
        });
}

// The caller receives the raw reply, while the prompts travel separately through the handler. A
// reply that arrives after the manager is gone is dropped, success included.
void RuzLoginAccMgr::getUserPromotionWithSN(const std::string& sn, ApiSuccess success, FailedBlock failed)
{
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    RuzApiMgr::getUserPromotionWithSN(
        sn,
        [weak, success](int64_t status, const Json::Value& reply) {
            auto self = weak.lock();
            if (!self) return;
            // Banner and dialog each become a link of their own, shown after
            // the caller has its answer.
            for (const auto& entry : {std::pair{"banner_url", 6}, std::pair{"dialog_url", 1}}) {
                // Named copies: a lambda cannot capture a structured binding in every compiler.
                const char* key = entry.first;
                // The type tells the handler what to show: 6 goes with the banner, and 1 with the
                // dialog, the same type checkBizExperience uses.
                const int type = entry.second;
                const std::string url = TextOf(reply, key);
                if (url.empty()) continue;
                // The reply is captured by value because the link may arrive after this callback
                // has returned and its reference has ended. The pointer given to prompt refers to
                // the lambda's own copy.
                self->getZovoAuthWebDefaulturl(url, [weak, type, reply](const std::optional<std::string>& link) {
                    if (auto s = weak.lock(); s && link) s->prompt(type, *link, &reply);
                });
            }
            if (success) success(status, reply);
        },
        Pass(failed));
}

void RuzLoginAccMgr::guidedPlayWithSN(const std::string& sn, ApiSuccess success, FailedBlock failed)
{
    if (sn.empty()) {
        // The refusal is posted to the main queue, so the failure block does not run inside the
        // caller's own call. No request is sent for an empty sn.
        MainQueue::Async([failed] {
            if (failed) failed(600004, "sn 为空", Json::Value());
        });
        return;
    }
    RuzApiMgr::guidedPlayWithSN(sn, std::move(success), Pass(failed));
}

// Works in up to two requests. The user detail gives the model, and only if it reports WeChat as
// authorized is the nickname fetched as well. In that case success waits for the second request,
// and a failure there fails the whole call although the detail was already loaded.
void RuzLoginAccMgr::getZovoAuthInfo(std::function<void(const ZovoAuthModel& model)> success, FailedBlock failed)
{
    RuzApiMgr::getZovoUserDetailWithUserId(
        userid(),
        [success, failed](int64_t status, const Json::Value& reply) {
            if (!reply.isObject()) {
                // Callers hear of an answer they cannot use.
                if (failed) failed(0, "", reply);
                return;
            }
            ZovoAuthModel model = ZovoAuthModel::fromJson(reply);
            if (!model.isauthorizeweixin) {
                if (success) success(model);
                return;
            }
            (void)status;
            // The lambda is mutable because it completes its own copy of the model; captured
            // copies are const otherwise.
            RuzApiMgr::getZovoAuthWechatNickWithSuccess(
                [model, success](const std::string& nick) mutable {
                    // An empty nickname does not overwrite the wxnick that came with the user
                    // detail.
                    if (!nick.empty()) model.wxnick = nick;
                    if (success) success(model);
                },
                Pass(failed));
        },
        Pass(failed));
}

// In spite of its name this fetches: it runs getZovoAuthInfo and stores the result in the API
// data. With both blocks empty it is a silent refresh, which is how the bind, unbind and update
// methods below use it.
void RuzLoginAccMgr::uploadAuthModel(std::function<void(const ZovoAuthModel& model)> success, FailedBlock failed)
{
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    getZovoAuthInfo(
        [weak, success](const ZovoAuthModel& model) {
            // Stored before success is called, so the caller can already read the new authModel.
            // The update captures the model by reference and therefore relies on updateApiData
            // running it before it returns.
            if (auto self = weak.lock()) self->updateApiData([&model](RuzAccApiData& d) { d.authModel = model; });
            if (success) success(model);
        },
        std::move(failed));
}

// The stored plan is what allowedHardWarebind takes its limits from, so this has to have succeeded
// before that method can report more than 0. If the manager is gone by the time of the reply,
// nothing is stored but success still receives the model.
void RuzLoginAccMgr::getZovoServiceInfo(std::function<void(const ZovoServiceModel& model)> success,
                                        FailedBlock failed)
{
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    RuzApiMgr::getZovoServiceInfoWithSuccess(
        [weak, success](int64_t, const Json::Value& reply) {
            ZovoServiceModel model = ZovoServiceModel::fromJson(reply);
            if (auto self = weak.lock()) self->updateApiData([&model](RuzAccApiData& d) { d.zovoServiceModel = model; });
            if (success) success(model);
        },
        Pass(failed));
}

// The parsed binding goes into the API data only; the caller is given the status and the raw
// reply.
void RuzLoginAccMgr::getWechatBindInfo(ApiSuccess success, FailedBlock failed)
{
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    RuzApiMgr::getWechatBindingStatusWithSuccess(
        [weak, success](int64_t status, const Json::Value& reply) {
            ZovoWechatBindingModel model = ZovoWechatBindingModel::fromJson(reply);
            if (auto self = weak.lock()) self->updateApiData([&model](RuzAccApiData& d) { d.wechatBindModel = model; });
            if (success) success(status, reply);
        },
        Pass(failed));
}

// The success block is wrapped, here and in deleteWechatAccount, so that a caller may leave it
// empty.
void RuzLoginAccMgr::getWechatAccountQrcode(ApiSuccess success, FailedBlock failed)
{
    RuzApiMgr::getWechatAccountQrcodeWithSuccess(
        [success](int64_t status, const Json::Value& reply) {
            if (success) success(status, reply);
        },
        Pass(failed));
}

void RuzLoginAccMgr::deleteWechatAccount(ApiSuccess success, FailedBlock failed)
{
    RuzApiMgr::deleteWechatAccountWithSuccess(
        [success](int64_t status, const Json::Value& reply) {
            if (success) success(status, reply);
        },
        Pass(failed));
}

// The account comes from the service model and the token from the logon model, both read when the
// call is made.
void RuzLoginAccMgr::bindWechatWithCode(const std::string& code, bool exclusive, ApiSuccess success,
                                        FailedBlock failed)
{
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    RuzApiMgr::bindWechatWithAccount(
        apiData()->serviceModel.account, zovoToken(), code, exclusive,
        [weak, success](int64_t status, const Json::Value& reply) {
            // The caller is told first and the refresh starts afterwards, so inside success the
            // held authModel still dates from before the bind.
            if (success) success(status, reply);
            if (auto self = weak.lock()) self->uploadAuthModel(nullptr, nullptr);
        },
        Pass(failed));
}

void RuzLoginAccMgr::unbindWechatSuccess(ApiSuccess success, FailedBlock failed)
{
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    RuzApiMgr::unbindWechatWithAccessToken(
        zovoToken(),
        [weak, success](int64_t status, const Json::Value& reply) {
            auto self = weak.lock();
            // The logout test goes first because the session may itself rest on the WeChat logon.
            // If it logs out, neither success nor the refresh follows, and the user learns of it
            // through the logout message. Otherwise the caller is answered and authModel is
            // fetched again.
            if (!self || self->logoutIfNeededAfterThirdPartyUnbind(0, true)) return;
            if (success) success(status, reply);
            self->uploadAuthModel(nullptr, nullptr);
        },
        Pass(failed));
}

// One entry point for changing an identity item, with the type naming the item. The outcome
// depends on it: a password change ends in a logout, any other type in success followed by a
// refresh of authModel.
void RuzLoginAccMgr::updateZovoAuthInfoWithType(const std::string& type, const std::string& target,
                                                const std::string& code, bool isforcible, bool isinitpw,
                                                ApiSuccess success, FailedBlock failed)
{
    const auto& auth = apiData()->authModel;
    // The forcing value is the MD5 of the user id followed directly by the type: id "42" and type
    // "mobile" hash "42mobile". Without isforcible an empty string is sent.
    const std::string forcing = isforcible ? RuzVerify::md5((auth ? auth->userid : std::string()) + type) : "";
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    RuzApiMgr::updateZovoAuthInfoWithType(
        type, target, code, forcing, isinitpw,
        [weak, type, success](int64_t status, const Json::Value& reply) {
            auto self = weak.lock();
            if (!self) return;
            // After a password change the account is logged out with its cache removed. The
            // success block is not called; the logout and its message take its place.
            if (type == "password") {
                self->logoutWithCleanCache(true, LocalizedString("LOGOUT_MESSAGE_PASSWORD_CHANGED"));
                return;
            }
            if (success) success(status, reply);
            self->uploadAuthModel(nullptr, nullptr);
        },
        Pass(failed));
}

// Only the wording of one failure is changed. The caller still receives the original code and
// reply, so it can tell the cases apart by itself.
void RuzLoginAccMgr::addMember(const Json::Value& parameters, ApiSuccess success, FailedBlock failed)
{
    RuzApiMgr::addMemberWithParameters(parameters, std::move(success),
                                       [failed](int64_t code, const std::string& message, const Json::Value& r) {
                                           // The number may sit in the reply or be the code
                                           // itself, so both are compared with 400089. Any other
                                           // failure keeps the message it came with.
                                           const int64_t server = serverCode(code, r);
                                           if (failed)
                                               failed(code, server == 400089 || code == 400089
                                                                ? "该硬件成员不支持二层组网模式"
                                                                : message,
                                                      r);
                                       });
}

// Answers how many more devices may be bound: the plan's router and client allowance less the
// devices already bound. The tokens are renewed first, then the hardware list is read. A failure
// of either step reports 0, so a caller cannot tell it from a full plan by the count.
void RuzLoginAccMgr::allowedHardWarebind(std::function<void(int64_t count)> block)
{
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    auto zero = [block](int64_t, const std::string&, const Json::Value&) {
        if (block) block(0);
    };
    refreshLogonTokens(
        [weak, block, zero](RuzAccLogonModelPtr) {
            RuzApiMgr::getHardwareListWithSuccess(
                [weak, block](int64_t, const Json::Value& reply) {
                    auto self = weak.lock();
                    if (!self) return;
                    // An answer without a device list holds no member (and must
                    // not throw before the block).
                    const Json::Value* list = RuzProductMemberMerge::deviceList(reply);
                    int64_t bound = 0;
                    // Read once before the loop, so that all entries are compared with the same
                    // id.
                    const std::string vpnid = self->vpnid();
                    if (list)
                        for (const Json::Value& e : *list) {
                            if (!e.isObject()) continue;
                            const RuzProductMemberModel m = RuzProductMemberModel::initWithDictionary(e);
                            const int64_t kind = m.deviceKind();
                            // An entry counts only if its networkid is not zero. Beyond that,
                            // kinds 0 and 1 count outright, and another kind only when islocal
                            // accepts our vpnid. A kind 2 device with a networkid that is not
                            // local is therefore left out.
                            if (VpnIntegerOf(Json::Value(m.networkid)) != 0 &&
                                (kind == 0 || kind == 1 || m.islocal(vpnid)))
                                ++bound;
                        }
                    // The plan is the one already held, not fetched here; without it the allowance
                    // is 0 and so is the answer.
                    const auto& plan = self->apiData()->zovoServiceModel;
                    const int64_t allowed = plan ? plan->routernum + plan->clientnum : 0;
                    // With 2 routers and 3 clients allowed, 4 bound devices leave 1. With 7 bound
                    // the difference is -2, and the clamp turns it into 0.
                    if (block) block(std::max<int64_t>(0, allowed - bound));
                },
                zero);
        },
        zero);
}

// Two requests in a row: the device's own information supplies the version type, version and model
// with which the available version is then looked up. The success block belongs to the second
// request; a failure of either reaches the failure block.
void RuzLoginAccMgr::updrage_deviceInfoWithSN(const std::string& sn, ApiSuccess success, FailedBlock failed)
{
    RuzApiMgr::upgradeFetchDeviceInfoWithSN(
        sn,
        [sn, success, failed](int64_t, const Json::Value& reply) {
            // A reply that is not an object is replaced by JsonCpp's null value, on which a const
            // key lookup yields null instead of an error. The second request then goes out with
            // null fields.
            const Json::Value& r = reply.isObject() ? reply : Json::Value::nullSingleton();
            RuzApiMgr::upgradeFetchAvailableVersionWithSN(sn, r["version_type"], r["version"], r["model"], success,
                                                          Pass(failed));
        },
        Pass(failed));
}

// ---- web-console links ----

void RuzLoginAccMgr::_buildSsoUrl(const std::string& url, UrlBlock complete)
{
    // The token is read as it stands, so callers renew it first, as getZovoAuthWebDefaulturl does.
    // There are three results: nullopt without a token, the plain address without a login domain,
    // and otherwise a login link that leads on to the address.
    const std::string token = zovoToken();
    if (token.empty()) {
        // A link without the token signs nobody in.
        ApiLogWarning(std::string(kTag) + " zovo token 为空，不生成链接");
        if (complete) complete(std::nullopt);
        return;
    }
    // The address becomes a parameter value inside another address. Unencoded, an ampersand in its
    // own query would end the parameter early and the rest would be lost to the login page.
    const std::string encoded = RuzVerify::_urlEncode(url);
    ZovoDynamicDomainService::sharedInstance().getDomainSafeForType(
        kLoginDomainType, [url, encoded, token, complete](const std::optional<std::string>& domain) {
            if (!domain || domain->empty()) {
                ApiLogInfo(std::string(kTag) + " tesklogin 为空，返回原始 URL");
                if (complete) complete(url);
                return;
            }
            const std::string link =
                Https(*domain) + "/login/token-login?url=" + encoded + "&token=" + RuzVerify::_urlEncode(token);
            // The link contains the token, so the log gets the masked form only.
            ApiLogDebug(std::string(kTag) + " SSO 链接: " + BaseHttpRequestMgr::maskUrl(link));
            if (complete) complete(link);
        });
}

// The common last step of the web links in this file: renew the tokens, then build the login link.
// A failed renewal gives nullopt rather than a link with an old token.
void RuzLoginAccMgr::getZovoAuthWebDefaulturl(const std::string& url, UrlBlock complete)
{
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    refreshLogonTokens(
        [weak, url, complete](RuzAccLogonModelPtr) {
            if (auto self = weak.lock())
                self->_buildSsoUrl(url, complete);
            else if (complete)
                complete(std::nullopt);
        },
        [complete](int64_t, const std::string&, const Json::Value&) {
            if (complete) complete(std::nullopt);
        });
}

void RuzLoginAccMgr::_getZovoAuthWebPersonalSdwanPath(const std::string& path_in, UrlBlock complete)
{
    // Must stay ahead of the front() call below, which is undefined on an empty string.
    if (path_in.empty()) {
        if (complete) complete(std::nullopt);
        return;
    }
    // The path gets a leading slash here and the host loses a trailing one further down, so the
    // two join with a single slash whichever way each was written.
    const std::string path = path_in.front() == '/' ? path_in : "/" + path_in;
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    ZovoDynamicDomainService::sharedInstance().getDomainSafeForType(
        kPersonalSdwanDomainType, [weak, path, complete](const std::optional<std::string>& domain) {
            auto self = weak.lock();
            if (!self || !domain || domain->empty()) {
                ApiLogWarning(std::string(kTag) + " 获取 personal-sdwan 域名失败，path=" + path);
                if (complete) complete(std::nullopt);
                return;
            }
            std::string base = Https(*domain);
            if (!base.empty() && base.back() == '/') base.pop_back();
            // The finished page address is not returned directly but passed on for the login link.
            // Two domain lookups are thus involved, one for the page and one for the login host;
            // if only the latter is missing, the caller gets the plain page address.
            self->getZovoAuthWebDefaulturl(base + path, complete);
        });
}

std::string RuzLoginAccMgr::groupNetworkId() const
{
    // Holding the returned object in a local keeps it in place while the group model is tested and
    // read. Without a group the result is empty, and the links built from it carry an empty
    // networkid.
    auto d = apiData();
    return d->netgroupModel ? d->netgroupModel->networkid() : std::string();
}

// The value is encoded here for the page's own query, and the whole address again in _buildSsoUrl
// as a parameter of the login link. Both rounds are needed, because each is undone at a different
// stage.
void RuzLoginAccMgr::getZovoAuthWebBypassUrl(UrlBlock complete)
{
    _getZovoAuthWebPersonalSdwanPath("/network/bypass?networkid=" + RuzVerify::_urlEncode(groupNetworkId()), complete);
}

// The networkid is that of the current group, not an argument. Each value is encoded separately so
// that the separators between the parameters stay intact.
void RuzLoginAccMgr::getZovoAuthWebWithInitRouter(UrlBlock complete, const std::string& sn, const std::string& avater,
                                                  const std::string& modelString)
{
    _getZovoAuthWebPersonalSdwanPath("/initRouter/bindRouter?sn=" + RuzVerify::_urlEncode(sn) +
                                         "&networkid=" + RuzVerify::_urlEncode(groupNetworkId()) +
                                         "&avatar=" + RuzVerify::_urlEncode(avater) +
                                         "&model=" + RuzVerify::_urlEncode(modelString),
                                     complete);
}

// Here the caller names the network, so a device outside the current group can be shown. Any
// non-empty showTour adds the flag as true, even the text "false"; leave it empty to omit the
// flag.
void RuzLoginAccMgr::getZovoAuthWebHardwareDetailsUrl(UrlBlock complete, const std::string& networkid,
                                                      const std::string& sn, const std::string& showTour)
{
    _getZovoAuthWebPersonalSdwanPath("/terminal/hardwareDetails?sn=" + RuzVerify::_urlEncode(sn) +
                                         "&networkid=" + RuzVerify::_urlEncode(networkid) +
                                         (showTour.empty() ? "" : "&showTour=true"),
                                     complete);
}

// As with the hardware page, the network comes from the caller and showTour is only tested for
// being empty. The two vpn ids travel as separate parameters and are not compared here.
void RuzLoginAccMgr::getZovoAuthWebMemberDetailsUrl(UrlBlock complete, const std::string& vpnid,
                                                    const std::string& nativeVpnid, const std::string& networkid,
                                                    const std::string& showTour)
{
    _getZovoAuthWebPersonalSdwanPath("/network/member/detail?networkid=" + RuzVerify::_urlEncode(networkid) +
                                         "&vpnid=" + RuzVerify::_urlEncode(vpnid) +
                                         "&nativeVpnid=" + RuzVerify::_urlEncode(nativeVpnid) +
                                         (showTour.empty() ? "" : "&showTour=true"),
                                     complete);
}

// For pages whose address is looked up by number instead of being put together from a path. The
// address found still goes through getZovoAuthWebDefaulturl for the token; a missing or empty one
// gives nullopt.
void RuzLoginAccMgr::shortLinkThenDefault(int64_t type, UrlBlock complete)
{
    std::weak_ptr<RuzLoginAccMgr> weak = weak_from_this();
    RuzShortLink::getShortLinkURL(type, [weak, complete](const std::optional<std::string>& link) {
        auto self = weak.lock();
        if (!self || !link || link->empty()) {
            if (complete) complete(std::nullopt);
            return;
        }
        self->getZovoAuthWebDefaulturl(*link, complete);
    });
}

// The region decides only where the address comes from, a short link or a path on the personal
// domain. Both ways end in the same login link step.
void RuzLoginAccMgr::getZovoAuthWebContactUs(UrlBlock complete)
{
    if (RegionConfig::isRegionGlobal())
        shortLinkThenDefault(19, std::move(complete));
    else
        _getZovoAuthWebPersonalSdwanPath("/contactUs", std::move(complete));
}

// Uses the short link in every region, unlike the contact page above.
void RuzLoginAccMgr::getZovoAuthWebCancelUrl(UrlBlock complete) { shortLinkThenDefault(49, std::move(complete)); }
