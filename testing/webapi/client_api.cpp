/*
 * Answers a client's web requests in tests, from a JSON fixture plus changes kept in memory. A
 * request is matched against the route table by Serves. Handle looks the route up again, refuses
 * it with 401 when it needs a signed-in account and none came, and passes it to Serve, whose first
 * matching branch gives the reply; what no branch takes is answered from the fixture's
 * "client_api" entries. The member maps, keyed mainly by account name, lie over the fixture's
 * values until Reset empties them. Several requests work in sequence, one storing a code, token or
 * state that a later one checks or uses up.
 */
#include "testing/webapi/client_api.h"

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "base/md5.h"
#include "base/urlcode.h"

namespace zv_test {
namespace {

WebReply Reply(int status, const Json::Value& v) { return JsonWebReply(status, v); }

// The HTTP status and the body's "code" are separate numbers: a wrong password, for instance, goes
// out as status 400 with code 400101. Callers pass both, so changing one does not change the
// other.
WebReply Error(int status, int code, const std::string& message)
{
    Json::Value v(Json::objectValue);
    v["code"] = code;
    v["message"] = message;
    return Reply(status, v);
}

WebReply Bad(const std::string& message) { return Error(400, 400005, message); }

WebReply Ok(Json::Value v = Json::Value(Json::objectValue)) { return Reply(200, v); }

std::string Md5(const std::string& s) { return md5_encode2(s.c_str(), static_cast<int>(s.size())); }

// With 0 as its start position, rfind can match at the beginning alone, so a long text is not
// searched through.
bool StartsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

// Reads a text field and gives an empty string when v is no object, the key is missing or the
// value has another type. The isObject test has to come first, since JsonCpp treats a lookup by
// name in an array or a plain value as an error. Callers therefore test for empty where a field is
// required.
std::string Str(const Json::Value& v, const char* key)
{
    return v.isObject() && v[key].isString() ? v[key].asString() : std::string();
}

// Checks the random part of a proof: exactly eight letters A to Z, so "ABCDEFGH" passes while
// "ABCDEFG" and "ABCDEFG1" do not.
bool EightUpper(const std::string& r)
{
    if (r.size() != 8) return false;
    for (char c : r)
        if (c < 'A' || c > 'Z') return false;
    return true;
}

// Takes a decimal time no more than 300 away from now, in either direction: with now at 1000,
// "700" and "1300" pass and "1301" fails. Testing *end refuses trailing text such as "1000x", and
// the empty test is needed because strtoll reads an empty string as 0 without leaving anything
// over.
bool Fresh(const std::string& time, int64_t now)
{
    char* end = nullptr;
    const long long t = std::strtoll(time.c_str(), &end, 10);
    return !time.empty() && end && *end == '\0' && std::llabs(now - t) <= 300;
}

// The paths these groups serve, with whether their client checks the token.
struct Route {
    const char* method;
    const char* path;  // a trailing "/" matches the path's prefix
    // When true, Handle turns the request away without a bearer, and the branch in Serve may then
    // dereference it unchecked. Setting an entry to false means its branch has to cope with a null
    // bearer and an empty account name.
    bool token;
};

// Find returns the first entry that fits, so where an exact path and a prefix both cover a
// request, the earlier one decides the token flag. "/devices/-/info" stands before "/devices/" for
// that reason.
const Route kRoutes[] = {
    // Sign-in extras and the second factor.
    {"POST", "/client/v2/visitor/check-pwd", true},
    {"POST", "/client/v2/vpnid/upd-default-password", true},
    {"GET", "/client/v2/security/otp/check", true},
    {"GET", "/client/v2/security/otp/register", true},
    {"GET", "/client/v2/security/otp/send-verify-msg", true},
    {"PUT", "/client/v2/security/otp/active/", false},
    {"POST", "/client/v2/security/otp/authorize", true},
    {"GET", "/client/v2/security/otp/status", false},
    {"POST", "/client/v2/security/otp/mobile-auth", true},
    {"GET", "/client/v2/vpnid/signout-pc", true},
    {"GET", "/v1/oauth/user_auth_source_config/list_by_code", true},
    {"POST", "/v1/oauth/user_auth_source_config/check-code", true},
    {"GET", "/v1/oauth/user_auth_source_config/oauth_page", false},
    {"GET", "/client/v2/qrcode", false},
    {"GET", "/client/v2/qrcode/scan", false},
    {"GET", "/client/v2/qrcode/ws", false},
    {"POST", "/client/v2/qrcode/scan", false},
    {"DELETE", "/client/v2/qrcode/scan/authorizecode/", false},
    {"GET", "/timestamp", false},
    // Account security.
    // A code for signing in, registering or a forgotten password is asked for
    // before any sign-in; the others need one (checked with the service).
    {"POST", "/seccode/send-code", false},
    {"POST", "/client/v2/vpnid/verify-password", true},
    {"POST", "/client/v2/vpnid/verify-code", true},
    {"POST", "/client/v2/vpnid/set-password", true},
    {"POST", "/client/v2/vpnid/bind-mobile", true},
    {"POST", "/client/v2/vpnid/unbind-mobile", true},
    {"POST", "/client/v2/authorize/create", true},
    {"POST", "/client/v2/authorize/destroy", true},
    {"POST", "/client/v2/visitor/unlock-auth", true},
    {"POST", "/client/v2/visitor/unlock-verify", true},
    {"GET", "/client/v2/vpnid/get-vpnid-mobile", false},
    {"POST", "/client/v2/vpnid/check-code", false},
    {"POST", "/client/v2/vpnid/reset-password", false},
    // The maker account.
    {"GET", "/v1/user-info/wechat-binding-status", true},
    {"GET", "/v1/user-info/wechat-qrcode", true},
    {"DELETE", "/v1/user-info/wechat-unbind", true},
    {"GET", "/product/service/info", true},
    {"POST", "/v2/users/register/code", false},
    {"DELETE", "/authorize/wechat", true},
    {"POST", "/users/verify/send-code", true},
    {"POST", "/users/verify/check-code", true},
    {"PUT", "/users/userinfo/update", true},
    // Product networks and members.
    {"POST", "/product/network/list", true},
    {"POST", "/product/network/refresh", true},
    {"GET", "/product/network/change-quantity", true},
    {"POST", "/product/network/add-member", true},
    {"POST", "/product/network/remove-member", true},
    {"GET", "/product/member/list", true},
    {"POST", "/product/member/status", true},
    {"PUT", "/product/member/set-state", true},
    {"DELETE", "/product/vpnid/delete", true},
    {"GET", "/v1/user-service/check-biz-experience", true},
    // Hardware boxes.
    {"POST", "/product/teskbox/bind", true},
    {"POST", "/product/teskbox/unbind/", true},
    {"GET", "/product/teskbox/info/", false},
    {"GET", "/devices/-/info", true},
    {"GET", "/api/init_get", true},
    {"GET", "/api/init_set", true},
    {"GET", "/devices/", true},
    {"GET", "/softwares/RUZ_TESKBOX", true},
    {"GET", "/api/usb_file_samba_get_ex", true},
    {"POST", "/v1/teskbox-deploy/apply", true},
    {"GET", "/client/v2/initiative/data", true},
    {"POST", "/teskaux/router-status", true},
    {"POST", "/v1/device/sim", true},
    {"GET", "/v1/device/guided-play", true},
    {"GET", "/v1/user-info/promotion", true},
    {"POST", "/v1/sdwan/channel-network", true},
    {"DELETE", "/v1/sdwan/channel-network", true},
    // The client's own service data.
    {"GET", "/client/v2/visitor/device-list", true},
    {"GET", "/client/v2/visitor/login-device-history", true},
    {"POST", "/client/v2/vpnid/status", false},
    {"GET", "/client/v2/network/resourcev2", false},
    {"GET", "/v1/user-info/recommended", true},
    {"GET", "/client/v2/network/notice", true},
    {"GET", "/client/v2/vpnid/already-online-pc", true},
    {"GET", "/v1/user-service/devops-license/get-members", true},
    {"GET", "/v1/dns/info", false},
    {"GET", "/v1/vpnid/groups", true},
    {"GET", "/client/v2/privacy/check", false},
    {"GET", "/v1/radius/wifi-info", false},
    {"GET", "/v1/radius/cert", false},
    {"GET", "/client/v2/message/service", false},
    {"GET", "/client/v2/message/verify", false},
    {"POST", "/feedbacks", false},
    {"POST", "/client/v2/vpnid/notify", false},
    {"POST", "/v1/user-info/qrcode-parse", true},
    {"GET", "/activity/usecase/scene-status", false},
    {"GET", "/activity/scenes/imgs", false},
    {"POST", "/activity/usecase/scene", false},
    {"POST", "/client/v2/apns/register", false},
    {"GET", "/downloads/", false},
    // A phone's scan of the official account's QR code.
    {"GET", "/wechat/qr/", false},
};

// Matches method and path together. A prefix entry needs at least one more character after its
// slash: "/downloads/a" fits "/downloads/", the bare "/downloads/" does not. An exact entry does
// not cover longer paths, so "/client/v2/qrcode/scan" leaves the "authorizecode/" addresses to
// their own entry. Gives null when nothing fits.
const Route* Find(const WebRequest& r)
{
    for (const Route& route : kRoutes) {
        if (r.method != route.method) continue;
        const std::string p = route.path;
        if (p.back() == '/' ? StartsWith(r.path, p) && r.path.size() > p.size() : r.path == p) return &route;
    }
    return nullptr;
}

// The path's last segment, decoded.
std::string LastSegment(const std::string& path) { return url_decode(path.substr(path.rfind('/') + 1)); }

}  // namespace

// The parts are joined in this order with no separator, so service "VpnIdLogin", mobile "100", a
// marker "m" and r "ABCDEFGH" hash as "VpnIdLogin100mABCDEFGH". The client has to build the same
// text, or "/seccode/send-code" refuses its key.
std::string ClientApi::SmsKey(const std::string& service, const std::string& mobile, const std::string& marker,
                              const std::string& r)
{
    return Md5(service + mobile + marker + r);
}

std::string ClientApi::RegisterChecksum(const std::string& key, const std::string& mobile, const std::string& time)
{
    return Md5(key + mobile + time);
}

// Two hashes, one inside the other: target and time are hashed first, and that text is appended to
// key and method before the outer hash. Joining all four parts in a single hash would give a
// different checksum.
std::string ClientApi::VerifyChecksum(const std::string& key, const std::string& method, const std::string& target,
                                      const std::string& time)
{
    return Md5(key + method + Md5(target + time));
}

bool ClientApi::Serves(const WebRequest& r)
{
    // "/devices/groups" is the group list, not a box.
    if (r.method == "GET" && r.path == "/devices/groups") return true;
    return Find(r) != nullptr;
}

// Empties the stored changes, so the fixture's values show through again. The serial counters are
// not set back, which keeps a code or address handed out before a reset from coming up again
// afterwards.
void ClientApi::Reset()
{
    otp_bound_.clear();
    otp_passed_.clear();
    change_token_.clear();
    change_asked_.clear();
    otp_pending_.clear();
    wechat_bound_.clear();
    wechat_qr_.clear();
    boxes_.clear();
    member_state_.clear();
    qr_.clear();
    security_code_.clear();
    password_.clear();
    mobile_.clear();
    wechat_.clear();
    wechat_holder_.clear();
    initial_replaced_.clear();
    bind_codes_.clear();
    move_grants_.clear();
    sign_in_device_.clear();
}

// A password set during the run wins over the fixture's. Checks that should follow a change must
// come through here rather than read the fixture's "password".
std::string ClientApi::PasswordFor(const std::string& account, const std::string& fixture) const
{
    auto it = password_.find(account);
    return it == password_.end() ? fixture : it->second;
}

// An entry in mobile_ counts even when its text is empty: that is how an unbound number is
// recorded. Erasing the entry instead would bring the fixture's number back.
std::string ClientApi::BoundMobile(const Json::Value& account) const
{
    auto it = mobile_.find(account["account"].asString());
    return it != mobile_.end() ? it->second : account["session"]["mobile"].asString();
}

// Works like BoundMobile: an empty entry means the WeChat was unbound, a missing one means the
// fixture's nickname still holds.
std::string ClientApi::WechatNick(const Json::Value& account) const
{
    auto it = wechat_.find(account["account"].asString());
    return it != wechat_.end() ? it->second : account["session"]["wechatnick"].asString();
}

// Writes the changes made during the run into a session taken from the fixture. Fields without a
// stored change stay as they are, while an unbinding overwrites its field with an empty text. Once
// the initial password has been replaced, "isdisplaywin" is turned off.
void ClientApi::SessionChanges(const std::string& account, Json::Value& session) const
{
    if (auto it = mobile_.find(account); it != mobile_.end()) session["mobile"] = it->second;
    if (auto it = wechat_.find(account); it != wechat_.end()) session["wechatnick"] = it->second;
    if (initial_replaced_.count(account)) session["isdisplaywin"] = false;
}

// Remembers one computer per account, the latest sign-in replacing the one before, for DeviceList
// to append. A sign-in without an account or a device id is ignored.
void ClientApi::NoteSignIn(const std::string& account, const std::string& deviceid, const std::string& memo,
                           const std::string& os, int64_t now)
{
    if (account.empty() || deviceid.empty()) return;
    char text[32] = "";
    const time_t t = static_cast<time_t>(now);
    struct tm local {};
    // If the time can't be converted, text keeps its initial empty string and the device is still
    // recorded.
    if (localtime_r(&t, &local)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    sign_in_device_[account] = SignInDevice{deviceid, memo, os, text};
}

// Works on a copy of the fixture's answer and makes sure it is an object with a "list" array, so
// that the append below is valid whatever the fixture held. Without a noted sign-in the list goes
// back with no extra entry.
Json::Value ClientApi::DeviceList(const Json::Value& answer, const Json::Value& account) const
{
    Json::Value v = answer.isObject() ? answer : Json::Value(Json::objectValue);
    if (!v["list"].isArray()) v["list"] = Json::Value(Json::arrayValue);
    auto it = sign_in_device_.find(account["account"].asString());
    if (it == sign_in_device_.end()) return v;
    // The signing-in computer, after the others: its number after the
    // account's user id, its token the device id it signed in with.
    Json::Value d(Json::objectValue);
    // User id 42 gives device number 1042, and an account without "userid" gives 1000. The login
    // history accepts this same number, as it builds its list through this method too.
    d["deviceid"] = static_cast<Json::Int64>(1000 + account["userid"].asInt64());
    d["devicename"] = it->second.memo.empty() ? std::string("linux-pc") : it->second.memo;
    d["devicetoken"] = it->second.deviceid;
    d["platform"] = "linux";
    d["clientip"] = "127.0.0.1";
    d["location"] = "";
    d["lastlogintime"] = it->second.time;
    d["istrust"] = true;
    v["list"].append(d);
    return v;
}

// Call this after Serves has accepted the request. It is the one place where the token flag is
// enforced, and Serve relies on it: an account name is passed on when there is a bearer, an empty
// string otherwise.
WebReply ClientApi::Handle(const WebRequest& r, const Context& c)
{
    const Route* route = Find(r);
    const bool token = route ? route->token : true;  // the group list checks its token
    if (token && !c.bearer) return Error(401, 401002, "授权过期");
    return Serve(r, c, c.bearer ? (*c.bearer)["account"].asString() : std::string());
}

// The common end of both ways to pass the second factor; the callers have already checked the
// code. For a script with "change_device", the first call answers a "change-device" action with a
// token and signs nobody in. The client repeats its request with that token, and then the account
// is marked bound and passed and gets its tokens from c.issue.
WebReply ClientApi::OtpPassed(const Json::Value& bearer, const Json::Value& body, const Context& c,
                              const std::string& account)
{
    const Json::Value& otp = bearer["otp"];
    if (otp.isObject() && otp["change_device"].asBool() && !change_asked_[account]) {
        const std::string sent = Str(body, "token");
        // The empty test matters on the first call, when no token is stored yet and an absent one
        // would otherwise equal it. A wrong token has a new one made: account "a" at time 1700
        // gets "cd-a-1700".
        if (sent.empty() || sent != change_token_[account]) {
            change_token_[account] = "cd-" + account + "-" + std::to_string(c.now);
            Json::Value v(Json::objectValue);
            v["action"] = "change-device";
            v["client_name"] = otp.get("client_name", "other-device");
            v["token"] = change_token_[account];
            return Ok(v);
        }
        // From here on the question is not put to this account again until Reset.
        change_asked_[account] = true;
    }
    otp_bound_[account] = true;
    otp_passed_[account] = true;
    return Ok(c.issue ? c.issue(account) : Json::Value(Json::objectValue));
}

// Runs through the branches in order and returns from the first that fits, so exact paths must
// stay above the looser tests that would also take them. Branches test the path, and also the
// method where two methods share one path, since a request that passed Serves has its method fixed
// by the route table. Bearer is dereferenced unchecked just on routes whose token flag is true.
WebReply ClientApi::Serve(const WebRequest& r, const Context& c, const std::string& account)
{
    const std::string& p = r.path;
    const std::string& m = r.method;
    const Json::Value body = r.json();
    const auto q = r.query_params();
    const Json::Value& markers = c.fixture["proof_markers"];
    const Json::Value* bearer = c.bearer;
    // Finds a fixture account by its name or its own "mobile". An empty name finds nobody; without
    // that test, a request lacking the field would match an account that has no "mobile".
    auto accountByName = [&](const std::string& name) -> const Json::Value* {
        for (const Json::Value& a : c.fixture["accounts"])
            if (!name.empty() && (a["account"].asString() == name || a["mobile"].asString() == name)) return &a;
        return nullptr;
    };
    // Accepts a null account and an empty code and answers false for both, so callers can pass the
    // result of accountByName straight in.
    auto smsOk = [](const Json::Value* a, const std::string& code) {
        return a && !code.empty() && (*a)["sms_code"].asString() == code;
    };
    // The fixture's answer: the account's own entry, else the common one, else {}.
    auto answer = [&](const std::string& key) {
        // The key is the method, a blank and the full path as requested, such as "GET
        // /v1/vpnid/groups". For a prefix route the fixture has to list the whole address, not the
        // route's pattern.
        const std::string k = m + " " + (key.empty() ? p : key);
        if (bearer && (*bearer)["client_api"].isMember(k)) return Ok(c.substitute((*bearer)["client_api"][k]));
        if (c.fixture["client_api"].isMember(k)) return Ok(c.substitute(c.fixture["client_api"][k]));
        return Ok();
    };
    // Gives an error reply to return at once, or nothing when the headers are in order. The flag
    // adds the second header, which setting a box up and reading its file sharing demand.
    auto boxHeader = [&](bool verification) -> std::optional<WebReply> {
        if (r.header("x-teskbox").empty()) return Bad("x-teskbox required");
        if (verification && r.header("X-Auth-Verification") != "2.0") return Bad("X-Auth-Verification required");
        return std::nullopt;
    };
    auto needObject = [&]() { return body.isObject(); };

    // ---- sign-in extras and the second factor ----
    if (p == "/client/v2/visitor/check-pwd" || p == "/client/v2/vpnid/upd-default-password") {
        std::string plain;
        const std::string sent = Str(body, p == "/client/v2/visitor/check-pwd" ? "password" : "pwd");
        // Both a failed decryption and an empty password end here, so the comparisons below work
        // on a real text.
        if (!c.decrypt(sent, plain) || plain.empty()) return Bad("password not encrypted with the login key");
        // Read through PasswordFor, so a password replaced earlier in the run is the one that
        // counts.
        const std::string current = PasswordFor(account, (*bearer)["password"].asString());
        if (p == "/client/v2/visitor/check-pwd") {
            if (current != plain || Str(body, "account") != account) return Error(400, 400101, "密码错误");
            return Ok();
        }
        // The initial password's replacement: not the same again, at least 8 characters.
        if (plain == current) return Error(400, 400036, "新密码不能与原密码相同");
        if (plain.size() < 8) return Error(400, 400015, "密码强度太弱");
        password_[account] = plain;
        // SessionChanges looks this mark up to switch "isdisplaywin" off in later sessions.
        initial_replaced_.insert(account);
        return Ok();
    }
    if (p == "/client/v2/security/otp/check") {
        // An account's "otp" script: the check type until the second factor
        // is passed (or its one-time token comes back), 0 without a script.
        const Json::Value& otp = (*bearer)["otp"];
        Json::Value v(Json::objectValue);
        v["type"] = 0;
        const std::string sent = q.count("token") ? q.at("token") : "";
        // The factor is asked for while three things hold: the account has a script, it has not
        // passed yet, and the query doesn't carry the script's own token. In every other case type
        // stays 0 and no token is sent.
        if (otp.isObject() && !otp_passed_[account] && (sent.empty() || sent != otp["token"].asString())) {
            v["type"] = otp["type"];
            v["token"] = otp["token"];
            v["client_name"] = otp.get("client_name", "other-device");
            // What the second-factor sheet shows and offers, when scripted.
            for (const char* k : {"mobile", "account", "device_name", "allow_verify_types", "bind_authstring"})
                if (otp.isMember(k)) v[k] = otp[k];
        }
        return Ok(v);
    }
    if (p == "/client/v2/security/otp/register") {
        if (q.count("authstring") == 0 || q.at("authstring").empty()) return Bad("authstring required");
        // The activation must send this same authstring back. Registering again replaces it, so an
        // activation with the earlier one fails.
        otp_pending_[account] = q.at("authstring");
        Json::Value v(Json::objectValue);
        v["secret"] = "JBFHX9CSUMMI2IFV";
        v["issuer"] = "zv-test";
        // The authenticator's enrolment address (it holds the secret).
        v["url"] = "otpauth://totp/zv-test:" + account + "?secret=JBFHX9CSUMMI2IFV&issuer=zv-test";
        return Ok(v);
    }
    if (StartsWith(p, "/client/v2/security/otp/active/")) {
        // Its own headers: the access token and the second-factor function.
        const std::string owner = account;
        if (!bearer) return Error(401, 401002, "授权过期");
        if (r.header("X-Funcs") != "otp") return Bad("X-Funcs required");
        const std::string code = LastSegment(p);
        const Json::Value& otp = (*bearer)["otp"];
        // A script's "bind_expired": the binding data has run out.
        if (otp.isObject() && otp["bind_expired"].asBool()) return Error(401, 401002, "绑定信息已过期");
        // The expected code comes from the fixture, from the script if there is one and else from
        // the account's "otp_code". It is not computed from the enrolment secret, so a test can
        // know it in advance.
        const std::string want = otp.isObject() ? otp["code"].asString() : (*bearer)["otp_code"].asString();
        // An activation without a registration before it fails here, since nothing is pending. The
        // pending authstring is not removed on success, so the repeat that a "change-device"
        // answer calls for still matches.
        if (otp_pending_[owner].empty() || Str(body, "authstring") != otp_pending_[owner] || code != want)
            return Error(400, 400201, "验证码错误");
        return OtpPassed(*bearer, body, c, owner);
    }
    if (p == "/client/v2/security/otp/authorize") {
        if (!body["verify_type"].isIntegral()) return Bad("verify_type is a number");
        // Each of the four has to be present as a text but may be empty; of these only code is
        // compared in this branch, and token is looked at later by OtpPassed.
        for (const char* k : {"code", "token", "mqtt_client_id", "mac"})
            if (!body[k].isString()) return Bad(std::string(k) + " required");
        const Json::Value& otp = (*bearer)["otp"];
        const std::string want = otp.isObject() ? otp["code"].asString() : (*bearer)["otp_code"].asString();
        if (Str(body, "code") != want) return Error(400, 400201, "验证码错误");
        return OtpPassed(*bearer, body, c, account);
    }
    if (p == "/client/v2/security/otp/status") {
        Json::Value v(Json::objectValue);
        // Testing the account first lets the request come without a token; it is then answered as
        // not bound.
        v["bound"] = !account.empty() && otp_bound_[account];
        return Ok(v);
    }
    if (p == "/client/v2/security/otp/mobile-auth") {
        if (!body["is_agree"].isBool()) return Bad("is_agree is a flag");
        return Ok();
    }
    if (p == "/v1/oauth/user_auth_source_config/list_by_code") {
        const std::string code = q.count("code") ? q.at("code") : "";
        // An empty code is refused too, or an account without an "ent_code" would match a request
        // that names none.
        if (code != (*bearer)["ent_code"].asString() || code.empty()) {
            Json::Value v(Json::objectValue);
            v["error"] = "oauth/user_auth_source_code/not_found";
            v["message"] = "not found";
            return Reply(404, v);
        }
        return answer("");
    }
    if (p == "/v1/oauth/user_auth_source_config/oauth_page") {
        // The sign-in page of one source of the enterprise whose code is
        // given; its outcome goes to the named MQTT client. A source's own
        // "goto" (a fixture may script one) replaces the peer's page.
        const std::string code = q.count("code") ? q.at("code") : "";
        const std::string source = q.count("user_auth_source_config_id") ? q.at("user_auth_source_config_id") : "";
        const std::string client = q.count("mqtt_client_id") ? q.at("mqtt_client_id") : "";
        if (code.empty() || source.empty() || client.empty()) return Bad("code, source and client required");
        const Json::Value* owner = nullptr;
        // The loop doesn't stop at a match, so if two accounts share an enterprise code the later
        // one is taken. The search for the source below works the same way.
        for (const Json::Value& a : c.fixture["accounts"])
            if (a["ent_code"].asString() == code) owner = &a;
        const std::string k = "GET /v1/oauth/user_auth_source_config/list_by_code";
        // An account's own list replaces the common one as a whole; the two are not merged. This
        // is the list that "list_by_code" answers, so a source offered there can be opened here.
        const Json::Value& listed = owner && (*owner)["client_api"].isMember(k) ? (*owner)["client_api"][k]["list"]
                                                                                 : c.fixture["client_api"][k]["list"];
        const Json::Value* entry = nullptr;
        for (const Json::Value& e : listed)
            if (e["id"].asString() == source) entry = &e;
        if (!owner || !entry) {
            Json::Value v(Json::objectValue);
            v["error"] = "oauth/user_auth_source_code/not_found";
            v["message"] = "not found";
            return Reply(404, v);
        }
        Json::Value v(Json::objectValue);
        v["goto"] = entry->isMember("goto") ? c.substitute((*entry)["goto"])
                                            : c.substitute(Json::Value("https://{self}/oauth/source/" + source +
                                                                       "?client=" + url_encode(client)));
        return Ok(v);
    }
    if (p == "/v1/oauth/user_auth_source_config/check-code") {
        if (Str(body, "code").empty() || Str(body, "user_auth_source_config_id").empty()) return Bad("code required");
        Json::Value v(Json::objectValue);
        v["login_code"] = (*bearer)["auth_code"];
        return Ok(v);
    }
    if (p == "/client/v2/qrcode") {
        if (r.header("X-2FA") != "1" || r.header("X-Funcs") != "otp") return Bad("second-factor headers required");
        if (q.count("deviceid") == 0 || q.at("deviceid").empty()) return Bad("deviceid required");
        // The first code is "qr-1". It starts as "waiting", a scan leaves it so, and the phone's
        // answer turns it into "approved" or "denied"; the cancel removes it. The socket, scan and
        // cancel requests all look it up by this text.
        const std::string code = "qr-" + std::to_string(++qr_serial_);
        qr_[code] = "waiting";
        Json::Value v(Json::objectValue);
        v["code"] = code;
        v["url"] = c.substitute(Json::Value("https://{self}/client/v2/qrcode/scan?code=" + code));
        // What the screen shows and follows: the phone's address in the
        // image, the status socket, the lifetime and the cancel's parts.
        v["qrdata"] = v["url"];
        v["wss"] = c.substitute(Json::Value("wss://{self}/client/v2/qrcode/ws?key=" + code));
        v["ttl"] = c.fixture.get("qr_ttl", 120).asInt64();
        v["key"] = code;
        v["wssdomain"] = c.substitute(Json::Value("{self}/client/v2/qrcode/scan"));
        return Ok(v);
    }
    if (p == "/client/v2/qrcode/ws") {
        // The status socket of a code still shown.
        const std::string key = q.count("key") ? q.at("key") : "";
        auto it = qr_.find(key);
        // A waiting code and an approved one can both be followed. A cancelled code is no longer
        // in the map and a refused one has nothing more to report.
        if (it == qr_.end() || it->second == "denied") return Error(404, 404201, "二维码已失效");
        WebReply upgrade;
        upgrade.status = 101;
        // The socket's name is "qr:" and the code. The scan and cancel branches push to exactly
        // this name, so the three places must change together.
        upgrade.websocket = "qr:" + key;
        return upgrade;
    }
    if (p == "/client/v2/qrcode/scan") {
        // The phone's side: a GET by "code" is the scan, a POST by "key" with
        // the phone's token the approval, a POST with "action" "deny" the
        // refusal; each is pushed on the code's status socket.
        const std::string code = m == "GET" ? (q.count("code") ? q.at("code") : "") : Str(body, "code");
        const std::string key = m == "GET" ? "" : Str(body, "key");
        // One lookup serves both sides: "code" is taken when given, else "key". If neither is
        // there the text is empty and no entry is found, as codes start with "qr-".
        const std::string which = code.empty() ? key : code;
        auto it = qr_.find(which);
        if (it == qr_.end()) return Error(404, 404201, "二维码已失效");
        // Pushes one JSON message to the code's socket, adding the status number and the reason to
        // whatever v holds; close says whether the socket ends with it. Without a push function
        // the state still changes and just nothing is sent.
        auto status = [&](int64_t statuscode, const std::string& reason, Json::Value v, bool close) {
            v["statuscode"] = static_cast<Json::Int64>(statuscode);
            v["reason"] = reason;
            if (c.push) c.push("qr:" + which, CompactJson(v), close);
        };
        if (m == "POST" && Str(body, "action") == "deny") {
            it->second = "denied";
            status(403, "", Json::Value(Json::objectValue), true);
        } else if (m == "POST") {
            // The refusal above needs no token, but the approval does, because the computer is
            // signed in as the account that the phone's token belongs to.
            if (!bearer) return Error(401, 401002, "授权过期");
            // A code can be approved once. A second approval, or one after a refusal, is answered
            // like a code that has run out.
            if (it->second == "denied" || it->second == "approved") return Error(404, 404201, "二维码已失效");
            it->second = "approved";
            // The approving phone's account signs in on the computer.
            Json::Value tokens = c.issue ? c.issue(account) : Json::Value(Json::objectValue);
            // The account name is added by key below, which needs an object, so an answer of
            // another type is replaced.
            if (!tokens.isObject()) tokens = Json::Value(Json::objectValue);
            tokens["account"] = account;
            status(200, "", tokens, false);
        } else if (it->second == "waiting") {
            // Scanned: the code waits for the phone's answer.
            status(202, "", Json::Value(Json::objectValue), false);
        }
        Json::Value v(Json::objectValue);
        v["state"] = it->second;
        return Ok(v);
    }
    if (StartsWith(p, "/client/v2/qrcode/scan/authorizecode/")) {
        bool known = false;
        for (const Json::Value& id : c.fixture["client_ids"]) known = known || id.asString() == r.header("X-ClientID");
        if (!known) return Error(403, 403002, "无权限操作");
        // The cancelling computer is not signed in yet; it is recognised by its X-ClientID, and a
        // token sent along counts as a mistake of the client.
        if (r.has_header("Authorization")) return Bad("no token here");
        const std::string cancelled = LastSegment(p);
        if (qr_.erase(cancelled) == 0) return Error(404, 404201, "二维码已失效");
        // An empty message with the close flag ends the socket of a computer still listening for
        // this code.
        if (c.push) c.push("qr:" + cancelled, "", true);
        return Ok();
    }
    if (p == "/timestamp") {
        Json::Value v(Json::objectValue);
        v["timestamp"] = static_cast<Json::Int64>(c.now);
        return Ok(v);
    }

    // ---- account security ----
    if (p == "/seccode/send-code") {
        // The length is compared as text: "6" passes, while the number 6 reads as empty through
        // Str and is refused.
        if (!needObject() || Str(body, "type") != "mobile" || Str(body, "length") != "6")
            return Bad("type and length required");
        const std::string service = Str(body, "service");
        if (service.empty()) return Bad("unknown service");
        const bool before_sign_in =
            service == "FindPwd" || service == "VpnIdLogin" || service == "ZovoRegister" || service == "VpnIdFindPwd";
        if (!before_sign_in && !bearer) return Error(401, 401002, "授权过期");
        // Proof and sign-in are separate demands. "VpnIdLogin" needs a proof but no token,
        // "BindMobile" needs both, "FindPwd" neither, and a service in none of the lists needs a
        // token alone.
        const bool proven = service == "VpnIdLogin" || service == "ZovoRegister" || service == "BindMobile";
        if (proven) {
            const std::string rr = Str(body, "r");
            if (!EightUpper(rr) ||
                Str(body, "key") != SmsKey(service, Str(body, "target"), markers["sms"].asString(), rr))
                return Error(400, 400301, "校验失败");
        } else if (body.isMember("r") || body.isMember("key")) {
            return Bad("no proof for this service");
        }
        if (Str(body, "target").empty()) return Bad("target required");
        if (service == "VpnIdBindMobile") {
            // The code that reaches the number: its owner's, else the asking account's.
            const Json::Value* owner = accountByName(Str(body, "target"));
            // Bearer can't be null here, since this service is not among those open before
            // sign-in. The code is kept by number rather than by account, and "bind-mobile" looks
            // it up by the number it is to bind.
            bind_codes_[Str(body, "target")] = (owner ? *owner : *bearer)["sms_code"].asString();
        }
        Json::Value v(Json::objectValue);
        v["sent"] = true;
        return Ok(v);
    }
    // A passed check answers a one-time code that the change it allows takes once.
    auto issueCode = [&]() {
        // Serial 1 at time 1700023456 gives "sec-1-23456". There is one place per account, so
        // asking again makes the earlier code worthless. The serial is shared with the move tokens
        // below.
        const std::string code = "sec-" + std::to_string(++security_serial_) + "-" + std::to_string(c.now % 100000);
        security_code_[account] = code;
        Json::Value v(Json::objectValue);
        v["code"] = code;
        return Ok(v);
    };
    // Compares and removes in one step, so a code allows a single change. A wrong code leaves the
    // stored one in place for another try.
    auto takeCode = [&](const std::string& sent) {
        auto it = security_code_.find(account);
        if (it == security_code_.end() || sent.empty() || it->second != sent) return false;
        security_code_.erase(it);
        return true;
    };
    auto vpnidOf = [](const Json::Value& a) { return a["session"]["vpnid"].asString(); };
    if (p == "/client/v2/vpnid/verify-password") {
        // The client sends the hash of the password, not the encrypted text that other requests
        // use. Taking it from PasswordFor makes a changed password count at once.
        if (Str(body, "pwd") != Md5(PasswordFor(account, (*bearer)["password"].asString())))
            return Error(400, 400101, "密码错误");
        return issueCode();
    }
    if (p == "/client/v2/vpnid/verify-code") {
        if (Str(body, "service") != "AccountSecurity") return Bad("unknown service");
        if (!smsOk(bearer, Str(body, "code"))) return Error(400, 400201, "验证码错误");
        return issueCode();
    }
    if (p == "/client/v2/vpnid/set-password" || p == "/client/v2/vpnid/reset-password") {
        const bool reset = p == "/client/v2/vpnid/reset-password";
        // The reset comes from someone not signed in, so the account is looked up by the name in
        // the body and may be null; smsOk turns that into a wrong code.
        const Json::Value* a = reset ? accountByName(Str(body, "account")) : bearer;
        std::string plain;
        if (!c.decrypt(Str(body, reset ? "pwd" : "newpwd"), plain) || plain.empty())
            return Bad("password not encrypted with the login key");
        if (!reset && Str(body, "isrsa") != "1") return Bad("isrsa required");
        if (reset) {
            if (!smsOk(a, Str(body, "code"))) return Error(400, 400201, "验证码错误");
            return Ok();
        }
        // Comes after the decryption and "isrsa" checks, so a badly formed request doesn't use up
        // the one-time code.
        if (!takeCode(Str(body, "code"))) return Error(400, 400201, "验证码错误");
        password_[account] = plain;
        return Ok();
    }
    // Binding a number runs in one or two steps. With the code sent to the number, a free number
    // is bound straight away. If another account holds it, the answer is error 400037 with a
    // token, and repeating the request with that token and no code moves the number over.
    if (p == "/client/v2/vpnid/bind-mobile") {
        if (!needObject()) return Bad("no body");
        const std::string mobile = Str(body, "mobile");
        const std::string token = Str(body, "token");
        if (mobile.empty()) return Bad("mobile required");
        if (!token.empty()) {
            // The move a refusal offered: by its token, to the account it was offered to.
            auto it = move_grants_.find(token);
            // The token has to come with the same number and from the same account it was made
            // for; a mismatch leaves it usable for the right request.
            if (it == move_grants_.end() || it->second.mobile != mobile || it->second.to != account)
                return Error(400, 400202, "绑定已失效");
            // An empty text marks the former owner as unbound. Erasing the entry would let
            // BoundMobile fall back to the fixture and show the number on both accounts.
            mobile_[it->second.owner] = "";
            mobile_[account] = mobile;
            move_grants_.erase(it);
            return Ok();
        }
        auto sent = bind_codes_.find(mobile);
        if (sent == bind_codes_.end() || Str(body, "code") != sent->second) return Error(400, 400201, "验证码错误");
        // The code is used up before the search for another holder, so after a refusal the client
        // goes on with the token and not with the same code.
        bind_codes_.erase(sent);
        for (const Json::Value& other : c.fixture["accounts"]) {
            // Holders are compared by BoundMobile, so a number unbound or moved during the run
            // counts as it stands now. The account's own earlier binding is no conflict.
            if (other["account"].asString() == account || BoundMobile(other) != mobile) continue;
            const std::string grant = "mv-" + std::to_string(++security_serial_) + "-" + std::to_string(c.now % 100000);
            move_grants_[grant] = MoveGrant{mobile, other["account"].asString(), account};
            Json::Value v(Json::objectValue);
            v["code"] = 400037;
            v["message"] = "该手机号已绑定其他UID";
            v["token"] = grant;
            v["vpnid"] = vpnidOf(other);
            return Reply(400, v);
        }
        mobile_[account] = mobile;
        return Ok();
    }
    if (p == "/client/v2/visitor/unlock-verify") {
        if (!needObject()) return Bad("no body");
        if (!smsOk(bearer, Str(body, "code"))) return Error(400, 400201, "验证码错误");
        return Ok();
    }
    if (p == "/client/v2/authorize/destroy") {
        if (!needObject()) return Bad("no body");
        const std::string type = Str(body, "type");
        if (type.empty()) return Bad("type required");
        // Without a "code" member this is answered as accepted and nothing is changed; the
        // unbinding itself needs the one-time code.
        if (!body.isMember("code")) return Ok();
        if (!takeCode(Str(body, "code"))) return Error(400, 400201, "验证码错误");
        if (type == "wechat") {
            wechat_[account] = "";
            // Holders are emptied, not erased: an empty holder marks the WeChat as free, while a
            // missing one makes "authorize/create" assume the fixture's account still has it.
            for (auto& [wx, holder] : wechat_holder_)
                if (holder == account) holder.clear();
        }
        return Ok();
    }
    if (p == "/client/v2/vpnid/unbind-mobile") {
        if (!needObject()) return Bad("code required");
        if (!takeCode(Str(body, "code"))) return Error(400, 400201, "验证码错误");
        // Stored as an empty text for the same reason as in a move: a missing entry would show the
        // fixture's number again.
        mobile_[account] = "";
        return Ok();
    }
    if (p == "/client/v2/authorize/create") {
        if (!body["forced"].isBool() || Str(body, "code").empty() || Str(body, "type").empty())
            return Bad("code, type and forced required");
        if (Str(body, "type") != "wechat") return Ok();
        // The WeChat whose code was scanned, and the account it is bound
        // to now (at first its fixture account's, when that one shows a
        // nickname): bound here when free or already ours, else moved here
        // only when forced.
        const Json::Value* owner = nullptr;
        const std::string code = Str(body, "code");
        for (const Json::Value& a : c.fixture["accounts"])
            if (a["wechat_code"].asString() == code) owner = &a;
        if (!owner) return Error(400, 400401, "授权码无效");
        // The nickname falls back to the account's name with "-wx", so it is not empty for a named
        // account. An empty one would read as unbound in WechatNick.
        const std::string nick = (*owner)["wechat_nick"].asString().empty() ? (*owner)["account"].asString() + "-wx"
                                                                              : (*owner)["wechat_nick"].asString();
        auto held = wechat_holder_.find(code);
        // Say the scanned WeChat is account A's and account B asks for it. Unforced, B gets code
        // 202002 with A's VPN id and nothing changes. Forced, A's nickname is emptied, B becomes
        // the holder and receives the nickname. Asking again, B counts as the holder and needs no
        // force.
        const std::string holder = held != wechat_holder_.end()
                                       ? held->second
                                       : (WechatNick(*owner).empty() ? std::string() : (*owner)["account"].asString());
        if (!holder.empty() && holder != account) {
            if (!body["forced"].asBool()) {
                const Json::Value* other = accountByName(holder);
                Json::Value v(Json::objectValue);
                // This goes out with status 200, so the client has to tell the conflict from a
                // success by the "code" in the body.
                v["code"] = 202002;
                v["vpnid"] = other ? vpnidOf(*other) : std::string();
                return Ok(v);
            }
            wechat_[holder] = "";
        }
        wechat_holder_[code] = account;
        wechat_[account] = nick;
        Json::Value v(Json::objectValue);
        v["nick"] = nick;
        v["vpnid"] = vpnidOf(*bearer);
        return Ok(v);
    }
    if (p == "/client/v2/visitor/unlock-auth") {
        // The server's format: the account's VPN id (or its name) and the
        // lower-case hexadecimal MD5 of the password as typed.
        const std::string who = Str(body, "account");
        const bool mine = !who.empty() && (who == account || who == (*bearer)["session"]["vpnid"].asString());
        if (!mine || Str(body, "password") != Md5((*bearer)["password"].asString()))
            return Error(400, 400101, "密码错误");
        return Ok();
    }
    if (p == "/client/v2/vpnid/get-vpnid-mobile") {
        const Json::Value* a = accountByName(q.count("account") ? q.at("account") : "");
        if (!a) return Error(404, 404009, "用户不存在");
        const std::string mobile = (*a)["mobile"].asString();
        Json::Value v(Json::objectValue);
        // Hides characters four to seven: "12345678901" becomes "123****8901". A number of seven
        // characters or fewer is returned whole, which also keeps substr(7) within the text.
        v["mobile"] = mobile.size() > 7 ? mobile.substr(0, 3) + "****" + mobile.substr(7) : mobile;
        return Ok(v);
    }
    if (p == "/client/v2/vpnid/check-code") {
        if (!smsOk(accountByName(Str(body, "account")), Str(body, "code"))) return Error(400, 400201, "验证码错误");
        return Ok();
    }

    // ---- the maker account ----
    if (p == "/v1/user-info/wechat-binding-status" || p == "/v1/user-info/wechat-unbind") {
        if (p == "/v1/user-info/wechat-unbind") {
            // This flag is set by the phone's visit to the QR address and is separate from the
            // nickname that "authorize/create" stores, so neither binding affects the other.
            if (!wechat_bound_[account]) return Error(400, 400401, "未绑定");
            wechat_bound_[account] = false;
        }
        // The unbinding answers the new state, as the status does.
        Json::Value v(Json::objectValue);
        v["is_bound"] = wechat_bound_[account];
        v["hide_until"] = static_cast<Json::Int64>(c.fixture.get("wechat_hide_until", 0).asInt64());
        return Ok(v);
    }
    if (p == "/v1/user-info/wechat-qrcode") {
        // A one-time address: its GET (the phone's scan) binds the account.
        const std::string id = "w" + std::to_string(++wechat_qr_serial_) + "-" + Md5(account + std::to_string(c.now)).substr(0, 12);
        wechat_qr_[id] = account;
        Json::Value v(Json::objectValue);
        v["url"] = c.substitute(Json::Value("https://{self}/wechat/qr/" + id));
        return Ok(v);
    }
    if (r.method == "GET" && StartsWith(p, "/wechat/qr/")) {
        // The phone sends no token, so the account to bind comes from the stored address. Erasing
        // it afterwards makes a second visit answer 404.
        auto it = wechat_qr_.find(LastSegment(p));
        if (it == wechat_qr_.end()) return Error(404, 404001, "二维码已失效");
        wechat_bound_[it->second] = true;
        wechat_qr_.erase(it);
        Json::Value v(Json::objectValue);
        v["bound"] = true;
        return Ok(v);
    }
    if (p == "/v2/users/register/code") {
        const std::string time = Str(body, "time");
        // The checksum covers the mobile and the time, so the time that was tested for freshness
        // is the one that was hashed. "nvctoken" has to be a text, but its content is not looked
        // at.
        if (Str(body, "method") != "mobile" || !Fresh(time, c.now) || !body["nvctoken"].isString() ||
            Str(body, "checksum") != RegisterChecksum(markers["register"].asString(), Str(body, "mobile"), time))
            return Error(400, 400301, "校验失败");
        return Ok();
    }
    if (p == "/authorize/wechat") {
        // Compared by its beginning, so a type followed by a charset passes as well.
        if (!StartsWith(r.header("Content-Type"), "application/x-www-form-urlencoded")) return Bad("form expected");
        return Ok();
    }
    if (p == "/users/verify/send-code") {
        const std::string time = Str(body, "time");
        if (!Fresh(time, c.now) || Str(body, "length") != "6" ||
            Str(body, "checksum") !=
                VerifyChecksum(markers["verify"].asString(), Str(body, "method"), Str(body, "target"), time))
            return Error(400, 400301, "校验失败");
        return Ok();
    }
    if (p == "/users/verify/check-code") {
        if (!smsOk(bearer, Str(body, "checkcode"))) return Error(400, 400201, "验证码错误");
        return Ok();
    }
    if (p == "/users/userinfo/update") {
        const std::string type = Str(body, "type");
        // "type" names the field that holds the new value: with type "x" the body needs a text
        // under "x". The value itself is not stored.
        if (type.empty() || !body[type].isString()) return Bad("type and its value required");
        return Ok();
    }

    // ---- product networks and members ----
    if (p == "/product/network/list") {
        if (!r.body.empty()) return Bad("no body expected");
        Json::Value v(Json::objectValue);
        // An account without a "network" entry answers an empty array, so the client finds a list
        // either way.
        v["list"] = c.substitute((*bearer).get("network", Json::Value(Json::arrayValue)));
        return Ok(v);
    }
    if (p == "/product/network/refresh") {
        if (Str(body, "networkid").empty()) return Bad("networkid required");
        return Ok();
    }
    if (p == "/product/member/list") {
        if (q.count("without-module") == 0 || q.at("without-module") != "ap-series,switch-series" ||
            q.count("with-network-license") == 0 || q.at("with-network-license") != "1")
            return Bad("fixed query expected");
        return answer("");
    }
    if (p == "/product/member/status" || p == "/client/v2/vpnid/status") {
        // The two paths share everything but the name of the array in the body.
        const char* key = p == "/product/member/status" ? "visitor" : "member";
        if (!body[key].isArray()) return Bad(std::string(key) + " is an array");
        // An account with devices of its own answers in the shapes the
        // device list's merge reads (VPN id -> terminals; "visitor": client
        // id -> status); the others keep the id -> "on"/"off" map.
        if (bearer && (*bearer)["client_api"].isMember(m + " " + p)) return answer("");
        Json::Value v(Json::objectValue);
        for (const Json::Value& id : body[key]) {
            // Shows what "set-state" stored; an id that was not set since the last Reset is "off".
            // Ids are compared as texts, so a number in the array works as well.
            auto it = member_state_.find(id.asString());
            v[id.asString()] = it == member_state_.end() ? "off" : it->second;
        }
        return Ok(v);
    }
    if (p == "/product/member/set-state") {
        const std::string state = Str(body, "state");
        // Any word but "on" and "off" is refused, so the status answer above can't carry a third
        // one.
        if (Str(body, "member").empty() || (state != "on" && state != "off")) return Bad("member and state");
        member_state_[Str(body, "member")] = state;
        return Ok();
    }
    if (p == "/product/vpnid/delete") {
        if (q.count("vpnid") == 0 || q.at("vpnid").empty()) return Bad("vpnid required");
        Json::Value v(Json::objectValue);
        v["deleted"] = q.at("vpnid");
        return Ok(v);
    }

    // ---- hardware boxes ----
    auto boxBySn = [&](const std::string& sn) -> const Json::Value* {
        for (const Json::Value& b : c.fixture["boxes"])
            if (b["sn"].asString() == sn) return &b;
        return nullptr;
    };
    // A box's detail and its LAN's devices, per serial number, where the
    // fixture lists them; the route's common answer otherwise.
    if (p == "/devices/-/detail" && c.fixture["box_details"].isMember(r.header("x-teskbox"))) {
        if (auto bad = boxHeader(false)) return *bad;
        return Ok(c.substitute(c.fixture["box_details"][r.header("x-teskbox")]));
    }
    if (p == "/client/v2/initiative/data" && q.count("sn") && q.count("key") && q.at("key") == "sub_devices" &&
        c.fixture["box_sub_devices"].isMember(q.at("sn"))) {
        Json::Value v(Json::objectValue);
        v["value"] = c.substitute(c.fixture["box_sub_devices"][q.at("sn")]);
        return Ok(v);
    }
    if (p == "/product/teskbox/bind") {
        const std::string sn = Str(body, "sn");
        const Json::Value* box = boxBySn(sn);
        if (!body["forced"].isBool() || !box) return Bad("sn and forced required");
        const bool forced = body["forced"].asBool();
        // The two must go together: a forced bind without a password fails here, and so does an
        // unforced one that has a password.
        if (forced != body.isMember("password")) return Bad("a password only with forced");
        if (forced && Str(body, "password") != (*box)["password"].asString()) return Error(400, 400101, "密码错误");
        // Ownership is the fixture's "owner", not what other accounts bound during the run. An
        // unowned box or one's own can be bound without force; taking over another account's box
        // needs the box's password.
        if (!forced && !(*box)["owner"].asString().empty() && (*box)["owner"].asString() != account)
            return Error(400, 400501, "设备已被绑定");
        boxes_[account].insert(sn);
        return Ok();
    }
    if (StartsWith(p, "/product/teskbox/unbind/")) {
        // Removes what this account bound earlier in the run. A box that merely names the account
        // as its owner in the fixture was not entered here and answers 404.
        if (boxes_[account].erase(LastSegment(p)) == 0) return Error(404, 404501, "设备未绑定");
        return Ok();
    }
    if (StartsWith(p, "/product/teskbox/info/")) {
        const Json::Value* box = boxBySn(LastSegment(p));
        if (!box) return Error(404, 404502, "设备不存在");
        return Ok(c.substitute(*box));
    }
    if (p == "/devices/-/info") {
        const std::string mac = q.count("mac") ? q.at("mac") : "";
        // Looks a box up by its MAC address, given in the query. No address or an unknown one is
        // answered with an empty object and status 200, not with an error.
        for (const Json::Value& b : c.fixture["boxes"])
            if (!mac.empty() && b["mac"].asString() == mac) {
                Json::Value v(Json::objectValue);
                v["sn"] = b["sn"];
                return Ok(v);
            }
        return Ok();
    }
    if (p == "/api/init_get" || p == "/softwares/RUZ_TESKBOX" || p == "/devices/-/detail") {
        if (auto bad = boxHeader(false)) return *bad;
        return answer("");
    }
    if (p == "/api/init_set") {
        if (auto bad = boxHeader(true)) return *bad;
        return answer("");
    }
    // A box's USB file sharing, from the fixture's "box_file_share" by serial.
    if (p == "/api/usb_file_samba_get_ex") {
        if (auto bad = boxHeader(true)) return *bad;
        const std::string sn = r.header("x-teskbox");
        if (!boxBySn(sn)) return Error(404, 404502, "设备不存在");
        Json::Value v(Json::objectValue);
        // A serial missing from "box_file_share", or one with a value that is no flag, counts as
        // not shared.
        v["share_enabled"] = c.fixture["box_file_share"][sn].isBool() && c.fixture["box_file_share"][sn].asBool();
        return Ok(v);
    }
    // "/devices/" has 9 characters and "/info" has 5, so more than 14 means there is something
    // between them. "/devices/AB12/info" has 18, and the substr below takes 4 characters from
    // position 9: "AB12". "/devices/-/info" fits this test too and therefore has its own branch
    // above.
    if (StartsWith(p, "/devices/") && p.size() > 14 && p.compare(p.size() - 5, 5, "/info") == 0) {
        if (auto bad = boxHeader(false)) return *bad;
        const std::string sn = url_decode(p.substr(9, p.size() - 14));
        // The serial in the address and the one in the header must name the same box.
        if (sn != r.header("x-teskbox") || !boxBySn(sn)) return Error(404, 404502, "设备不存在");
        return Ok(c.substitute(*boxBySn(sn)));
    }
    if (p == "/v1/teskbox-deploy/apply") {
        if (!body["sn"].isArray() || body["sn"].size() != 1 || Str(body, "deploy_type") != "upgrade")
            return Bad("sn is an array of one");
        return Ok();
    }
    if (p == "/teskaux/router-status") {
        if (!body["sn"].isArray()) return Bad("sn is an array");
        Json::Value v(Json::objectValue);
        for (const Json::Value& sn : body["sn"]) {
            const Json::Value& state = c.fixture["router_status"][sn.asString()];
            // A serial with no text state in the fixture is left out of the answer rather than
            // given a default.
            if (state.isString()) v[sn.asString()] = state;
        }
        return Ok(v);
    }
    if (p == "/v1/sdwan/channel-network") {
        // Opened with the serial number in the body, closed with it in the query.
        const std::string sn = m == "POST" ? Str(body, "sn") : (q.count("sn") ? q.at("sn") : "");
        // A box of the fixture, or a devops member of the signed-in account.
        bool devopsMember = false;
        if (bearer && !sn.empty())
            for (const Json::Value& one :
                 (*bearer)["client_api"]["GET /v1/user-service/devops-license/get-members"]["list"])
                if (one.isObject() && one["member"].asString() == sn) devopsMember = true;
        // Checked for closing as well as opening, so a channel to an unknown serial can't be
        // closed either.
        if (!boxBySn(sn) && !devopsMember) return Bad("sn required");
        // Serials the fixture names answer a channel error on opening.
        const Json::Value& refusal = c.fixture["channel_errors"][sn];
        // Limited to POST, so a serial whose opening is refused still gets a normal answer when it
        // is closed.
        if (m == "POST" && refusal.isObject()) {
            Json::Value v(Json::objectValue);
            v["code"] = 400;
            v["error"] = refusal["error"];
            v["message"] = refusal["message"];
            return Reply(400, v);
        }
        Json::Value v(Json::objectValue);
        v["sn"] = sn;
        v["open"] = m == "POST";
        return Ok(v);
    }
    if (p == "/v1/device/sim") {
        if (!body["sns"].isArray()) return Bad("sns is an array");
        // The size test allows no member besides "sn", so an object with an extra field is
        // refused.
        for (const Json::Value& one : body["sns"])
            if (!one.isObject() || !one["sn"].isString() || one.size() != 1) return Bad("sns holds {\"sn\"} objects");
        if (bearer && (*bearer)["client_api"].isMember(m + " " + p)) return answer("");
        return Ok();
    }

    // ---- the client's own service data ----
    if (p == "/feedbacks") {
        // The report's five fields, each a text: a comment, a contact, the
        // system's version, this client's name and the program's version.
        for (const char* k : {"content", "contact_way", "osversion", "client", "version"})
            if (!body[k].isString()) return Bad(std::string(k) + " required");
        if (Str(body, "content").empty() || Str(body, "contact_way").empty() || Str(body, "client") != "zudadizudid")
            return Bad("content required");
        return Ok();
    }
    if (p == "/client/v2/vpnid/notify") {
        const std::string rr = Str(body, "r");
        // The hash is over VPN id, marker and random part, in that order and without separators.
        // The format of r is tested first, so a badly formed one fails even if its hash is right.
        if (!EightUpper(rr) || Str(body, "key") != Md5(Str(body, "vpnid") + markers["notify"].asString() + rr))
            return Error(400, 400301, "校验失败");
        return Ok();
    }
    if (p == "/activity/usecase/scene") {
        // This service stands in for a sign-in: its proof covers the service name, the user id,
        // the survey marker and r. A request for another service has to carry a token instead.
        if (Str(body, "service") == "UserNoAuth") {
            const std::string rr = Str(body, "r");
            if (!EightUpper(rr) ||
                Str(body, "key") != Md5("UserNoAuth" + Str(body, "userid") + markers["survey"].asString() + rr))
                return Error(400, 400301, "校验失败");
        } else if (!bearer) {
            return Error(401, 401002, "授权过期");
        }
        return Ok();
    }
    if (p == "/client/v2/message/verify") {
        const std::string isread = q.count("isread") ? q.at("isread") : "";
        // The flag is required as the text "0" or "1"; a missing one reads as empty and is
        // refused.
        if (isread != "0" && isread != "1") return Bad("isread required");
        return answer("");
    }
    if (p == "/v1/radius/wifi-info" && bearer && (*bearer)["wifi_error"].isObject()) {
        // An account whose enterprise Wi-Fi is refused: the RADIUS service's answer as it sends it.
        const Json::Value& refused = (*bearer)["wifi_error"];
        // The body goes out as the fixture has it, without the usual "code" and "message" form,
        // and the status is 403 unless the fixture gives another.
        return Reply(refused.get("status", 403).asInt(), refused["body"]);
    }
    if (StartsWith(p, "/downloads/")) {
        WebReply file{200, "application/octet-stream", "installer bytes of " + LastSegment(p), {}, {}};
        return file;
    }
    // The login devices: the fixture's, then the signing-in computer; the
    // history of one of them by its decimal number.
    auto fixtureAnswer = [&](const std::string& key) {
        const std::string k = m + " " + key;
        if (bearer && (*bearer)["client_api"].isMember(k)) return c.substitute((*bearer)["client_api"][k]);
        if (c.fixture["client_api"].isMember(k)) return c.substitute(c.fixture["client_api"][k]);
        return Json::Value(Json::objectValue);
    };
    if (p == "/client/v2/visitor/device-list") return Ok(DeviceList(fixtureAnswer(p), *bearer));
    if (p == "/client/v2/visitor/login-device-history") {
        const std::string id = q.count("member_device_id") ? q.at("member_device_id") : "";
        // Needs 1 to 18 digits. The number is compared as text further down, so "01042" does not
        // match device 1042.
        bool decimal = !id.empty() && id.size() <= 18;
        for (char ch : id) decimal = decimal && ch >= '0' && ch <= '9';
        bool mine = false;
        // Built just as the device list is, with the signing-in computer included, so each decimal
        // number the client was shown there has a history it may ask for.
        const Json::Value devices = DeviceList(fixtureAnswer("/client/v2/visitor/device-list"), *bearer);
        for (const Json::Value& d : devices["list"])
            mine = mine || (decimal && d["deviceid"].isIntegral() && std::to_string(d["deviceid"].asInt64()) == id);
        if (!mine) return Error(400, 400005, "设备不存在");
        return Ok(fixtureAnswer(p));
    }
    // Routes with no branch of their own end here, the group list among them, and so do requests
    // whose branch needed a fixture entry that is missing. If neither the account nor the fixture
    // has an answer, the client gets an empty object with status 200.
    return answer("");
}

}  // namespace zv_test
