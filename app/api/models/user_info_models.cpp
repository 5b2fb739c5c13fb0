/*
 * Builds the account, plan and warning records from JSON objects. Each fromJson starts with a
 * default record, keeps a copy of the object and copies keys into fields through the base helpers,
 * so missing or unusable values leave the defaults standing. A few values are adjusted on the way:
 * plan type ids are mapped, one plan name is replaced, and days left pass through a setter that
 * also derives the expiry flag. The records share no state.
 */
#include "app/api/models/user_info_models.h"

#include <climits>

// The unsigned id 1002 becomes 2, while 2 and 1004 pass through unchanged.
uint64_t RuzMapPlanTypeId(uint64_t t) { return t >= 1000 && t <= 1003 ? t - 1000 : t; }

namespace {
void FillPlanType(const Json::Value& d, uint64_t& field)
{
    // fillInteger leaves its target alone when the key is missing or unreadable, so -1 surviving
    // means no id came. Negative ids are dropped the same way, which also keeps the cast to
    // unsigned from producing a huge id.
    int64_t t = -1;
    RuzUserInfoBaseModel::fillInteger(d, "typeid", t);
    if (t >= 0) field = RuzMapPlanTypeId(static_cast<uint64_t>(t));
}
}  // namespace

RuzUserAccountModel RuzUserAccountModel::fromJson(const Json::Value& d)
{
    RuzUserAccountModel m;
    m.originalData = objectOrEmpty(d);
    fillText(d, "userid", m.userid);
    fillText(d, "ip", m.localIp);
    fillText(d, "networkid", m.networkid);
    fillText(d, "networkname", m.networkname);
    fillText(d, "networktype", m.networktype);
    fillText(d, "vpnid", m.vpnid);
    fillText(d, "password", m.password);
    fillText(d, "memo", m.memo);
    fillText(d, "mobile", m.mobile);
    fillText(d, "wechatnick", m.wechatnick);
    fillText(d, "applenick", m.applenick);
    fillObject(d, "dns", m.dns);
    fillInteger(d, "vpnstatus", m.vpnstatus);
    fillInteger(d, "state", m.state);
    fillInteger(d, "encrypt_type", m.encrypt_type);
    FillPlanType(d, m.typeId);
    // The table pairs keys with the addresses of members of the local `m`, so it must be used
    // before `m` is returned. A new flag needs a member and a row here.
    const std::pair<const char*, bool*> flags[] = {
        {"haswechat", &m.haswechat},         {"hasapple", &m.hasapple},
        {"isdisplaywin", &m.isdisplaywin},   {"auto_upgrade", &m.auto_upgrade},
        {"show_tyro_guide", &m.show_tyro_guide}, {"iscontactsync", &m.iscontactsync},
        {"is_smart_bypass", &m.is_smart_bypass}, {"isenterprise", &m.isenterprise},
        {"is_change_ent", &m.is_change_ent}, {"isnetworkexceed", &m.isnetworkexceed},
    };
    for (const auto& [key, field] : flags) fillFlag(d, key, *field);
    // Only the sign of the host id is kept. A missing id stays 0 and so means no group.
    int64_t hostid = 0;
    fillInteger(d, "hostid", hostid);
    m.inGroup = hostid > 0;
    fillText(d, "apiaddress", m.apiaddress);
    fillText(d, "p2p_key", m.p2p_key);
    fillText(d, "p2p_address", m.p2p_address);
    // The object check comes first because looking up a key in a JSON list or text is an error in
    // JsonCpp. Entries that are not objects are skipped and the rest keep their order.
    if (d.isObject() && d["p2p_servers"].isArray())
        for (const Json::Value& s : d["p2p_servers"])
            if (s.isObject()) m.p2p_servers.push_back(RuzP2pServerInfo::fromJson(s));
    return m;
}

// Days and flag are written together so that they cannot drift apart: 1 day left is not expired, 0
// and -3 are.
void RuzUserServiceModel::setExpiredays(int64_t days)
{
    expiredays_ = days;
    expired_ = days < 1;
}

RuzUserServiceModel RuzUserServiceModel::fromJson(const Json::Value& d)
{
    RuzUserServiceModel m;
    m.originalData = objectOrEmpty(d);
    fillText(d, "servicename", m.servicename);
    // Only an exact match is replaced; `originalData` still holds the name as it was received.
    if (m.servicename == "标准版") m.servicename = "免费版";
    fillText(d, "serviceid", m.serviceID);
    fillText(d, "typename", m.typeName);
    FillPlanType(d, m.typeId);
    const std::pair<const char*, std::string*> texts[] = {
        {"statuscode", &m.statuscode}, {"icontype", &m.icontype}, {"expiredtime", &m.expiredtime},
        {"account", &m.account},       {"shorttype", &m.shorttype}, {"buyurl", &m.buyurl},
        {"expireurl", &m.expireurl},
    };
    for (const auto& [key, field] : texts) fillText(d, key, *field);
    // The days go through the setter, not fillInteger, because a plain write would leave
    // `expired_` behind. When the key is missing or unreadable the setter is not called, so the
    // days stay 0 and the plan still does not count as expired.
    if (d.isObject() && d.isMember("expiredays")) {
        if (std::optional<int64_t> n = integerOf(d["expiredays"])) m.setExpiredays(*n);
    }
    const std::pair<const char*, int64_t*> numbers[] = {
        {"devicenum", &m.devicenum},     {"usedmember", &m.usedmember},     {"routernum", &m.routernum},
        {"clientnum", &m.clientnum},     {"servernum", &m.servernum},       {"speed", &m.speed},
        {"usedchannel", &m.usedchannel}, {"usednetworknum", &m.usednetworknum}, {"usedclient", &m.usedclient},
        {"usedrouter", &m.usedrouter},   {"usedserver", &m.usedserver},     {"createtime", &m.createtime},
        {"productid", &m.productid},     {"givenebula", &m.givenebula},     {"userid", &m.userid},
    };
    // Must run before the range check below, which then keeps limitNum() from overflowing: three
    // 32-bit counts always fit a 64-bit sum. A `routernum` of 3000000000 exceeds 2147483647 and
    // becomes 0, while the other two counts are kept.
    for (const auto& [key, field] : numbers) fillInteger(d, key, *field);
    // Counts beyond what a sum can hold are damage: kept at zero.
    for (int64_t* n : {&m.routernum, &m.clientnum, &m.servernum})
        if (*n > INT32_MAX || *n < INT32_MIN) *n = 0;
    // `isexpired` is the flag the answer itself carries. It is stored apart from the one
    // isExpired() returns, which comes from the days, and neither updates the other.
    const std::pair<const char*, bool*> flags[] = {
        {"islife", &m.islife},           {"isstandard", &m.isstandard},   {"istry", &m.istry},
        {"issubscribe", &m.issubscribe}, {"isforbidden", &m.isforbidden}, {"hascustomip", &m.hascustomip},
        {"disablebuy", &m.disablebuy},   {"showcoupon", &m.showcoupon},   {"showexpire", &m.showexpire},
        {"ischannelinviteuser", &m.ischannelinviteuser}, {"isexpired", &m.isexpired},
    };
    for (const auto& [key, field] : flags) fillFlag(d, key, *field);
    return m;
}

// Both renewal addresses are kept side by side; choosing between them is left to the caller.
RuzUserSvceExptipsModel RuzUserSvceExptipsModel::fromJson(const Json::Value& d)
{
    RuzUserSvceExptipsModel m;
    m.originalData = objectOrEmpty(d);
    fillText(d, "content", m.content);
    fillText(d, "highlight", m.highlight);
    fillText(d, "renewurlv1", m.renewurlv1);
    fillText(d, "renewurlv2", m.renewurlv2);
    return m;
}

ZovoAuthModel ZovoAuthModel::fromJson(const Json::Value& d)
{
    ZovoAuthModel m;
    m.originalData = objectOrEmpty(d);
    // `userid` is text here, so a JSON number 42 is kept as "42"; in the service record below the
    // same key fills an integer.
    const std::pair<const char*, std::string*> texts[] = {
        {"userid", &m.userid}, {"account", &m.account},     {"nick", &m.nick},     {"email", &m.email},
        {"wxnick", &m.wxnick}, {"bindemail", &m.bindemail}, {"mobile", &m.mobile}, {"bindmobile", &m.bindmobile},
    };
    for (const auto& [key, field] : texts) fillText(d, key, *field);
    fillFlag(d, "isauthorizeweixin", m.isauthorizeweixin);
    fillFlag(d, "isinitpw", m.isinitpw);
    return m;
}

ZovoServiceModel ZovoServiceModel::fromJson(const Json::Value& d)
{
    ZovoServiceModel m;
    m.originalData = objectOrEmpty(d);
    // `serviceid` and `expiredtime` are integers in this record but texts in RuzUserServiceModel,
    // so the two cannot be swapped without converting.
    const std::pair<const char*, int64_t*> numbers[] = {
        {"serviceid", &m.serviceid},   {"userid", &m.userid},       {"usedrouter", &m.usedrouter},
        {"usedclient", &m.usedclient}, {"usedserver", &m.usedserver}, {"routernum", &m.routernum},
        {"clientnum", &m.clientnum},   {"servernum", &m.servernum}, {"expiredtime", &m.expiredtime},
        {"createtime", &m.createtime},
    };
    for (const auto& [key, field] : numbers) fillInteger(d, key, *field);
    // The counts are stored as they came; z5Num() interprets its entry at the time it is asked.
    fillObject(d, "items", m.items);
    fillText(d, "expireurl", m.expireurl);
    fillText(d, "buyurl", m.buyurl);
    return m;
}

int32_t ZovoServiceModel::z5Num() const
{
    if (!items.isObject()) return 0;
    const std::optional<int64_t> n = integerOf(items["RUZ-Z5HARDWARE-MEMBER"]);
    // An absent item reads as null and has no integer, so it gives 0. A count outside 32 bits also
    // gives 0 instead of being cut to an unrelated number: 3000000000 yields 0, the text "3"
    // yields 3.
    if (!n || *n > INT32_MAX || *n < INT32_MIN) return 0;
    return static_cast<int32_t>(*n);
}
