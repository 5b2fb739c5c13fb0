// The daemon's process-wide options: command-line values and a few start-up
// values from the INI file. The start-up sets them once before any worker
// thread runs; afterwards every subsystem reads them without a lock.
//
// The few that change while the service runs are atomics, or (the two
// strings the RPC service replaces) go through GetGlobalString/SetGlobalString.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Kind of virtual-interface driver.
enum E_Driver_Type : int32_t {
    E_DRIVER_TAP = 1,
    E_DRIVER_TUN = 2,
};

// Kinds of preset P2P mirror address, by transport, view and family
// (0-3 IPv4, 4-7 IPv6). Declared here because the option map below is keyed by it.
enum p2p_mirror_preset_addr_type : int32_t {
    udp_public_ip4 = 0,
    udp_private_ip4 = 1,
    tcp_public_ip4 = 2,
    tcp_private_ip4 = 3,
    udp_public_ip6 = 4,
    udp_private_ip6 = 5,
    tcp_public_ip6 = 6,
    tcp_private_ip6 = 7,
};

// The web-API host used when no "apiaddress" option is given.
extern const char* const kDefaultAPIAddr;

extern std::string g_strAPIAddr;  // replaced at run time: use GetGlobalString
extern std::map<std::string, std::string> g_mapCustomDomain;
// True unless "--plainhttp" is given: tokens and login bodies never travel in
// clear by default ("-t" is still accepted and changes nothing).
extern std::atomic<bool> g_bUseHttps;
extern std::string g_strSN;
extern std::string g_strPwd;
extern std::string g_strMac;
extern std::string g_strLogPath;
extern uint64_t g_nLogMaxSize;
extern uint64_t g_nLogMask;
extern std::string g_strVPNSvr;
extern std::string g_strP2PSvr;
extern std::string g_strP2PSvrKey;
extern std::string g_strP2PSvr6;
extern std::string g_strP2PSvrKey6;
extern std::string g_strNatSvr;
extern std::string g_strP2PInitScriptFileName;
extern std::string g_strVNCInitScriptFileName;
extern std::atomic<int32_t> g_nUseRsa;
extern std::string g_strLocalIP;
extern std::string g_strLocalMask;
extern bool g_bAutoLoginAsRpc;
extern std::string g_strConfigFileName;
extern std::string g_strP2PBind;
extern std::string g_strP2PBindIPv6;
extern std::string g_strP2PIPv4First;
extern std::string g_strVncName;
extern bool g_bNoP2PFwd;
extern bool g_bNoTCPFwd;
extern std::atomic<uint16_t> g_nP2PLocalPort;
extern std::atomic<uint16_t> g_nP2PTCPLocalPort;
extern bool g_bMLink;
extern std::set<uint32_t> g_noStunMbrs;
extern bool g_bP2PTcpFirst;
extern bool g_bTcpFwdFirst;
extern std::atomic<bool> g_bPreVentRouteConflict;
extern bool g_bNoRpcEventNotify;
extern bool g_bNoRpcLoginNotify;
extern std::map<p2p_mirror_preset_addr_type, std::pair<std::string, uint16_t>> g_presetP2PMirrorAddrs;
extern std::string g_strOutputIP;
extern std::string g_strRegion;  // replaced at run time: use GetGlobalString
extern std::atomic<bool> g_bReconnect;
extern int32_t g_nVncMtu;
extern int32_t g_nMaxPreStun;
extern std::atomic<bool> g_bSslAuthCheck;
extern E_Driver_Type g_eDriverType;
extern std::atomic<bool> g_bStopApp;
// Folder of the single-instance and RPC-ready lock files and of the DNS
// cache ("--lockdir"), so tests and a second daemon can keep apart.
extern std::string g_strLockDir;

// Accepted and stored; nothing reads them further.
extern std::string g_strIPUpScriptFileName;
extern std::string g_strIPDownScriptFileName;
extern std::string g_strP2PPreConnScriptFileName;
extern std::string g_strP2PPreDisconnScriptFileName;
extern std::string g_strStatusFileName;
extern std::string g_strVPNProgressScriptFileName;
extern std::string g_strBindAddress;
extern std::string g_strTeskcode;
extern bool g_bRunTeskaux;
extern std::string g_strTeskauxFileName;
extern std::string g_strTeskauxLogPath;
extern std::string g_strTeskauxPidFileName;
extern std::string g_strTeskauxStatusFileName;
extern std::string g_strLoginAgent;
extern std::string g_strEventScriptFile;
extern bool g_bReloginWhenFirstLoginNetErr;
extern std::vector<std::string> g_outputInterfaces;
extern int32_t g_nP2PPingInterval;
extern int32_t g_nTokenHttpPort;
extern int32_t g_nReconnectDefaultInverval;
extern int32_t g_nReconnectMaxInverval;
extern bool g_bRouteGuard;
extern uint16_t g_nQuicPort;

// Key of the Blowfish cipher that protects the passwords kept in the INI
// file. The start-up may replace it before the store is used; the default is
// the key older builds had built in, so their stored values stay readable.
extern const char* const kDefaultPwdCipherKey;
extern std::string g_strPwdCipherKey;

// Key of the collect token that proves the login figures come from this
// client (40 characters; the provider's analytics endpoint checks the token
// with the same key). The "collect_key" of the INI file's "base" section
// replaces the default at start-up. Never logged.
extern const char* const kDefaultCollectKey;
extern std::string g_strCollectKey;  // use GetGlobalString

// Copy-and-replace under one process-wide lock, for the string options that
// the RPC service replaces while other threads read them (g_strAPIAddr,
// g_strRegion).
std::string GetGlobalString(const std::string& var);
void SetGlobalString(std::string& var, const std::string& value);

// Overwrites, in the process's own argument memory, the value of every
// "--pwd" option (also "--pwd=value" and the abbreviations getopt_long takes,
// "--pw=..."), so the password is not readable from the process list. The
// option parser calls it after it has copied the value into g_strPwd.
// Returns the number of values wiped.
int HidePasswordArguments(int argc, char* argv[]);
