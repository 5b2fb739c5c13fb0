// ServiceMainBase's command line: Parse, the help text and the "--domain"
// value, over the option table.
#include "core/startup/service_options.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <arpa/inet.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "base/str_util.h"
#include "core/client/vpn_client_settings.h"
#include "core/direriz/direriz_module.h"
#include "core/other/global.h"
#include "core/startup/local_auth_config.h"
#include "core/startup/password_file.h"
#include "core/startup/service_main_base.h"
#include "minivpn/p2p/udp_service.h"
#include "netlibs/http_call/http_object.h"
#include "netlibs/httpparser/httpparser.h"
#include "netlibs/kwstream/framing.h"
#include "localauth/local_auth_sdk.h"
#include "netlibs/kwstream/sslctx.h"
#include "vpn/relay/relay_settings.h"
#include "vpn/vpn_http_settings.h"
#include "vpn/vpn_public_func.h"

// A colon after a letter means that the option takes a value. A new letter also needs a case in
// ParseOption, or it ends in the default branch with the help text.
const char* const kServiceShortOptions = "ds:i:tv:u:w:n:c:o:O:C:S:p:z:rk:vhRI:M:PN:Vl:m:WAf:KD:T:";

namespace {

// Each row ties a long name to a short letter or to a kOpt code, so ParseOption needs one switch
// for both forms: "--sn abc" and "-s abc" both arrive as 's' with the value "abc". getopt_long
// also accepts a shortened name while it fits one option only, as "--mt" does for --mtu, so a new
// row can make a short form ambiguous that worked before.
const option kLongOptions[] = {
    {"daemon", no_argument, nullptr, 'd'},
    {"sn", required_argument, nullptr, 's'},
    {"pwd", required_argument, nullptr, kOptPwd},
    {"apiaddress", required_argument, nullptr, 'i'},
    {"usehttps", no_argument, nullptr, 't'},
    {"vpnsvrpos", required_argument, nullptr, 'v'},
    {"vipmask", no_argument, nullptr, 'K'},
    {"ipup", required_argument, nullptr, 'u'},
    {"ipdown", required_argument, nullptr, 'w'},
    {"p2pinit", required_argument, nullptr, 'n'},
    {"p2ppreconn", required_argument, nullptr, 'c'},
    {"p2ppredisconn", required_argument, nullptr, 'o'},
    {"teskcode", required_argument, nullptr, 'O'},
    {"vncinit", required_argument, nullptr, 'C'},
    {"statusfile", required_argument, nullptr, 'S'},
    {"logpath", required_argument, nullptr, 'p'},
    {"logsize", required_argument, nullptr, 'z'},
    {"logmask", required_argument, nullptr, 'k'},
    {"usersa", no_argument, nullptr, 'r'},
    {"rpc", no_argument, nullptr, 'R'},
    {"localip", required_argument, nullptr, 'I'},
    {"localmask", required_argument, nullptr, 'M'},
    {"reconnect", no_argument, nullptr, 'P'},
    {"VPNProgress", required_argument, nullptr, 'N'},
    {"listen", required_argument, nullptr, 'l'},
    {"autologinAsRpc", no_argument, nullptr, 'A'},
    {"configfileAsRpc", required_argument, nullptr, 'f'},
    {"domain", required_argument, nullptr, 'D'},
    {"drivertype", required_argument, nullptr, 'T'},
    {"version", no_argument, nullptr, 'V'},
    {"mtu", required_argument, nullptr, kOptMtu},
    {"p2pbind", required_argument, nullptr, kOptP2PBind},
    {"p2pbindv6", required_argument, nullptr, kOptP2PBindV6},
    {"p2pipv4first", required_argument, nullptr, kOptP2PIPv4First},
    {"vncname", required_argument, nullptr, kOptVncName},
    {"noteskaux", no_argument, nullptr, kOptNoTeskaux},
    {"teskauxpath", required_argument, nullptr, kOptTeskauxPath},
    {"teskauxlogpath", required_argument, nullptr, kOptTeskauxLogPath},
    {"teskauxpidfilename", required_argument, nullptr, kOptTeskauxPidFileName},
    {"teskauxstatusfilename", required_argument, nullptr, kOptTeskauxStatusFileName},
    {"chkbyteorder", no_argument, nullptr, kOptChkByteOrder},
    {"nop2pfwd", no_argument, nullptr, kOptNoP2PFwd},
    {"notcpfwd", no_argument, nullptr, kOptNoTcpFwd},
    {"p2plocalport", required_argument, nullptr, kOptP2PLocalPort},
    {"p2ptcplocalport", required_argument, nullptr, kOptP2PTcpLocalPort},
    {"loginagent", required_argument, nullptr, kOptLoginAgent},
    {"p2psvrpos", required_argument, nullptr, kOptP2PSvrPos},
    {"p2psvrkey", required_argument, nullptr, kOptP2PSvrKey},
    {"natsvrpos", required_argument, nullptr, kOptNatSvrPos},
    {"pinginterval", required_argument, nullptr, kOptPingInterval},
    {"mlink", no_argument, nullptr, kOptMLink},
    {"nostunmbrs", required_argument, nullptr, kOptNoStunMbrs},
    {"ua", required_argument, nullptr, kOptUa},
    {"tokenhttpport", required_argument, nullptr, kOptTokenHttpPort},
    {"certverify", required_argument, nullptr, kOptCertVerify},
    {"usekacc", no_argument, nullptr, kOptUseKacc},
    {"reconval", required_argument, nullptr, kOptReconVal},
    {"reconmaxval", required_argument, nullptr, kOptReconMaxVal},
    {"p2pmirroraddr", required_argument, nullptr, kOptP2PMirrorAddr},
    {"norpceventnotify", no_argument, nullptr, kOptNoRpcEventNotify},
    {"norpcloginnotify", no_argument, nullptr, kOptNoRpcLoginNotify},
    {"eventscriptfile", required_argument, nullptr, kOptEventScriptFile},
    {"relogin-when-first-login-neterr", no_argument, nullptr, kOptReloginWhenFirstLoginNetErr},
    {"outputip", required_argument, nullptr, kOptOutputIP},
    {"output-ifaces", required_argument, nullptr, kOptOutputIfaces},
    {"help", required_argument, nullptr, 'h'},
    {"password-file", required_argument, nullptr, kOptPasswordFile},
    {"cafile", required_argument, nullptr, kOptCAFile},
    {"maxmsglen", required_argument, nullptr, kOptMaxMsgLen},
    {"lockdir", required_argument, nullptr, kOptLockDir},
    {"plainhttp", no_argument, nullptr, kOptPlainHttp},
    {"keepalive", required_argument, nullptr, kOptKeepAlive},
    {"keepalive-timeout", required_argument, nullptr, kOptKeepAliveTimeout},
    {"dispatch", required_argument, nullptr, kOptDispatch},
    {"overlay-api", required_argument, nullptr, kOptOverlayApi},
    {"overlay-program", required_argument, nullptr, kOptOverlayProgram},
    {"overlay-workdir", required_argument, nullptr, kOptOverlayWorkdir},
    {"overlay-logdir", required_argument, nullptr, kOptOverlayLogdir},
    {"p2pidletimeout", required_argument, nullptr, kOptP2PIdleTimeout},
    {"probe-target", required_argument, nullptr, kOptProbeTarget},
    {"desktop-app", required_argument, nullptr, kOptDesktopApp},
    {"localauth-config", required_argument, nullptr, kOptLocalAuthConfig},
    {"upgrade-key", required_argument, nullptr, kOptUpgradeKey},
    {"upgrade-dir", required_argument, nullptr, kOptUpgradeDir},
    {"upgrade-dpkg-root", required_argument, nullptr, kOptUpgradeDpkgRoot},
    {nullptr, 0, nullptr, 0},
};

// Printed line by line as it stands and not built from the option table, so a new option needs its
// own line here. Options without one, such as --cafile and --lockdir, parse all the same.
const char* const kHelpLines[] = {
    "-h --help help",
    "-d --daemon run as daemon",
    "-s --sn sn",
    "   --pwd password",
    "-i --apiaddress web api address",
    "-t --usehttps use https",
    "-v --vpnsvrpos vpn server pos",
    "-u --ipup ip-up script file",
    "-w --ipdown ip-down script file",
    "-n --p2pinit p2p init script file",
    "-c --p2ppreconn p2p prepare connect script file",
    "-o --p2ppredisconn p2p prepare disconnect script file",
    "-C --vncinit virtual net card init script file",
    "-S --statusfile status file path",
    "-p --logpath log path",
    "-z --logsize log size",
    "-k --logmask log mask",
    "-r --usersa use rsa encode",
    "-R --rpc use RPC",
    "-I --localip local ip",
    "-M --localmask local mask",
    "-P --reconnect reconnect",
    "-N --VPNPRogress vpn progress script file",
    "-V --version get version",
    "-A --autologinAsRpc auto login as Rpc runner",
    "-l --listen choosing bind addr or ifname, eg:192.168.1.123 or 192.168.1.123:34567 or eth1",
    "-K --add virtualip 255.255.255.255 route",
    "-D --domain set custom domain, value format <domain_type>:<domain>, eg:sdwan:sdwan.example.com",
    "-T --drivertype set driver type, eg:1->tap;2->tun",
    "   --mtu set virtual network card mtu",
    "   --p2pbind bind p2p socket into a interface or address",
    "   --vncname set vnc name",
    "   --chkbyteorder check endian about byte order",
    "   --nop2pfwd no support p2p forward",
    "   --notcpfwd no support tcp forward",
    "   --p2plocalport bind p2p socket local port",
    "   --p2ptcplocalport bind p2p tcp socket local port",
    "   --p2pidletimeout milliseconds a P2P session may hear nothing before it ends (default:90000)",
    "   --probe-target IPV4[,IPV6] address toward which the outgoing local address is looked up; nothing is sent "
    "(default:8.8.8.8,2400:3200::1)",
    "   --loginagent support login agent",
    "   --mlink 1(support) 0(no support)",
    "   --nostunmbrs 1000,1001,1002",
    "   --ua USERAGENT to set user agent",
    "   --tokenhttpport get token http server port(default:9876)",
    "   --certverify set force certificate verification(true|false default:true)",
    "   --usekacc use kernel accelerate(default:no)",
    "   --reconval default reconnect time (default:5s)",
    "   --reconmaxval default max reconnect time(default:60s)",
    "   --p2pmirroraddr set p2p mirror address, value format <addrtype>,<ip>,<port> (example: --p2pmirroraddr "
    "udp_public_ip4,192.0.2.10,50001)",
    "   --eventscriptfile when events happened, the script file or any executable file will be called (default: no "
    "file)",
    "   --norpceventnotify whether there is an RPC client to receive event notify",
    "   --norpcloginnotify whether there is an RPC client to receive event notify",
    "   --relogin-when-first-login-neterr relogin when network error on first login",
    "   --output-ifaces eth1,eth2,eth3 set output interface names list",
    "   --noteskaux disable to run teskaux when login",
    "   --teskauxpath set teskaux path",
    "   --teskauxlogpath set teskaux log path",
    "   --teskauxpidfilename set teskaux pid file path",
    "   --teskauxstatusfilename set teskaux status file path",
};

// The null test matters because building a std::string from a null pointer is undefined.
std::string trimmed(const char* text) { return trim_string_t(std::string(text ? text : "")); }

// The parser's number rule, stored into a narrower or unsigned global by
// clamping rather than wrapping (a port of 70000 does not become 4464).
template <class T>
T clamp_to(long long v)
{
    using L = std::numeric_limits<T>;
    // For an unsigned T the minimum is 0, so -5 becomes 0. A signed T keeps a negative value down
    // to its own minimum and clamps below that.
    if (v < 0) return (!L::is_signed || v < static_cast<long long>(L::min())) ? L::min() : static_cast<T>(v);
    // v is not negative here, so both sides can be compared as unsigned 64-bit numbers. Comparing
    // as long long would turn the maximum of uint64_t into -1, and every value would look too
    // large. With T as uint16_t, 70000 comes back as 65535.
    if (static_cast<unsigned long long>(v) > static_cast<unsigned long long>(L::max())) return L::max();
    return static_cast<T>(v);
}

// The text passes two limits, first that of int and then that of T. So even a uint64_t result is
// at most 2147483647, and "-1" for an unsigned T gives 0. Text without a leading number gives 0 as
// well.
template <class T>
T atoi_as(const char* text)
{
    return clamp_to<T>(ParseIntLikeAtoi(text));
}

// A CA file is only useful when it holds a certificate; a wrong path or a key
// file given by mistake would otherwise show up later as failed logins.
bool has_certificate(const std::string& path)
{
    BIO* bio = BIO_new_file(path.c_str(), "r");
    if (!bio) return false;
    // The PEM reader passes over blocks of other kinds until it meets a certificate, so a file
    // holding a key followed by a certificate is accepted. Only the first certificate is read; its
    // dates and issuer are not looked at.
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    bool found = cert != nullptr;
    // X509_free accepts null, so a failed read needs no branch of its own.
    X509_free(cert);
    BIO_free(bio);
    return found;
}

// The strict counterpart of ParseIntLikeAtoi: the whole text must be a decimal number that fits 64
// bits, and out is left alone on failure. The options that take milliseconds use it too, and each
// caller applies its own range.
bool parse_message_length(const char* text, uint64_t& out)
{
    // strtoull would skip leading spaces and take a sign, turning "-1" into 18446744073709551615.
    // Asking for a digit first rules that out, and empty text with it.
    if (!text || *text < '0' || *text > '9') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 10);
    // errno reports a number too large for the type, which is why it is cleared before the call. A
    // character left at end refuses values such as "64k".
    if (errno || *end) return false;
    out = v;
    return true;
}

// Gives the part after the last slash: "/tmp/vynvpnsvr_mutex" becomes "vynvpnsvr_mutex". A path
// without a slash, or one ending in a slash, gives empty text, which Parse takes as a reason to
// leave the lock path alone.
std::string name_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

}  // namespace

const option* ServiceLongOptions() { return kLongOptions; }

// The closing null row is not counted.
size_t ServiceLongOptionCount() { return sizeof kLongOptions / sizeof kLongOptions[0] - 1; }

// Never fails: leading spaces and a sign are accepted and reading stops at the first character
// that is not a digit, so "12ab" gives 12 and "abc" gives 0. A caller cannot tell a real 0 from
// text that holds no number.
int ParseIntLikeAtoi(const char* text)
{
    if (!text) return 0;
    errno = 0;
    long v = std::strtol(text, nullptr, 10);
    // strtol already stops at the limits of long, so a number of any length ends at INT_MAX or
    // INT_MIN here instead of wrapping in the cast.
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

void ServiceMainBase::PrintHelp()
{
    std::printf("version:%s\n", GetVersion());
    for (const char* line : kHelpLines) std::printf("%s\n", line);
    // Output to a pipe or file is held in a buffer; the flush hands the text over now, however the
    // process ends later.
    std::fflush(stdout);
}

// Splits "<type>:<domain>", so "sdwan:sdwan.example.com" gives the pair "sdwan" and
// "sdwan.example.com". The value must have exactly two parts: a domain followed by a port makes
// three, and both strings of the result stay empty.
std::pair<std::string, std::string> ServiceMainBase::parseDomainParam(const std::string& value)
{
    std::string text = trim_string_t(value);
    std::vector<std::string> parts;
    common::str::String::split(text, ":", parts);
    std::pair<std::string, std::string> result;
    if (parts.size() == 2) result = {parts[0], parts[1]};
    if (parts.size() != 2 || result.first.empty() || result.second.empty())
        std::printf("domain param  shudn't empty: %s\n", value.c_str());
    return result;
}

// Hands the options to ParseOption one at a time in the order getopt finds them, so the later of
// two options that write the same global wins. False covers a refused value as well as a request
// already answered, such as -V. Globals set by earlier options keep their new values in either
// case.
bool ServiceMainBase::Parse(int argc, char** argv)
{
    // Whatever way Parse ends, the password is not left readable in the
    // process list.
    struct Wipe {
        int argc;
        char** argv;
        // Runs on every return from Parse, but not when std::exit is called further down, since
        // that does not destroy local objects. A branch of ParseOption that exits must therefore
        // hide the arguments itself.
        ~Wipe() { HidePasswordArguments(argc, argv); }
    } wipe{argc, argv};

    optind = 0;  // a full restart of getopt's scan, so Parse can run again
    // The next two calls drop what an earlier Parse left behind, so a second run without
    // --localauth-config starts with neither a refusal nor an old document.
    SetLocalAuthConfigRefused(false);
    localauth::SetDefaultConfigDocument(std::string());
    // Lets getopt print its own message about an unknown option or a missing value; the default
    // branch of ParseOption adds only the help text.
    opterr = 1;
    for (;;) {
        int index = 0;
        int c = ::getopt_long(argc, argv, kServiceShortOptions, kLongOptions, &index);
        // getopt_long gives -1 when the options are used up. It would give 0 only for a table row
        // with a flag pointer, and no row has one. Arguments that are not options are left unread.
        if (c < 1) break;
        if (!ParseOption(c, optarg, argc, argv)) return false;
    }
    // Done after the loop so that --lockdir may stand anywhere on the command line. Only the
    // folder changes: "/tmp/vynvpnsvr_mutex" with "--lockdir /run/vpn" becomes
    // "/run/vpn/vynvpnsvr_mutex". It has to happen before IsSingleton, which locks this path; the
    // RPC lock builds its path from g_strLockDir itself.
    if (!g_strLockDir.empty()) {
        std::string name = name_of(m_strMutexPath);
        if (!name.empty()) m_strMutexPath = g_strLockDir + "/" + name;
    }
    return true;
}

// Applies one option; c is a letter or kOpt code from the table, and arg is null for a switch.
// False makes Parse stop at once. Branches that check their value report the problem on stderr and
// return before they touch the setting, except --localauth-config, which switches its service off
// and carries on.
bool ServiceMainBase::ParseOption(int c, const char* arg, int argc, char** argv)
{
    (void)argc;
    (void)argv;
    // Switches arrive without a value; empty text lets the branches below assign and compare
    // without a null test.
    const char* a = arg ? arg : "";
    switch (c) {
    case 'd': m_bDaemon = true; break;
    case 's': g_strSN = a; break;
    case kOptPwd:
        // The global receives its own copy of the text, so hiding the argument at the end of Parse
        // does not lose the password.
        g_strPwd = a;
        // Set only for --pwd; a password read by --password-file leaves the flag as it was.
        m_bPwdOnCommandLine = true;
        break;
    case kOptPasswordFile: {
        std::string error;
        if (!ReadPasswordFile(a, g_strPwd, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        break;
    }
    case 'i': SetGlobalString(g_strAPIAddr, a); break;
    case 't': g_bUseHttps = true; break;
    // Writes the same flag as -t, so whichever of the two comes last decides.
    case kOptPlainHttp: g_bUseHttps = false; break;
    case 'v': g_strVPNSvr = a; break;
    case 'K': g_bPreVentRouteConflict = true; break;
    case 'u': g_strIPUpScriptFileName = a; break;
    case 'w': g_strIPDownScriptFileName = a; break;
    case 'n': g_strP2PInitScriptFileName = a; break;
    case 'c': g_strP2PPreConnScriptFileName = a; break;
    case 'o': g_strP2PPreDisconnScriptFileName = a; break;
    case 'O': g_strTeskcode = a; break;
    case 'C': g_strVNCInitScriptFileName = a; break;
    case 'S': g_strStatusFileName = a; break;
    case 'p': g_strLogPath = trimmed(a); break;
    case 'z': g_nLogMaxSize = atoi_as<uint64_t>(a); break;
    // Base 0 lets the prefix choose the notation: "0x1F" and "31" give the same mask, while "017"
    // is octal and gives 15. Unlike the log size, the mask does not pass through int, so bits
    // above the 31st survive the parsing.
    case 'k': g_nLogMask = std::strtoull(a, nullptr, 0); break;
    case 'r': g_nUseRsa = 2; break;
    // Accepted without changing a setting.
    case 'R': break;
    case 'I': g_strLocalIP = a; break;
    case 'M': g_strLocalMask = a; break;
    // This switch clears the flag; without it g_bReconnect keeps its default.
    case 'P': g_bReconnect = false; break;
    case 'N': g_strVPNProgressScriptFileName = a; break;
    case 'l': g_strBindAddress = a; break;
    case 'A': g_bAutoLoginAsRpc = true; break;
    case 'f': g_strConfigFileName = trimmed(a); break;
    case 'D': {
        auto entry = parseDomainParam(a);
        // One domain is kept for each type: a second -D with the same type replaces the first, and
        // different types add up.
        g_mapCustomDomain[entry.first] = entry.second;
        break;
    }
    // The number is used directly as the enum's value, so renumbering E_Driver_Type would change
    // what -T 1 and -T 2 select.
    case 'T': g_eDriverType = static_cast<E_Driver_Type>(ParseIntLikeAtoi(a)); break;
    case 'm': g_strMac = a; break;
    case 'V':
        // The date and time are those at which this source file was compiled, so they can be older
        // than the rest of the program.
        std::printf("%s, date:%s %s\n", GetVersion(), __DATE__, __TIME__);
        std::fflush(stdout);
        return false;
    case kOptMtu: g_nVncMtu = ParseIntLikeAtoi(a); break;
    case kOptP2PBind: g_strP2PBind = a; break;
    case kOptP2PBindV6: g_strP2PBindIPv6 = a; break;
    case kOptP2PIPv4First: g_strP2PIPv4First = a; break;
    case kOptVncName: g_strVncName = a; break;
    case kOptNoTeskaux: g_bRunTeskaux = false; break;
    case kOptTeskauxPath: g_strTeskauxFileName = a; break;
    case kOptTeskauxLogPath: g_strTeskauxLogPath = a; break;
    case kOptTeskauxPidFileName: g_strTeskauxPidFileName = a; break;
    case kOptTeskauxStatusFileName: g_strTeskauxStatusFileName = a; break;
    case kOptChkByteOrder: {
        const uint16_t probe = 1;
        // The number 1 in two bytes is stored as 01 00 on a little-endian machine and as 00 01 on
        // a big-endian one, so the first byte settles it. Reading any object through unsigned char
        // is allowed by the aliasing rules.
        const bool little = *reinterpret_cast<const unsigned char*>(&probe) == 1;
        std::printf("machine byte order : %s\n", little ? "little endian" : "big endian");
        std::fflush(stdout);
        return false;
    }
    case kOptNoP2PFwd: g_bNoP2PFwd = true; break;
    case kOptNoTcpFwd: g_bNoTCPFwd = true; break;
    case kOptP2PLocalPort: g_nP2PLocalPort = atoi_as<uint16_t>(a); break;
    case kOptP2PTcpLocalPort: g_nP2PTCPLocalPort = atoi_as<uint16_t>(a); break;
    case kOptLoginAgent:
        g_strLoginAgent = a;
        // --ua sets the same user agent, so the later of the two options decides it;
        // g_strLoginAgent is set by this option alone.
        http::set_user_agent(a);
        break;
    case kOptP2PSvrPos: g_strP2PSvr = a; break;
    case kOptP2PSvrKey: g_strP2PSvrKey = a; break;
    case kOptNatSvrPos: g_strNatSvr = a; break;
    case kOptPingInterval: g_nP2PPingInterval = ParseIntLikeAtoi(a); break;
    case kOptMLink: g_bMLink = true; break;
    case kOptNoStunMbrs: {
        std::vector<std::string> ids;
        common::str::String::split(a, ",", ids);
        // Nothing is cleared first, so repeated options add up: "1000,1001" followed by "1002"
        // leaves all three ids in place. An entry that is not a number counts as id 0.
        for (const std::string& id : ids) g_noStunMbrs.insert(atoi_as<uint32_t>(id.c_str()));
        break;
    }
    case kOptUa: http::set_user_agent(a); break;
    case kOptTokenHttpPort: g_nTokenHttpPort = ParseIntLikeAtoi(a); break;
    case kOptCertVerify:
        // Only the exact word "false" changes the flag. Other text, "true" included, leaves it as
        // it stands, so "true" does not undo an earlier "false". The current flag is passed on to
        // CSSLctx in every case.
        if (std::strcmp(a, "false") == 0) g_bSslAuthCheck = false;
        CSSLctx::SetAuthMode(g_bSslAuthCheck);
        break;
    // Only a notice: parsing goes on and the daemon starts without the feature.
    case kOptUseKacc: std::fprintf(stderr, "no support kernel accelerate feature\n"); break;
    case kOptReconVal: g_nReconnectDefaultInverval = ParseIntLikeAtoi(a); break;
    case kOptReconMaxVal: g_nReconnectMaxInverval = ParseIntLikeAtoi(a); break;
    case kOptP2PMirrorAddr: {
        int type = 0;
        std::string addr;
        uint16_t port = 0;
        if (!parse_p2p_preset_mirror_addr_string(a, type, addr, port)) {
            std::fprintf(stderr, "wrong p2p preset mirror address value : %s\n", a);
            // The exit below skips the Wipe object in Parse, so the password is hidden here by
            // hand.
            HidePasswordArguments(argc, argv);
            std::exit(1);
        }
        // Keyed by address type, so each type holds one address and port, and a repeated type
        // replaces its entry.
        g_presetP2PMirrorAddrs[static_cast<p2p_mirror_preset_addr_type>(type)] = {addr, port};
        break;
    }
    case kOptNoRpcEventNotify: g_bNoRpcEventNotify = true; break;
    case kOptNoRpcLoginNotify: g_bNoRpcLoginNotify = true; break;
    case kOptEventScriptFile: g_strEventScriptFile = a; break;
    case kOptReloginWhenFirstLoginNetErr: g_bReloginWhenFirstLoginNetErr = true; break;
    case kOptOutputIP: g_strOutputIP = a; break;
    case kOptOutputIfaces: {
        std::vector<std::string> names;
        common::str::String::split(a, ",", names);
        // Trimming lets the list be written with spaces: "eth1, eth2" gives "eth1" and "eth2".
        // Names are appended in the order given, and a repeated option extends the list.
        for (const std::string& name : names) g_outputInterfaces.push_back(trim_string_t(name));
        break;
    }
    case 'h':
        PrintHelp();
        // Needed before this exit too, as it does not return through Parse.
        HidePasswordArguments(argc, argv);
        std::exit(0);
    case kOptCAFile:
        if (!has_certificate(a)) {
            std::fprintf(stderr, "no certificate in CA file %s\n", a);
            return false;
        }
        CSSLctx::SetCAFile(a);
        break;
    case kOptMaxMsgLen: {
        uint64_t bytes = 0;
        // Both limits are themselves accepted. The parse comes first because bytes has no meaning
        // until it succeeds; the message then shows the text as typed rather than the number.
        if (!parse_message_length(arg, bytes) || bytes < kMinMaxMessageLength || bytes > kMaxMaxMessageLength) {
            std::fprintf(stderr, "--maxmsglen wants a byte count from %llu to %llu, not %s\n",
                         static_cast<unsigned long long>(kMinMaxMessageLength),
                         static_cast<unsigned long long>(kMaxMaxMessageLength), a);
            return false;
        }
        kwstream::SetDefaultMaxMessageLength(bytes);
        break;
    }
    // The two options share one parser and one range; c picks the name for the message and,
    // further down, the setter. A third option added here would need its own branch in both
    // places.
    case kOptKeepAlive:
    case kOptKeepAliveTimeout: {
        uint64_t ms = 0;
        const char* name = c == kOptKeepAlive ? "--keepalive" : "--keepalive-timeout";
        if (!parse_message_length(arg, ms) || ms < kMinKeepAliveMs || ms > kMaxKeepAliveMs) {
            std::fprintf(stderr, "%s wants milliseconds from %llu to %llu, not %s\n", name,
                         static_cast<unsigned long long>(kMinKeepAliveMs),
                         static_cast<unsigned long long>(kMaxKeepAliveMs), a);
            return false;
        }
        if (c == kOptKeepAlive)
            CVpnRelaySettings::SetKeepAliveIntervalMs(ms);
        else
            CVpnRelaySettings::SetKeepAliveTimeoutMs(ms);
        break;
    }
    case kOptP2PIdleTimeout: {
        uint64_t ms = 0;
        if (!parse_message_length(arg, ms) || ms < kMinP2PIdleTimeoutMs || ms > kMaxP2PIdleTimeoutMs) {
            std::fprintf(stderr, "--p2pidletimeout wants milliseconds from %llu to %llu, not %s\n",
                         static_cast<unsigned long long>(kMinP2PIdleTimeoutMs),
                         static_cast<unsigned long long>(kMaxP2PIdleTimeoutMs), a);
            return false;
        }
        // The cast loses nothing only while kMaxP2PIdleTimeoutMs fits 32 bits; a limit above
        // 4294967295 would let large values wrap to short ones.
        udp_service::set_idle_timeout_ms(static_cast<uint32_t>(ms));
        break;
    }
    case kOptLocalAuthConfig: {
        // Read once, here: the service starts from this text whenever the
        // client makes it. A file others could change would let them name
        // the provider, so it keeps the service off instead.
        std::string text, error;
        // A refused file does not end Parse: the daemon starts, and CreateVpnClient sees the
        // refusal and leaves the real service out.
        if (!ReadLocalAuthConfig(a, text, error)) {
            std::fprintf(stderr, "--localauth-config %s: %s; the local authorization service stays off\n", a,
                         error.c_str());
            SetLocalAuthConfigRefused(true);
            // Drops the text of an earlier accepted file, so that a refusal never leaves an old
            // document behind. The last --localauth-config on the command line decides.
            localauth::SetDefaultConfigDocument(std::string());
        } else {
            SetLocalAuthConfigRefused(false);
            localauth::SetDefaultConfigDocument(text);
        }
        break;
    }
    case kOptProbeTarget: {
        // Only the route to it matters (a connected UDP socket's local
        // address), so any literal address of the right family will do.
        const std::string text = trimmed(a);
        const size_t comma = text.find(',');
        // Without a comma, find gives npos and substr takes the whole text as the IPv4 address.
        const std::string v4 = trim_string_t(text.substr(0, comma));
        // The npos test is needed because npos + 1 wraps to 0, and v6 would then receive the IPv4
        // text a second time.
        const std::string v6 = comma == std::string::npos ? std::string() : trim_string_t(text.substr(comma + 1));
        in_addr a4{};
        in6_addr a6{};
        // inet_pton gives 1 only for a well-formed literal, so host names are refused. The IPv6
        // part is checked whenever a comma is present, so a trailing comma with nothing behind it
        // is an error. The parsed addresses are thrown away; the text is what gets stored.
        if (::inet_pton(AF_INET, v4.c_str(), &a4) != 1 ||
            (comma != std::string::npos && ::inet_pton(AF_INET6, v6.c_str(), &a6) != 1)) {
            std::fprintf(stderr, "--probe-target wants IPV4[,IPV6] literal addresses, not %s\n", a);
            return false;
        }
        // When only IPv4 was given, v6 is passed as empty text.
        VpnIPHelper::SetProbeTargets(v4, v6);
        break;
    }
    case kOptDispatch:
    case kOptOverlayApi: {
        // A private deployment's dispatch service and overlay-settings
        // endpoint; both are sent the client's token, so each must be a
        // plain https base address.
        const char* name = c == kOptDispatch ? "--dispatch" : "--overlay-api";
        const std::string url = trimmed(a);
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // starts-with test. The prefix is 8 characters long, so what remains is the host with its
        // optional port. A different scheme, or the prefix in capitals, leaves host empty and is
        // refused below.
        const std::string host = url.rfind("https://", 0) == 0 ? url.substr(8) : std::string();
        // A colon is allowed for the port. A path, query, fragment, user name or space is not, and
        // a closing slash alone is enough for a refusal, so the stored address ends right after
        // the host or port.
        if (host.empty() || host.find_first_of("/?#@ ") != std::string::npos) {
            std::fprintf(stderr, "%s wants an https base address such as https://host:port, not %s\n", name, a);
            return false;
        }
        if (c == kOptDispatch)
            CVpnHttpSettings::SetDispatchGateway(url);
        else
            CVpnClientSettings::SetDirerizBase(url);
        break;
    }
    case kOptOverlayProgram:
    case kOptOverlayWorkdir:
    case kOptOverlayLogdir: {
        // Where the overlay program lies and runs; it is started as root, so
        // only absolute paths (the launcher checks the program's owner).
        const char* name = c == kOptOverlayProgram   ? "--overlay-program"
                           : c == kOptOverlayWorkdir ? "--overlay-workdir"
                                                     : "--overlay-logdir";
        // One rule serves all three options; a relative path would depend on the folder the daemon
        // happens to run in.
        const std::string path = trimmed(a);
        if (path.empty() || path[0] != '/') {
            std::fprintf(stderr, "%s wants an absolute path, not %s\n", name, a);
            return false;
        }
        // The current defaults are read, one field is changed and the whole set is written back,
        // so the three options can come in any order without undoing one another.
        DirerizModule::Settings s = DirerizModule::DefaultSettings();
        (c == kOptOverlayProgram ? s.binary : c == kOptOverlayWorkdir ? s.workdir : s.logdir) = path;
        DirerizModule::SetDefaultSettings(s);
        break;
    }
    case kOptDesktopApp: {
        // The one program RestartClient may end and start again as the
        // console user: an absolute path, never a command.
        const std::string path = trimmed(a);
        // A space inside the path is allowed, so "/opt/My App/app" passes, while the shell's
        // separators are refused wherever they stand.
        if (path.empty() || path[0] != '/' || path.find_first_of(";|&") != std::string::npos) {
            std::fprintf(stderr, "--desktop-app wants an absolute path, not %s\n", a);
            return false;
        }
        CVpnClientSettings::SetDesktopApplication(path);
        break;
    }
    case kOptUpgradeKey:
    case kOptUpgradeDir:
    case kOptUpgradeDpkgRoot: {
        // The pinned key that signs upgrade packages (a file of root's, read
        // at each install), the private folder of the checked copies, and
        // for tests and staging the root folder dpkg installs into.
        const char* name = c == kOptUpgradeKey ? "--upgrade-key" : c == kOptUpgradeDir ? "--upgrade-dir" : "--upgrade-dpkg-root";
        const std::string path = trimmed(a);
        // Beyond the absolute-path rule, a line break inside the path is refused for all three
        // options.
        if (path.empty() || path[0] != '/' || path.find('\n') != std::string::npos) {
            std::fprintf(stderr, "%s wants an absolute path, not %s\n", name, a);
            return false;
        }
        // The root folder is not stored as a path but built into a complete dpkg command. Each
        // element is one argument, so a space in the path does not split it. dpkg normally changes
        // into the target root to run package scripts; --force-script-chrootless runs them without
        // that. -i closes the list because dpkg expects package files after it.
        if (c == kOptUpgradeKey)
            CVpnClientSettings::SetUpgradeKeyFile(path);
        else if (c == kOptUpgradeDir)
            CVpnClientSettings::SetUpgradeDir(path);
        else
            CVpnClientSettings::SetUpgradeInstaller(
                {"/usr/bin/dpkg", "--root=" + path, "--force-script-chrootless", "--log=/dev/null", "-i"});
        break;
    }
    case kOptLockDir: {
        struct stat st {};
        std::string dir = trimmed(a);
        // stat must succeed before st_mode means anything, so the order of these tests matters.
        // stat follows symbolic links, so a link to a folder is accepted.
        if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "--lockdir: %s is not a folder\n", a);
            return false;
        }
        // Only the folder is recorded here; Parse rebuilds the single-instance path after the last
        // option.
        g_strLockDir = dir;
        break;
    }
    default:
        // An unknown option, a missing argument (getopt has said which) or -W.
        PrintHelp();
        // Unlike -h, which exits with status 0, this goes back through Parse as a failure.
        return false;
    }
    // Reached by each branch that ends in break, and tells Parse to fetch the next option.
    return true;
}
