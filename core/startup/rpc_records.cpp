/*
 * Copies the client's state structs into JSON objects, one key per field, and keeps no state
 * between calls. Each function returns a fresh object except WriteLoginSession, which fills the
 * caller's own value. The key spellings and number types are what receivers see, so changing
 * either changes the protocol. The two session writers share many fields but spell some keys
 * differently, such as "refreshtoken" in the login record and "refresh_token" in the nested one,
 * so a new session field has to be considered for both.
 */
#include "core/startup/rpc_records.h"

namespace rpc_records {

// The casts fix whether a number is stored as signed or unsigned: "id" is signed here,
// "net_group_id" unsigned.
Json::Value Member(const VPNGroupMember& m)
{
    Json::Value v(Json::objectValue);
    v["id"] = static_cast<int>(m.id);
    v["sn"] = m.sn;
    v["dev_type"] = m.dev_type;
    v["type"] = m.type;
    v["name"] = m.name;
    v["ip_address"] = m.ip;
    v["is_online"] = m.online;
    v["lan_ip"] = m.lan_ip;
    v["lan_mask"] = m.lan_mask;
    v["connect_type"] = static_cast<int>(m.connect_type);
    v["net_group_id"] = static_cast<unsigned>(m.vgrpid);
    v["platform_type"] = static_cast<int>(m.platform_type);
    v["hide"] = m.hide;
    v["force_forward"] = static_cast<int>(m.force_forward);
    v["mac"] = m.mac.to_string();
    return v;
}

// Both ids are unsigned, as "net_group_id" is in Member, so a large id such as 3000000000 reads
// the same in both records.
Json::Value NetGroup(const VpnNetGroup& g)
{
    Json::Value v(Json::objectValue);
    v["id"] = static_cast<unsigned>(g.id);
    v["pid"] = static_cast<unsigned>(g.pid);
    v["name"] = g.name;
    v["access_groups"] = g.access_groups;
    return v;
}

// The session carries no maker-account token of its own (that slot is never
// filled), so its members are sent empty.
void WriteLoginSession(const VpnClientSession& s, Json::Value& out)
{
    // Assignments go straight into the caller's value: keys of the same name are overwritten and
    // others stay. `out` must be null or an object, since JsonCpp does not allow member access by
    // name on other types. Unlike NetworkSession, this record has "mask" and leaves out the
    // password.
    out["type"] = static_cast<unsigned>(s.type);
    out["expired"] = s.expiredate;
    out["ip"] = static_cast<unsigned>(s.ip);
    out["mask"] = static_cast<unsigned>(s.mask);
    out["hostid"] = static_cast<unsigned>(s.hostid);
    out["vpnid"] = s.vpnid;
    out["mobile"] = s.mobile;
    out["network_id"] = s.networkid;
    out["network_name"] = s.networkname;
    out["default_network_id"] = s.defaultnetworkid;
    out["account"] = s.account;
    out["type_id"] = static_cast<unsigned>(s.type_id);
    out["user_id"] = static_cast<unsigned>(s.userid);
    out["api_address"] = s.apiaddress;
    out["linename"] = s.linename;
    out["speed"] = s.speed;
    out["isuploadlink"] = s.isuploadlink;
    out["showguide"] = s.show_tyro_guide;
    out["isenterprise"] = s.isenterprise;
    out["vncmode"] = static_cast<int>(s.vncmode);
    out["forceautoupgrade"] = s.auto_upgrade;
    out["isprivate"] = s.is_private;
    out["memo"] = s.memo;
    out["haswechat"] = s.haswechat;
    out["wechatnick"] = s.wechatnick;
    out["status"] = static_cast<unsigned>(s.vpnstatus);
    out["state"] = static_cast<unsigned>(s.state);
    out["isinitialpwd"] = s.isdisplaywin;
    out["isbroadcast"] = static_cast<int>(s.broadcast);
    out["token"] = s.access_token;
    out["refreshtoken"] = s.refresh_token;
    out["refreshtokentime"] = static_cast<Json::UInt64>(s.refresh_expires);
    // Only the low 32 bits of the creation time are sent. 1700000000 passes unchanged, while
    // 4294967301 would go out as 5. NetworkSession sends the same field whole under
    // "create_token".
    out["createtoken"] = static_cast<unsigned>(static_cast<uint64_t>(s.token_create_time) & 0xFFFFFFFFu);
    out["token_status"] = static_cast<int>(s.token_status);
    out["machine_code"] = s.machine_code;
    out["iscontacts"] = s.iscontactsync;
    out["encryptype"] = static_cast<unsigned>(s.encrypt_type);
    out["zovo_token"] = std::string();
    out["zovo_refreshtoken"] = std::string();
    out["zovo_refreshtokentime"] = static_cast<Json::UInt64>(0);
    out["zovo_createtoken"] = 0u;
    out["networkexceed"] = s.isnetworkexceed;
    out["direrizstate"] = static_cast<unsigned>(s.direrizstate);
}

// The result holds the VPN password and both session tokens in clear text. Hiding them is the
// caller's job, as GetSession does by key name, so renaming or adding a secret here means changing
// its list as well.
Json::Value NetworkSession(const VpnClientSession& s, bool with_private)
{
    Json::Value v(Json::objectValue);
    v["type"] = static_cast<unsigned>(s.type);
    v["expired"] = s.expiredate;
    v["ip"] = static_cast<unsigned>(s.ip);
    v["hostid"] = static_cast<unsigned>(s.hostid);
    v["vpnid"] = s.vpnid;
    v["vpnpwd"] = s.password;
    v["mobile"] = s.mobile;
    v["network_id"] = s.networkid;
    v["network_name"] = s.networkname;
    v["default_network_id"] = s.defaultnetworkid;
    v["account"] = s.account;
    v["type_id"] = static_cast<unsigned>(s.type_id);
    v["user_id"] = static_cast<unsigned>(s.userid);
    v["memo"] = s.memo;
    v["linename"] = s.linename;
    v["speed"] = s.speed;
    v["isuploadlink"] = s.isuploadlink;
    v["haswechat"] = s.haswechat;
    v["wechatnick"] = s.wechatnick;
    v["status"] = static_cast<unsigned>(s.vpnstatus);
    v["state"] = static_cast<unsigned>(s.state);
    v["api_address"] = s.apiaddress;
    v["vncmode"] = static_cast<int>(s.vncmode);
    v["token_status"] = static_cast<int>(s.token_status);
    v["token"] = s.access_token;
    v["refresh_token"] = s.refresh_token;
    v["create_token"] = static_cast<Json::UInt64>(s.token_create_time);
    v["refresh_token_timeout"] = static_cast<Json::UInt64>(s.refresh_expires);
    v["machine_code"] = s.machine_code;
    v["zovo_token"] = std::string();
    v["zovo_refresh_token"] = std::string();
    v["zovo_create_token"] = static_cast<Json::UInt64>(0);
    v["zovo_refresh_token_timeout"] = static_cast<Json::UInt64>(0);
    v["encryptype"] = static_cast<unsigned>(s.encrypt_type);
    v["showguide"] = s.show_tyro_guide;
    v["isenterprise"] = s.isenterprise;
    v["networkexceed"] = s.isnetworkexceed;
    v["forceautoupgrade"] = s.auto_upgrade;
    v["direrizstate"] = static_cast<unsigned>(s.direrizstate);
    // Without the flag the key is absent, not false, so a receiver can tell "not sent" from "not
    // private".
    if (with_private) v["isprivate"] = s.is_private;
    return v;
}

// Keys in this record begin with capitals, unlike the others here, and JSON keys are
// case-sensitive. The two timestamps are stored as 64-bit values so that they are not cut to 32
// bits.
Json::Value VersionClosure(const VersionClosureInfo& i)
{
    Json::Value v(Json::objectValue);
    v["Version"] = i.version;
    v["Title"] = i.title;
    v["Content"] = i.content;
    v["LinkName"] = i.linkname;
    v["Link"] = i.link;
    v["Type"] = static_cast<int>(i.type);
    v["CycleDay"] = static_cast<int>(i.intervalday);
    v["StartTime"] = static_cast<Json::UInt64>(i.start_timestamp);
    v["EndTime"] = static_cast<Json::UInt64>(i.end_timestamp);
    v["Upgrade"] = i.isupgrade;
    return v;
}

// Texts and URLs are copied as they stand, and empty ones keep their keys, so the set of members
// is the same for each popup.
Json::Value Popup(const VpnPopupInfo& p)
{
    Json::Value v(Json::objectValue);
    v["type"] = static_cast<int>(p.type);
    v["title"] = p.title;
    v["content"] = p.content;
    v["image"] = p.image;
    v["jumpurl"] = p.jumpurl;
    v["h5url"] = p.h5url;
    v["cancel"] = p.cancel;
    v["confirm"] = p.confirm;
    v["from"] = p.from;
    v["delay"] = static_cast<Json::UInt64>(p.delay);
    v["width"] = static_cast<int>(p.width);
    v["height"] = static_cast<int>(p.height);
    v["pos"] = static_cast<int>(p.pos);
    return v;
}

}  // namespace rpc_records
