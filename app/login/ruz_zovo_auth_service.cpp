/*
 * Turns a target page into a link that signs the user in, by putting the Base64 target and the
 * maker-account token into a token-login URL. The asynchronous build refreshes the tokens, reads
 * the token back from the login manager, asks for the login domain and hands all of it to Wrap;
 * the synchronous one skips the refresh and works with what is at hand. The purchase build adds
 * its query parameters to the page first, then goes through the asynchronous build. Failures with
 * a completion to tell go through Fail, which logs and completes in one step.
 */
#include "app/login/ruz_zovo_auth_service.h"

#include "app/api/api_log.h"
#include "app/api/base_http_request_mgr.h"
#include "app/api/zovo_dynamic_domain.h"
#include "app/foundation/platform/provider_settings.h"
#include "app/foundation/utils/ruz_verify.h"
#include "app/login/ruz_login_acc_mgr.h"
#include "base/base64.h"

namespace {
constexpr const char* kTag = "[RuzZovoAuthService]";
constexpr int64_t kLoginDomainType = 13;

RuzError Err(int64_t code, const std::string& text) { return RuzError{RuzZovoAuthService::kErrorDomain, code, text}; }

// The default is written twice because there may be no current settings object to ask for one.
std::string MainlandLoginHost()
{
    auto s = ProviderSettings::Current();
    return s ? s->String(RuzZovoAuthService::kMainlandLoginHostSetting, "login.zovo.cn") : "login.zovo.cn";
}

// Returns void so that a callback can leave with "return Fail(...)". The completion may be empty;
// the error is logged either way.
void Fail(const RuzZovoAuthService::Completion& completion, int64_t code, const std::string& text)
{
    ApiLogError(std::string(kTag) + " " + text + " (code=" + std::to_string(code) + ")");
    if (completion) completion(std::nullopt, Err(code, text));
}

// The link of `targetURL` with the login domain (or, without one, the
// mainland host; the target itself elsewhere).
std::optional<std::string> Wrap(const std::string& targetURL, const std::string& token, const std::string& domain,
                                bool& unwrapped)
{
    unwrapped = false;
    // Base64 text can hold "+", "/" and "=", which have meanings of their own in a query, so it is
    // URL-encoded on top.
    const std::string encoded = RuzVerify::_urlEncode(Base64Encode(targetURL));
    if (!domain.empty()) return RuzZovoAuthService::_ssoURLWithLoginDomain(domain, encoded, token);
    // The empty domain passed on here makes _ssoURLWithLoginDomain fall back to the mainland host.
    if (ZovoDynamicDomainService::sharedInstance().currentRegion() == "mainland")
        return RuzZovoAuthService::_ssoURLWithLoginDomain("", encoded, token);
    // Elsewhere there is no built-in host to fall back to: the plain target is returned and the
    // token stays out of it.
    unwrapped = true;
    return targetURL;
}
}  // namespace

std::string RuzZovoAuthService::_ssoURLWithLoginDomain(const std::string& loginDomain, const std::string& encodedURL,
                                                       const std::string& token)
{
    std::string base = loginDomain.empty() ? MainlandLoginHost() : loginDomain;
    // The token travels in the link: never over plain HTTP.
    if (base.rfind("http://", 0) == 0) base = base.substr(7);
    if (base.rfind("https://", 0) != 0) base = "https://" + base;
    while (base.size() > 8 && base.back() == '/') base.pop_back();
    // The caller must pass encodedURL already encoded, while the token is encoded here; encoding
    // the redirect again would change what the login service decodes.
    return base + "/login/token-login?redirect=" + encodedURL + "&token=" + RuzVerify::_urlEncode(token);
}

void RuzZovoAuthService::buildSSOURLWithTargetURL(const std::string& targetURL, Completion completion)
{
    if (targetURL.empty()) return Fail(completion, -1, "targetURL 为空");
    RuzLoginAccMgr::shared()->refreshLogonTokens(
        [targetURL, completion](RuzAccLogonModelPtr) {
            // Read from the manager after the refresh, so the link carries the token held now and
            // not one captured before the request.
            const std::string token = RuzLoginAccMgr::shared()->logonModel()->zovoAccessToken();
            if (token.empty()) return Fail(completion, -2, "Zovo access_token 不存在");
            // The target is known not to be empty, so an empty result can only mean that the
            // encoding failed.
            if (Base64Encode(targetURL).empty()) return Fail(completion, -3, "targetURL 编码失败");
            ZovoDynamicDomainService::sharedInstance().getDomainSafeForType(
                kLoginDomainType, [targetURL, token, completion](const std::optional<std::string>& domain) {
                    bool unwrapped = false;
                    auto url = Wrap(targetURL, token, domain.value_or(""), unwrapped);
                    // Wrap returns a URL on each of its paths, which is what allows the
                    // dereference. The link contains the token, hence the mask.
                    ApiLogInfo(std::string(kTag) + " SSO 链接已生成: " + BaseHttpRequestMgr::maskUrl(*url));
                    if (completion) completion(url, std::nullopt);
                });
        },
        [completion](int64_t code, const std::string& message, const Json::Value&) {
            // The refresh's own code is passed through; the fixed text steps in only when it came
            // without a message.
            Fail(completion, code, message.empty() ? "token 刷新失败" : message);
        });
}

std::optional<std::string> RuzZovoAuthService::buildSSOURLWithTargetURL(const std::string& targetURL)
{
    if (targetURL.empty()) {
        ApiLogWarning(std::string(kTag) + " targetURL 为空");
        return std::nullopt;
    }
    // No refresh comes first, so the link is as good as the token the model holds at this moment.
    const std::string token = RuzLoginAccMgr::shared()->logonModel()->zovoAccessToken();
    if (token.empty()) {
        ApiLogWarning(std::string(kTag) + " Zovo access_token 不存在");
        return std::nullopt;
    }
    bool unwrapped = false;
    return Wrap(targetURL, token, ZovoDynamicDomainService::sharedInstance().getDomainForType(kLoginDomainType),
                unwrapped);
}

void RuzZovoAuthService::buildZ5PurchaseSSOURLWithPurchaseURL(const std::string& purchaseURL, Completion completion)
{
    auto mgr = RuzLoginAccMgr::shared();
    std::string target = purchaseURL;
    if (target.empty()) {
        auto data = mgr->apiData();
        if (data->zovoServiceModel) target = data->zovoServiceModel->buyurl;
    }
    if (target.empty()) return Fail(completion, -1, "purchaseURL 为空");
    mgr->refreshLogonTokens(
        [target, completion](RuzAccLogonModelPtr) {
            // Fetched again after the refresh, not captured before it, so the parameters reflect
            // the data held now.
            auto data = RuzLoginAccMgr::shared()->apiData();
            // The network group's id wins; the network's own id is used when the group is absent
            // or its id is empty.
            std::string networkid = data->netgroupModel ? data->netgroupModel->networkid() : "";
            if (networkid.empty() && data->networkModel) networkid = data->networkModel->networkid();
            const std::string end = data->promotion ? data->promotion->end_ttl : "";
            // A target that already has a query gets the parameters after "&".
            const char* sep = target.find('?') == std::string::npos ? "?" : "&";
            // Joined before wrapping, so both parameters travel inside the Base64 redirect and
            // reach the target page, not the login service. Both are sent even when empty: "p?x=1"
            // with no promotion and network id 7 becomes "p?x=1&end_ttl=&networkid=7".
            buildSSOURLWithTargetURL(target + sep + "end_ttl=" + RuzVerify::_urlEncode(end) + "&networkid=" + RuzVerify::_urlEncode(networkid),
                                     completion);
        },
        [completion](int64_t code, const std::string& message, const Json::Value&) {
            Fail(completion, code, message.empty() ? "token 刷新失败" : message);
        });
}
