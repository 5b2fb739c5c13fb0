// The account's hardware boxes: binding, information and initialization,
// firmware upgrade, sub-devices and USB file sharing, online state, SIM
// data, the guided first use and the promotion of a box. Requests the box
// service answers for one box name it in "x-teskbox".
#include "app/api/ruz_api_mgr.h"
#include "app/api/ruz_api_ops.h"
#include "app/foundation/runtime/dispatch.h"

using namespace ruz_api_ops;

namespace {

const char* const kNoSnText = "SN 不能为空";

// Passes everything on unchanged, including an absent header, which is a valid argument here and
// means that no header set was chosen.
void Send(const std::string& path, uint64_t method, const std::optional<HttpHeaders>& h, const Json::Value& p,
          bool tc, RuzApiSuccessBlock success, RuzApiFailureBlock failed)
{
    RuzApiMgr::requestWithUrl(path, method, h, p, tc, std::move(success), std::move(failed));
}

// The header type with the box's serial number (and the verification
// marker); none for a serial number unfit for a header.
std::optional<HttpHeaders> BoxHeaders(int64_t type, const std::string& sn, bool verification)
{
    // Tested before any header is built, so an empty serial number or one with a line break yields
    // none rather than a partial set.
    const std::optional<std::string> value = HeaderValue(sn);
    if (!value) return std::nullopt;
    HttpHeaders h = RuzApiMgr::headerWithType(type);
    h["x-teskbox"] = *value;
    if (verification) h["X-Auth-Verification"] = "2.0";
    return h;
}

// The method is fixed to GET, also for calls that change something on the box, such as
// setHardwareInitWithSn.
void ToBox(const std::string& path, int64_t type, const std::string& sn, bool verification,
           const Json::Value& parameters, RuzApiSuccessBlock success, RuzApiFailureBlock failed)
{
    const std::optional<HttpHeaders> h = BoxHeaders(type, sn, verification);
    // An absent header set must stop here. Send would accept it, and the request would go out
    // without naming a box.
    if (!h) return Fail(failed, kMissing, kNoSnText);
    Send(path, kGet, h, parameters, true, std::move(success), std::move(failed));
}

}  // namespace

// Sends forced as a JSON boolean. The serial number goes in the body, so neither the path nor the
// header check applies to it.
void RuzApiMgr::bindHardwareWithSN(const std::string& sn, bool force, const std::string& password,
                                   const std::string& mackey, RuzApiSuccessBlock success, RuzApiFailureBlock failed)
{
    Json::Value body(Json::objectValue);
    body["sn"] = sn;
    body["forced"] = force;
    body["mackey"] = mackey;
    // The password belongs to a forced binding only; otherwise it is dropped, even if the caller
    // gave one.
    if (force) body["password"] = password;
    Send("/product/teskbox/bind", kPost, headerWithType(1), body, true, std::move(success), std::move(failed));
}

void RuzApiMgr::deleteDeviceWithSN(const std::string& sn, RuzApiSuccessBlock success, RuzApiFailureBlock failed)
{
    // The serial number becomes part of the path, so "", "." and ".." are refused with code 600004
    // and nothing is unbound.
    const std::optional<std::string> segment = PathSegment(sn);
    if (!segment) return Fail(failed, kMissing, kNoSnText);
    Send("/product/teskbox/unbind/" + *segment, kPost, headerWithType(1), Json::Value(), true, std::move(success),
         std::move(failed));
}

// Asks without a header set and without the token check, unlike the unbinding call, which uses the
// maker's header.
void RuzApiMgr::getHardwareInfoWithSn(const std::string& sn, RuzApiSuccessBlock success, RuzApiFailureBlock failed)
{
    const std::optional<std::string> segment = PathSegment(sn);
    if (!segment) return Fail(failed, kMissing, kNoSnText);
    Send("/product/teskbox/info/" + *segment, kGet, std::nullopt, Json::Value(), false, std::move(success),
         std::move(failed));
}

// Two lookups in a row: the MAC address gives a serial number, and that gives the box's
// information. The caller's success block sees only the second reply; the first one is passed on
// only if it names no box.
void RuzApiMgr::getDeviceInfoWithMac(const std::string& mac, RuzApiSuccessBlock success, RuzApiFailureBlock failed)
{
    Json::Value q(Json::objectValue);
    q["mac"] = mac;
    Send(
        "/devices/-/info", kGet, headerWithType(1), q, true,
        [success, failed](int64_t status, const Json::Value& reply) {
            // The object test comes first because jsoncpp refuses member access on an array or a
            // text. A missing, non-text or empty sn counts as unnamed.
            const bool named = reply.isObject() && reply["sn"].isString() && !reply["sn"].asString().empty();
            if (!named) {
                // The chain stops here: the caller learns why.
                if (failed) failed(status, "response error", reply);
                return;
            }
            // The serial number is checked again there, so a reply naming ".." ends in the
            // missing-argument failure.
            getHardwareInfoWithSn(reply["sn"].asString(), success, failed);
        },
        failed);
}

void RuzApiMgr::getHardwareStatusWithSn(const std::string& sn, RuzApiSuccessBlock success, RuzApiFailureBlock failed)
{
    ToBox("/api/init_get", 1, sn, false, Json::Value(), std::move(success), std::move(failed));
}

void RuzApiMgr::setHardwareInitWithSn(const std::string& sn, RuzApiSuccessBlock success, RuzApiFailureBlock failed)
{
    Json::Value q(Json::objectValue);
    // The value to set travels as a GET parameter, as the text "1".
    q["initialization"] = "1";
    ToBox("/api/init_set", 1, sn, true, q, std::move(success), std::move(failed));
}

void RuzApiMgr::upgradeFetchDeviceInfoWithSN(const std::string& sn, RuzApiSuccessBlock success,
                                             RuzApiFailureBlock failed)
{
    // Here the serial number is used in the path and in the header, and both checks are needed:
    // ".." would pass as a header value, while one with a line break could be encoded for the path
    // but is refused by ToBox.
    const std::optional<std::string> segment = PathSegment(sn);
    if (!segment) return Fail(failed, kMissing, kNoSnText);
    ToBox("/devices/" + *segment + "/info", 1, sn, false, Json::Value(), std::move(success), std::move(failed));
}

void RuzApiMgr::upgradeFetchAvailableVersionWithSN(const std::string& sn, const Json::Value& versionType,
                                                   const Json::Value& version, const Json::Value& model,
                                                   RuzApiSuccessBlock success, RuzApiFailureBlock failed)
{
    Json::Value q(Json::objectValue);
    // The caller may pass JSON of different kinds: 3 becomes "3", true becomes "1" and null
    // becomes "", so the field is present in each case.
    q["versiontype"] = TextForm(versionType);
    q["model"] = TextForm(model);
    q["version"] = TextForm(version);
    ToBox("/softwares/RUZ_TESKBOX", 1, sn, false, q, std::move(success), std::move(failed));
}

void RuzApiMgr::upgradeApplyDeployWithSN(const std::string& sn, RuzApiSuccessBlock success, RuzApiFailureBlock failed)
{
    Json::Value body(Json::objectValue);
    // Appending to a field not yet set makes it an array, so the body holds a list with this one
    // serial number.
    body["sn"].append(sn);
    body["deploy_type"] = "upgrade";
    Send("/v1/teskbox-deploy/apply", kPost, headerWithType(1), body, true, std::move(success), std::move(failed));
}

void RuzApiMgr::requestRouterSubDeviceWithSN(const std::string& sn, RuzApiSuccessBlock success,
                                             RuzApiFailureBlock failure)
{
    Json::Value q(Json::objectValue);
    // The box is named in the parameters, not in x-teskbox, so the header check does not apply.
    q["sn"] = sn;
    q["key"] = "sub_devices";
    Send("/client/v2/initiative/data", kGet, std::nullopt, q, true, std::move(success), std::move(failure));
}

void RuzApiMgr::requestRouterSambaWithSN(const std::string& sn, RuzApiSuccessBlock success,
                                         RuzApiFailureBlock failure)
{
    ToBox("/devices/-/detail", 0, sn, false, Json::Value(), std::move(success), std::move(failure));
}

// Differs from requestRouterSambaWithSN in its path and in the verification marker that the true
// argument adds.
void RuzApiMgr::requestRouterSamba_get_ex_WithSN(const std::string& sn, RuzApiSuccessBlock success,
                                                 RuzApiFailureBlock failure)
{
    ToBox("/api/usb_file_samba_get_ex", 0, sn, true, Json::Value(), std::move(success), std::move(failure));
}

void RuzApiMgr::getRouterStatusWithSnArr(const Json::Value& snArr, RuzApiSuccessBlock success,
                                         RuzApiFailureBlock failure)
{
    if (!snArr.isArray() || snArr.empty()) {
        // With no boxes to ask about, the answer is made locally: status 200 and an empty object.
        // It is queued on the main queue so that the block does not run before this method
        // returns.
        if (success) MainQueue::Async([success] { success(200, Json::Value(Json::objectValue)); });
        return;
    }
    Json::Value body(Json::objectValue);
    body["sn"] = snArr;
    Send("/teskaux/router-status", kPost, headerWithType(2), body, true, std::move(success), std::move(failure));
}

// Wraps the serial number in a one-element array, uses the list request and reduces the reply, an
// object keyed by serial number, to one flag.
void RuzApiMgr::getRouterStatusWithSn(const std::string& sn, FlagBlock success, RuzApiFailureBlock failure)
{
    if (sn.empty()) return Fail(failure, kMissing, kNoSnText);
    Json::Value one(Json::arrayValue);
    one.append(sn);
    getRouterStatusWithSnArr(
        one,
        [sn, success, failure](int64_t status, const Json::Value& reply) {
            // Without this check a box missing from the reply would read as null and be reported
            // as offline; instead it is a failure.
            if (!reply.isObject() || !reply.isMember(sn)) {
                if (failure) failure(status, "response error", reply);
                return;
            }
            const Json::Value& state = reply[sn];
            // Exactly the text "ONLINE" gives true. Other texts, other letter case and non-text
            // values give false.
            if (success) success(state.isString() && state.asString() == "ONLINE");
        },
        failure);
}

void RuzApiMgr::requestDeviceSimWithSnPayloads(const Json::Value& sns, RuzApiSuccessBlock success,
                                               RuzApiFailureBlock failed)
{
    Json::Value body(Json::objectValue);
    // A value that is not an array becomes an empty one. Unlike getRouterStatusWithSnArr, an empty
    // list is still sent.
    body["sns"] = sns.isArray() ? sns : Json::Value(Json::arrayValue);
    Send("/v1/device/sim", kPost, headerWithType(1), body, true, std::move(success), std::move(failed));
}

void RuzApiMgr::guidedPlayWithSN(const std::string& sn, RuzApiSuccessBlock success, RuzApiFailureBlock failed)
{
    Json::Value q(Json::objectValue);
    q["sn"] = sn;
    Send("/v1/device/guided-play", kGet, headerWithType(1), q, true, std::move(success), std::move(failed));
}

void RuzApiMgr::getUserPromotionWithSN(const std::string& sn, RuzApiSuccessBlock success, RuzApiFailureBlock failed)
{
    Json::Value q(Json::objectValue);
    // The serial number is optional: without it the parameters stay an empty object and the
    // request is made all the same.
    if (!sn.empty()) q["sn"] = sn;
    Send("/v1/user-info/promotion", kGet, headerWithType(1), q, true, std::move(success), std::move(failed));
}
