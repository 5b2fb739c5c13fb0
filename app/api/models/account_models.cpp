/*
 * Turns JSON replies into account models and holds the small decisions made on their fields. The
 * fromJson builders copy named fields through shared helpers, several of them keeping the source
 * object as well. User notices do more: marking one as read stores a date in the shared defaults
 * under its vpnip, and needShow later compares that date with the notice's own time. Since those
 * times arrive as text, parseLocalTime converts them to the same unit, seconds since the epoch.
 */
#include "app/api/models/account_models.h"

#include <ctime>

#include "app/foundation/platform/defaults.h"
#include "app/foundation/runtime/runtime.h"
#include "app/foundation/storage/ruz_shared_storage.h"

// Accepts only the exact 19-character form "2024-03-05 10:20:30", read in the device's time zone,
// and gives nullopt for everything else.
std::optional<int64_t> VnyUserNoticeModel::parseLocalTime(const std::string& text)
{
    if (text.size() != 19) return std::nullopt;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool sep = i == 4 || i == 7 || i == 10 || i == 13 || i == 16;
        // Checking every non-separator for a digit first lets num subtract '0' without further
        // tests.
        if (!sep && (text[i] < '0' || text[i] > '9')) return std::nullopt;
    }
    if (text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    auto num = [&](size_t at, size_t n) {
        int v = 0;
        for (size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
        return v;
    };
    std::tm tm{};
    // std::tm counts years from 1900 and months from zero, so "2024-03-05" becomes 124, 2 and 5. A
    // month of "00" becomes -1 and is caught below.
    tm.tm_year = num(0, 4) - 1900;
    tm.tm_mon = num(5, 2) - 1;
    tm.tm_mday = num(8, 2);
    tm.tm_hour = num(11, 2);
    tm.tm_min = num(14, 2);
    tm.tm_sec = num(17, 2);
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 60)
        return std::nullopt;
    // mktime normalises its argument in place, so the requested day and month are kept for
    // comparison. "2024-02-31" comes back as 2 March, and 2 differs from 31.
    const std::tm asked = tm;
    // A negative value lets mktime work out whether daylight saving applies; the zero from tm{}
    // would claim standard time and could shift summer times by an hour.
    tm.tm_isdst = -1;
    const time_t t = std::mktime(&tm);
    // mktime rolls 31 February over into March; such a date is no date.
    if (t == static_cast<time_t>(-1) || tm.tm_mday != asked.tm_mday || tm.tm_mon != asked.tm_mon) return std::nullopt;
    return static_cast<int64_t>(t);
}

VnyUserNoticeModel VnyUserNoticeModel::fromJson(const Json::Value& d, const std::string& vpnid)
{
    VnyUserNoticeModel m;
    m.vpnip = vpnid;
    m.originalData = Json::Value();
    fillText(d, "networkid", m.networkid);
    fillText(d, "noticeid", m.noticeid);
    fillText(d, "content", m.content);
    fillText(d, "createtime", m.createtime);
    fillText(d, "subject", m.subject);
    fillText(d, "updatetime", m.updatetime);
    fillText(d, "expiredtime", m.expiredtime);
    fillText(d, "viewtimes", m.viewtimes);
    fillText(d, "userid", m.userid);
    fillText(d, "vpnip", m.vpnip);
    // Only a boolean or number counts as an answer; otherwise the flag stays as it was. This runs
    // after vpnip is filled because setIsread uses it as the storage key, and parsing a read
    // notice therefore writes the current time to the defaults.
    if (d.isObject() && (d["isread"].isBool() || d["isread"].isNumeric())) {
        bool read = false;
        fillFlag(d, "isread", read);
        m.setIsread(read);
    }
    return m;
}

// Marking as unread changes only this object and leaves the stored date in place. The date belongs
// to the vpnip, so notices sharing one share a single date, and a later read overwrites it.
void VnyUserNoticeModel::setIsread(bool read)
{
    isread_ = read;
    if (!read) return;
    std::shared_ptr<Defaults> store = RuzSharedStorage::sharedDefaults();
    // The whole object is read, changed and written back so that the dates of other vpnip values
    // survive.
    Json::Value dates = store->Object(kReadDatesKey);
    if (!dates.isObject()) dates = Json::Value(Json::objectValue);
    dates[vpnip] = static_cast<Json::Int64>(Runtime::Current()->WallClockMs() / 1000);
    store->Set(kReadDatesKey, dates);
}

// Shows a notice when no usable read date exists, or when it changed after that date. The
// comparison is strict: read at 1700000000, a change at 1700000000 stays hidden and one at
// 1700000001 shows. createtime is used only if updatetime is empty, and a time that does not parse
// hides the notice.
bool VnyUserNoticeModel::needShow() const
{
    if (isread_) return false;
    const Json::Value dates = RuzSharedStorage::sharedDefaults()->Object(kReadDatesKey);
    if (!dates.isObject() || !dates.isMember(vpnip)) return true;
    const std::optional<int64_t> read_at = integerOf(dates[vpnip]);
    if (!read_at) return true;
    const std::optional<int64_t> changed = parseLocalTime(updatetime.empty() ? createtime : updatetime);
    return changed && *changed > *read_at;
}

RuzDeviceModel RuzDeviceModel::fromJson(const Json::Value& d)
{
    RuzDeviceModel m;
    fillText(d, "clientip", m.clientip);
    fillText(d, "clienttype", m.clienttype);
    fillText(d, "clientversion", m.clientversion);
    fillText(d, "createtime", m.createtime);
    fillInteger(d, "deviceid", m.deviceid);
    fillText(d, "devicename", m.devicename);
    fillText(d, "devicetoken", m.devicetoken);
    fillText(d, "lastlogintime", m.lastlogintime);
    fillText(d, "logintype", m.logintype);
    fillText(d, "member", m.member);
    fillText(d, "serverip", m.serverip);
    fillFlag(d, "istrust", m.istrust);
    fillText(d, "location", m.location);
    fillText(d, "platform", m.platform);
    return m;
}

RuzAuthVerifyModel RuzAuthVerifyModel::fromJson(const Json::Value& d)
{
    RuzAuthVerifyModel m;
    m.originalData = objectOrEmpty(d);
    fillText(d, "action", m.action_);
    fillText(d, "member", m.member_);
    fillText(d, "mqtt_client_id", m.mqtt_client_id_);
    fillText(d, "code", m.code_);
    fillText(d, "device_name", m.device_name_);
    fillText(d, "client_name", m.client_name_);
    fillText(d, "location", m.location_);
    fillText(d, "platform", m.platform_);
    fillInteger(d, "timestamp", m.timestamp_);
    fillInteger(d, "expired_time", m.expired_time_);
    return m;
}

std::string RuzAuthVerifyModel::type() const
{
    // rfind with position 0 tests for a prefix only: "2fa-login" gives "2fa", while "2fa" without
    // the dash gives an empty string.
    if (action_.rfind("2fa-", 0) == 0) return "2fa";
    if (action_.rfind("mca-", 0) == 0) return "mca";
    return "";
}

std::string RuzAuthVerifyModel::displayName() const
{
    if (!client_name_.empty()) return client_name_;
    return device_name_;
}

RuzRecommendedModel RuzRecommendedModel::fromJson(const Json::Value& d)
{
    RuzRecommendedModel m;
    m.originalData = objectOrEmpty(d);
    fillText(d, "content", m.content);
    fillInteger(d, "type", m.type);
    fillText(d, "describe", m.describe);
    fillText(d, "jump_url", m.jump_url);
    fillObject(d, "icons", m.icons);
    fillText(d, "icon", m.icon_);
    return m;
}

std::string RuzRecommendedModel::icon()
{
    // Also protects keys.back() below, which needs at least one key.
    if (!icons.isObject() || icons.empty()) return "";
    const Json::Value::Members keys = icons.getMemberNames();  // sorted
    // The names sort as text, so "3x" is chosen over "1x" and "2x", but "9" would be chosen over
    // "10". A value that is not a string yields an empty result.
    const Json::Value& last = icons[keys.back()];
    icon_ = last.isString() ? last.asString() : std::string();
    return icon_;
}

RuzUserPromotion RuzUserPromotion::fromJson(const Json::Value& reply)
{
    RuzUserPromotion m;
    const Json::Value& d = objectOrEmpty(reply);
    m.dialog_url = textOf(d["dialog_url"]);
    m.banner_url = textOf(d["banner_url"]);
    m.end_ttl = textOf(d["end_ttl"]);
    // A height that does not read as an integer becomes 0.
    m.height = integerOf(d["height"]).value_or(0);
    return m;
}

ZovoWechatBindingModel ZovoWechatBindingModel::fromJson(const Json::Value& d)
{
    ZovoWechatBindingModel m;
    m.originalData = objectOrEmpty(d);
    fillFlag(d, "is_bound", m.is_bound);
    fillInteger(d, "hide_until", m.hide_until);
    return m;
}
