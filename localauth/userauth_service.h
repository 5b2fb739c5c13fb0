// The client of the provider's user-authorization service: obtains an OAuth2
// code for a sign-on (the authorize URL, then that URL's redirect, not
// followed) and approves a code with the user's own access token, at the
// enterprise API of the remote-desktop product for its provider word.
// Synchronous, 5 seconds per exchange, certificates always checked.
#pragma once

#include <memory>
#include <string>

#include "localauth/request_context.h"
#include "localauth/std_error.h"

namespace localauth {

class UserAuthService {
public:
    // Refuses a base URL (or a non-empty enterprise URL) that is not https.
    static Status Make(const std::string& api_addr, const std::string& std_glowdesk_addr,
                       const std::string& redirect_url, const std::string& default_redirect_url,
                       std::shared_ptr<UserAuthService>& out);
    virtual ~UserAuthService() = default;

    virtual Status GetOauth2Code(const RequestContext& ctx, std::string& code, std::string& state);
    virtual Status Oauth2AuthorizeCode(const std::string& token, const std::string& code, const std::string& state,
                                       const std::string& provider);

    const std::string& api_addr() const { return api_addr_; }

protected:
    UserAuthService() = default;

private:
    std::string api_addr_;
    std::string std_glowdesk_addr_;
    std::string redirect_url_;
    std::string default_redirect_url_;
};

}  // namespace localauth
