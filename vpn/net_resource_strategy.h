// The network resources of the joined network: services that members offer
// (an address on or behind the member, a kind of service with its ports, the
// strategies that govern access to it), kept by offering member, with each
// address resolved to IPv4 and each scheme turned into protocol and port
// rules. The packet filter gets a copy of the table; the strategy store asks
// whether a strategy governs any resource.
//
// Threads: documents are applied on the network core's reactor, get_string on
// the RPC service's thread, find_strategy under the strategy store's lock.
// Every operation holds the resource lock for its own duration only; a
// document is read, checked and resolved without it and then applied under
// it in one step, so no reader sees half a document. Nothing here takes the
// strategy store's lock.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/lock.h"

class net_resource_strategy {
public:
    // Protocol 0 any protocol and port, 1 ICMP, 6 TCP, 17 UDP. Matches port p
    // when lowest <= p <= highest; ICMP rules carry 0 to 0.
    struct VpnNetResourceRule {
        uint8_t protocol = 0;
        uint16_t lowest = 0;
        uint16_t highest = 0;
        bool operator==(const VpnNetResourceRule&) const = default;
    };

    // A service a member offers to the network.
    struct VpnNetResource {
        uint32_t host_id = 0;
        int32_t id = 0;
        std::string name;
        std::string address;  // host name or dotted IPv4 text
        int32_t scheme = 0;
        std::string url;
        std::string ports;  // "80,8000-8080"; "0" and "0-0" are stored empty
        bool open_icmp = false;
        std::set<int32_t> strategy_ids;
        std::set<uint32_t> addresses;  // IPv4, network byte order
        std::vector<VpnNetResourceRule> rules;
    };

    using Table = std::unordered_multimap<uint32_t, VpnNetResource>;

    net_resource_strategy() = default;
    virtual ~net_resource_strategy() = default;
    net_resource_strategy(const net_resource_strategy&) = delete;
    net_resource_strategy& operator=(const net_resource_strategy&) = delete;

    // Applies one resource document ("oper" 0 replaces the table, 1 and 2
    // replace the resources of each item's ids, 3 removes ids). A document
    // that is not JSON, has another "oper", an unusable "resource" or a value
    // of the wrong type changes nothing and answers false. With `resolve` the
    // added resources' addresses are resolved and their rules built;
    // removals resolve nothing.
    bool parse(const std::string& text, bool resolve);
    // Whether any stored resource lists `strategy_id`.
    bool find_strategy(int32_t strategy_id);
    void add_resource(const VpnNetResource& resource, uint32_t host_id);
    // Removes every resource with that id, whatever its member.
    void del_resource(int32_t resource_id);
    void clear();
    // The table as styled JSON: {"oper": 0, "resource": [{"hostid", "res": [one
    // resource]}...]} in table order; no "resource" key for an empty table.
    std::string get_string();
    // A copy of the table, addresses and rules included.
    void copy_table(Table& out);
    size_t size();

    // Resolves `r.address` (IPv4 answers kept) and builds the rules of its
    // scheme and port list.
    static void parse_rule(VpnNetResource& r);
    // Adds the rules of a port list ("22,3389,5900-5910") for one protocol,
    // each only once.
    static void push_rule(std::vector<VpnNetResourceRule>& rules, uint8_t protocol, const std::string& list);
    // Reads one resource object; false for a value of the wrong type.
    static bool parse_resource(const Json::Value& object, VpnNetResource& r, uint32_t host_id, bool resolve);

private:
    CMutexLock m_lock{"net resource"};
    Table m_table;
};
