// links: app_login_core
// Any JSON document as the answer of each query of the post-logon
// information, through its merge into a fresh post-logon data holder and into
// one that has taken every answer before: never a crash or an exception, and
// the VPN state stays one of its values.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/provider_settings.h"
#include "app/foundation/platform/seam.h"
#include "app/login/ruz_info_query_merge.h"
#include "base/json_util.h"

namespace {

const char* const kNames[] = {
    "service_info",           "devops_members", "devops_device_groups", "devops_vpnid_groups", "account_info",
    "zovo_auth",              "notice",         "dns_info",             "history_devices",     "other_client_logon_status",
    "service_expiry_warning", "network_list",   "product_members",      "zovo_service",        "wechat_binding",
    "promotion",              "network_group",  "recommend",
};

void Check(const RuzAccApiData& d)
{
    if (d.computedVpnState() > RuzComputedVpnStateDevopsNone) __builtin_trap();
    for (const RuzDeviceModel& device : d.deviceList())
        if (device.devicename.find(".lan") != std::string::npos) __builtin_trap();
}

void MergeAll(const Json::Value& answer, RuzAccApiData& held)
{
    for (const char* name : kNames) {
        RuzAccApiData fresh;
        RuzInfoQueryMerge::byName(name, answer, "fuzz", fresh);
        Check(fresh);
        RuzInfoQueryMerge::byName(name, answer, "fuzz", held);
        Check(held);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static auto bundle = std::make_shared<FakeBundle>();
    static auto settings = std::make_shared<ProviderSettings>(Json::Value(Json::objectValue));
    static const bool installed = [] {
        Bundle::Install(bundle);
        ProviderSettings::Install(settings);
        return true;
    }();
    (void)installed;
    Json::Value v;
    if (!ZvParseJson(std::string_view(reinterpret_cast<const char*>(data), size), v)) return 0;
    RuzAccApiData held;
    MergeAll(v, held);
    if (v.isObject())
        for (const std::string& key : v.getMemberNames()) MergeAll(v[key], held);
    return 0;
}
