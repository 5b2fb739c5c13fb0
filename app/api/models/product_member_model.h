// One device member of the signed-in account as the provider's device list
// answers it: a client installation keyed by its VPN id, or a hardware box
// keyed by its serial number, with its owner, sharing, one-time-password,
// network and address facts, and the ranks the device views sort it by.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/api/models/sim_iccid_info.h"

class RuzProductMemberModel {
public:
    // From one entry of the device list, key by key: a key that names a
    // field sets it (texts take texts, numbers and booleans as their decimal
    // text, null clears; booleans and numbers take booleans, numbers and
    // texts by their reading, null leaves them; "simIccids" a list of SIM
    // entries), every other key and every value of another type is ignored.
    // Then `vpnAvalible` is `state`'s truth when `networkid` is not empty.
    static RuzProductMemberModel initWithDictionary(const Json::Value& dict);
    // The models' common name for the same.
    static RuzProductMemberModel fromJson(const Json::Value& dict) { return initWithDictionary(dict); }

    // Device kinds: clients with a VPN id (this machine among them), other
    // VPN-id members; anything else is a hardware box.
    static constexpr int64_t kKindClient = 1;
    static constexpr int64_t kKindVpnidMember = 2;
    // `devicetype` as a number (an empty or unreadable text is 0, a box).
    int64_t deviceKind() const;
    bool isVpnidKind() const;

    // The record's identity: `vpnid` for VPN-id kinds, `sn` for boxes.
    const std::string& key() const;
    // The user's name for it, else "-" (VPN-id kinds) or the model (boxes).
    std::string name() const;
    const std::string& adress_ip() const;
    // This machine's record: a client whose VPN id is the signed-in
    // account's (an empty id names nobody) on this platform (none or "mac").
    // The forms without the id ask the account manager for it.
    bool islocal() const;
    bool islocal(const std::string& accountVpnid) const;
    // 2 for a box reported "ONLINE", 1 for an online flag, else 0.
    uint64_t memberAvalible() const;
    // The rank that decides between two records of one device.
    int64_t clientLevel() const;
    int64_t clientLevel(const std::string& accountVpnid) const;
    // The rank the device list is ordered by, highest first.
    int64_t memberLevel() const;
    int64_t memberLevel(const std::string& accountVpnid) const;

    // A record with only the identity, the VPN flag and the SIM cards.
    RuzProductMemberModel copyWithZone() const;

    // The platform name and number follow each other: a known name sets the
    // number, a number 1 to 5 the name; anything else changes only itself.
    const std::string& platform() const { return platform_; }
    void setPlatform(std::string name);
    int64_t platformType() const { return platformType_; }
    void setPlatformType(int64_t type);
    static constexpr int64_t kPlatformWindows = 1;
    static constexpr int64_t kPlatformMac = 4;

    bool vpnAvalible = false;
    bool is_online = false;
    std::string devicetype;
    std::string mobile;
    std::string memo;
    std::string networkname;
    std::string isnetworked;
    std::string clientid;
    std::string state;
    std::string isdiyip;
    std::string iswebvpn;
    std::string publicip;
    std::string version;
    std::string otpopen;
    std::string createtime;
    std::string sn;
    std::string avatar;
    std::string modeltype;
    int64_t networklicenseid = 0;
    std::string model;
    std::string originmodel;
    std::string ip;
    std::string mask;
    std::string versiontype;
    std::string networkid;
    std::string isbypasser;
    std::string bindtime;
    std::string vpnid;
    std::string mac;
    std::string isowner;
    std::string owneraccount;
    std::string isshare;
    std::string virtualip;
    std::string memberid;
    std::string otpbind;
    // "ONLINE" marks an online box.
    std::string status;
    int64_t useAction = 0;
    // None until the SIM answer gave the box's cards.
    std::optional<std::vector<RuzSimIccidInfo>> simIccids;

    static constexpr const char* kStatusOnline = "ONLINE";

private:
    std::string platform_;
    int64_t platformType_ = 0;
};
