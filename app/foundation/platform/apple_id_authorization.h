// Sign in with Apple as the program asks for it: one request for the
// user's full name and e-mail, ending either in the Apple ID credential or
// in an error code and text. This desktop has no such service: the Linux
// implementation fails on the next main-queue turn. Tests install the fake
// of fake_apple_id_authorization.h, which holds each request until the test
// ends it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The credential of a finished sign-in. The token and the code are secrets.
struct AppleIdCredential {
    std::string user;
    std::string identityToken;
    std::string authorizationCode;
    std::string email;
    std::string fullName;
};

struct AppleIdRequest {
    bool fullName = true;
    bool email = true;
};

class AppleIdAuthorization {
public:
    using Succeed = std::function<void(const AppleIdCredential& credential)>;
    using Failed = std::function<void(int64_t code, const std::string& description)>;

    virtual ~AppleIdAuthorization() = default;
    static std::shared_ptr<AppleIdAuthorization> Current();
    static std::shared_ptr<AppleIdAuthorization> Install(std::shared_ptr<AppleIdAuthorization> authorization);

    // Exactly one of the two runs, on the main queue, after this returns.
    virtual void performRequest(const AppleIdRequest& request, Succeed succeed, Failed failed) = 0;

    // The error of a system without Sign in with Apple.
    static constexpr int64_t kNotAvailable = 1001;
    static constexpr const char* kNotAvailableText = "not available on this system";
};

class LinuxAppleIdAuthorization final : public AppleIdAuthorization {
public:
    void performRequest(const AppleIdRequest& request, Succeed succeed, Failed failed) override;
};
