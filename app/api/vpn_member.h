// The member and group records of the daemon's member events, filled by key
// from one event dictionary each, and the facts a member screen derives from
// a member (its business information).
#pragma once

#include <json/json.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct VpnMember;
class VpnGroupDataIntegrator;

// What a member screen shows beside a member, computed once from it and this
// device's own address and LAN segments (address, mask).
struct VpnMemberBusinessInfo {
    bool segmentConflict = false;
    bool localHost = false;
    int64_t compareLevel = 0;
    bool isTop = false;
    std::string twinPlate_mac;
    std::string twinPlate_ip;

    static VpnMemberBusinessInfo compute(const VpnMember& member, const std::string& localIp,
                                         const std::vector<std::pair<std::string, std::string>>& localSegments);
};

// One member of the current network. Every value is kept as its text form,
// as the daemon's event gave it; `connect_type` is read only as a number, so
// it is kept as one.
struct VpnMember {
    VpnMember() = default;
    // The two fields the devops index is read for.
    VpnMember(std::string sn, int64_t connect_type) : sn(std::move(sn)), connect_type(connect_type) {}

    std::string _id;
    std::string sn;
    std::string name;
    std::string type;
    // The link type the service reports: 1 and 4 are direct peer-to-peer links.
    int64_t connect_type = 0;
    std::string force_forward;
    std::string platform_type;  // 1 Windows, 2 Linux, 3 Android, 4 iOS, 5 macOS
    std::string devType;        // 0 hardware device, 2 server, other software
    std::string macAddr;
    std::string lanIp;
    std::string lanMask;
    std::string status;  // "1" online, "0" offline
    std::string ip;
    std::string netGroupId;
    // A hardware member's LAN is a bypass segment rather than its own LAN.
    bool isStatic = false;
    // Filled by the VPN facade when the member arrives; the member list
    // writes only the twin marks, and only on its own copies.
    VpnMemberBusinessInfo businessInfo;

    // Keys of the member record; unknown keys and values that are neither
    // text, number nor boolean are ignored.
    static VpnMember fromDictionary(const Json::Value& dict);
};

// One network group: "id" as `_id`, "pid" as `parent`, "access_groups" (or
// "access_list") split at commas, "name".
struct Vgroup {
    std::string _id;
    std::string parent;
    std::vector<std::string> accessArray;
    std::string name;

    static Vgroup fromDictionary(const Json::Value& dict);

    // The group's node in the group tree, made on first use. Copies share
    // the node, as references to one group object would; whoever rebuilds a
    // tree on copies calls resetDataIntegrator() first.
    std::shared_ptr<VpnGroupDataIntegrator> dataIntegrator() const;
    void resetDataIntegrator() { dataIntegrator_.reset(); }

private:
    mutable std::shared_ptr<VpnGroupDataIntegrator> dataIntegrator_;
};

// A JSON scalar's text: texts as they are, whole numbers in decimal, other
// numbers as JSON writes them, booleans "1" and "0"; empty for anything else.
std::string VpnTextOf(const Json::Value& v);
// A value read as an integer the way the daemon's numbers and texts are:
// whole numbers as they are (clamped to 64 bits), other numbers cut, texts
// by their leading digits after an optional sign, booleans 0 and 1; 0 for
// anything else.
int64_t VpnIntegerOf(const Json::Value& v);
