// The account service's second-generation user interface and the
// security-code services as the test peer serves them: SMS sign-in,
// registrations (their RSA-encrypted passwords decrypted with the peer's
// login key), the registration pre-check, third-party bindings, the
// security-code send (its checksum and a time within 300 s checked) and
// verify, and the VPN-identity code requests with a per-account
// "vpnid_error_code" from the fixture.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <string>

#include "testing/webapi/fake_webapi.h"

namespace zv_test {

class UserCodeApi {
public:
    static bool Serves(const WebRequest& r);
    // `bearer`: the fixture entry of the account whose token the request
    // carries, or null. `decrypt`: the login key's decryption of a Base64 cipher.
    static WebReply Handle(const WebRequest& r, const Json::Value& fixture, const Json::Value* bearer,
                           const std::string& public_pem, int64_t now,
                           const std::function<bool(const std::string&, std::string&)>& decrypt);
    // The checksum the security-code service expects.
    static std::string SeccodeChecksum(const std::string& plan_alias, const std::string& target, int64_t t);
};

}  // namespace zv_test
