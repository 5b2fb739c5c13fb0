// Codes of the preset P2P mirror address kinds, as named on the command line
// ("udp_public_ip4" ... "tcp_private_ip6", or the same words with spaces).
#pragma once

// 0 to 7 for a known name (exact, case-sensitive), -1 for null or anything else.
int get_p2p_mirror_preset_addr_type(const char* name);

// "udp_public_ip4" ... "tcp_private_ip6" for 0 to 7, "unknown type" otherwise.
const char* get_p2p_mirror_preset_addr_type_name(int type);
// The same words with spaces ("udp public ip4" ...), "unknown type" otherwise.
const char* get_p2p_mirror_preset_addr_type_desc(int type);
