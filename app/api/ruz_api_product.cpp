// The maker account's product side: networks, their members, the VPN state
// of members, deleting a VPN-id member and the business-experience check.
// Every call is the maker account's (header type 1, token check on).
#include "app/api/ruz_api_mgr.h"
#include "app/api/ruz_api_ops.h"
#include "app/foundation/utils/ruz_verify.h"

using namespace ruz_api_ops;

// The null value means that no parameters go with this POST.
void RuzApiMgr::getNetworkListWithSuccess(RuzApiSuccessBlock success, RuzApiFailureBlock failed)
{
    MakerRequest("/product/network/list", kPost, Json::Value(), std::move(success), std::move(failed));
}

// The id goes in the body rather than the path, so it needs no encoding and is not checked here;
// an empty one is sent as it is.
void RuzApiMgr::refreshNetworkWithNetworkId(const std::string& networkId, RuzApiSuccessBlock success,
                                            RuzApiFailureBlock failed)
{
    Json::Value body(Json::objectValue);
    body["networkid"] = networkId;
    MakerRequest("/product/network/refresh", kPost, body, std::move(success), std::move(failed));
}

void RuzApiMgr::queryChangeQuantitlyWithSuccess(RuzApiSuccessBlock success, RuzApiFailureBlock failed)
{
    MakerRequest("/product/network/change-quantity", kGet, Json::Value(), std::move(success), std::move(failed));
}

// Hands the caller's parameters on untouched. Their field names and completeness are the caller's
// duty, as nothing is checked before sending; removeMemberWithParameters works the same way.
void RuzApiMgr::addMemberWithParameters(const Json::Value& parameters, RuzApiSuccessBlock success,
                                        RuzApiFailureBlock failed)
{
    MakerRequest("/product/network/add-member", kPost, parameters, std::move(success), std::move(failed));
}

void RuzApiMgr::removeMemberWithParameters(const Json::Value& parameters, RuzApiSuccessBlock success,
                                           RuzApiFailureBlock failed)
{
    MakerRequest("/product/network/remove-member", kPost, parameters, std::move(success), std::move(failed));
}

void RuzApiMgr::getHardwareListWithSuccess(RuzApiSuccessBlock success, RuzApiFailureBlock failed)
{
    Json::Value q(Json::objectValue);
    // The filter is one text with its names joined by a comma, not a JSON array, and the licence
    // flag below is the text "1", not a number.
    q["without-module"] = "ap-series,switch-series";
    q["with-network-license"] = "1";
    MakerRequest("/product/member/list", kGet, q, std::move(success), std::move(failed));
}

void RuzApiMgr::requestMemberVpnStatusWithVisitors(const Json::Value& visitors, RuzApiSuccessBlock success,
                                                   RuzApiFailureBlock failed)
{
    Json::Value body(Json::objectValue);
    // Anything but an array, null included, is replaced by an empty array, so visitor keeps one
    // JSON type and the request still goes out.
    body["visitor"] = visitors.isArray() ? visitors : Json::Value(Json::arrayValue);
    MakerRequest("/product/member/status", kPost, body, std::move(success), std::move(failed));
}

void RuzApiMgr::setVpnStatusOn(bool on, const std::string& memberId, RuzApiSuccessBlock success,
                               RuzApiFailureBlock failed)
{
    Json::Value body(Json::objectValue);
    body["member"] = memberId;
    // The flag travels as a word, so true is sent as "on" and not as a JSON boolean.
    body["state"] = on ? "on" : "off";
    MakerRequest("/product/member/set-state", kPut, body, std::move(success), std::move(failed));
}

void RuzApiMgr::deleteMemberWithVpnid(const std::string& vpnid, RuzApiSuccessBlock success, RuzApiFailureBlock failed)
{
    // An empty id is answered with code 600004 and no request. The failure comes through the main
    // queue, so it reaches the caller after this method has returned; with an empty failure block
    // nothing is reported.
    if (vpnid.empty()) return Fail(failed, kMissing, "vpnid 不能为空");
    // A DELETE carries no body: the VPN id goes in the query.
    MakerRequest("/product/vpnid/delete?vpnid=" + RuzVerify::_urlEncode(vpnid), kDelete, Json::Value(), std::move(success),
          std::move(failed));
}

// This path begins with /v1, unlike the /product paths of the other calls here, yet it goes
// through the same maker header and token check.
void RuzApiMgr::checkBizExperienceWithSuccess(RuzApiSuccessBlock success, RuzApiFailureBlock failed)
{
    MakerRequest("/v1/user-service/check-biz-experience", kGet, Json::Value(), std::move(success), std::move(failed));
}
