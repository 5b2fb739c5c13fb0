// Forwarded push messages, the push channel, message and scene times, and the
// work only the daemon may do: upgrade, restart of the application, the
// answer to a local-authorization request.
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "base/clock.h"
#include "core/client/vpn_client_common.h"
#include "core/other/config.h"
#include "core/startup/rpc_params.h"
#include "core/startup/vpn_client_rpc_service.h"
#include "vpn/vpn_http_other.h"

using rpc_params::Params;

namespace {

// Writes the value over several lines, for the log only.
std::string Indented(const Json::Value& v) { return Json::StyledWriter().write(v); }

constexpr const char* kNoPendingRequest = "no pending request";
constexpr const char* kNoExternalTun = "external tunnel descriptors are not supported";

}  // namespace

void VPNClientRpcService::RefreshNotify(request& req, response& rsp, session_ptr)
{
    Guard("RefreshNotify", false, rsp, [&] {
        LOG_DEBUG("[rpc] RefreshNotify value=%s", Indented(req.parameters()).c_str());
        Params p(req.parameters());
        // This "action" lies inside the parameters and names the forwarded message, not the RPC
        // action that led here.
        const std::string kind = p.Text("action");
        // Set before the kind is looked at, so a kind that matches no branch does nothing and is
        // still answered with true.
        rsp["return"] = true;
        VpnClientCommon& c = ClientOrThrow();
        // The caller passed the frame's check for this action.
        const EPushOrigin o = EPushOrigin::kAuthorisedCaller;
        if (kind == "reset") c.OnMySubscriberReset(o);
        else if (kind == "unbind-mobile") c.OnMySubscriberUnbindMobile(o);
        else if (kind == "bind-mobile") c.OnMySubscriberBindMobile(o, p.Text("mobile"));
        else if (kind == "change-pwd") c.OnMySubscriberPwdChanged(o);
        else if (kind == "logout") {
            // Both values are read before the client is called, so a mistyped one throws while
            // nothing has happened yet. The branches for change-login-device and member-login keep
            // the same order.
            const bool relogin = p.Bool("relogin");
            const std::string message = p.Text("message");
            c.OnMySubscriberLogout(o, relogin, message);
        } else if (kind == "bind-weixin") c.OnMySubscriberBindWechat(o, p.Text("nick"));
        else if (kind == "unbind-weixin") c.OnMySubscriberUnbindWechat(o);
        else if (kind == "bind-mac") c.OnMySubscriberBindMac(o, p.Text("mac"));
        else if (kind == "change-notice") c.OnMySubscriberChangeNotice(o);
        else if (kind == "change-resource") c.OnMySubscriberChangeResource(o);
        else if (kind == "change-login-device") {
            const std::string op = p.Text("op");
            const int device = p.Int("deviceid");
            c.OnMySubscriberChangeLoginDevice(o, op, device);
        } else if (kind == "member-login") {
            const int platform = p.Int("platform");
            const std::string device = p.Text("device");
            c.OnMySubscriberMemberLogin(o, platform, device);
        } else if (kind == "otp-operate") c.OnMySubscriberOptStatus(o, p.Int("otpstatus"));
        else if (kind == "logout_delete") c.OnMySubscriberCustomizedQuite(o);
    });
}

void VPNClientRpcService::GetSubscribeMsg(request&, response& rsp, session_ptr)
{
    // Answers with "status" and "msg" instead of "return", so it catches for itself. Both keys are
    // set on failure as well, with false and an empty text.
    try {
        std::string message;
        const bool ok = ClientOrThrow().GetSubscribeMessage(message);
        rsp["status"] = ok;
        rsp["msg"] = message;
    } catch (const std::exception& e) {
        rsp["status"] = false;
        rsp["msg"] = std::string();
        LOG_ERROR("[rpc] GetSubscribeMsg exception error, cause %s", e.what());
    }
}

void VPNClientRpcService::GetPushMsgList(request&, response& rsp, session_ptr)
{
    // Declared outside the try because "msglist" is sent in either case.
    Json::Value list(Json::arrayValue);
    try {
        std::vector<VPNPushMsg> messages;
        ClientOrThrow().GetPushMessageList(messages);
        for (const VPNPushMsg& m : messages) {
            Json::Value v(Json::objectValue);
            v["id"] = m.id;
            v["title"] = m.title;
            v["content"] = m.content;
            list.append(std::move(v));
        }
    } catch (const std::exception& e) {
        // Drops entries added before the throw, so a caller gets the whole list or an empty one,
        // never part of it.
        list = Json::Value(Json::arrayValue);
        LOG_ERROR("[rpc] GetPushMsgList exception error, cause %s", e.what());
    }
    rsp["msglist"] = std::move(list);
}

void VPNClientRpcService::DoPushMsg(request& req, response& rsp, session_ptr)
{
    Guard("DoPushMsg exception", false, rsp, [&] {
        LOG_INFO("[rpc] DoPushMsg");
        Params p(req.parameters());
        const uint32_t count = p.UInt("count");
        const int opt = p.Int("opt");
        // Comes before the reserve and the loop, so a huge count can neither claim memory nor keep
        // the loop running.
        if (count > kMaxPushIndexes) throw std::invalid_argument("count is over the limit");
        std::vector<int> ids;
        ids.reserve(count);
        // The ids arrive as separate keys counted from 1: a count of 3 reads index_1, index_2 and
        // index_3. A missing key is read as 0 and still takes its place in the list.
        for (uint32_t i = 1; i <= count; ++i) {
            // Large enough for any count: "index_" takes 6 characters, a 32-bit number at most 10
            // and the end 1, which makes 17.
            char key[24];
            std::snprintf(key, sizeof(key), "index_%u", i);
            ids.push_back(p.Int(key));
        }
        rsp["return"] = ClientOrThrow().DoPushMessage(ids, opt);
    });
}

void VPNClientRpcService::GetMessageCreateTime(request& req, response& rsp, session_ptr)
{
    Guard("GetMessageCreateTime", false, rsp, [&] {
        LOG_INFO("[rpc] GetMessage CreateTime");
        Params p(req.parameters());
        // "return" carries the store's result rather than a success flag. No client is needed, so
        // this also works when none is running.
        rsp["return"] = Configure::instance().GetMessageCreateTime(p.Text("messagetime"));
    });
}

void VPNClientRpcService::GetSceneCreateTime(request& req, response& rsp, session_ptr)
{
    Guard("GetSceneCreateTime", false, rsp, [&] {
        LOG_INFO("[rpc] scene select CreateTime");
        Params p(req.parameters());
        // Works like GetMessageCreateTime: the answer comes from the store, and a missing
        // "scenetime" is passed as an empty text.
        rsp["return"] = Configure::instance().GetSceneCreateTime(p.Text("scenetime"));
    });
}

void VPNClientRpcService::GetMqttInfo(request&, response& rsp, session_ptr)
{
    Guard("GetMqttInfo", false, rsp, [&] {
        LOG_INFO("[rpc] get mqtt info");
        VpnMqttInfo info;
        ClientOrThrow().GetMqttInfo(info);
        Json::Value v(Json::objectValue);
        // The id is the one field copied out of the structure; a field added to the answer has to
        // be copied here by name.
        v["mqttid"] = info.mqttid;
        rsp["mqttinfo"] = v;
        rsp["return"] = true;
    });
}

void VPNClientRpcService::GetAnonMqttInfo(request&, response& rsp, session_ptr)
{
    Guard("GetAnonMqttInfo", false, rsp, [&] {
        LOG_INFO("[rpc] GetAnonMqttInfo");
        VpnMqttInfo info;
        // The client's result is taken as an error flag: non-zero becomes "errno" 1 without
        // "mqttinfo", zero becomes "errno" 0 with it. "return" is true both times, so callers must
        // go by "errno".
        const int result = ClientOrThrow().GetAnonMqttInfo(info) ? 1 : 0;
        if (result == 0) {
            Json::Value v(Json::objectValue);
            v["mqttid"] = info.mqttid;
            rsp["mqttinfo"] = v;
        }
        rsp["errno"] = result;
        rsp["return"] = true;
    });
}

void VPNClientRpcService::LogoutMqtt(request& req, response& rsp, session_ptr)
{
    Guard("LogoutMqtt", false, rsp, [&] {
        LOG_INFO("[rpc] LogoutMqtt ...,");
        Params p(req.parameters());
        // The stored token is cleared before the client is asked for, so "stop" takes effect even
        // when there is no client and the action then fails.
        if (p.Bool("stop")) Configure::instance().SetVPNToken(std::string());
        ClientOrThrow();  // the push channel has nothing to log out in this client
        rsp["return"] = true;
    });
}

void VPNClientRpcService::GetNeedAppPush(request&, response& rsp, session_ptr)
{
    Guard("GetNeedAppPush", false, rsp, [&] {
        LOG_INFO("[rpc] GetNeedAppPush");
        std::string memo;
        bool support = false;
        const int result = ClientOrThrow().GetNeedAppPush(memo, support);
        // The client reports success as 0. The name and the flag are sent either way, and stay
        // empty and false unless the client filled them in.
        rsp["return"] = result == 0;
        rsp["devicename"] = memo;
        rsp["support"] = support;
    });
}

void VPNClientRpcService::ConAndGetMqttInfo(request&, response& rsp, session_ptr)
{
    Guard("ConAndGetMqttInfo", false, rsp, [&] {
        LOG_INFO("[rpc] ConAndGetMqttInfo");
        // Asks the client to connect and push; the answer itself carries no connection data.
        // GetMqttInfo is the action that returns the id.
        ClientOrThrow().ConAndPushMqtt();
        rsp["return"] = true;
    });
}

void VPNClientRpcService::UpgradePkg(request& req, response& rsp, session_ptr)
{
    Guard("UpgradePkg", false, rsp, [&] {
        Params p(req.parameters());
        const std::string pkg = p.Text("pkg");
        LOG_INFO("[rpc] UpgradePkg[%s]", pkg.c_str());
        // The client checks the package (folder, owner, signature) before it installs.
        ClientOrThrow().UpgradePkg(pkg);
        // Says that the client's call came back without throwing. The call's own result is not
        // looked at, so true does not prove that the package was installed.
        rsp["return"] = true;
    });
}

void VPNClientRpcService::RestartClient(request& req, response& rsp, session_ptr)
{
    Guard("RestartClient", false, rsp, [&] {
        Params p(req.parameters());
        const std::string path = p.Text("path");
        LOG_INFO("[rpc] RestartClient[%s]", path.c_str());
        // Only the configured desktop application, as the console user; any
        // other path is refused by the client, and the answer stays true.
        ClientOrThrow().RestartClient(path);
        rsp["return"] = true;
    });
}

void VPNClientRpcService::GetAuthorizeCredential(request&, response& rsp, session_ptr)
{
    Guard("GetAuthorizeCredential", false, rsp, [&] {
        LOG_INFO("[rpc] GetAuthorizeCredential");
        VpnClientCommon& client = ClientOrThrow();
        std::string token;
        // A failed call and an empty token are treated alike: the answer is false and no request
        // is sent.
        if (!client.GetToken(token, false) || token.empty()) {
            rsp["return"] = false;
            return;
        }
        CRefObj<CHttpGeAuthorizeCredential> request(new CHttpGeAuthorizeCredential(token));
        // The address has to be set before ParseHttpResponse, which gives the result and fills the
        // three texts.
        request->SetURL(client.GetApiAddress(true, CDomainPathMgr::API_MAIN));
        std::string code, error, message;
        const int result = request->ParseHttpResponse(code, error, message);
        // A failed request is still answered with "return" true. What tells the cases apart is the
        // keys: "http_status" on failure; "code", "error" and "message" on success.
        if (result != 0) {
            rsp["http_status"] = result;
        } else {
            rsp["code"] = code;
            rsp["error"] = error;
            rsp["message"] = message;
        }
        rsp["return"] = true;
    });
}

void VPNClientRpcService::ZovoDriveNotify(request& req, response& rsp, session_ptr)
{
    LOG_DEBUG("[rpc] ZovoDriveNotify value=%s", Indented(req.parameters()).c_str());
    int status = 0;
    std::string error;
    // Turns true only after the client's call has come back, so a throw while reading the
    // parameters and one inside the call both lead to the second attempt below.
    bool told = false;
    try {
        Params p(req.parameters());
        status = p.Int("status");
        error = p.Text("err_message");
        ClientOrThrow().OnMySubscriberRefreshZovoDirve(EPushOrigin::kAuthorisedCaller, status, error);
        told = true;
    } catch (const std::exception& e) {
        LOG_ERROR("[rpc] ZovoDriveNotify error, cause %s", e.what());
    }
    // The client is told even when the message could not be read: a "status" sent as text throws
    // in Int, and the client then gets 0 and an empty error. The pointer is tested directly
    // because a missing client may be why the first attempt failed.
    if (!told && m_pClient) {
        // Has its own try, so that a second failure is logged and the answer below is still sent.
        try {
            m_pClient->OnMySubscriberRefreshZovoDirve(EPushOrigin::kAuthorisedCaller, 0, std::string());
        } catch (const std::exception& e) {
            LOG_ERROR("[rpc] ZovoDriveNotify error, cause %s", e.what());
        }
    }
    // True whatever happened above; failures show in the log alone.
    rsp["return"] = true;
}

void VPNClientRpcService::SetExternalTunTapFD(request& req, response& rsp, session_ptr)
{
    Guard("SetExternalTunTapFD", false, rsp, [&] {
        Params p(req.parameters());
        // The number is read for the log and goes nowhere else. A value that is not a number
        // throws here, before the fixed refusal below is set.
        const int fd = p.Int("fd");
        LOG_DEBUG("[rpc] SetExternalTunTapFD [%d]", fd);
        // A descriptor number means nothing across processes, and one of
        // this process handed over by number would let a caller point the
        // network core at any file the daemon holds open.
        rsp["message"] = kNoExternalTun;
        rsp["return"] = false;
    });
}

void VPNClientRpcService::SetAuthLocalServerAuthConfrim(request& req, response& rsp, session_ptr)
{
    GuardLine("[rpc] SetAuthLocalServerAuthToken error, cause %s", rsp, [&] {
        Params p(req.parameters());
        const bool confirm = p.Bool("res");
        // Fetched before the pending request is taken, as is "res" above. A mistyped answer or a
        // missing client therefore throws while the request is still pending, and a later answer
        // can use it.
        VpnClientCommon& client = ClientOrThrow();
        // Only an answer to the request event 151 announced, once, in time.
        const int64_t asked = m_consentAskedAt.exchange(0);
        // Uses the service's own clock when one is set and the system's otherwise. It has to be
        // the clock that stamped the request, or the age below means nothing.
        const int64_t now = m_pClock ? m_pClock->UnixSeconds() : ClockUnixSeconds();
        // The exchange above has already set the time to 0, so a late answer uses the request up
        // as well, and of two answers at once only one sees the time. 0 means nothing is pending,
        // and a time ahead of now means the clock went back. An age of exactly kConsentSeconds is
        // still accepted.
        if (asked == 0 || now < asked || now - asked > kConsentSeconds) {
            LOG_WARN("[rpc] SetAuthLocalServerAuthToken refused: no pending request");
            rsp["return"] = false;
            rsp["message"] = kNoPendingRequest;
            return;
        }
        // True means that the answer was accepted, not that the user agreed: a refusal with "res"
        // false gets true as well.
        rsp["return"] = true;
        LOG_INFO(confirm ? "[rpc] SetAuthLocalServerAuthToken confirm success"
                         : "[rpc] SetAuthLocalServerAuthToken confirm failed");
        // Reached at most once for each request. A missing "res" is read as false and so counts as
        // a refusal.
        client.SetAuthLocalServerAuthToken(confirm);
    });
}
