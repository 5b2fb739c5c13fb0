// Tokens of the provider's form for tests: a JWT whose payload names the
// refresh host `ser` and lives from `isa` to `exp` (seconds); the signature
// is a placeholder the client never checks.
#pragma once

#include <cstdint>
#include <string>

#include "base/base64.h"

inline std::string B64u(const std::string& bytes)
{
    std::string s = Base64Encode(bytes);
    while (!s.empty() && s.back() == '=') s.pop_back();
    for (char& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return s;
}

inline std::string Jwt(const std::string& ser, int64_t isa = 1000, int64_t exp = 1000 + 7200)
{
    return B64u(R"({"alg":"HS256"})") + "." +
           B64u(R"({"ser":")" + ser + R"(","isa":)" + std::to_string(isa) + R"(,"exp":)" + std::to_string(exp) + "}") +
           ".sig";
}
