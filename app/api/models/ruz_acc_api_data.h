// What the post-logon information answers tell about the signed-in account,
// as the account manager holds it: replaced whole, never changed in place.
// A field no answer has filled yet is an empty optional (for the account and
// the plan record, their presence flag is false); lists are shared immutable
// vectors, so a copy of the holder never copies a list.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/models/account_models.h"
#include "app/api/models/devops_models.h"
#include "app/api/models/network_models.h"
#include "app/api/models/product_member_model.h"
#include "app/api/models/ruz_prohibition_model.h"
#include "app/api/models/user_info_models.h"

// Why the VPN may not be switched on (1: it may).
enum RuzComputedVpnState : uint64_t {
    RuzComputedVpnStateUnknown = 0,         // no account or no plan record yet
    RuzComputedVpnStateAvailable = 1,
    RuzComputedVpnStateForbidden = 2,       // the member's VPN status is 2
    RuzComputedVpnStateExpired = 3,         // the plan has expired
    RuzComputedVpnStateClosed = 4,          // the member's state is 0
    RuzComputedVpnStateNoGroup = 5,         // the member belongs to no group
    RuzComputedVpnStateNetworkExceed = 6,   // the network exceeds its limit
    RuzComputedVpnStateMemberFull = 7,      // never derived: the records give no member-limit test
    RuzComputedVpnStateDevopsInactive = 8,  // devops plan, outside any group, devops members present
    RuzComputedVpnStateDevopsNone = 9,      // devops plan, outside any group, no devops members
};

class RuzAccApiData {
public:
    template <class T>
    using List = std::shared_ptr<const std::vector<T>>;
    // An immutable list holding `items`.
    template <class T>
    static List<T> makeList(std::vector<T> items)
    {
        return std::make_shared<const std::vector<T>>(std::move(items));
    }

    // The notice the last logon check fetched (announced or forced), or none.
    RuzProhibitionModelPtr lastProhibitionNotice;
    RuzUserAccountModel accountModel;
    RuzUserServiceModel serviceModel;
    // Whether an answer filled the account and the plan record.
    bool hasAccountModel = false, hasServiceModel = false;
    std::optional<RuzUserSvceExptipsModel> exptips;
    std::optional<ZovoAuthModel> authModel;
    std::optional<ZovoServiceModel> zovoServiceModel;
    std::optional<ZovoWechatBindingModel> wechatBindModel;
    std::optional<VnyUserNoticeModel> noticeModel;
    // This device among the product members (its "islocal" is set).
    std::optional<RuzProductMemberModel> productModel;
    std::optional<RuzDnsModel> dnsModel;
    std::optional<RuzNetGroupModel> netgroupModel;
    std::optional<RuzNetWorkModel> networkModel;
    // A pending login-approval request of another client.
    std::optional<RuzAuthVerifyModel> oathVerifyModel;
    std::optional<RuzUserPromotion> promotion;
    List<RuzDeviceModel> devices;  // the logon-device history
    List<RuzRecommendedModel> recommends;
    List<RuzProductMemberModel> productMemberArr;
    // A devops plan's members and groups; none for any other plan.
    RuzAccDevopsChannelDataPtr devopsChannelData;

    // The lists, empty when unset.
    const std::vector<RuzDeviceModel>& deviceList() const { return orEmpty(devices); }
    const std::vector<RuzRecommendedModel>& recommendList() const { return orEmpty(recommends); }
    const std::vector<RuzProductMemberModel>& productMemberList() const { return orEmpty(productMemberArr); }

    // From the records, the first test that applies: 0 no account or plan
    // record yet; for the devops plan (13) outside any group 8 with devops
    // members, else 9; 6 the network exceeds its limit; 2 the member's VPN
    // status is 2; 3 the plan has expired; 4 the member's state is 0; 5 in
    // no group; else 1. The devops test reads the account record's type, as
    // the console's devops presentation does.
    uint64_t computedVpnState() const
    {
        if (!hasAccountModel || !hasServiceModel) return RuzComputedVpnStateUnknown;
        if (accountModel.typeId == 13 && !accountModel.inGroup)
            return !devopsChannelData || devopsChannelData->members().empty() ? RuzComputedVpnStateDevopsNone
                                                                              : RuzComputedVpnStateDevopsInactive;
        if (accountModel.isnetworkexceed) return RuzComputedVpnStateNetworkExceed;
        if (accountModel.vpnstatus == 2) return RuzComputedVpnStateForbidden;
        if (serviceModel.isExpired()) return RuzComputedVpnStateExpired;
        if (accountModel.state == 0) return RuzComputedVpnStateClosed;
        if (!accountModel.inGroup) return RuzComputedVpnStateNoGroup;
        return RuzComputedVpnStateAvailable;
    }

private:
    template <class T>
    static const std::vector<T>& orEmpty(const List<T>& list)
    {
        static const std::vector<T> kEmpty;
        return list ? *list : kEmpty;
    }
};

using RuzAccApiDataPtr = std::shared_ptr<const RuzAccApiData>;
