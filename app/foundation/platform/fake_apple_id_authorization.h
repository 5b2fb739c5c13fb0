// The tests' Sign in with Apple: each request is held (as the system's
// sheet would be) until the test answers it with a credential or an error.
#pragma once

#include <vector>

#include "app/foundation/platform/apple_id_authorization.h"

class FakeAppleIdAuthorization final : public AppleIdAuthorization {
public:
    struct Pending {
        AppleIdRequest request;
        Succeed succeed;
        Failed failed;
    };
    void performRequest(const AppleIdRequest& request, Succeed succeed, Failed failed) override
    {
        pending.push_back({request, std::move(succeed), std::move(failed)});
        ++requests;
    }
    // Ends the oldest held request; false when none is held.
    bool Complete(const AppleIdCredential& credential)
    {
        if (pending.empty())
            return false;
        Pending p = std::move(pending.front());
        pending.erase(pending.begin());
        if (p.succeed)
            p.succeed(credential);
        return true;
    }
    bool Fail(int64_t code, const std::string& description)
    {
        if (pending.empty())
            return false;
        Pending p = std::move(pending.front());
        pending.erase(pending.begin());
        if (p.failed)
            p.failed(code, description);
        return true;
    }

    std::vector<Pending> pending;
    int requests = 0;
};
