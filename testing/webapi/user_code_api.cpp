/*
 * Answers account, SMS-code and binding requests purely from the JSON fixture, so a test decides
 * every outcome by the accounts it lists. Serves picks the requests and Handle then branches on
 * the path alone, which means Handle relies on Serves having said yes: any path it does not name
 * falls through to the VPN-identity branch. Nothing is stored between calls, so a registration or
 * a sent code leaves no trace and repeating a request with the same inputs gives the same reply.
 */
#include "testing/webapi/user_code_api.h"

#include <cstdlib>

#include "base/base64.h"
#include "base/md5.h"

namespace zv_test {
namespace {

WebReply Reply(int status, const Json::Value& v) { return JsonWebReply(status, v); }

WebReply Error(int status, const std::string& error, const std::string& message)
{
    Json::Value v(Json::objectValue);
    v["error"] = error;
    v["message"] = message;
    return Reply(status, v);
}

std::string Md5(const std::string& s) { return md5_encode2(s.c_str(), static_cast<int>(s.size())); }

// Returns a pointer into the fixture, valid only while the fixture is unchanged; with duplicate
// numbers the first account wins. The empty check keeps a request without a mobile from matching
// an account whose mobile is an empty string.
const Json::Value* ByMobile(const Json::Value& fixture, const std::string& mobile)
{
    if (mobile.empty()) return nullptr;
    for (const Json::Value& a : fixture["accounts"])
        if (a["mobile"].isString() && a["mobile"].asString() == mobile) return &a;
    return nullptr;
}

// Unlike ByMobile this does not refuse an empty name, so the caller has to test for one first.
const Json::Value* ByName(const Json::Value& fixture, const std::string& name)
{
    for (const Json::Value& a : fixture["accounts"])
        if (a["account"].isString() && a["account"].asString() == name) return &a;
    return nullptr;
}

// Accepts a null account and returns false for it, so after a true result the caller may
// dereference the pointer. An empty code never matches, even if the account's "sms_code" is empty
// too.
bool CodeMatches(const Json::Value* a, const std::string& code)
{
    return a && !code.empty() && (*a)["sms_code"].isString() && (*a)["sms_code"].asString() == code;
}

// A missing member and one of another type both read as empty: a code sent as the number 1234
// instead of the text "1234" gives "" and fails the later match.
std::string Str(const Json::Value& body, const char* key)
{
    return body.isObject() && body[key].isString() ? body[key].asString() : std::string();
}

// The values are copied as JSON, so "userid" keeps the type it has in the fixture.
Json::Value Named(const Json::Value& a)
{
    Json::Value v(Json::objectValue);
    v["account"] = a["account"];
    v["userid"] = a["userid"];
    return v;
}

// The pair of "verifytype" and "accounttype" selects the flow: "mobile" with "basic" registers a
// name and password, "internal" with "mubx" signs in by mobile number. Any other pair is a bad
// request. Neither flow changes the fixture, so the same new name can be registered again and
// again.
WebReply Register(const Json::Value& body, const Json::Value& fixture,
                  const std::function<bool(const std::string&, std::string&)>& decrypt)
{
    const std::string verifytype = Str(body, "verifytype");
    if (verifytype == "mobile" && Str(body, "accounttype") == "basic") {
        const std::string account = Str(body, "account");
        // Tested apart from the decryption so that a missing password gets its own error code.
        if (!body.isMember("password")) return Error(400, "user/password_required", "password required");
        std::string plain;
        if (!body["password"].isString() || !decrypt(body["password"].asString(), plain) || plain.empty())
            return Error(400, "user/password_unreadable", "password not encrypted with the public key");
        // An empty account name skips the lookup and is echoed back as registered.
        if (!account.empty() && ByName(fixture, account)) return Error(400, "user/account_exists", "account exists");
        Json::Value v(Json::objectValue);
        v["account"] = account;
        v["registered"] = true;
        return Reply(200, v);
    }
    if (verifytype == "internal" && Str(body, "accounttype") == "mubx") {
        const std::string mobile = Str(body, "mobile");
        const Json::Value* a = ByMobile(fixture, mobile);
        // The absence of "authorize" marks the one-tap form, where the code must be the MD5 of the
        // mobile number itself. With "authorize" present the code must equal the account's
        // "sms_code". In both forms the number has to belong to a fixture account.
        const bool one_tap = !body.isMember("authorize");
        const std::string code = Str(body, "code");
        if (!a || !(one_tap ? code == Md5(mobile) : CodeMatches(a, code)))
            return Error(400, "user/wrong_code", "code does not match");
        return Reply(200, Named(*a));
    }
    return Error(400, "user/bad_request", "unknown registration");
}

}  // namespace

// The parts are joined without separators: alias "p1", target "555" and time 1000 hash the text
// "p1555/seccode/mobile1000".
std::string UserCodeApi::SeccodeChecksum(const std::string& plan_alias, const std::string& target, int64_t t)
{
    return Md5(plan_alias + target + "/seccode/mobile" + std::to_string(t));
}

// A path added here needs its own branch in Handle, placed before the token check unless it is to
// be treated as a VPN-identity request. The body is parsed only for the verify-code path, since
// the comparison before it fails for the others.
bool UserCodeApi::Serves(const WebRequest& r)
{
    const std::string& p = r.path;
    if (r.method == "GET") return p == "/public-key";
    if (r.method != "POST") return false;
    return p == "/login/mobile/sms" || p == "/v2/users/register" || p == "/users/register/bind-check" ||
           p == "/users/third-party/authorize/bind" || p == "/seccode/mobile" || p == "/seccode/mobile/verify" ||
           p == "/v1/vpnid/send-code" ||
           // Account security's check answers a one-time code (the client API's).
           (p == "/client/v2/vpnid/verify-code" && r.json()["service"].asString() != "AccountSecurity");
}

WebReply UserCodeApi::Handle(const WebRequest& r, const Json::Value& fixture, const Json::Value* bearer,
                             const std::string& public_pem, int64_t now,
                             const std::function<bool(const std::string&, std::string&)>& decrypt)
{
    const std::string& p = r.path;
    // Answered before the body is parsed, because this GET would otherwise fail the JSON object
    // check below.
    if (p == "/public-key") {
        Json::Value v(Json::objectValue);
        // The whole PEM text is encoded, header and footer lines included, so a client decodes
        // Base64 once to get PEM.
        v["publickey"] = Base64Encode(public_pem);
        return Reply(200, v);
    }
    const Json::Value body = r.json();
    if (!body.isObject()) return Error(400, "bad_request", "body is no JSON object");

    if (p == "/login/mobile/sms") {
        const Json::Value& code = body["code"];
        // The credentials sit in a nested "code" object, whose own "code" member holds the digits.
        // Its "plan_alias" only has to be present and not empty; the value is not compared with
        // anything.
        if (Str(body, "type") != "code" || !code.isObject()) return Error(400, "bad_request", "no code");
        const Json::Value* a = ByMobile(fixture, Str(code, "target"));
        if (!CodeMatches(a, Str(code, "code")) || Str(code, "plan_alias").empty())
            return Error(400, "shield/code_mismatch", "code does not match");
        return Reply(200, Named(*a));
    }
    if (p == "/v2/users/register") return Register(body, fixture, decrypt);
    if (p == "/users/register/bind-check") {
        const Json::Value* a = ByMobile(fixture, Str(body, "mobile"));
        if (!CodeMatches(a, Str(body, "code"))) return Error(400, "shield/code_mismatch", "code does not match");
        Json::Value v(Json::objectValue);
        v["bound"] = true;
        v["account"] = (*a)["account"];
        return Reply(200, v);
    }
    if (p == "/users/third-party/authorize/bind") {
        if (r.header("x-authorize-app").empty()) return Error(400, "bad_request", "no product");
        // `body` is const, so looking up a missing member yields a null value and adds nothing.
        const Json::Value& auth = body["authorize"];
        // "exclusive": a flag with a token, the text "1" with a mobile code.
        const Json::Value& exclusive = auth.isObject() ? auth["exclusive"] : Json::Value();
        // Only the form is checked here, so false passes as well as true. A non-object "authorize"
        // gives a null flag and stops here, which makes the later read of its "type" member valid.
        if (!exclusive.isBool() && !(exclusive.isString() && exclusive.asString() == "1"))
            return Error(400, "bad_request", "no authorize");
        const std::string account = Str(body, "account");
        const std::string verifytype = Str(body, "verifytype");
        bool proven = false;
        // With "identity" the token must belong to the very account named in the body. With
        // "mobile" no token is needed, but the number must belong to that account and the code
        // must match. Any other type leaves `proven` false and ends in 401.
        if (verifytype == "identity")
            proven = bearer && (*bearer)["account"].asString() == account;
        else if (verifytype == "mobile") {
            const Json::Value* a = ByMobile(fixture, Str(body, "mobile"));
            proven = a && (*a)["account"].asString() == account && CodeMatches(a, Str(body, "code"));
        }
        if (!proven) return Error(401, "user/not_proven", "account not proven");
        Json::Value v(Json::objectValue);
        v["bound"] = true;
        v["type"] = auth["type"];
        return Reply(200, v);
    }
    if (p == "/seccode/mobile") {
        const std::string target = Str(body, "target");
        const std::string alias = Str(body, "plan_alias");
        // The checks run from form to time to checksum to captcha scene, and the first failure
        // decides the error code. A request that is both too old and wrongly signed therefore
        // reports the expired time.
        if (!body["timestamp"].isIntegral() || target.empty() || alias.empty())
            return Error(400, "shield/bad_request", "missing members");
        const int64_t t = body["timestamp"].asInt64();
        // The limit holds in both directions and includes its ends: with now at 1000, times 700 to
        // 1300 pass and 1301 fails.
        if (std::llabs(now - t) > 300) return Error(400, "shield/timestamp_expired", "time out of range");
        if (Str(body, "checksum") != SeccodeChecksum(alias, target, t))
            return Error(400, "shield/checksum_mismatch", "checksum does not match");
        if (Str(body, "aliyun_captcha_sceneid").empty()) return Error(400, "shield/captcha_required", "no scene");
        Json::Value v(Json::objectValue);
        v["sent"] = true;
        return Reply(200, v);
    }
    if (p == "/seccode/mobile/verify") {
        // A matching code is not used up, so it can be verified again or used for a sign-in
        // afterwards.
        const Json::Value* a = ByMobile(fixture, Str(body, "target"));
        if (!CodeMatches(a, Str(body, "code"))) return Error(400, "shield/code_mismatch", "code does not match");
        return Reply(200, Json::Value(Json::objectValue));
    }
    // The VPN-identity code requests need the account's token.
    if (!bearer) return Error(401, "unauthorized", "token required");
    // A set "vpnid_error_code" is answered with status 200 and takes effect before the code is
    // compared, so it overrides even a wrong code. A missing member reads as an empty string and
    // means no error.
    const std::string error_code = (*bearer)["vpnid_error_code"].asString();
    if (!error_code.empty()) {
        Json::Value v(Json::objectValue);
        v["error_code"] = error_code;
        return Reply(200, v);
    }
    // The code is compared with that of the token's account; a mobile number in the body plays no
    // part.
    if (p == "/client/v2/vpnid/verify-code" && !CodeMatches(bearer, Str(body, "code")))
        return Error(400, "shield/code_mismatch", "code does not match");
    Json::Value v(Json::objectValue);
    // True for the send request and false for a successful verification, which share this reply.
    v["sent"] = p == "/v1/vpnid/send-code";
    return Reply(200, v);
}

}  // namespace zv_test
