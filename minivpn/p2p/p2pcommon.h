// What every part of the UDP peer-to-peer engine shares: the result codes
// and their texts, the families as the peers write them, and the local
// address toward the internet.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

using p2p_errcode = uint32_t;

enum : p2p_errcode {
    P2P_OK = 0,
    P2P_ERR_INSIDE = 0xC008001,
    P2P_ERR_NO_INIT = 0xC008002,
    P2P_ERR_NO_LOGIN = 0xC008003,
    P2P_ERR_NOT_SUPPORT = 0xC008004,
    P2P_ERR_PARAM = 0xC008005,
    P2P_ERR_REPEAT = 0xC008006,
    P2P_ERR_MEMORY = 0xC008007,
    P2P_ERR_NOT_EXIST = 0xC008008,
};

// Families as the peers and the engine's callers write them; the socket
// calls take the system's values (af_of).
enum : int {
    P2P_FAMILY_V4 = 2,
    P2P_FAMILY_V6 = 30,
};
int af_of(int p2p_family);
int p2p_family_of(int af);
// "ipv4", "ipv6" or "unknown".
const char* family_name(int p2p_family);

std::string get_p2p_errcode_desc(p2p_errcode code);

// The local IPv4 address the system would send from toward the internet
// (the relay session's IPv4 probe target); nothing is sent. False when
// there is none.
bool detect_local_ip(std::string& ip);

// True once per interval for a line shared by the whole process: `stamp`
// holds the seconds of the last line written.
bool log_once_per(std::atomic<int64_t>& stamp, int64_t interval_seconds);
