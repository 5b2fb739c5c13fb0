// One bearer token as the provider's authorization service issues it: the
// access token (a JWT), the refresh token, the refresh expiry as the server
// sent it and the local time the application received it. It answers whether
// the access token is still usable, which host renews it and how it may
// appear in a log line; it does no I/O. A value object: replaced whole, never
// shared while being changed.
#pragma once

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "app/foundation/storage/typed_archive.h"

class RuzAccTokenModel {
public:
    static constexpr const char* kArchiveClass = "RuzAccTokenModel";
    // A token longer than this is no token of the provider's; it is not decoded.
    static constexpr size_t kMaxTokenBytes = 64 * 1024;

    RuzAccTokenModel() = default;
    // A token received at `created_unix_s` (local seconds since 1970).
    RuzAccTokenModel(std::string access, int64_t created_unix_s, std::string refresh = "");

    // Stamps now (the runtime's wall clock, whole seconds) as the creation
    // time, then applies the dictionary's entries by key, the legacy aliases
    // included: a number becomes its decimal text, null leaves a field as it
    // is, any other key or type is ignored. A non-object applies nothing.
    static RuzAccTokenModel initWithDictionary(const Json::Value& dict);

    std::string access_token;
    std::string refresh_token;
    std::string refresh_expires;  // as the server sent it
    std::string token_creattime;  // whole seconds since 1970, decimal

    // Usable while (exp - isa) + token_creattime - 60 is after now: the
    // lifetime counted from the local receipt, ending a minute early.
    bool tokenAvailable() const;
    bool tokenAvailableAt(double now_unix_s) const;
    // The "ser" claim: the host (with port) that renews this token; "" without one.
    std::string refresh_domain() const;
    // The "exp" claim; 0 when missing or not a number.
    double tokenExpireTimestamp() const;
    // The decoded payload object; null when the token is no three-part JWT,
    // its payload no Base64url, or (with a warning line) no JSON object.
    Json::Value p_decodeJWTPayload() const;
    // "<token:....<last ten>, reftoken:....<last ten>>": the only form a
    // token takes in a log line.
    std::string description() const;
    // The last ten characters of a secret (all of a shorter one).
    static std::string maskTail(const std::string& secret);

    void encode(typed_archive::Fields& out) const;
    // Missing or mistyped keys read as "".
    static RuzAccTokenModel decode(const typed_archive::Reader& in);

    bool operator==(const RuzAccTokenModel&) const = default;
};
