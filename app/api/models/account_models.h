// Result models of the account side: the member's network notice with its
// read state, the devices that logged on with the account, login-approval
// requests, recommendation cards, the promotion and the WeChat binding.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

#include "app/api/models/ruz_user_info_base_model.h"

class VnyUserNoticeModel : public RuzUserInfoBaseModel {
public:
    // The key of the read dates in the shared store: vpnip -> Unix seconds.
    static constexpr const char* kReadDatesKey = "AccountCacheNoticeReadedDate";

    // `vpnid` is the key of the read date; a "vpnip" in the reply replaces it
    // and an "isread" goes through setIsread. originalData is not kept.
    static VnyUserNoticeModel fromJson(const Json::Value& dict, const std::string& vpnid);

    std::string networkid;
    std::string noticeid;
    std::string content;
    std::string createtime;  // "yyyy-MM-dd HH:mm:ss", local time
    std::string subject;
    std::string updatetime;
    std::string expiredtime;
    std::string viewtimes;
    std::string userid;
    std::string vpnip;

    bool isread() const { return isread_; }
    // Marking read also records now as the read date of `vpnip`.
    void setIsread(bool read);
    // Unread and changed (updatetime, else createtime) after the recorded read
    // date of `vpnip`; shown when no date is recorded; a time that does not
    // parse is not shown once a date exists.
    bool needShow() const;

    // Local "yyyy-MM-dd HH:mm:ss" -> Unix seconds; none when it does not parse.
    static std::optional<int64_t> parseLocalTime(const std::string& text);

private:
    bool isread_ = false;
};

class RuzDeviceModel : public RuzUserInfoBaseModel {
public:
    static RuzDeviceModel fromJson(const Json::Value& dict);

    std::string clientip, clienttype, clientversion, createtime;
    int64_t deviceid = 0;
    std::string devicename, devicetoken, lastlogintime, logintype, member, serverip;
    bool istrust = false;
    std::string location, platform;
};

class RuzAuthVerifyModel : public RuzUserInfoBaseModel {
public:
    static RuzAuthVerifyModel fromJson(const Json::Value& dict);

    const std::string& action() const { return action_; }
    const std::string& member() const { return member_; }
    const std::string& mqtt_client_id() const { return mqtt_client_id_; }
    const std::string& code() const { return code_; }
    const std::string& device_name() const { return device_name_; }
    const std::string& client_name() const { return client_name_; }
    const std::string& location() const { return location_; }
    const std::string& platform() const { return platform_; }
    int64_t timestamp() const { return timestamp_; }
    int64_t expired_time() const { return expired_time_; }

    // "2fa" for an action beginning "2fa-", "mca" for "mca-", else "".
    std::string type() const;
    std::string displayName() const;

private:
    std::string action_, member_, mqtt_client_id_, code_, device_name_, client_name_, location_, platform_;
    int64_t timestamp_ = 0, expired_time_ = 0;
};

class RuzRecommendedModel : public RuzUserInfoBaseModel {
public:
    static RuzRecommendedModel fromJson(const Json::Value& dict);

    std::string content;
    int64_t type = 0;
    std::string describe;
    std::string jump_url;
    Json::Value icons;  // variant -> URL

    // The icon under the greatest key of `icons` (the last in jsoncpp's
    // sorted order) when it is a non-empty text; "" without icons.
    std::string icon();

private:
    std::string icon_;
};

class RuzUserPromotion : public RuzUserInfoBaseModel {
public:
    // From the promotion reply: dialog_url, banner_url and end_ttl as texts, height as an integer.
    static RuzUserPromotion fromJson(const Json::Value& reply);

    std::string guide_url;
    int64_t guide_type = 0;
    int64_t height = 0;
    std::string dialog_url;
    std::string banner_url;
    std::string end_ttl;
};

class ZovoWechatBindingModel : public RuzUserInfoBaseModel {
public:
    static ZovoWechatBindingModel fromJson(const Json::Value& dict);

    bool is_bound = false;
    int64_t hide_until = 0;
};
