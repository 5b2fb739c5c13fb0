// Records that the web-API requests fill for the VPN client: the login
// session, the joined network, bypass routes, the version-closure notice, the
// overlay-network settings and the link-diagnosis settings.
// A new record starts with empty strings, zero numbers and false flags.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// What the relay server checks when the client joins its network: the member
// id and an MD5 digest over it and the session key; the rest is not written
// by the web API.
struct VpnJoinCredential {
    uint32_t member_id = 0;
    uint8_t digest[16] = {};
    uint8_t reserved[12] = {};
};
static_assert(sizeof(VpnJoinCredential) == 32, "the relay server expects 32 bytes");

struct VpnP2PServerLine {
    std::string host;
    std::string key;
    std::string line;
};

struct VpnClientSession {
    int32_t hostid = 0;
    int32_t userid = 0;
    // IPv4 numbers in network byte order, 0 when unknown.
    uint32_t ip = 0;
    uint32_t mask = 0;
    uint32_t dhcp = 0;
    VpnJoinCredential join_key;
    uint8_t mac[6] = {};
    uint32_t type = 0;
    int32_t vpnstatus = 0;
    int32_t type_id = 0;
    std::string server;
    std::string expiredate;
    std::string p2p_address;
    std::string p2p_key;
    std::string p2p_address6;
    std::string p2p_key6;
    std::string vpnid;
    std::string password;
    std::string mobile;
    std::string networkid;
    std::string networkname;
    std::string defaultnetworkid;
    std::string account;
    std::string avatar;
    uint32_t dev_type = 0;
    std::string apiaddress;
    std::string nat_server;
    std::string memo;
    std::string linename;
    std::string speed;
    bool isuploadlink = false;
    bool haswechat = false;
    std::string wechatnick;
    int32_t state = 0;
    bool isdisplaywin = false;
    int32_t broadcast = 0;
    bool iscontactsync = false;
    bool is_smart_bypass = false;
    bool natmask = false;
    int32_t encrypt_type = 0;
    bool is_close_p2p_collide = false;
    uint16_t quic_port = 0;
    bool show_tyro_guide = false;
    bool isenterprise = false;
    std::map<std::string, VpnP2PServerLine> p2p_servers;
    std::string access_token;
    std::string refresh_token;
    int64_t refresh_expires = 0;
    int64_t token_create_time = 0;  // Unix seconds
    std::string machine_code;
    int32_t token_status = 0;  // the second-factor state the provider last pushed
    int32_t vncmode = 0;            // 1 or 2 once the session information is read
    bool isnetworkexceed = false;
    bool auto_upgrade = false;
    bool is_network_export = false;
    std::string network_export_sn;
    uint32_t direrizstate = 0;  // 1 when this member runs an overlay node
    bool process_upload_enabled = false;
    uint32_t process_upload_frequency = 0;
    uint32_t process_upload_reset_interval = 0;
    bool process_identify_enabled = false;
    std::vector<int32_t> process_identify_type_ids;
    bool is_private = false;
};

// The joined network.
struct VpnGroupItem {
    uint32_t networkid = 0;
    uint32_t type = 0;
    uint32_t userid = 0;
    std::string member;
    std::string name;
    std::string server;      // relay server, "host:port"; the session's "server" when empty
    std::string p2p_server;  // P2P server address and its key
    std::string p2p_key;
    bool multicast = false;
    bool broadcast = false;
};

// The kind of a batch of route changes.
enum BYPASS_OPTION : int { BYPASS_ADD0 = 0, BYPASS_ADD = 1, BYPASS_MODIFY = 2, BYPASS_DELETE = 3 };

struct BYPASS_ROUTE {
    BYPASS_ROUTE() = default;
    // From three addresses in network byte order: id 0, no sn, the texts
    // written from the addresses, `enabled` set.
    BYPASS_ROUTE(uint32_t target_addr, uint32_t netmask_addr, uint32_t gateway_addr);
    // The same route: equal ids and, when the id is 0, equal addresses.
    bool operator==(const BYPASS_ROUTE& o) const
    {
        if (id != o.id) return false;
        return id != 0 || (target_ip == o.target_ip && netmask_ip == o.netmask_ip && gateway_ip == o.gateway_ip);
    }

    uint32_t id = 0;
    std::string sn;
    std::string target;
    std::string netmask;
    std::string gateway;
    // The three texts above as IPv4 numbers in network byte order (0 for an empty text).
    uint32_t target_ip = 0;
    uint32_t netmask_ip = 0;
    uint32_t gateway_ip = 0;
    bool enabled = false;  // built from the three addresses
};

struct VersionClosureInfo {
    std::string version;
    std::string title;
    std::string content;
    std::string linkname;
    std::string link;
    int32_t type = 0;
    int32_t intervalday = 0;
    uint64_t start_timestamp = 0;
    uint64_t end_timestamp = 0;
    bool isupgrade = false;
};

// Settings of the overlay network.
struct VpnDirerizInfo {
    int32_t share_bandwidth = 0;
    bool is_enabled = false;
    std::string host;
    std::string push_host;
    int32_t ws_port = 0;
    int32_t push_port = 0;
    std::string token;
    int32_t udp_port1 = 0;
    int32_t udp_port2 = 0;
    int32_t if_config_port1 = 0;
    int32_t if_config_port2 = 0;
    bool is_join_public = false;
};

// The upload configuration of the web API ("flow-upload-config"). A key the
// answer lacks reads as false, 0 or empty, except the periods (seconds),
// which are unset then.
struct VpnFlowConfig {
    // "member_traffic" and "member_connectivity" (the connectivity object
    // has no threshold).
    struct Members {
        bool present = false;     // the answer had the object
        std::string switch_text;  // "all", "none", or anything else for the listed members
        std::optional<uint32_t> frequency;
        uint32_t threshold = 0;
        std::vector<std::string> members;
    };
    bool traffic_switch = false;
    std::optional<uint32_t> frequency;
    uint32_t threshold = 0;
    bool quality_switch = false;
    std::optional<uint32_t> quality_frequency;
    Members member_traffic;
    Members member_connectivity;
};

// Member link-diagnosis settings, with the values the client uses until the
// web API gives its own.
struct _LINK_DIAGNOSIS_CONFIG {
    int32_t submit_frequency = 60;
    int32_t packet_lost_rate = 10;
    int32_t transfer = 10;
    int32_t no_transfer = 60;
    int32_t calc_packet_quantity = 10;
    int32_t delayed = 60;
};
