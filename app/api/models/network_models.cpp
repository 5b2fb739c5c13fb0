/*
 * Builds the network, device and hardware box models from JSON replies and answers questions about
 * them. Each factory starts from a default object, keeps the reply in originalData and then copies
 * the keys into fields with the inherited fill helpers. The devops model also looks its own member
 * text up in the index held by RuzVpnMemberSource, so its connection answers depend on that shared
 * index at the time of the call and not on the parsed reply. The box model derives its Wi-Fi name
 * from the MAC address, and the password from that name plus a provider setting.
 */
#include "app/api/models/network_models.h"

#include <cctype>
#include <cstdio>

#include "app/api/vpn_member_source.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/provider_settings.h"
#include "app/foundation/utils/ruz_verify.h"

RuzDnsModel RuzDnsModel::fromJson(const Json::Value& d)
{
    RuzDnsModel m;
    // Has to be in place before the fillFlag call below, the one step here that may replace it.
    m.ignore_dns = true;
    m.originalData = objectOrEmpty(d);
    fillText(d, "network_id", m.network_id_);
    fillText(d, "user_id", m.user_id_);
    fillText(d, "update_time", m.update_time_);
    fillText(d, "create_time", m.create_time_);
    fillText(d, "dns_id", m.dns_id_);
    fillArray(d, "dns", m.dns_);
    fillArray(d, "domains", m.domains_);
    fillArray(d, "group_ids", m.group_ids_);
    fillArray(d, "members", m.members_);
    fillFlag(d, "ignore_dns", m.ignore_dns);
    return m;
}

RuzNetGroupModel RuzNetGroupModel::fromJson(const Json::Value& d)
{
    RuzNetGroupModel m;
    m.originalData = objectOrEmpty(d);
    // The id stays raw JSON, so a number and a text both fit and networkid() makes the text on
    // each read. isObject comes first because JsonCpp's isMember and operator[] do not accept a
    // text or a list. An id that is a list or a dictionary leaves the field at null.
    if (d.isObject() && d.isMember("networkid") && (d["networkid"].isString() || d["networkid"].isNumeric() ||
                                                    d["networkid"].isNull()))
        m.networkid_ = d["networkid"];
    fillText(d, "type", m.type);
    fillText(d, "devicetype", m.devicetype);
    fillText(d, "name", m.name);
    fillText(d, "createtime", m.createtime);
    fillText(d, "line", m.line);
    fillText(d, "member", m.member);
    fillText(d, "memberid", m.memberid);
    fillText(d, "userid", m.userid);
    fillText(d, "version", m.version);
    return m;
}

RuzNetWorkModel RuzNetWorkModel::fromJson(const Json::Value& d)
{
    RuzNetWorkModel m;
    m.originalData = objectOrEmpty(d);
    // Same acceptance as in RuzNetGroupModel::fromJson; keep the two alike so that both
    // networkid() forms read an id the same way.
    if (d.isObject() && d.isMember("networkid") && (d["networkid"].isString() || d["networkid"].isNumeric() ||
                                                    d["networkid"].isNull()))
        m.networkid_ = d["networkid"];
    fillText(d, "version", m.version);
    fillText(d, "name", m.name);
    fillText(d, "serialnumber", m.serialnumber);
    // fillInteger fills a 64-bit variable, so the value passes through a local that starts at the
    // field's default.
    int64_t type = m.type;
    fillInteger(d, "type", type);
    m.type = static_cast<int8_t>(type);  // the field is 8 bits wide
    fillText(d, "userid", m.userid);
    fillText(d, "createtime", m.createtime);
    fillText(d, "updatetime", m.updatetime);
    fillFlag(d, "isdelete", m.isdelete);
    fillFlag(d, "isdefault", m.isdefault);
    return m;
}

RuzDevopsModel RuzDevopsModel::fromJson(const Json::Value& dict)
{
    RuzDevopsModel m;
    // A copy, because two keys are cut out of it below while the caller's reply must stay
    // untouched.
    Json::Value d = objectOrEmpty(dict);
    // Both group values are copied out before removeMember drops them; a reference would dangle.
    // On this non-const object, operator[] adds a null member for an absent key, and the removal
    // takes that away again.
    const Json::Value groups = d["member_group_ids"];
    const Json::Value device_group = d["device_group_id"];
    d.removeMember("member_group_ids");
    d.removeMember("device_group_id");
    m.originalData = d;
    fillInteger(d, "client_id", m.client_id_);
    fillFlag(d, "is_online", m.is_online_);
    fillText(d, "member", m.member_);
    fillInteger(d, "member_id", m.member_id_);
    fillInteger(d, "member_type_id", m.member_type_id_);
    fillText(d, "model", m.model_);
    fillText(d, "name", m.name_);
    fillInteger(d, "network_id", m.network_id_);
    fillText(d, "virtual_ip", m.virtual_ip_);
    fillText(d, "lan_ip", m.lan_ip_);
    // Without an array the list stays empty. An array such as [3, "12", true, null] gives 3 and
    // 12: the boolean and the null are skipped.
    if (groups.isArray()) {
        for (const Json::Value& g : groups) {
            // A text is read as its leading integer, so a non-numeric one is
            // 0: the plan's root group.
            if (g.isBool() || !(g.isNumeric() || g.isString())) continue;
            m.member_group_ids.push_back(integerValueOf(g));
        }
    }
    // The explicit boolean test rules out true and false as ids, whatever isNumeric says of them.
    // A null, a list or an absent key gives 0.
    m.device_group_id = (device_group.isNumeric() || device_group.isString()) && !device_group.isBool()
                            ? integerValueOf(device_group)
                            : 0;
    return m;
}

namespace {

// The member's entry in one read of the devops index; none when not connected.
std::optional<VpnMember> connectedEntry(const std::string& member)
{
    // One read of the index serves the whole lookup, and the entry is returned as a copy, so the
    // caller does not depend on the index staying alive.
    const VpnMemberIndex index = RuzVpnMemberSource::shared()->memberSource_sn();
    if (!index || member.empty()) return std::nullopt;
    const auto it = index->find(member);
    // Finding the key is not enough: the entry must repeat the same serial number in sn. A blank
    // or different sn counts as not connected.
    if (it == index->end() || it->second.sn.empty() || it->second.sn != member) return std::nullopt;
    return it->second;
}

}  // namespace

bool RuzDevopsModel::isConnected() const { return connectedEntry(member_).has_value(); }

// Applies the same tests as connectedEntry to the caller's index. Change both together, or
// isConnected and this form would disagree about one member.
bool RuzDevopsModel::isConnectedIn(const VpnMemberIndex& index) const
{
    if (!index || member_.empty()) return false;
    const auto it = index->find(member_);
    return it != index->end() && !it->second.sn.empty() && it->second.sn == member_;
}

std::string RuzDevopsModel::conntectTypeString() const
{
    // Connection and link type come from the same entry; asking isConnected first would read the
    // index twice and could mix two states.
    const std::optional<VpnMember> entry = connectedEntry(member_);
    if (!entry) return LocalizedString("CONNECT_TYPE_UNCONNECT");
    // The link type is held as text. "4" shows P2P and "2" shows forwarding, as does every other
    // number but 1.
    const int64_t t = VpnIntegerOfText(entry->connect_type);
    return LocalizedString(t == 1 || t == 4 ? "CONNECT_TYPE_P2P" : "CONNECT_TYPE_Forward");
}

RuzP2pServerInfo RuzP2pServerInfo::fromJson(const Json::Value& d)
{
    RuzP2pServerInfo m;
    m.originalData = objectOrEmpty(d);
    fillText(d, "host", m.host);
    fillText(d, "key", m.key);
    fillText(d, "line", m.line);
    return m;
}

RuzProductModel RuzProductModel::fromJson(const Json::Value& d)
{
    RuzProductModel m;
    m.originalData = objectOrEmpty(d);
    fillText(d, "avatar", m.avatar);
    fillText(d, "sn", m.sn);
    fillText(d, "memo", m.memo);
    fillText(d, "model", m.model);
    fillText(d, "modelname", m.modelname);
    fillText(d, "mask", m.mask);
    fillText(d, "mac", m.mac);
    fillText(d, "ip", m.ip);
    fillFlag(d, "isowner", m.isowner);
    fillFlag(d, "isbinded", m.isbinded);
    fillFlag(d, "online", m.online);
    fillFlag(d, "isallowbind", m.isallowbind);
    fillText(d, "bindnotallowedmsg", m.bindnotallowedmsg);
    fillInteger(d, "statuscode", m.statuscode);
    // Kept as JSON so that null stays distinct from 0; isInitialized and description both test for
    // it.
    fillNumber(d, "initializationFromInitGet", m.initializationFromInitGet);
    return m;
}

bool RuzProductModel::isInitialized() const
{
    // Only a value read as 1 counts. Null, and a value integerOf cannot read, mean not
    // initialised.
    return !initializationFromInitGet.isNull() && integerOf(initializationFromInitGet).value_or(0) == 1;
}

std::string RuzProductModel::ssid() const
{
    // Without this test a box with no MAC would get the bare prefix as its name.
    if (mac.empty()) return "";
    std::string s = "teskapp-" + mac;
    std::string out;
    // A MAC of "A4:5E:60" gives "teskapp-a45e60". Only colons are dropped, so other separators
    // stay. The unsigned char cast is needed because tolower is undefined for negative values.
    for (char c : s)
        if (c != ':') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return out;
}

std::string RuzProductModel::password() const
{
    // The setting is asked for on each call, with the built-in suffix as its default. The digest
    // covers ssid() exactly as returned, so a change to the name's format changes the password
    // too.
    const std::string suffix = ProviderSettings::Current()->String(kWifiSuffixSetting, kDefaultWifiSuffix);
    return RuzVerify::_md5String(ssid() + suffix);
}

std::string RuzProductModel::description() const
{
    return "****memo:" + memo + ",sn:" + sn + ",model:" + model + ",isowner:" + (isowner ? "1" : "0") +
           ",isbinded:" + (isbinded ? "1" : "0") + ",isInitialized:" + (isInitialized() ? "1" : "0") +
           ",online:" + (online ? "1" : "0") + ",statuscode:" + std::to_string(statuscode) +
           ",initializationFromInitGet:" + (initializationFromInitGet.isNull() ? "(null)" : textOf(initializationFromInitGet)) +
           "****";
}
