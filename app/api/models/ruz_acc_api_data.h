// What the post-logon information answers tell about the signed-in account,
// as the account manager holds it: replaced whole, never changed in place.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/models/account_models.h"
#include "app/api/models/devops_models.h"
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
    // A devops plan's members and groups; none for any other plan.
    RuzAccDevopsChannelDataPtr devopsChannelData;
    // Whether an answer filled the account and the plan record.
    bool hasAccountModel = false, hasServiceModel = false;
    // 1: the VPN may be used; kept equal to computeVpnState() by whoever
    // fills the records (the post-logon information).
    int64_t computedVpnState = 0;
    // From the records, the first test that applies: 0 no account or plan
    // record yet; for the devops plan (13) outside any group 8 with devops
    // members, else 9; 6 the network exceeds its limit; 2 the member's VPN
    // status is 2; 3 the plan has expired; 4 the member's state is 0; 5 in
    // no group; else 1.
    int64_t computeVpnState() const
    {
        if (!hasAccountModel || !hasServiceModel) return 0;
        if (accountModel.typeId == 13 && !accountModel.inGroup) return !devopsChannelData || devopsChannelData->members().empty() ? 9 : 8;
        if (accountModel.isnetworkexceed) return 6;
        if (accountModel.vpnstatus == 2) return 2;
        if (serviceModel.isExpired()) return 3;
        if (accountModel.state == 0) return 4;
        if (!accountModel.inGroup) return 5;
        return 1;
    }
    // The notice the last logon check fetched (announced or forced), or none.
    RuzProhibitionModelPtr lastProhibitionNotice;
};

using RuzAccApiDataPtr = std::shared_ptr<const RuzAccApiData>;
