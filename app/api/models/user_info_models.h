// The account records of the post-logon answers: the member account, its
// service plan and the plan's expiry warning, the maker account's user
// information and service. Each is built by its own from-JSON function with
// the base model's key rules. The member record carries the account's
// password and the answer it came from: neither is ever logged or archived.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/api/models/network_models.h"
#include "app/api/models/ruz_user_info_base_model.h"

// Plan type ids 1000 to 1003 are sent for the plans 0 to 3.
uint64_t RuzMapPlanTypeId(uint64_t t);

class RuzUserAccountModel : public RuzUserInfoBaseModel {
public:
    static RuzUserAccountModel fromJson(const Json::Value& dict);

    std::string userid;
    std::string localIp;  // "ip": the member's virtual address
    std::string networkid, networkname, networktype, vpnid;
    std::string password, memo, mobile, wechatnick, applenick;
    Json::Value dns;  // an object, or null
    int64_t vpnstatus = 0, state = 0, encrypt_type = 0;
    uint64_t typeId = 0;  // "typeid"
    bool haswechat = false, hasapple = false, isdisplaywin = false, auto_upgrade = false, show_tyro_guide = false,
         iscontactsync = false, is_smart_bypass = false, isenterprise = false, is_change_ent = false,
         isnetworkexceed = false;
    bool inGroup = false;  // "hostid" > 0
    std::string apiaddress;
    std::string p2p_key, p2p_address;
    std::vector<RuzP2pServerInfo> p2p_servers;
};

class RuzUserServiceModel : public RuzUserInfoBaseModel {
public:
    static RuzUserServiceModel fromJson(const Json::Value& dict);

    std::string servicename;  // "标准版" is shown as "免费版"
    std::string serviceID;    // "serviceid"
    std::string typeName;     // "typename"
    uint64_t typeId = 0;      // "typeid"
    std::string statuscode, icontype, expiredtime, account, shorttype, buyurl, expireurl;
    int64_t devicenum = 0, usedmember = 0, routernum = 0, clientnum = 0, servernum = 0, speed = 0, usedchannel = 0,
            usednetworknum = 0, usedclient = 0, usedrouter = 0, usedserver = 0, createtime = 0, productid = 0,
            givenebula = 0, userid = 0;
    bool islife = false, isstandard = false, istry = false, issubscribe = false, isforbidden = false,
         hascustomip = false, disablebuy = false, showcoupon = false, showexpire = false,
         ischannelinviteuser = false, isexpired = false;

    int64_t expiredays() const { return expiredays_; }
    // Also sets the expiry flag: expired below one day.
    void setExpiredays(int64_t days);
    bool isExpired() const { return expired_; }
    int64_t limitNum() const { return routernum + clientnum + servernum; }

private:
    int64_t expiredays_ = 0;
    bool expired_ = false;
};

class RuzUserSvceExptipsModel : public RuzUserInfoBaseModel {
public:
    static RuzUserSvceExptipsModel fromJson(const Json::Value& dict);
    std::string content, highlight, renewurlv1, renewurlv2;
};

class ZovoAuthModel : public RuzUserInfoBaseModel {
public:
    static ZovoAuthModel fromJson(const Json::Value& dict);
    std::string userid, account, nick, email, wxnick, bindemail, mobile, bindmobile;
    bool isauthorizeweixin = false, isinitpw = false;
};

class ZovoServiceModel : public RuzUserInfoBaseModel {
public:
    static ZovoServiceModel fromJson(const Json::Value& dict);
    int64_t serviceid = 0, userid = 0, usedrouter = 0, usedclient = 0, usedserver = 0, routernum = 0, clientnum = 0,
            servernum = 0, expiredtime = 0, createtime = 0;
    Json::Value items;  // item name -> count, or null
    std::string expireurl, buyurl;
    // The count of "RUZ-Z5HARDWARE-MEMBER" in the items, 0 when absent.
    int32_t z5Num() const;
};
