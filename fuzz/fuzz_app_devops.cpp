// links: app_login_core app_api app_foundation
// Any JSON document into the devops records (both group kinds, the child
// device), into a devops plan's channel data (its "members", "device_groups"
// and "vpnid_groups" lists) through every view and the visible-row walk, and
// as the device list and the four state answers through the product-member
// walk and merge: defaults or the records' own reading, never a crash, an
// exception or a loop that does not end. Every node of an outline is a row
// once everything is expanded, and every device listed is merged or dropped
// as a twin.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "app/api/models/devops_models.h"
#include "app/api/vpn_member_source.h"
#include "app/login/ruz_product_member_merge.h"
#include "base/json_util.h"

namespace {

constexpr Json::ArrayIndex kMaxList = 256;

size_t DevopsNodeCount(const std::vector<RuzDevopsOutlineNodePtr>& nodes, std::unordered_set<int64_t>& ids)
{
    size_t n = 0;
    std::vector<const RuzDevopsOutlineNode*> stack;
    for (const auto& r : nodes) stack.push_back(r.get());
    while (!stack.empty()) {
        const RuzDevopsOutlineNode* node = stack.back();
        stack.pop_back();
        ++n;
        if (node->kind == RuzDevopsOutlineNode::kSubgroup) ids.insert(node->stableGroupId);
        for (const auto& c : node->children) stack.push_back(c.get());
    }
    return n;
}

void DevopsViews(const Json::Value& v)
{
    if (!v.isObject()) return;
    RuzAccDevopsChannelData data;
    std::vector<RuzDevopsModel> members;
    std::vector<RuzDevopsDeviceGroupModel> device;
    std::vector<RuzDevopsVpnidGroupModel> vpnid;
    if (v["members"].isArray())
        for (Json::ArrayIndex i = 0; i < v["members"].size() && i < kMaxList; ++i)
            members.push_back(RuzDevopsModel::fromJson(v["members"][i]));
    if (v["device_groups"].isArray())
        for (Json::ArrayIndex i = 0; i < v["device_groups"].size() && i < kMaxList; ++i)
            device.push_back(RuzDevopsDeviceGroupModel::initWithGroupDictionary(v["device_groups"][i]));
    if (v["vpnid_groups"].isArray())
        for (Json::ArrayIndex i = 0; i < v["vpnid_groups"].size() && i < kMaxList; ++i)
            vpnid.push_back(RuzDevopsVpnidGroupModel::initWithDictionary(v["vpnid_groups"][i]));
    data.setMembers(std::move(members));
    data.setDeviceGroupList(std::move(device));
    data.setVpnidGroupList(std::move(vpnid));
    (void)data.hardwareSortedMembers();
    (void)data.softwareSortedMembers();
    (void)data.hardwareDisplaySections();
    (void)data.softwareDisplaySections();
    for (const auto& roots : {data.hardwareOutlineRoots(), data.softwareOutlineRoots()}) {
        std::unordered_set<int64_t> ids;
        const size_t nodes = DevopsNodeCount(roots, ids);
        if (RuzDevopsOutlineNode::visibleRowsFromRoots(roots, &ids).size() != nodes) __builtin_trap();
        if (RuzDevopsOutlineNode::visibleRowsFromRoots(roots, nullptr).size() != roots.size()) __builtin_trap();
    }
}

void ProductMembers(const Json::Value& v)
{
    const Json::Value& list = v.isObject() && v.isMember("devices") ? v["devices"] : v;
    std::optional<RuzProductMemberWalk> walk = RuzProductMemberMerge::walk(list, "me");
    if (!walk) return;
    if (walk->visitors.size() > RuzProductMemberMerge::kVisitorLimit ||
        walk->sns.size() > RuzProductMemberMerge::kSerialLimit)
        __builtin_trap();
    RuzProductMemberAnswers answers;
    if (v.isObject()) {
        if (v["terminal"].isObject()) answers.terminal = v["terminal"];
        if (v["box"].isObject()) answers.box = v["box"];
        if (v["member"].isObject()) answers.member = v["member"];
        if (v.isMember("sim")) answers.sims = RuzProductMemberMerge::readSimAnswer(v["sim"]);
    }
    (void)RuzProductMemberMerge::simPayloads(walk->sns);
    const size_t listed = walk->records.size();
    RuzProductMemberResult out = RuzProductMemberMerge::merge(std::move(walk->records), walk->hasLocal, answers, "me");
    if (out.members.size() > listed || (listed > 0 && out.members.empty())) __builtin_trap();
}

void DevopsRecords(const Json::Value& v)
{
    const auto d = RuzDevopsDeviceGroupModel::initWithGroupDictionary(v);
    if (!v.isObject() && (d.groupId || d.pid || !d.name.empty())) __builtin_trap();
    (void)RuzDevopsVpnidGroupModel::initWithDictionary(v);
    (void)vpnChildMember::initWithDictionary(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static auto members = std::make_shared<FakeVpnMemberSource>();
    static const bool installed = [] {
        RuzVpnMemberSource::install(members);
        members->set({{"SN1", {"SN1", 1}}, {"SN2", {"SN2", 5}}});
        return true;
    }();
    (void)installed;
    Json::Value v;
    if (!ZvParseJson(std::string_view(reinterpret_cast<const char*>(data), size), v)) return 0;
    DevopsRecords(v);
    if (v.isArray())
        for (Json::ArrayIndex i = 0; i < v.size() && i < kMaxList; ++i) DevopsRecords(v[i]);
    DevopsViews(v);
    ProductMembers(v);
    return 0;
}
