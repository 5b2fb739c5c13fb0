/*
 * Holds the process-wide options with the values they have before the start-up changes them, and
 * the few functions that handle them with care. Strings that change while threads run are copied
 * and replaced under one mutex, which works if readers and writers both go through GetGlobalString
 * and SetGlobalString. HidePasswordArguments works on the argument memory itself and has to run
 * after the password was copied out of it.
 */
#include "core/other/global.h"

#include <cstring>
#include <mutex>
#include <string_view>

#ifndef ZV_DEFAULT_API_ADDR
#define ZV_DEFAULT_API_ADDR "api.vynvpn.com"
#endif

// A const at namespace scope is private to its file by default. The extern declaration in the
// included header gives this one, and the two default keys below, external linkage.
const char* const kDefaultAPIAddr = ZV_DEFAULT_API_ADDR;

std::string g_strAPIAddr = kDefaultAPIAddr;
std::map<std::string, std::string> g_mapCustomDomain;
std::atomic<bool> g_bUseHttps{true};
std::string g_strSN;
std::string g_strPwd;
std::string g_strMac;
std::string g_strLogPath = "log";
uint64_t g_nLogMaxSize = 16777216;
// Sets the low 32 bits; the upper half of the 64-bit mask stays clear.
uint64_t g_nLogMask = 0xFFFFFFFF;
std::string g_strVPNSvr;
std::string g_strP2PSvr;
std::string g_strP2PSvrKey;
std::string g_strP2PSvr6;
std::string g_strP2PSvrKey6;
std::string g_strNatSvr;
std::string g_strP2PInitScriptFileName;
std::string g_strVNCInitScriptFileName;
// Atomic because SetConfigWithJson sets it to 0 or 1 while the service runs.
std::atomic<int32_t> g_nUseRsa{0};
std::string g_strLocalIP;
std::string g_strLocalMask;
bool g_bAutoLoginAsRpc = false;
std::string g_strConfigFileName;
std::string g_strP2PBind;
std::string g_strP2PBindIPv6;
std::string g_strP2PIPv4First;
std::string g_strVncName = "zovo_vnc";
bool g_bNoP2PFwd = false;
bool g_bNoTCPFwd = false;
std::atomic<uint16_t> g_nP2PLocalPort{0};
std::atomic<uint16_t> g_nP2PTCPLocalPort{0};
bool g_bMLink = false;
std::set<uint32_t> g_noStunMbrs;
bool g_bP2PTcpFirst = false;
bool g_bTcpFwdFirst = false;
std::atomic<bool> g_bPreVentRouteConflict{false};
bool g_bNoRpcEventNotify = false;
bool g_bNoRpcLoginNotify = false;
std::map<p2p_mirror_preset_addr_type, std::pair<std::string, uint16_t>> g_presetP2PMirrorAddrs;
std::string g_strOutputIP;
std::string g_strRegion = "mainland";
std::atomic<bool> g_bReconnect{true};
int32_t g_nVncMtu = 1300;
int32_t g_nMaxPreStun = 10;
std::atomic<bool> g_bSslAuthCheck{true};
E_Driver_Type g_eDriverType = E_DRIVER_TUN;
std::atomic<bool> g_bStopApp{false};
std::string g_strLockDir = "/tmp";

std::string g_strIPUpScriptFileName;
std::string g_strIPDownScriptFileName;
std::string g_strP2PPreConnScriptFileName;
std::string g_strP2PPreDisconnScriptFileName;
std::string g_strStatusFileName = "/tmp/rerivuvuro_status";
std::string g_strVPNProgressScriptFileName = "vpnprogress.d";
std::string g_strBindAddress;
std::string g_strTeskcode;
bool g_bRunTeskaux = true;
std::string g_strTeskauxFileName;
std::string g_strTeskauxLogPath = "/tmp";
std::string g_strTeskauxPidFileName = "/tmp/teskaux_pid";
std::string g_strTeskauxStatusFileName = "/tmp/teskaux_status";
std::string g_strLoginAgent;
std::string g_strEventScriptFile;
bool g_bReloginWhenFirstLoginNetErr = false;
std::vector<std::string> g_outputInterfaces;
int32_t g_nP2PPingInterval = 600000;
int32_t g_nTokenHttpPort = 9876;
int32_t g_nReconnectDefaultInverval = 5;
int32_t g_nReconnectMaxInverval = 60;
bool g_bRouteGuard = false;
uint16_t g_nQuicPort = 1;

// 18 + 8 characters, the two texts older builds joined at run time.
const char* const kDefaultPwdCipherKey = "Zovo#Cfg@Store!K18" "pW8-2k1x";
// Text enciphered under one key does not come back under another, so a change of key makes
// passwords stored before it unreadable.
std::string g_strPwdCipherKey = kDefaultPwdCipherKey;

const char* const kDefaultCollectKey = "vynvpn/analytics#login-figures@collect:1";
std::string g_strCollectKey = kDefaultCollectKey;

namespace {
std::mutex& global_string_lock()
{
    // Created on first use, which C++ makes thread-safe, so the mutex exists even for a call made
    // during static initialisation.
    static std::mutex m;
    return m;
}

// "--pwd" and its abbreviations: getopt_long accepts any unambiguous
// prefix, and "--pw" is the shortest one no other option shares.
bool is_pwd_option(std::string_view name)
{
    // "pw" and "pwd" match; "p" is too short and "pwdx" is longer than the option name.
    return name.size() >= 2 && std::string_view("pwd").starts_with(name);
}
}  // namespace

// Takes a reference so that the copy is made under the lock; a by-value parameter would read the
// string before the lock is held.
std::string GetGlobalString(const std::string& var)
{
    std::lock_guard<std::mutex> lock(global_string_lock());
    return var;
}

void SetGlobalString(std::string& var, const std::string& value)
{
    std::lock_guard<std::mutex> lock(global_string_lock());
    var = value;
}

int HidePasswordArguments(int argc, char* argv[])
{
    if (!argv) return 0;
    int wiped = 0;
    auto wipe = [&wiped](char* p) {
        // Same length, so the other arguments keep their places in the
        // process list; only the length of the password stays visible.
        if (*p) std::memset(p, 'x', std::strlen(p));
        // An empty value, as in "--pwd=", counts too although no byte is overwritten.
        ++wiped;
    };
    for (int i = 1; i < argc && argv[i]; ++i) {
        std::string_view arg(argv[i]);
        // A bare "--" ends the options, so what follows is plain arguments and stays as it is.
        if (arg == "--") break;
        if (!arg.starts_with("--")) continue;
        std::string_view name = arg.substr(2);
        size_t eq = name.find('=');
        if (!is_pwd_option(name.substr(0, eq))) continue;
        if (eq != std::string_view::npos) {
            // For "--pwd=abc", eq is 3 and the value starts at offset 2 + 3 + 1 = 6; "abc" becomes
            // "xxx".
            wipe(argv[i] + 2 + eq + 1);
        } else if (i + 1 < argc && argv[i + 1]) {
            // Stepping i past the value keeps a password that looks like an option, such as "--",
            // from being examined as one. A final "--pwd" without a value wipes nothing.
            wipe(argv[++i]);
        }
    }
    return wiped;
}
