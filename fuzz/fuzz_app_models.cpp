// links: app_api app_network
// Any JSON document into every web-API result model and each of its derived
// getters: a value of any type under any key gives the model's defaults or
// its own reading, never a crash or an exception.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "app/api/models/account_models.h"
#include "app/api/models/network_models.h"
#include "app/api/models/product_member_model.h"
#include "app/api/models/sim_iccid_info.h"
#include "app/api/vpn_member_source.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/provider_settings.h"
#include "app/foundation/platform/seam.h"
#include "app/network/wifi/ruz_wifi_manager_linux.h"
#include "base/json_util.h"

namespace {

// Feeds the same value to every model, whatever its JSON type. Most results are dropped, since
// returning at all is the test; the traps hold the few properties that must be true for any input.
void Models(const Json::Value& v)
{
    VnyUserNoticeModel n = VnyUserNoticeModel::fromJson(v, "fuzz");
    (void)VnyUserNoticeModel::parseLocalTime(n.updatetime);
    (void)VnyUserNoticeModel::parseLocalTime(n.createtime);
    (void)RuzDeviceModel::fromJson(v);
    RuzAuthVerifyModel a = RuzAuthVerifyModel::fromJson(v);
    (void)a.type();
    (void)a.displayName();
    RuzRecommendedModel r = RuzRecommendedModel::fromJson(v);
    (void)r.icon();
    (void)RuzUserPromotion::fromJson(v);
    (void)ZovoWechatBindingModel::fromJson(v);
    (void)RuzDnsModel::fromJson(v);
    (void)RuzNetGroupModel::fromJson(v).networkid();
    (void)RuzNetWorkModel::fromJson(v).networkid();
    RuzDevopsModel d = RuzDevopsModel::fromJson(v);
    // size() counts the entries of an array or object and is 0 for a scalar, so an object with
    // three keys allows at most four ids and a plain number at most one.
    if (d.member_group_ids.size() > v.size() + 1) __builtin_trap();
    (void)d.conntectTypeString();
    (void)RuzP2pServerInfo::fromJson(v);
    RuzProductModel p = RuzProductModel::fromJson(v);
    (void)p.ssid();
    // The password must be 32 characters long even when the document lacks every product field.
    if (p.password().size() != 32) __builtin_trap();
    (void)p.description();
    (void)p.isInitialized();
    RuzProductMemberModel pm = RuzProductMemberModel::initWithDictionary(v);
    (void)pm.key();
    (void)pm.name();
    (void)pm.adress_ip();
    (void)pm.memberAvalible();
    // Covers an empty and a non-empty id; both levels must stay within their inclusive ranges, 0
    // to 124 and 0 to 90.
    for (const char* vpnid : {"", "V"}) {
        (void)pm.islocal(vpnid);
        if (pm.clientLevel(vpnid) < 0 || pm.clientLevel(vpnid) > 124) __builtin_trap();
        if (pm.memberLevel(vpnid) < 0 || pm.memberLevel(vpnid) > 90) __builtin_trap();
    }
    const RuzProductMemberModel copy = pm.copyWithZone();
    // The copy must keep the serial and the SIM list but drop the memo, even if the source had
    // one.
    if (copy.sn != pm.sn || copy.simIccids != pm.simIccids || !copy.memo.empty()) __builtin_trap();
    const RuzSimIccidInfo sim = RuzSimIccidInfo::initWithDictionary(v);
    // An empty, a numeric and a non-numeric user id.
    for (const char* user : {"", "77", "x"}) {
        (void)sim.isClaimTrialDisabled(user);
        (void)sim.shouldShowSimGiftOffer(user);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static auto bundle = std::make_shared<FakeBundle>();
    static auto settings = std::make_shared<ProviderSettings>(Json::Value(Json::objectValue));
    static auto members = std::make_shared<FakeVpnMemberSource>();
    // Runs once per process, after the three statics above it exist, and before any model is
    // built. The fakes are then shared by all inputs, so nothing here should change them per
    // input.
    static const bool installed = [] {
        Bundle::Install(bundle);
        ProviderSettings::Install(settings);
        RuzVpnMemberSource::install(members);
        members->set({{"SN1", {"SN1", 1}}, {"SN2", {"SN2", 5}}});
        return true;
    }();
    (void)installed;
    Json::Value v;
    if (!ZvParseJson(std::string_view(reinterpret_cast<const char*>(data), size), v)) return 0;
    Models(v);
    // Goes one level down only: elements that are themselves arrays are passed whole, not
    // unpacked.
    if (v.isArray())
        for (const auto& e : v) Models(e);
    // The enterprise Wi-Fi answer and a failure's body: names are never empty,
    // a key is one of the two or none.
    const RuzWifiModel wifi = RuzWifiManagerLinux::ModelFromAnswer(v);
    for (const std::string& ssid : wifi.ssids)
        if (ssid.empty()) __builtin_trap();
    const std::string key = RuzWifiManagerLinux::ErrorKeyOf(v);
    // An empty key is the accepted answer for a body that names neither error.
    if (!key.empty() && key != "WIFI_ERROR_DISABLED" && key != "WIFI_ERROR_UNCONFIG") __builtin_trap();
    return 0;
}
