/*
 * Turns the JSON answers of the post-logon queries into changes of one RuzAccApiData that the
 * caller passes in. Each merge checks the answer's shape before it parses, then assigns whole
 * fields, so a rejected answer is turned away before any field is written. byName picks the merge
 * through a table of functions with one signature; the notice and the maker record need other
 * arguments or return a value, so they follow as separate cases. The devops merges also go through
 * a shared step that replaces the channel data by a changed copy. Nothing here locks, so the
 * caller must keep other threads away from the data during a merge.
 */
#include "app/login/ruz_info_query_merge.h"

namespace {

// The answer's member `key` when the answer is a dictionary, else null.
const Json::Value& InfoAnswerMember(const Json::Value& answer, const char* key)
{
    // Static because callers keep the returned reference after this call ends.
    static const Json::Value kNull;
    // The kind check must come first: JsonCpp's const operator[] yields a null value for a missing
    // key, but fails when the value is, say, a string or an array.
    return answer.isObject() ? answer[key] : kNull;
}

// A copy of the channel data (a new one when there is none) changed by `change`.
template <class Change>
void ChangeDevopsChannelData(RuzAccApiData& d, Change change)
{
    // The change goes into a copy because copies of RuzAccApiData share this pointer. Changing the
    // object in place would alter snapshots that readers already hold.
    auto data = d.devopsChannelData ? std::make_shared<RuzAccDevopsChannelData>(*d.devopsChannelData)
                                    : std::make_shared<RuzAccDevopsChannelData>();
    change(*data);
    d.devopsChannelData = std::move(data);
}

}  // namespace

void RuzInfoQueryMerge::serviceInfo(RuzAccApiData& d, const Json::Value& answer)
{
    if (!answer.isObject()) return;
    d.serviceModel = RuzUserServiceModel::fromJson(answer);
    // The flag is set only together with a parsed model; after a rejected answer both keep their
    // former values.
    d.hasServiceModel = true;
}

void RuzInfoQueryMerge::devopsMembers(RuzAccApiData& d, const Json::Value& answer)
{
    std::vector<RuzDevopsModel> members;
    const Json::Value& list = InfoAnswerMember(answer, "list");
    // Entries are not filtered by kind here, so the member count equals the length of the list.
    if (list.isArray())
        for (const Json::Value& entry : list) members.push_back(RuzDevopsModel::fromJson(entry));
    // The lambda may empty the local vector by reference because the change runs once, before this
    // function returns.
    ChangeDevopsChannelData(d, [&members](RuzAccDevopsChannelData& c) { c.setMembers(std::move(members)); });
}

void RuzInfoQueryMerge::devopsDeviceGroups(RuzAccApiData& d, const Json::Value& answer)
{
    std::vector<RuzDevopsDeviceGroupModel> groups;
    const Json::Value& list = InfoAnswerMember(answer, "list");
    if (list.isArray())
        for (const Json::Value& entry : list) {
            // Each entry wraps its group in a "group" member. The list [{"group": {}}, {"group":
            // 5}, 7] therefore gives one group: 5 is no dictionary, and for the entry 7 the lookup
            // itself yields null.
            const Json::Value& group = InfoAnswerMember(entry, "group");
            if (group.isObject()) groups.push_back(RuzDevopsDeviceGroupModel::initWithGroupDictionary(group));
        }
    ChangeDevopsChannelData(d, [&groups](RuzAccDevopsChannelData& c) { c.setDeviceGroupList(std::move(groups)); });
}

void RuzInfoQueryMerge::devopsVpnidGroups(RuzAccApiData& d, const Json::Value& answer)
{
    std::vector<RuzDevopsVpnidGroupModel> groups;
    const Json::Value& list = InfoAnswerMember(answer, "list");
    // These groups stand directly in the list, without the "group" wrapper of the device groups.
    if (list.isArray())
        for (const Json::Value& entry : list)
            if (entry.isObject()) groups.push_back(RuzDevopsVpnidGroupModel::initWithDictionary(entry));
    ChangeDevopsChannelData(d, [&groups](RuzAccDevopsChannelData& c) { c.setVpnidGroupList(std::move(groups)); });
}

void RuzInfoQueryMerge::devopsMembersFailed(RuzAccApiData& d)
{
    // Going through the same copy step means that the channel data exists after a failed query
    // too, even if no devops answer was merged before.
    ChangeDevopsChannelData(d, [](RuzAccDevopsChannelData& c) { c.setMembers({}); });
}

void RuzInfoQueryMerge::devopsDeviceGroupsFailed(RuzAccApiData& d)
{
    ChangeDevopsChannelData(d, [](RuzAccDevopsChannelData& c) { c.setDeviceGroupList({}); });
}

void RuzInfoQueryMerge::devopsVpnidGroupsFailed(RuzAccApiData& d)
{
    ChangeDevopsChannelData(d, [](RuzAccDevopsChannelData& c) { c.setVpnidGroupList({}); });
}

void RuzInfoQueryMerge::accountInfo(RuzAccApiData& d, const Json::Value& answer)
{
    if (!answer.isObject()) return;
    d.accountModel = RuzUserAccountModel::fromJson(answer);
    d.hasAccountModel = true;
}

std::optional<ZovoAuthModel> RuzInfoQueryMerge::zovoAuth(const Json::Value& answer)
{
    // No value, rather than an empty model, lets byName tell a rejected answer apart and keep the
    // record it already has.
    if (!answer.isObject()) return std::nullopt;
    return ZovoAuthModel::fromJson(answer);
}

void RuzInfoQueryMerge::notice(RuzAccApiData& d, const Json::Value& answer, const std::string& accountName)
{
    if (answer.isObject() && !accountName.empty()) d.noticeModel = VnyUserNoticeModel::fromJson(answer, accountName);
}

void RuzInfoQueryMerge::dnsInfo(RuzAccApiData& d, const Json::Value& answer)
{
    if (answer.isObject()) d.dnsModel = RuzDnsModel::fromJson(answer);
}

void RuzInfoQueryMerge::historyDevices(RuzAccApiData& d, const Json::Value& answer)
{
    std::vector<RuzDeviceModel> devices;
    const Json::Value& list = InfoAnswerMember(answer, "list");
    if (list.isArray())
        for (const Json::Value& entry : list) {
            // Parsed before the filter, which needs the device name. The filter looks for the text
            // anywhere in the name and respects case: "nas.local" and "pc.lan.home" are dropped,
            // "LAPTOP" stays.
            RuzDeviceModel device = RuzDeviceModel::fromJson(entry);
            // Names the local network gives a machine are not devices of the account.
            if (device.devicename.find(".local") != std::string::npos ||
                device.devicename.find(".lan") != std::string::npos)
                continue;
            devices.push_back(std::move(device));
        }
    d.devices = RuzAccApiData::makeList(std::move(devices));
}

void RuzInfoQueryMerge::otherClientLogonStatus(RuzAccApiData& d, const Json::Value& answer)
{
    // An empty dictionary counts as no approval, so both {} and null remove a record left by an
    // earlier answer.
    if (answer.isObject() && !answer.empty())
        d.oathVerifyModel = RuzAuthVerifyModel::fromJson(answer);
    else
        d.oathVerifyModel.reset();
}

void RuzInfoQueryMerge::expiryWarning(RuzAccApiData& d, const Json::Value& answer)
{
    if (answer.isObject()) d.exptips = RuzUserSvceExptipsModel::fromJson(answer);
}

void RuzInfoQueryMerge::networkList(RuzAccApiData& d, const Json::Value& answer)
{
    // The tests depend on their order: the first element may be read only once the answer is known
    // to be a non-empty array. A rejected answer leaves the former network in place.
    if (!answer.isArray() || answer.empty() || !answer[0u].isObject()) return;
    RuzNetWorkModel model = RuzNetWorkModel::fromJson(answer[0u]);
    // Only the first network is kept; the flag records that there were others. Three entries give
    // the first one with true, a single entry gives false.
    model.multi_network = answer.size() > 1;
    d.networkModel = std::move(model);
}

void RuzInfoQueryMerge::zovoService(RuzAccApiData& d, const Json::Value& answer)
{
    if (answer.isObject()) d.zovoServiceModel = ZovoServiceModel::fromJson(answer);
}

void RuzInfoQueryMerge::wechatBinding(RuzAccApiData& d, const Json::Value& answer)
{
    if (answer.isObject()) d.wechatBindModel = ZovoWechatBindingModel::fromJson(answer);
}

void RuzInfoQueryMerge::promotion(RuzAccApiData& d, const Json::Value& answer)
{
    if (!answer.isObject()) return;
    // Starts from the held promotion so that fields not assigned below survive. The four below are
    // overwritten even when the answer lacks them; a height that yields no integer becomes 0.
    RuzUserPromotion p = d.promotion.value_or(RuzUserPromotion());
    p.dialog_url = RuzUserInfoBaseModel::textOf(answer["dialog_url"]);
    p.banner_url = RuzUserInfoBaseModel::textOf(answer["banner_url"]);
    p.end_ttl = RuzUserInfoBaseModel::textOf(answer["end_ttl"]);
    p.height = RuzUserInfoBaseModel::integerOf(answer["height"]).value_or(0);
    d.promotion = std::move(p);
}

void RuzInfoQueryMerge::networkGroup(RuzAccApiData& d, const Json::Value& answer)
{
    // Only the first network of the answer is used; a missing, empty or malformed array keeps the
    // former group.
    const Json::Value& network = InfoAnswerMember(answer, "network");
    if (network.isArray() && !network.empty() && network[0u].isObject())
        d.netgroupModel = RuzNetGroupModel::fromJson(network[0u]);
}

void RuzInfoQueryMerge::recommend(RuzAccApiData& d, const Json::Value& answer)
{
    std::vector<RuzRecommendedModel> cards;
    const Json::Value& list = InfoAnswerMember(answer, "list");
    if (list.isArray())
        for (const Json::Value& entry : list) cards.push_back(RuzRecommendedModel::fromJson(entry));
    // Assigned even when no card was read, so old recommendations do not outlive an answer without
    // a list.
    d.recommends = RuzAccApiData::makeList(std::move(cards));
}

bool RuzInfoQueryMerge::byName(const std::string& name, const Json::Value& answer, const std::string& accountName,
                               RuzAccApiData& d)
{
    using Merge = void (*)(RuzAccApiData&, const Json::Value&);
    // A new query whose merge has this signature needs only a row here; the names are matched
    // exactly, including case.
    static const std::pair<const char*, Merge> kMerges[] = {
        {"service_info", serviceInfo},
        {"devops_members", devopsMembers},
        {"devops_device_groups", devopsDeviceGroups},
        {"devops_vpnid_groups", devopsVpnidGroups},
        {"account_info", accountInfo},
        {"dns_info", dnsInfo},
        {"history_devices", historyDevices},
        {"other_client_logon_status", otherClientLogonStatus},
        {"service_expiry_warning", expiryWarning},
        {"network_list", networkList},
        {"zovo_service", zovoService},
        {"wechat_binding", wechatBinding},
        {"promotion", promotion},
        {"network_group", networkGroup},
        {"recommend", recommend},
    };
    for (const auto& [n, merge] : kMerges)
        if (name == n) {
            // True reports that the name is known, not that the data changed: "dns_info" with a
            // null answer returns true and leaves the data as it was.
            merge(d, answer);
            return true;
        }
    if (name == "notice") {
        notice(d, answer, accountName);
        return true;
    }
    if (name == "zovo_auth") {
        // Assigned only when a record was read; otherwise a rejected answer would erase the held
        // one.
        if (std::optional<ZovoAuthModel> m = zovoAuth(answer)) d.authModel = std::move(m);
        return true;
    }
    return false;
}
