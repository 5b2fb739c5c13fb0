// The client's own service data and small services: login devices and
// history, recommendation cards, DNS settings, groups, network resources,
// enterprise Wi-Fi, the private-server probe, client states, the message
// centre, feedback, the VPN-id notice, QR parsing, the use-case survey,
// the push token and the download of a file.
#include "app/api/ruz_api_mgr.h"
#include "app/api/private_server_address.h"
#include "app/api/ruz_api_ops.h"
#include "app/foundation/build_info/ruz_app_build_info.h"

using namespace ruz_api_ops;

namespace {

void Get(const std::string& path, const std::optional<HttpHeaders>& h, const Json::Value& q, bool tc,
         RuzApiSuccessBlock success, RuzApiFailureBlock failure)
{
    RuzApiMgr::requestWithUrl(path, kGet, h, q, tc, std::move(success), std::move(failure));
}

void Post(const std::string& path, const std::optional<HttpHeaders>& h, const Json::Value& body, bool tc,
          RuzApiSuccessBlock success, RuzApiFailureBlock failure)
{
    RuzApiMgr::requestWithUrl(path, kPost, h, body, tc, std::move(success), std::move(failure));
}

// Gives an empty string when v is not an object, the key is absent or the value has another type,
// so a number such as 5 also reads as empty. The isObject test must come first, because jsoncpp
// does not allow a lookup by key in an array or a plain value.
std::string Text(const Json::Value& v, const char* key)
{
    return v.isObject() && v[key].isString() ? v[key].asString() : std::string();
}

// Takes a flag in whichever form the reply carries it: true, a non-zero number, or the text 1 or
// true. Text is compared exactly, so "True" and "yes" read as false, as do null, arrays, objects
// and a missing key.
bool Flag(const Json::Value& v, const char* key)
{
    if (!v.isObject() || !v.isMember(key)) return false;
    const Json::Value& f = v[key];
    if (f.isBool()) return f.asBool();
    if (f.isNumeric()) return f.asDouble() != 0;
    if (f.isString()) return f.asString() == "1" || f.asString() == "true";
    return false;
}

}  // namespace

void RuzApiMgr::getVisitDeviceListWithSuccess(RuzApiSuccessBlock success, RuzApiFailureBlock failure)
{
    Json::Value q(Json::objectValue);
    q["pagesize"] = "100";
    Get("/client/v2/visitor/device-list", std::nullopt, q, true, std::move(success), std::move(failure));
}

void RuzApiMgr::getLastVisitDeviceLocateWithSuccess(TwoTextBlock success, RuzApiFailureBlock failure)
{
    // Takes the first entry of the device list. Nothing is sorted here, so the result rests on the
    // order in which the server lists the devices.
    getVisitDeviceListWithSuccess(
        [success](int64_t, const Json::Value& reply) {
            if (!success) return;
            // An empty or missing list is no failure: first stays null, Text gives an empty string
            // for both fields, and success still runs. The caller has to read two empty strings as
            // no known login.
            const bool any = reply.isObject() && reply["list"].isArray() && !reply["list"].empty();
            const Json::Value first = any ? reply["list"][0] : Json::Value();
            success(Text(first, "location"), Text(first, "lastlogintime"));
        },
        std::move(failure));
}

void RuzApiMgr::getEntryListWithDeviceid(const std::string& deviceId, RuzApiSuccessBlock success,
                                         RuzApiFailureBlock failure)
{
    Json::Value q(Json::objectValue);
    q["member_device_id"] = deviceId;
    Get("/client/v2/visitor/login-device-history", std::nullopt, q, true, std::move(success), std::move(failure));
}

void RuzApiMgr::getClientStatusWithUidArr(const Json::Value& uidArr, RuzApiSuccessBlock success,
                                          RuzApiFailureBlock failure)
{
    Json::Value body(Json::objectValue);
    // Anything other than an array is replaced by an empty one, so member goes out as an array in
    // either case.
    body["member"] = uidArr.isArray() ? uidArr : Json::Value(Json::arrayValue);
    Post("/client/v2/vpnid/status", std::nullopt, body, false, std::move(success), std::move(failure));
}

void RuzApiMgr::getNetworkSourceV2SourceWithSuccess(RuzApiSuccessBlock success, RuzApiFailureBlock failure)
{
    Get("/client/v2/network/resourcev2", std::nullopt, Json::Value(), false, std::move(success), std::move(failure));
}

void RuzApiMgr::getRecommendWithAction(const std::string& action, RuzApiSuccessBlock success,
                                       RuzApiFailureBlock failure)
{
    Json::Value q(Json::objectValue);
    q["action"] = action;
    Get("/v1/user-info/recommended", headerWithType(0), q, true, std::move(success), std::move(failure));
}

void RuzApiMgr::getDNSInfoWithSuccess(RuzApiSuccessBlock success, RuzApiFailureBlock failure)
{
    // A private server without a scheme is put in front of the path by the
    // pipeline itself (with https://).
    // pipeline itself (with https://); one of another scheme gets no URL there.
    const RuzApiPrivateDomain p = privateDomain();
    // The parsed base is used only when the private domain is switched on and the address is of
    // the usable kind. Otherwise base is empty and the request carries the bare path /v1/dns/info.
    const PrivateServerAddress a = ParsePrivateServerAddress(p.privateDomain);
    const std::string base =
        p.usePrivateDomain && a.kind == PrivateServerAddress::kUsable ? a.base : std::string();
    Get(base + "/v1/dns/info", std::nullopt, Json::Value(), false, std::move(success), std::move(failure));
}

void RuzApiMgr::getVpnidGroupsWithUserId(const std::optional<int64_t>& userId, const std::string& keyword,
                                         const std::optional<int64_t>& page, const std::optional<int64_t>& pageSize,
                                         RuzApiSuccessBlock success, RuzApiFailureBlock failure)
{
    Json::Value q(Json::objectValue);
    // Each filter is sent only when given. The optionals are tested for presence and not for
    // value, so page 0 still goes out: keyword "dev" and page 0 with nothing else gives
    // keyword=dev and page=0.
    if (userId) q["user_id"] = std::to_string(*userId);
    if (!keyword.empty()) q["keyword"] = keyword;
    if (page) q["page"] = std::to_string(*page);
    if (pageSize) q["page_size"] = std::to_string(*pageSize);
    Get("/v1/vpnid/groups", std::nullopt, q.empty() ? Json::Value() : q, true, std::move(success),
        std::move(failure));
}

void RuzApiMgr::getDeviceGroupsWithSuccess(RuzApiSuccessBlock success, RuzApiFailureBlock failure)
{
    Get("/devices/groups", std::nullopt, Json::Value(), true, std::move(success), std::move(failure));
}

// Stores nothing: it sends one GET to the check address built from the input and hands on the
// outcome, so keeping the address is left to the caller. Both refusals use the code kMissing and
// differ only in their text.
void RuzApiMgr::addLocalDomain(const std::string& address, RuzApiSuccessBlock success, RuzApiFailureBlock failure)
{
    if (address.empty()) return Fail(failure, kMissing, "address 为空");
    // Only an HTTPS address is checked; anything else is refused unsent.
    const std::string url = PrivateServerCheckURL(address);
    if (url.empty()) return Fail(failure, kMissing, "address 不可用");
    Get(url, std::nullopt, Json::Value(), false, std::move(success),
        std::move(failure));
}

void RuzApiMgr::getWifiListWithSuccess(RuzApiSuccessBlock success, RuzApiFailureBlock failure)
{
    Get("/v1/radius/wifi-info", std::nullopt, Json::Value(), false, std::move(success), std::move(failure));
}

void RuzApiMgr::getwifiCerWithSuccess(RuzApiSuccessBlock success, RuzApiFailureBlock failure)
{
    Get("/v1/radius/cert", std::nullopt, Json::Value(), false, std::move(success), std::move(failure));
}

// Two requests run one after the other: the second starts inside the success callback of the
// first. If either fails, failure runs and the caller gets no list, even when the service message
// had already arrived.
void RuzApiMgr::requestMyMessageListWithSuccess(ListBlock success, RuzApiFailureBlock failure)
{
    _getMessageServiceWithSuccess(
        [success, failure](int64_t, const Json::Value& service) {
            Json::Value list(Json::arrayValue);
            // The service reply is one message and goes first as a single entry; the items of the
            // verify array follow. One service object and three verify items make a list of four.
            if (service.isObject()) list.append(service);
            _getMessageVerifyWithIsRead(
                true,
                [list, success](int64_t, const Json::Value& verify) mutable {
                    // The lambda is mutable because it appends to its own captured copy of list,
                    // which would otherwise be const. A reply that is not an array adds nothing
                    // but still ends in success, so the list can be empty.
                    if (verify.isArray())
                        for (const Json::Value& m : verify) list.append(m);
                    if (success) success(list);
                },
                failure);
        },
        failure);
}

void RuzApiMgr::requestVerifyWithIsRead(bool isRead, RuzApiSuccessBlock success, RuzApiFailureBlock failure)
{
    _getMessageVerifyWithIsRead(isRead, std::move(success), std::move(failure));
}

void RuzApiMgr::_getMessageServiceWithSuccess(RuzApiSuccessBlock success, RuzApiFailureBlock failure)
{
    Get("/client/v2/message/service", std::nullopt, Json::Value(), false, std::move(success), std::move(failure));
}

void RuzApiMgr::_getMessageVerifyWithIsRead(bool isRead, RuzApiSuccessBlock success, RuzApiFailureBlock failure)
{
    Json::Value q(Json::objectValue);
    q["isread"] = isRead ? "1" : "0";
    Get("/client/v2/message/verify", std::nullopt, q, false, std::move(success), std::move(failure));
}

void RuzApiMgr::uploadFeedbackWithContent(const std::string& content, const std::string& contact,
                                          RuzApiSuccessBlock success, RuzApiFailureBlock failure)
{
    Json::Value body(Json::objectValue);
    body["content"] = content;
    body["contact_way"] = contact;
    body["osversion"] = OsVersionId();
    body["client"] = "zudadizudid";
    body["version"] = RuzAppBuildInfo::configVersion();
    Post("/feedbacks", std::nullopt, body, false, std::move(success), std::move(failure));
}

void RuzApiMgr::vpnidNotifyWithVpnId(const std::string& vpnid, RuzApiSuccessBlock success, RuzApiFailureBlock failure)
{
    // r is drawn once and kept, since it goes into both the body and the digest; a second draw
    // would leave key out of step with the r that is sent. The order vpnid, setting, r matters
    // too: swapping the parts changes key.
    const std::string r = Random8();
    Json::Value body(Json::objectValue);
    body["r"] = r;
    body["vpnid"] = vpnid;
    body["key"] = Md5(vpnid + Setting(kNotifyProofMarkerSetting) + r);
    Post("/client/v2/vpnid/notify", std::nullopt, body, false, std::move(success), std::move(failure));
}

void RuzApiMgr::parseQRCodeContent(const std::string& content, RuzApiSuccessBlock success,
                                   RuzApiFailureBlock failure)
{
    Json::Value body(Json::objectValue);
    body["content"] = content;
    Post("/v1/user-info/qrcode-parse", headerWithType(0), body, true, std::move(success), std::move(failure));
}

void RuzApiMgr::getSencesStatus(SurveyBlock completion)
{
    Get(
        "/activity/usecase/scene-status", std::nullopt, Json::Value(), false,
        [completion](int64_t, const Json::Value& reply) {
            if (!completion) return;
            // True only when isCollect is set and the other two flags are not. With isExist 0,
            // isCollect 1 and isSelectShown absent the result is true; an absent isCollect gives
            // false, because Flag reads a missing key as false.
            const bool show = !Flag(reply, "isExist") && Flag(reply, "isCollect") && !Flag(reply, "isSelectShown");
            std::optional<std::string> url;
            // The address is passed on whatever show says. It stays unset unless the reply holds a
            // string, and an empty string counts as set.
            if (reply.isObject() && reply["ent7tryURL"].isString()) url = reply["ent7tryURL"].asString();
            completion(show, url);
        },
        [completion](int64_t, const std::string&, const Json::Value&) {
            // A failed request ends in the same completion block, as nothing to show and no
            // address; the code and the message are dropped.
            if (completion) completion(false, std::nullopt);
        });
}

void RuzApiMgr::getScenesImagesWithSuccess(RuzApiSuccessBlock success, RuzApiFailureBlock failure)
{
    Get("/activity/scenes/imgs", std::nullopt, Json::Value(), false, std::move(success), std::move(failure));
}

void RuzApiMgr::submitSencesWithUserid(const std::string& userid, const std::string& selectedStr,
                                       const std::string& otherStr, RuzApiSuccessBlock success,
                                       RuzApiFailureBlock failure)
{
    const std::string r = Random8();
    Json::Value body(Json::objectValue);
    body["type"] = "1";
    body["other"] = otherStr;
    body["selected"] = selectedStr;
    body["service"] = "UserNoAuth";
    body["r"] = r;
    body["userid"] = userid;
    // The digest takes in the service text, the userid and the r that the body carries, so a
    // change to one of these in the body has to be made here too.
    body["key"] = Md5("UserNoAuth" + userid + Setting(kSurveyProofMarkerSetting) + r);
    Post("/activity/usecase/scene", std::nullopt, body, false, std::move(success), std::move(failure));
}

// Sends the same answers as submitSencesWithUserid, but the bearer token stands in for userid,
// service, r and key, which are therefore left out of the body.
void RuzApiMgr::submitSencesWithToken(const std::string& token, const std::string& selectedStr,
                                      const std::string& otherStr, RuzApiSuccessBlock success,
                                      RuzApiFailureBlock failure)
{
    Json::Value body(Json::objectValue);
    body["type"] = "1";
    body["other"] = otherStr;
    body["selected"] = selectedStr;
    Post("/activity/usecase/scene", HttpHeaders{{"Authorization", "Bearer " + token}}, body, false,
         std::move(success), std::move(failure));
}

void RuzApiMgr::apnsResisterWithDeviceToken(const std::string& deviceToken, RuzApiSuccessBlock success,
                                            RuzApiFailureBlock failure)
{
    Json::Value body(Json::objectValue);
    body["device-token"] = deviceToken;
    body["device"] = "Mac";
    body["os"] = OsText();
    Post("/client/v2/apns/register", std::nullopt, body, false, std::move(success), std::move(failure));
}

HttpTaskPtr RuzApiMgr::downloadWithUrl(const std::string& url, const std::string& filePath,
                                       HttpDownloadSuccess succeed, HttpFailure failed)
{
    // Goes straight to BaseHttpRequestMgr and not through requestWithUrl, so url has to be
    // complete: no host is put before it here, and the header set is empty.
    return BaseHttpRequestMgr::DownloadRequestWithUrlStr(url, {}, filePath, true, std::move(succeed),
                                                         std::move(failed));
}
