// The web-API call of the maintenance channel, as the VPN facade makes it:
// the request pipeline's devopchannelWithSN in the program, a recording fake
// in tests.
#pragma once

#include <memory>
#include <string>

#include "app/api/ruz_api_mgr.h"

class RuzDevopChannelApi {
public:
    virtual ~RuzDevopChannelApi() = default;

    static std::shared_ptr<RuzDevopChannelApi> shared();
    static std::shared_ptr<RuzDevopChannelApi> Install(std::shared_ptr<RuzDevopChannelApi> api);

    virtual void devopchannelWithSN(const std::string& sn, bool connect, RuzApiSuccessBlock success,
                                    RuzApiFailureBlock failure)
    {
        RuzApiMgr::devopchannelWithSN(sn, connect, std::move(success), std::move(failure));
    }
};
