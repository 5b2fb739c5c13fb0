// The daemon's command-line vocabulary: the short-option string and the long
// option table getopt_long reads, and the number rules of the parser.
#pragma once

#include <getopt.h>

#include <cstddef>
#include <cstdint>

// "v" stands twice; the first ("v:") decides, so "-v" takes the relay-server
// address and "-V" is the version.
extern const char* const kServiceShortOptions;

// What getopt_long returns for the long options without a short form.
enum ServiceLongOption : int {
    kOptPwd = 256,
    kOptMtu,
    kOptP2PBind,
    kOptP2PBindV6,
    kOptP2PIPv4First,
    kOptVncName,
    kOptNoTeskaux,
    kOptTeskauxPath,
    kOptTeskauxLogPath,
    kOptTeskauxPidFileName,
    kOptTeskauxStatusFileName,
    kOptChkByteOrder,
    kOptNoP2PFwd,
    kOptNoTcpFwd,
    kOptP2PLocalPort,
    kOptP2PTcpLocalPort,
    kOptLoginAgent,
    kOptP2PSvrPos,
    kOptP2PSvrKey,
    kOptNatSvrPos,
    kOptPingInterval,
    kOptMLink,
    kOptNoStunMbrs,
    kOptUa,
    kOptTokenHttpPort,
    kOptCertVerify,
    kOptUseKacc,
    kOptReconVal,
    kOptReconMaxVal,
    kOptP2PMirrorAddr,
    kOptNoRpcEventNotify,
    kOptNoRpcLoginNotify,
    kOptEventScriptFile,
    kOptReloginWhenFirstLoginNetErr,
    kOptOutputIP,
    kOptOutputIfaces,
    // Options of this Linux build, kept out of the help text.
    kOptPasswordFile,
    kOptCAFile,
    kOptMaxMsgLen,
    kOptLockDir,
    kOptPlainHttp,
    kOptKeepAlive,
    kOptKeepAliveTimeout,
    kOptDispatch,
    kOptOverlayApi,
    kOptOverlayProgram,
    kOptOverlayWorkdir,
    kOptOverlayLogdir,
    kOptP2PIdleTimeout,
    kOptProbeTarget,
    kOptDesktopApp,
    kOptLocalAuthConfig,
    kOptUpgradeKey,
    kOptUpgradeDir,
    kOptUpgradeDpkgRoot,
};

// The table, ended by a row of zeros; every row returns its own value (no
// flag pointers), so two options never share an abbreviation silently.
const option* ServiceLongOptions();
size_t ServiceLongOptionCount();

// atoi's result for every text atoi reads (leading blanks, a sign, decimal
// digits; 0 for none), but defined for any text: a value beyond int is
// clamped to INT_MIN or INT_MAX.
int ParseIntLikeAtoi(const char* text);

// Bounds of "--maxmsglen".
constexpr uint64_t kMinMaxMessageLength = 64 * 1024;
constexpr uint64_t kMaxMaxMessageLength = 1024ull * 1024 * 1024;
// Bounds of "--keepalive" and "--keepalive-timeout" (milliseconds).
constexpr uint64_t kMinKeepAliveMs = 100;
constexpr uint64_t kMaxKeepAliveMs = 86400000;
// "--p2pidletimeout": the reliable-UDP idle time-out of P2P sessions.
constexpr uint64_t kMinP2PIdleTimeoutMs = 500;
constexpr uint64_t kMaxP2PIdleTimeoutMs = 3600000;
