/*
 * Asks the provider for the campaign of one advert position and turns the first entry of the reply
 * into a record. An empty key or token is answered through failure within the call itself, before
 * a request is built. After that there are two outcomes: a failed request goes to failure with its
 * status, while a reply of the wrong shape is logged and reaches success as null.
 */
#include "app/messaging/advert/zovo_advertising_api.h"

#include "app/api/api_log.h"
#include "app/foundation/platform/provider_settings.h"

namespace {

constexpr const char* kApiTag = "[ZovoAdvertising.Api] ";

void RemoveAll(std::string& s, const std::string& what)
{
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what)) s.erase(at, what.size());
}

}  // namespace

std::string ZovoAdvertisingApi::hostForDomain(const std::optional<std::string>& domain)
{
    std::string host = domain.value_or("");
    if (host.empty()) {
        // The client API's built-in host, as the request layer falls back to it.
        auto s = ProviderSettings::Current();
        host = s ? s->String("product_api_host") : std::string();
    }
    RemoveAll(host, "https://");
    RemoveAll(host, "http://");
    const size_t first = host.find_first_not_of('/');
    if (first == std::string::npos) return "";
    const size_t last = host.find_last_not_of('/');
    return host.substr(first, last - first + 1);
}

void ZovoAdvertisingApi::getAdvertisingWithKey(const std::string& key, const std::string& token,
                                               const std::optional<std::string>& domain, Success success,
                                               Failure failure)
{
    if (key.empty()) {
        if (failure) failure(400, "广告位 Key 不能为空");
        return;
    }
    if (token.empty()) {
        if (failure) failure(400, "Token 不能为空");
        return;
    }
    const std::string url = "https://" + hostForDomain(domain) + "/softwares/materials/campaign/" + key;
    Json::Value params(Json::objectValue);
    params["clear"] = "1";
    HttpHeaders headers;
    headers["Authorization"] = "Bearer " + token;
    logRequestWithURL(url, "GET", params, headers);
    getJson<ZovoAdvertisingApi>(
        url, params, headers, url,
        [key, success](const Json::Value& reply) {
            // The order of the checks matters: each one makes the next access valid, from object
            // to member to array to first element. A failed check leaves campaign null.
            ZovoAdvertisingModelPtr campaign;
            if (!reply.isObject() || reply.empty()) {
                ApiLogError(std::string(kApiTag) + "响应数据解析失败: successData 不是字典类型或为空 | key: " + key);
            } else if (!reply.isMember("campaigns")) {
                ApiLogWarning(std::string(kApiTag) + "数据格式异常: campaigns 字段不存在 | key: " + key);
            } else if (!reply["campaigns"].isArray()) {
                ApiLogWarning(std::string(kApiTag) + "数据格式异常: campaigns 不是数组类型 | key: " + key);
            } else if (reply["campaigns"].empty()) {
                ApiLogWarning(std::string(kApiTag) + "数据格式异常: campaigns 数组为空 | key: " + key);
            } else if (!reply["campaigns"][0].isObject()) {
                ApiLogWarning(std::string(kApiTag) + "数据格式异常: campaigns[0] 不是字典类型 | key: " + key);
            } else {
                campaign = ZovoAdvertisingModel::modelWithDictionary(reply["campaigns"][0]);
            }
            if (success) success(campaign);
        },
        [failure](const Json::Value&, int64_t status, const std::string& message) {
            if (failure) failure(status, message);
        });
}
