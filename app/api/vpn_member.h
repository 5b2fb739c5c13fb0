// The member and group records of the daemon's member events, filled key by
// key from one event dictionary each, their archive, and the facts a member
// screen derives from a member (its business information).
//
// Threads: a member is filled on the main queue before anyone else sees it;
// afterwards the member queue and the main thread read it side by side. Its
// lazily made parts (the facts, the MAC bytes, the online-period id) are
// made once per object under its own lock, whichever thread asks first.
#pragma once

#include <json/json.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/api/vpn_member_lookup.h"

class VpnMember;
class Vgroup;
class VpnGroupDataIntegrator;

using VpnMemberRef = std::shared_ptr<const VpnMember>;
using VpnMemberMap = std::shared_ptr<const VpnMemberLookup>;
using VgroupRef = std::shared_ptr<const Vgroup>;
// An index of members by their keys, from a map that it keeps alive (the
// index's keys are views of the map's).
VpnMemberMap VpnMemberMapOf(std::map<std::string, VpnMemberRef> members);

// What a member's facts are compared with: this machine's virtual address
// and its local IPv4 segment. Read once per member report and handed to each
// new member's facts.
struct VpnLocalFacts {
    std::string localIp;
    std::optional<std::string> localSegment;

    // The signed-in client's address and the segment as read now.
    static VpnLocalFacts current();
};

// What the application derives about one member beyond the daemon's record.
// The facade writes the twin marks, `isTop` and `path` only on its own
// copies, before the list that holds them is published.
class VpnMemberBusinessInfo {
public:
    VpnMemberBusinessInfo() = default;
    // The facts of `member` against this machine now (none for no member).
    static VpnMemberBusinessInfo initWithMember(const VpnMember* member);
    static VpnMemberBusinessInfo initWithMember(const VpnMember* member, const VpnLocalFacts& local);
    void updateWithMember(const VpnMember* member);
    void updateWithMember(const VpnMember* member, const VpnLocalFacts& local);

    // The member's address is this client's virtual address (both known).
    static bool calculateLocalHost(const VpnMember& member, const std::string& localIp);
    // An online hardware box whose LAN segment is exactly the local one.
    static bool calculateConfigSegmentConflict(const VpnMember& member, const std::optional<std::string>& localSegment);
    static bool calculateConfigSegmentConflict(const VpnMember& member);
    // Boxes 3, servers 2, clients 1, anything else 0.
    static int64_t calculateCompareLevel(const VpnMember& member);

    // The member of the facade's MAC index under `twinPlate_mac`, looked up
    // at each call; none without a twin MAC.
    VpnMemberRef twinPlate() const;
    void setTwinPlate(const VpnMemberRef& member) { twinPlate_ = member; }
    // A member without a twin is always on top.
    bool isTop() const { return twinPlate_mac.empty() || isTop_; }
    void setIsTop(bool top) { isTop_ = top; }
    // The group path without its leading backslash.
    std::string path() const;
    void setPath(std::string path) { path_ = std::move(path); }
    std::string description() const;

    bool segmentConflict = false;
    bool localHost = false;
    int64_t compareLevel = 0;
    std::string twinPlate_mac;
    std::string twinPlate_ip;

private:
    bool isTop_ = false;
    std::string path_;
    // Stored only; the getter reads the index. Weak: two twins would
    // otherwise hold each other.
    std::weak_ptr<const VpnMember> twinPlate_;
};

// One member of the current network. Every value is kept as its text form,
// as the daemon's event gave it; the addresses also as numbers in network
// byte order (an empty address is all ones, an unreadable one 0).
class VpnMember {
public:
    VpnMember() = default;
    // The two fields the devops index is read for.
    VpnMember(std::string sn, int64_t connect_type) : sn(std::move(sn)), connect_type(std::to_string(connect_type)) {}
    // A copy has its own lock and its own copy of whatever lazy parts the
    // original had made, so marks written on a copy stay on the copy.
    VpnMember(const VpnMember& other);
    VpnMember& operator=(const VpnMember& other);
    VpnMember(VpnMember&& other) noexcept;
    VpnMember& operator=(VpnMember&& other) noexcept;
    ~VpnMember();

    // Filled key by key through setValue; nothing but a dictionary fills.
    static VpnMember fromDictionary(const Json::Value& dict);
    void setValuesForKeysWithDictionary(const Json::Value& dict);
    // One key: its value's text (null: no value) to the text property of
    // that name, "reset" to the flag, the daemon's snake-case keys renamed;
    // any other key, and a list or dictionary value, is ignored.
    void setValue(const std::string& key, const Json::Value& value);

    bool reset = false;
    // A hardware member's LAN is a bypass segment rather than its own LAN.
    bool isStatic = false;
    uint32_t int_ip() const { return int_ip_; }
    // The LAN's network number: the LAN address AND its mask.
    uint32_t int_lanIp() const { return int_lanIp_ & int_lanMask_; }
    uint32_t int_lanMask() const { return int_lanMask_; }
    std::string _id;
    std::string sn;
    std::string name;
    std::string devType;  // 0 hardware box, 1 client, 2 server
    std::string type;     // 0 normal, 1 centre, 2 group
    std::string macAddr;
    const std::string& ip() const { return ip_; }
    void setIp(std::string ip);
    // "1" online, "0" offline; a text of integer value 0 ends the online period.
    const std::string& status() const { return status_; }
    void setStatus(std::string status);
    const std::string& lanIp() const { return lanIp_; }
    void setLanIp(std::string ip);
    const std::string& lanMask() const { return lanMask_; }
    void setLanMask(std::string mask);
    std::string funcs;
    std::string nat;
    std::string vgrpid;
    std::string platform_type;  // 1 Windows, 2 Linux, 3 Android, 4 iOS, 5 macOS
    std::string force_forward;
    // The link type the service reports: 1, 4 and 5 are direct links.
    std::string connect_type;
    // The id of the member's current online period: made when first asked
    // for after the member was last seen going offline.
    std::string memeber_uuid() const;
    void setMemeber_uuid(std::string uuid);
    std::string routeDest;
    // The MAC's six bytes, read once from `macAddr` ("%x-%x-..."; a part
    // that cannot be read is 0); none while `macAddr` is empty.
    std::optional<std::array<uint8_t, 6>> macAddrData() const;
    // Made on first read against this machine now, unless the given
    // facts form made it first.
    const VpnMemberBusinessInfo& businessInfo() const;
    const VpnMemberBusinessInfo& businessInfo(const VpnLocalFacts& local) const;
    // For the owner of a copy that no other thread holds yet (the facade's
    // twin marks): a reference handed out before a replacement dangles.
    VpnMemberBusinessInfo& mutableBusinessInfo();
    void setBusinessInfo(VpnMemberBusinessInfo info);

    // `address` (network byte order) lies in the member's LAN.
    bool in_range(uint32_t address) const;
    // A stand-alone member for a target typed by the user.
    static VpnMember memberWithName(const std::optional<std::string>& name, const std::optional<std::string>& ip);
    std::string description() const;

    // The archive: JSON {"members":[...]} with each member's archived keys
    // in their order; none for an empty list. Decoding goes through the
    // setters, so the numbers follow the texts; a value of the wrong type
    // reads as the default, and anything but such an archive gives none.
    static std::optional<std::string> dataWithMembers(const std::vector<VpnMemberRef>& members);
    static std::optional<std::vector<VpnMemberRef>> membersWithData(std::string_view data);
    Json::Value encodeWithCoder() const;
    static VpnMember initWithCoder(const Json::Value& archived);

private:
    void copyLazyFrom(const VpnMember& other);
    void clearLazy();

    uint32_t int_ip_ = 0;
    uint32_t int_lanIp_ = 0;
    uint32_t int_lanMask_ = 0;
    std::string ip_;
    std::string status_;
    std::string lanIp_;
    std::string lanMask_;

    mutable std::mutex lazyMu_;
    mutable std::string memeber_uuid_;
    mutable std::atomic<bool> macMade_{false};
    mutable std::array<uint8_t, 6> macData_{};
    // Owned; published once made, replaced only by the owner of a copy.
    mutable std::atomic<VpnMemberBusinessInfo*> businessInfo_{nullptr};
};

// One network group: "id" as `_id`, "pid" as `parent`, "access_groups" (or
// "access_list") split at commas, "name".
class Vgroup {
public:
    Vgroup() = default;
    // A copy shares the tree node, as the facade's rebuild expects.
    Vgroup(const Vgroup& other);
    Vgroup& operator=(const Vgroup& other);

    static Vgroup fromDictionary(const Json::Value& dict);
    void setValuesForKeysWithDictionary(const Json::Value& dict);
    void setValue(const std::string& key, const Json::Value& value);

    std::string _id;
    std::string name;
    std::string parent;
    std::vector<std::string> accessArray;

    // The group's node in the group tree, made on first use. Copies share
    // the node, as references to one group object would; whoever rebuilds a
    // tree on copies calls resetDataIntegrator() first.
    std::shared_ptr<VpnGroupDataIntegrator> dataIntegrator() const;
    void resetDataIntegrator();
    std::string description() const;

    // The archive: {"groups":[{"id","name","parent","accessArray"}...]}.
    static std::optional<std::string> dataWithGroups(const std::vector<VgroupRef>& groups);
    static std::optional<std::vector<VgroupRef>> groupsWithData(std::string_view data);

private:
    mutable std::mutex nodeMu_;
    mutable std::shared_ptr<VpnGroupDataIntegrator> dataIntegrator_;
};

// A JSON scalar's text: texts as they are, whole numbers in decimal, other
// numbers in their shortest form, booleans "1" and "0"; empty for anything else.
std::string VpnTextOf(const Json::Value& v);
// A value read as an integer the way the daemon's numbers and texts are:
// whole numbers as they are (clamped to 64 bits), other numbers cut, texts
// by their leading digits after an optional sign, booleans 0 and 1; 0 for
// anything else.
int64_t VpnIntegerOf(const Json::Value& v);
int64_t VpnIntegerOfText(const std::string& text);
// The truth of a text as the platform reads one: blanks, a sign and zeros
// skipped, then "Y", "y", "T", "t" or a digit 1 to 9.
bool VpnTextTruth(const std::string& text);
