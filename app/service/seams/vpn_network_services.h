// What the facade's member list and network data use of the console and the
// network-settings layers: the group-tree builder (vpn_data_integrator.h),
// the zero-trust strategy store (zerotrust_mgr.h; tests install a factory
// for a fake), and the resource and bypass-route records.
#pragma once

#include <json/json.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/api/vpn_group_data_integrator.h"
#include "app/service/vpn/vpn_data_integrator.h"
#include "app/service/zerotrust/zerotrust_mgr.h"

// One network resource a member offers: a web page, a file share, an FTP
// server, a TCP or UDP port, with the zero-trust strategies that govern it.
// Built from one element of a "res" array; only `hostid` changes afterwards.
struct VpnNetsourceModel {
    std::string _id;
    std::string ip;
    std::string name;
    std::string port;
    std::string multiport;  // takes precedence over `port` in the address
    std::string scheme;     // "general", "http", "https", "ftp", "tcp", "smb", "udp" or empty
    std::vector<std::string> strategyids;
    std::string hostid;  // the offering member, set by the facade from the enclosing item
    std::string uri;     // path appended to the address
    Json::Value supportPorts;
    // The element as the service sent it.
    Json::Value raw;

    // Members that are neither texts nor numbers read as empty; "id" and the
    // other texts take a number's text; "scheme" is the integer code 0-6
    // (any other value: empty).
    static VpnNetsourceModel initWithDictionary(const Json::Value& dict);
    // The scheme's name of a code; "" for any other value.
    static std::string SchemeOfCode(const Json::Value& code);

    // scheme "://" (or "http://" without a scheme), the address, ":" and the
    // multiport when its integer value is not 0, else the port when its is
    // not, then the path.
    std::string url() const;
    void setHostid(std::string id) { hostid = std::move(id); }
};

// One bypass route: a destination network reached through a member acting
// as gateway. Hidden routes are dropped by the facade.
struct VpnBypassRoute {
    bool hide = false;
    std::string _id;
    std::string sn;  // serial number of the member that serves the route
    std::string gateway;
    std::string netmask;
    std::string target;
    Json::Value raw;

    static VpnBypassRoute initWithDictionary(const Json::Value& dict);
};
