// What the post-logon information answers tell about the signed-in account,
// as the account manager holds it: replaced whole, never changed in place.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/models/account_models.h"
#include "app/api/models/network_models.h"
#include "app/api/models/ruz_prohibition_model.h"
#include "app/api/models/user_info_models.h"

class RuzAccApiData {
public:
    RuzUserAccountModel accountModel;
    RuzUserServiceModel serviceModel;
    std::optional<RuzUserSvceExptipsModel> exptips;
    std::optional<ZovoAuthModel> authModel;
    std::optional<ZovoServiceModel> zovoServiceModel;
    std::optional<ZovoWechatBindingModel> wechatBindModel;
    std::optional<RuzNetGroupModel> netgroupModel;
    std::optional<RuzNetWorkModel> networkModel;
    std::optional<RuzUserPromotion> promotion;
    std::vector<RuzDeviceModel> devices;  // the logon-device history
    std::vector<RuzDevopsModel> devopsMembers;
    int64_t computedVpnState = 0;  // 1: the VPN may be used
    // The notice the last logon check fetched (announced or forced), or none.
    RuzProhibitionModelPtr lastProhibitionNotice;
};

using RuzAccApiDataPtr = std::shared_ptr<const RuzAccApiData>;
