/*
 * Supplies the building blocks that the RuzApiMgr endpoint groups make their requests from: device
 * fields, time text, digests, checks on values bound for a path or header, and text encryption. An
 * encrypting call runs as a chain: a public key is requested, its Base64 text decoded, the
 * caller's text encrypted, and then the caller's send step makes the real request. A failure at
 * one step goes to the failure block and ends the chain, so send runs only with a cipher in hand.
 * This code keeps no key or other state of its own between calls.
 */
#include "app/api/ruz_api_ops.h"

#include <cstdio>

#include "app/api/rsa/rsa_encryptor.h"
#include "app/api/vpn_member_source.h"
#include "app/foundation/platform/provider_settings.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/runtime/runtime.h"
#include "app/foundation/storage/gs_keychain.h"
#include "app/foundation/utils/ruz_verify.h"
#include "platform/sysinfo/sysinfo.h"

namespace ruz_api_ops {

const char* const kNoPublicKeyText = "获取公钥失败";

std::string OsVersionId() { return zv::platform::SysInfo().OsVersionId(); }

std::string OsText() { return "Linux " + OsVersionId(); }

std::string DeviceBrand()
{
    std::string v = zv::platform::SysInfo().SystemVendor();
    return v.empty() ? "Linux" : v;
}

std::string DeviceId() { return GSKeyChainDataManager::readUUID(); }

// Writes into the caller's body in place, so fields of the same names already there are
// overwritten. The body must be a JSON object or null, since jsoncpp refuses member access on
// other kinds.
void AddDeviceFields(Json::Value& body, bool withMac)
{
    if (withMac) {
        const std::string mac = RuzVerify::getMacAddress();
        if (!mac.empty()) body["mac"] = mac;
    }
    body["os"] = OsText();
    body["memo"] = VYNIPSegmentConfig::hostName();
    // Read once and used twice, so token and deviceid carry the same value; token here is the
    // device identifier, not a sign-in token.
    const std::string id = DeviceId();
    body["token"] = id;
    body["deviceid"] = id;
    body["device_brand"] = DeviceBrand();
    body["local_net_ip"] = RuzVerify::getIPAddress(true);
}

HttpHeaders TwoFactorHeaders()
{
    // The Base64 form of "otpauth://totp": the server's marker of a client
    // that answers a second factor.
    return {{"X-Security", "q7YbXPW4wMdlE0WykQT="}, {"X-Funcs", "otp"}, {"X-2FA", "1"}};
}

std::string TimeText()
{
    char buf[32];
    // Milliseconds become seconds as a double and are printed with no decimals: 1700000000700
    // gives "1700000001". Because the text can change between two calls, a caller that also
    // digests it must keep one copy.
    std::snprintf(buf, sizeof buf, "%.f", static_cast<double>(Runtime::Current()->WallClockMs()) / 1000.0);
    return buf;
}

std::string Random8() { return RuzVerify::getRandom8bitString(); }

std::string Md5(const std::string& text) { return RuzVerify::md5(text); }

std::string Setting(const char* key)
{
    auto s = ProviderSettings::Current();
    // Without a current provider the answer is "", the same as for an unset key, so callers can't
    // tell the two apart.
    return s ? s->String(key) : std::string();
}

std::optional<std::string> PathSegment(const std::string& value)
{
    // Percent-encoding leaves dots as they are, so these two names need their own check, or they
    // would move the path to another resource.
    if (value.empty() || value == "." || value == "..") return std::nullopt;
    return RuzVerify::_urlEncode(value);
}

std::optional<std::string> HeaderValue(const std::string& value)
{
    if (value.empty()) return std::nullopt;
    // The cast matters where char is signed: the UTF-8 byte 0xE8 would read as -24, fall below
    // 0x20 and be refused. Line breaks are control characters, so a value can't start a second
    // header.
    for (char c : value)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    return value;
}

std::string TextForm(const Json::Value& v)
{
    if (v.isNull()) return "";
    if (v.isString()) return v.asString();
    if (v.isBool()) return v.asBool() ? "1" : "0";
    // A whole number above the signed range, such as 9223372036854775808, has to be read unsigned,
    // as jsoncpp throws when asInt64 does not fit. Negative and smaller values take the signed
    // branch.
    if (v.isIntegral()) return v.isUInt64() && !v.isInt64() ? std::to_string(v.asUInt64()) : std::to_string(v.asInt64());
    // Fractions, arrays and objects end here as JSON text; the empty indentation keeps it on one
    // line.
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return Json::writeString(b, v);
}

void MakerRequest(const std::string& path, uint64_t method, const Json::Value& parameters,
                  RuzApiSuccessBlock success, RuzApiFailureBlock failed)
{
    RuzApiMgr::requestWithUrl(path, method, RuzApiMgr::headerWithType(1), parameters, true, std::move(success),
                              std::move(failed));
}

void Fail(const RuzApiFailureBlock& failed, int64_t code, const std::string& message, const Json::Value& reply)
{
    if (!failed) return;
    // The block is copied into the queued task, so it runs after the operation has returned and
    // the caller's arguments may be gone.
    MainQueue::Async([failed, code, message, reply] { failed(code, message, reply); });
}

namespace {

// Both ways of asking for a key share the same reader, so replies are judged alike. The then block
// is called without a check and must not be empty, while failed may be.
void WithKeyFrom(const std::string& path, std::function<void(const std::string&)> then, RuzApiFailureBlock failed)
{
    auto read = [then, failed](int64_t, const Json::Value& reply) {
        const std::string key64 =
            reply.isObject() && reply["publickey"].isString() ? reply["publickey"].asString() : std::string();
        const std::optional<std::string> key = key64.empty() ? std::nullopt : RuzVerify::_base64Decode(key64);
        // Covers three cases at once: no key text in the reply, text that does not decode, and
        // text that decodes to nothing.
        if (!key || key->empty()) {
            if (failed) failed(500, kNoPublicKeyText, Json::Value());
            return;
        }
        then(*key);
    };
    if (path == "/authorization/loginpublickey")
        RuzApiMgr::getLoginPublicKeyWithSuccess(read, failed);
    else
        RuzApiMgr::requestWithUrl(path, kGet, std::nullopt, Json::Value(), false, read, failed);
}

}  // namespace

void WithLoginPublicKey(std::function<void(const std::string&)> then, RuzApiFailureBlock failed)
{
    WithKeyFrom("/authorization/loginpublickey", std::move(then), std::move(failed));
}

void WithUserPublicKey(std::function<void(const std::string&)> then, RuzApiFailureBlock failed)
{
    WithKeyFrom("/public-key", std::move(then), std::move(failed));
}

namespace {

// The key source is passed as a function, so the login and user variants differ in that one
// argument. Text and blocks are captured by value because the key arrives after this call has
// returned.
void EncryptedWith(void (*withKey)(std::function<void(const std::string&)>, RuzApiFailureBlock),
                   const std::string& text, std::function<void(const std::string&)> send, RuzApiFailureBlock failed)
{
    withKey(
        [text, send, failed](const std::string& key) {
            const std::optional<std::string> cipher = Encrypt(text, key);
            if (!cipher) {
                if (failed) failed(500, kNoPublicKeyText, Json::Value());
                return;
            }
            send(*cipher);
        },
        failed);
}

}  // namespace

void EncryptedWithLoginKey(const std::string& text, std::function<void(const std::string&)> send,
                           RuzApiFailureBlock failed)
{
    EncryptedWith(WithLoginPublicKey, text, std::move(send), std::move(failed));
}

void EncryptedWithUserKey(const std::string& text, std::function<void(const std::string&)> send,
                          RuzApiFailureBlock failed)
{
    EncryptedWith(WithUserPublicKey, text, std::move(send), std::move(failed));
}

std::optional<std::string> Encrypt(const std::string& text, const std::string& key)
{
    std::string cipher = RSAEncryptor::encryptString(text, key);
    // An empty cipher is how a failed encryption shows itself here; turning it into none makes
    // callers handle it.
    if (cipher.empty()) return std::nullopt;
    return cipher;
}

}  // namespace ruz_api_ops
