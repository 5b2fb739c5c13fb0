// The common client's checks of itself and its connection: the version
// closure of every login, the overlay name, and the connection diagnosis the
// application runs step by step.
#include <list>

#include "base/clock.h"
#include "base/logger/flogger.h"
#include "core/client/package_upgrade.h"
#include "core/client/vpn_client_common.h"
#include "core/other/config.h"
#include "core/client/vpn_client_settings.h"
#include "core/other/global.h"
#include "platform/process/process_control.h"
#include "platform/process/process_system.h"
#include "vpn/vpn_http_other.h"
#include "vpn/vpn_http_session.h"

namespace {

constexpr const char* kSoftwareId = "DAR_ADOROR";

// "host:port", "[v6]:port", "[v6]", a bare IPv6 address or a host: the host
// and, when the text names one, the port. False for a port that is no number
// of 1 to 65535.
bool SplitHostPort(const std::string& address, std::string& host, uint16_t& port, bool& has_port)
{
    // Cleared first, so a caller can tell a named port from none. The port argument is written
    // only after the whole port text has passed, which leaves a caller's default in place for an
    // address without one.
    has_port = false;
    std::string port_text;
    if (!address.empty() && address[0] == '[') {
        const size_t close = address.find(']');
        if (close == std::string::npos) return false;
        host = address.substr(1, close - 1);
        if (close + 1 < address.size()) {
            if (address[close + 1] != ':') return false;
            port_text = address.substr(close + 2);
            has_port = true;
        }
    } else {
        // Exactly one colon separates host and port, as in "host:8443". Two or more, as in
        // "fe80::1", mean a bare IPv6 address, which is taken whole as the host because its last
        // group can't be told from a port.
        const size_t colon = address.find(':');
        if (colon == std::string::npos || address.find(':', colon + 1) != std::string::npos) {
            host = address;  // no port, or an IPv6 address without brackets
        } else {
            host = address.substr(0, colon);
            port_text = address.substr(colon + 1);
            has_port = true;
        }
    }
    if (!has_port) return !host.empty();
    // The digits-only test rejects signs, spaces and an empty port such as "host:". The limit of
    // five digits keeps std::stoi from throwing: at most it sees 99999, and a value like 65536 is
    // left to the range check below.
    if (port_text.empty() || port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int n = std::stoi(port_text);
    if (n < 1 || n > 65535) return false;
    port = static_cast<uint16_t>(n);
    return !host.empty();
}

// A server address of the session: "[v6]:port" at its bracket, anything else
// at its first colon as the diagnostics component splits it.
bool SplitServerAddress(const std::string& address, std::string& host, uint16_t& port)
{
    // The port is mandatory here: "[v6]" alone is accepted by SplitHostPort but refused by this
    // function, since a server address without a port can't be probed.
    if (!address.empty() && address[0] == '[') {
        bool has_port = false;
        return SplitHostPort(address, host, port, has_port) && has_port;
    }
    return SplitAddressToHostAndPort(address, host, port);
}

}  // namespace

// ---- version closure ----------------------------------------------------------------------

bool VpnClientCommon::ShouldShowClosureNotice(const VersionClosureInfo& info, int64_t now, int64_t last)
{
    const auto start = static_cast<int64_t>(info.start_timestamp);
    const auto end = static_cast<int64_t>(info.end_timestamp);
    // Both ends of the window are inclusive: at exactly start or end the notice may still show.
    if (now < start || now > end) return false;
    // A showing before start belongs to an earlier notice and doesn't count. Otherwise more than
    // the full interval must have passed: with intervalday 7 that is 604800 seconds, so a notice
    // shown at 1000000 stays hidden at 1604800 and returns at 1604801.
    return last == 0 || last < start || now - last > static_cast<int64_t>(info.intervalday) * 86400;
}

int VpnClientCommon::VersionClosure()
{
    // Taken once before the request, so the time compared with the window is the same one stored
    // as the last showing, however long the request takes.
    const int64_t now = ClockUnixSeconds();
    std::string token;
    // Having no token doesn't stop the check; the request then goes out with an empty one.
    if (!GetToken(token, false)) token.clear();
    VersionClosureInfo info;
    info.intervalday = 7;
    CRefObj<CHttpVersionClosure> request(new CHttpVersionClosure(token, kSoftwareId));
    request->SetURL(GetApiAddress(true, CDomainPathMgr::API_CLIENT));
    request->SetUrlParam("version=" + GetVersion() + "&userid=0");
    const int result = request->ParseHttpResponse(info);
    if (result != 0) return result;
    // A prohibited version skips the window and the interval: the listener is told on each check,
    // before the error code is returned.
    if (info.type == 2) {
        OnVersionClosure(info);
        return kErrVersionProhibited;
    }
    // A notice doesn't block the login, which still gets 0. The time is stored only when the
    // notice was really shown; storing it on each check would keep pushing the next showing back.
    if (info.type == 1) {
        Configure& config = Configure::instance();
        const auto last = static_cast<int64_t>(config.GetVersionClosureTime());
        if (ShouldShowClosureNotice(info, now, last)) {
            OnVersionClosure(info);
            config.SetVersionClosureTime(std::to_string(now));
        }
    }
    return 0;
}

std::string VpnClientCommon::GenDirerizName()
{
    // Without a machine code the name is empty rather than the bare prefix, which would be the
    // same on every such machine.
    const std::string& code = m_vpnLoginManager.GetMachineCode();
    return code.empty() ? std::string() : "teskvynent_" + code;
}

// ---- connection diagnosis -----------------------------------------------------------------

void VpnClientCommon::DiagnoseTypeGet(std::vector<DUMP_BASE>& steps)
{
    // A copy, so the server and network id tests below see one state of the session. The API
    // server step is always listed; each other step needs something to test.
    const VpnClientSession session = NetworkCore().GetSession();
    auto add = [&steps](EDumpType type) {
        DUMP_BASE step;
        step.type = type;
        GetDumpName(type, step.name);
        steps.push_back(step);
    };
    add(EDUMP_API_SERVER);
    if (!session.server.empty()) add(EDUMP_VPN_SERVER);
    if (!NetworkCore().GetCurretP2PServer().empty()) add(EDUMP_P2P_FORWARD_SERVER);
    if (!session.networkid.empty()) add(EDUMP_MEMBER_IP_CONFLICT);
    if (!NetworkCore().GetBypassRoutes().empty()) add(EDUMP_BYPASS_CONFLICT);
}

bool VpnClientCommon::Diagnose(EDumpType type, DUMP_RESULT& result)
{
    std::string name;
    // The name lookup doubles as the check of the type, and it runs before result is touched.
    if (!GetDumpName(type, name)) {
        LOG_ERROR("[VpnClientCommon] can not find the name of dump type(%d)", static_cast<int>(type));
        return false;
    }
    result.name = name;
    IVpnDumpSteps* steps = Services().dump_steps;
    // Without the diagnosis service the call still succeeds, but only the name is filled in; the
    // caller's other result fields stay as they were.
    if (!steps) return true;
    switch (type) {
    case EDUMP_API_SERVER: {
        const std::string address = GetApiAddress(false, CDomainPathMgr::API_MAIN);
        std::string host;
        // The default follows the HTTPS switch, and a valid port in the address replaces it:
        // "host:8443" is probed at 8443 in either mode.
        uint16_t port = g_bUseHttps.load() ? 443 : 80;
        bool has_port = false;
        uint16_t own = 0;
        if (!SplitHostPort(address, host, own, has_port)) host = address;
        if (has_port) port = own;
        steps->DumpWrapTCPConnect(host, port, 0, result, false);
        // An open TCP port doesn't prove that the API answers, so a successful connect must be
        // confirmed by a real request. After a failed connect the request is skipped, as it could
        // not change the result.
        if (result.success && !GetCheckConnect()) {
            LOG_ERROR("[VpnClientCommon] check-connect is failed");
            result.success = false;
        }
        return true;
    }
    case EDUMP_VPN_SERVER: {
        const std::string address = NetworkCore().GetSession().server;
        // The session can lose its server between DiagnoseTypeGet and this call. That counts as
        // nothing to probe, not as an error.
        if (address.empty()) return true;
        std::string host;
        uint16_t port = 0;
        if (!SplitServerAddress(address, host, port)) {
            LOG_ERROR("[VpnClientCommon] can not split vpn server address %s", address.c_str());
            return false;
        }
        steps->DumpWrapTCPConnect(host, port, 1, result, false);
        return true;
    }
    case EDUMP_P2P_FORWARD_SERVER: {
        const std::string address = NetworkCore().GetCurretP2PServer();
        if (address.empty()) return true;
        std::string host;
        uint16_t port = 0;
        if (!SplitServerAddress(address, host, port)) {
            LOG_ERROR("[VpnClientCommon] can not split p2p server address %s", address.c_str());
            return false;
        }
        steps->DumpWrapUDPConnect(host, port, result, false);
        return true;
    }
    case EDUMP_MEMBER_IP_CONFLICT: {
        std::vector<VPNGroupMember> members;
        NetworkCore().GetMbrs(members);
        // This machine's own LAN is one of the host's networks: only the
        // other members' LANs can conflict with them.
        const unsigned self = NetworkCore().GetMemberID();
        std::list<VPNGroupMember> others;
        for (const VPNGroupMember& m : members)
            if (m.id != self) others.push_back(m);
        steps->DumpWrapMbrIPConflict(others, result, false);
        return true;
    }
    case EDUMP_BYPASS_CONFLICT:
        steps->DumpWrapBypassIPConflict(NetworkCore().GetBypassRoutes(), result, false);
        return true;
    }
    return true;
}

bool VpnClientCommon::GetCheckConnect()
{
    CRefObj<CHttpCheckConnect> request(new CHttpCheckConnect());
    request->SetURL(GetApiAddress(true, CDomainPathMgr::API_MAIN));
    return request->ParseHttpResponse();
}

// ---- package upgrade ---------------------------------------------------------------------

void VpnClientCommon::UpgradePkg(const std::string& path)
{
    std::lock_guard<std::mutex> l(m_upgradeMutex);
    // Tested under the same lock as the thread start below; otherwise a call arriving after the
    // worker was joined would start a new one.
    if (m_bUpgradeStop) return;
    m_upgradeQueue.push_back(path);
    // The worker starts with the first package. It stays joinable while it runs, so later calls
    // only add to the queue, and the mutex keeps two callers from each starting one.
    if (!m_upgradeThread.joinable()) m_upgradeThread = std::thread([this] { UpgradeWorker(); });
    m_upgradeCv.notify_one();
}

void VpnClientCommon::UpgradeWorker()
{
    for (;;) {
        std::string path;
        {
            std::unique_lock<std::mutex> l(m_upgradeMutex);
            // The predicate looks at the queue itself, so a package added while the worker was
            // busy installing is found even though its notify woke nobody.
            m_upgradeCv.wait(l, [this] { return m_bUpgradeStop || !m_upgradeQueue.empty(); });
            // Stop wins over waiting packages: those still queued are not installed, while an
            // install already running finishes first.
            if (m_bUpgradeStop) return;
            path = std::move(m_upgradeQueue.front());
            m_upgradeQueue.pop_front();
        }
        // Runs after the lock's scope has ended, so UpgradePkg can queue more packages during a
        // long install without blocking its caller.
        UpgradePkgImpl(path);
    }
}

void VpnClientCommon::UpgradePkgImpl(const std::string& path)
{
    const VpnUpgradeResult r = VpnPackageUpgrade::Install(path);
    // The listener is called on the worker's thread, not on the main reactor.
    if (IVpnEventListener* l = GetEventListener()) l->OnUpgradeResult(r.code, r.message);
}

// ---- desktop application restart -------------------------------------------------------------

void VpnClientCommon::RestartClient(const std::string& path)
{
    // The name only serves the empty check below: a path without a slash, or one ending in a
    // slash, leaves it empty and is refused.
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? std::string() : path.substr(slash + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0) name.resize(name.size() - 4);
    // Only the one configured program, given by its absolute path: the RPC
    // must not make this root daemon kill or start anything else.
    if (path.find_first_of(";|&") != std::string::npos || name.empty() || path[0] != '/' ||
        path != CVpnClientSettings::DesktopApplication()) {
        LOG_ERROR("[VpnClientCommon] invalid client path");
        return;
    }
    zv::platform::IProcessSystem& system = zv::platform::ProcessSystem();
    const int64_t uid = system.ActiveConsoleUid();
    // Zero is refused along with negative values, so the application is neither killed nor started
    // as root.
    if (uid <= 0) {
        LOG_ERROR("[VpnClientCommon] no console user to restart the client for");
        return;
    }
    LOG_INFO("[VpnClientCommon] start to kill client");
    static const char* const kCarried[] = {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR",
                                           "DBUS_SESSION_BUS_ADDRESS", "XDG_SESSION_TYPE", "LANG", "HOME",
                                           "USER", "LOGNAME", "PATH"};
    std::vector<std::string> env;
    for (const zv::platform::ProcessEntry& p : system.ListProcesses()) {
        if (p.real_uid != uid) continue;
        std::string exe;
        bool deleted = false;
        int64_t owner = zv::platform::kNoUid;
        // The process list is a snapshot and a pid may have passed to another program since, so
        // the path and owner are read again for this pid before anything is killed.
        if (!zv::platform::ReadProcessIdentity(p.pid, exe, deleted, owner) || exe != path || owner != uid) continue;
        // Read before the kill, because the environment is gone once the process is.
        std::map<std::string, std::string> vars = zv::platform::ReadProcessEnviron(p.pid);
        if (!zv::platform::KillProcessChecked(p.pid, path, uid)) continue;
        LOG_INFO("[VpnClientCommon] killed client process %d", p.pid);
        // All matching processes are killed, but the variables come from the first one that yields
        // any, so two sessions' displays are not mixed.
        if (!env.empty()) continue;
        for (const char* key : kCarried)
            if (auto it = vars.find(key); it != vars.end()) env.push_back(it->first + "=" + it->second);
    }
    // Reached when no client was running or none of the wanted variables were found. The
    // application is started even then, with just this search path.
    if (env.empty()) env.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
    // The task holds its own copies of path, uid and env, since this call has returned long before
    // the timer fires.
    MainReactor().SetTimer(MakeTask([this, path, uid, env] { RestartClientImpl(path, uid, env); }), kRestartDelayMs,
                           true);
}

void VpnClientCommon::RestartClientImpl(const std::string& path, int64_t uid, const std::vector<std::string>& env)
{
    LOG_INFO("[VpnClientCommon] start to restart client");
    // The path is the only argument, and the user is the one found before the kill, even if the
    // console has changed hands during the delay. A failed start is only logged; there is no
    // second try.
    if (!zv::platform::SpawnDetachedAsUser({path}, env, uid))
        LOG_ERROR("[VpnClientCommon] restart client as user %lld failed", static_cast<long long>(uid));
}
