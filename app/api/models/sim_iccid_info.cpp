/*
 * Reads one SIM entry into a plain record and then answers from that record whether a gift may be
 * offered. The local readers turn loosely typed JSON values into text, 64-bit numbers and flags,
 * so odd types in the entry end as defaults instead of errors. The two questions use the filled
 * fields and a user id; their forms without an argument ask the account manager for that id on
 * each call, so the answer follows the current account.
 */
#include "app/api/models/sim_iccid_info.h"

#include <algorithm>
#include <cctype>

#include "app/api/models/ruz_user_info_base_model.h"
#include "app/api/ruz_acc_mgr.h"
#include "app/api/vpn_member.h"

namespace {

// The text of a SIM entry's value; none for a missing or null one.
std::string SimText(const Json::Value& v)
{
    if (v.isNull()) return "";
    if (v.isString() || v.isNumeric() || v.isBool()) return RuzUserInfoBaseModel::textOf(v);
    Json::StreamWriterBuilder b;
    // An empty indentation makes the writer put the whole list or dictionary on one line, without
    // layout blanks.
    b["indentation"] = "";
    return Json::writeString(b, v);
}

int64_t SimNumber(const Json::Value& v)
{
    // Only numbers and texts have a reading; a list or a dictionary is 0.
    if (!(v.isNumeric() || v.isBool() || v.isString())) return 0;
    return VpnIntegerOf(v);
}

bool SimTruth(const Json::Value& v)
{
    if (v.isBool()) return v.asBool();
    // A fraction is compared as a double, so 0.5 is true; cutting it to an integer first would
    // make it 0.
    if (v.isNumeric()) return v.isDouble() ? v.asDouble() != 0 : VpnIntegerOf(v) != 0;
    if (!v.isString()) return false;
    std::string t = v.asString();
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
    // Just these three words count, in any letter case: "YES" is true, while the text "2" is false
    // although the number 2 is true.
    return t == "1" || t == "true" || t == "yes";
}

std::string AccountUserId() { return RuzAccMgr::shared()->userid(); }

}  // namespace

RuzSimIccidInfo RuzSimIccidInfo::initWithDictionary(const Json::Value& dict)
{
    RuzSimIccidInfo s;
    if (!dict.isObject()) return s;
    // `dict` is const, so a missing key yields a null value and adds nothing. This lookup needs an
    // object, which the check above ensures.
    auto at = [&dict](const char* key) -> const Json::Value& { return dict[key]; };
    s.isGivePackage = SimTruth(at("is_give_package"));
    // `userId` is 0 both for a missing id and for one without digits, so presence is recorded
    // separately.
    s.hasUserIdField = dict.isMember("user_id") && !at("user_id").isNull();
    s.iccid = SimText(at("iccid"));
    s.userId = SimNumber(at("user_id"));
    s.type = SimNumber(at("type"));
    s.operatorType = SimNumber(at("operator"));
    s.statusId = SimNumber(at("status_id"));
    s.realnameStatusId = SimNumber(at("realname_status_id"));
    // The older key counts only where the newer one is absent, not null.
    s.usageFlow = SimText(dict.isMember("usage_flow") ? at("usage_flow") : at("usageFlow"));
    s.packageName = SimText(at("package_name"));
    s.mode = SimNumber(at("mode"));
    s.packageStartTime = SimNumber(at("package_start_time"));
    s.packageEndTime = SimNumber(at("package_end_time"));
    s.totalFlow = SimText(at("total_flow"));
    s.pendingPackageCount = SimNumber(at("pending_package_count"));
    return s;
}

bool RuzSimIccidInfo::isClaimTrialDisabled() const { return isClaimTrialDisabled(AccountUserId()); }

bool RuzSimIccidInfo::isClaimTrialDisabled(const std::string& accountUserId) const
{
    // An owner unknown on either side does not block the trial. With `userId` 42, account "42"
    // gives false, "43" gives true and "" gives false.
    if (!hasUserIdField || userId == 0 || accountUserId.empty()) return false;
    return VpnIntegerOf(Json::Value(accountUserId)) != userId;
}

bool RuzSimIccidInfo::shouldShowSimGiftOffer() const { return shouldShowSimGiftOffer(AccountUserId()); }

bool RuzSimIccidInfo::shouldShowSimGiftOffer(const std::string& accountUserId) const
{
    // Tested first, so a waiting package brings the offer even in mode 5 or on another user's
    // card.
    if (pendingPackageCount > 0 && packageName.empty()) return true;
    return isGivePackage && mode != kModeWithoutGift && !isClaimTrialDisabled(accountUserId);
}
