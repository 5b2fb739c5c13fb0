// What the endpoint groups of RuzApiMgr share: the method numbers, the
// device fields of the sign-in bodies, the second-factor headers, the time
// text, path segments, the proofs' random letters, provider settings, the
// login key's encryption step and the failures an operation gives without
// sending anything. Internal to the groups.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/api/ruz_api_mgr.h"

namespace ruz_api_ops {

enum Method : uint64_t { kGet = 0, kPost = 1, kPut = 2, kDelete = 3 };

// The "missing argument" code the operations answer without traffic.
constexpr int64_t kMissing = 600004;

// "Linux " and the distribution's version id.
std::string OsText();
// The distribution's version id ("" when unknown).
std::string OsVersionId();
// The machine's maker as its firmware names it, else "Linux".
std::string DeviceBrand();
// The keychain device identifier.
std::string DeviceId();
// mac (left out when empty, or always left out), os, memo, token,
// deviceid, device_brand, local_net_ip.
void AddDeviceFields(Json::Value& body, bool withMac);
// X-Security, X-Funcs and X-2FA.
HttpHeaders TwoFactorHeaders();
// The wall clock in whole seconds, rounded to the nearest ("%.f").
std::string TimeText();
// Eight random upper-case letters.
std::string Random8();
std::string Md5(const std::string& text);
// A provider setting's text ("" when unset).
std::string Setting(const char* key);
// A value percent-encoded as exactly one path segment; none for a value
// that is empty or names the segment itself or its parent ("." or "..").
std::optional<std::string> PathSegment(const std::string& value);
// A value fit for a header: none when empty or holding a control character.
std::optional<std::string> HeaderValue(const std::string& value);
// The text form of a value: a text as it is, a number or flag as its
// digits, null as "".
std::string TextForm(const Json::Value& value);

// A request as the maker account: its header (type 1) and the token check.
void MakerRequest(const std::string& path, uint64_t method, const Json::Value& parameters,
                  RuzApiSuccessBlock success, RuzApiFailureBlock failed);

// The failure block called on the main queue, as the pipeline calls it.
void Fail(const RuzApiFailureBlock& failed, int64_t code, const std::string& message,
          const Json::Value& reply = Json::Value());

// The login public key (GET "/authorization/loginpublickey", no token
// check), then `then` with the decoded key text. A failure of the request
// reaches `failed` unchanged; a reply without a usable key gives 500
// "获取公钥失败" and `then` is not called.
void WithLoginPublicKey(std::function<void(const std::string& key)> then, RuzApiFailureBlock failed);
// The same with the account service's key ("/public-key").
void WithUserPublicKey(std::function<void(const std::string& key)> then, RuzApiFailureBlock failed);
// The RSA encryption (Base64) of `text` under the decoded key; none when it
// cannot be made (then nothing is sent: a password never goes in the clear
// or empty in its place).
std::optional<std::string> Encrypt(const std::string& text, const std::string& key);
// The login key, then `send` with the encryption of `text` under it; a key
// that cannot encrypt gives 500 "获取公钥失败" as a missing one does.
void EncryptedWithLoginKey(const std::string& text, std::function<void(const std::string& cipher)> send,
                           RuzApiFailureBlock failed);
// The same with the account service's key.
void EncryptedWithUserKey(const std::string& text, std::function<void(const std::string& cipher)> send,
                          RuzApiFailureBlock failed);
extern const char* const kNoPublicKeyText;

}  // namespace ruz_api_ops
