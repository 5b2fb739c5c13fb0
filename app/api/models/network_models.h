// Result models of the user's network: DNS settings, network group and
// network, devops members, the account's P2P servers and a hardware box.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/api/models/ruz_user_info_base_model.h"
#include "app/api/vpn_member_source.h"

class RuzDnsModel : public RuzUserInfoBaseModel {
public:
    // ignore_dns is YES unless the reply says otherwise.
    static RuzDnsModel fromJson(const Json::Value& dict);

    const std::string& network_id() const { return network_id_; }
    const std::string& user_id() const { return user_id_; }
    const std::string& update_time() const { return update_time_; }
    const std::string& create_time() const { return create_time_; }
    const std::string& dns_id() const { return dns_id_; }
    const Json::Value& dns() const { return dns_; }
    const Json::Value& domains() const { return domains_; }
    const Json::Value& group_ids() const { return group_ids_; }
    const Json::Value& members() const { return members_; }
    bool ignore_dns = true;

private:
    std::string network_id_, user_id_, update_time_, create_time_, dns_id_;
    Json::Value dns_, domains_, group_ids_, members_;
};

class RuzNetGroupModel : public RuzUserInfoBaseModel {
public:
    static RuzNetGroupModel fromJson(const Json::Value& dict);

    // "" when absent or null, a text as is, a number's decimal text.
    std::string networkid() const { return textOf(networkid_); }
    std::string type, devicetype, name, createtime, line, member, memberid, userid, version;

private:
    Json::Value networkid_;
};

class RuzNetWorkModel : public RuzUserInfoBaseModel {
public:
    static RuzNetWorkModel fromJson(const Json::Value& dict);

    std::string networkid() const { return textOf(networkid_); }
    std::string version, name, serialnumber;
    int8_t type = 0;
    std::string userid, createtime, updatetime;
    bool isdelete = false;
    bool isdefault = false;
    bool multi_network = false;  // set by the account manager, not from the reply

private:
    Json::Value networkid_;
};

class RuzDevopsModel : public RuzUserInfoBaseModel {
public:
    // originalData lacks "member_group_ids" and "device_group_id"; a
    // non-object builds the model of an empty object.
    static RuzDevopsModel fromJson(const Json::Value& dict);

    int64_t client_id() const { return client_id_; }
    bool is_online() const { return is_online_; }
    const std::string& member() const { return member_; }
    int64_t member_id() const { return member_id_; }
    int64_t member_type_id() const { return member_type_id_; }
    const std::string& model() const { return model_; }
    const std::string& name() const { return name_; }
    int64_t network_id() const { return network_id_; }
    const std::string& virtual_ip() const { return virtual_ip_; }
    const std::string& lan_ip() const { return lan_ip_; }

    int64_t device_group_id = 0;
    // Numbers and whole-number texts of the reply's array; empty stands for nil.
    std::vector<int64_t> member_group_ids;

    // In the VPN manager's devops index under its serial number.
    bool isConnected() const;
    // The same test against one read of the index, for a walk over many members.
    bool isConnectedIn(const VpnMemberIndex& index) const;
    // Localised "CONNECT_TYPE_UNCONNECT", "CONNECT_TYPE_P2P" (link types 1
    // and 4) or "CONNECT_TYPE_Forward".
    std::string conntectTypeString() const;

private:
    int64_t client_id_ = 0, member_id_ = 0, member_type_id_ = 0, network_id_ = 0;
    bool is_online_ = false;
    std::string member_, model_, name_, virtual_ip_, lan_ip_;
};

class RuzP2pServerInfo : public RuzUserInfoBaseModel {
public:
    static RuzP2pServerInfo fromJson(const Json::Value& dict);

    std::string host;
    std::string key;
    std::string line;
};

class RuzProductModel : public RuzUserInfoBaseModel {
public:
    // The provider setting of the Wi-Fi password suffix, and its built-in value.
    static constexpr const char* kWifiSuffixSetting = "box_wifi_password_suffix";
    static constexpr const char* kDefaultWifiSuffix = "zvBoxWiFi26";

    static RuzProductModel fromJson(const Json::Value& dict);

    std::string avatar, sn, memo, model, modelname, mask, mac, ip;
    bool isowner = false, isbinded = false, online = false, isallowbind = false;
    std::string bindnotallowedmsg;
    int64_t statuscode = 0;
    Json::Value initializationFromInitGet;  // a number, or null

    bool isInitialized() const;
    // "teskapp-" + the MAC address in lower case without colons; "" without MAC.
    std::string ssid() const;
    // MD5 (lower-case hex) of ssid followed by the suffix setting.
    std::string password() const;
    std::string description() const;
};
