// Host-name resolution of the network base: names become addresses through the
// DNS cache (system resolver first, remembered answers as the fallback), with a
// preference for an IPv6 address this machine can really reach.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "netbase/ipaddress.h"

namespace talk_base {

// Process-wide: once IPv6 connects are known to fail, the one-address forms
// stop choosing IPv6 for the rest of the process.
extern std::atomic<bool> g_b_ipv4_only;

// All addresses of a family (0 = any). 0 on success, the resolver's error code
// on failure, -1 for a missing list.
int ResolveHostname(const std::string& host, int family, std::vector<IPAddress>* addresses);
// The service text is accepted and not used; -1 also when host and service are both null.
int ResolveHostname(const char* host, const char* service, int family, std::vector<IPAddress>* addresses);

// One address, probing IPv6 candidates for a route; IPv6 only while the switch is off.
bool ResolveHostname(const std::string& host, IPAddress& address);
// The same with the IPv4-only choice made by the caller for this lookup alone,
// so that one caller's choice never leaks into another thread's lookup.
bool ResolveHostname(const std::string& host, IPAddress& address, bool ipv4_only);

// One address of a family, without probing.
bool ResolveHostname(const char* host, const char* service, IPAddress& address, int family);
bool ResolveHostname(const char* host, const char* service, IPAddress& address, int family, bool ipv4_only);

}  // namespace talk_base
