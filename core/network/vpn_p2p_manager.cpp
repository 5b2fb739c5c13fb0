// The P2P manager's lifecycle, logins, sends and channel state.
#include "core/network/vpn_p2p_manager.h"

#include <ostream>

#include "base/clock.h"
#include "base/logger/flogger.h"
#include "base/p2p_mirror_addr_type.h"
#include "core/other/global.h"
#include "core/other/hook_cmd.h"
#include "udplib3/udpstack.h"
#include "vpn/package_info.h"
#include "vpn/vpn_public_func.h"

// Brings the peer-to-peer channels up and down, logs them in to a server, and passes sends and
// state queries through to them. Run() picks bind addresses, initialises the UDP acceptor and then
// the TCP paths, and logs in over IPv4, IPv6 and TCP; Stop() closes them and wipes the per-run
// state. ProcP2PInit() chains the two when the local addresses change or a system error was
// flagged. Server choice follows one rule for the UDP and TCP logins unless a fixed server is
// configured. Timer maps, server texts and request times each have their own mutex.
P2PServerChoice ChooseP2PServer(const VpnClientSession& session, bool ipv6, int app_type,
                                const std::string& best_line)
{
    const std::string& own = ipv6 ? session.p2p_address6 : session.p2p_address;
    const std::string& own_key = ipv6 ? session.p2p_key6 : session.p2p_key;
    P2PServerChoice c;
    // App type 2 ignores the best line and uses the session's own server; other types start from
    // the best line.
    c.server = app_type == 2 ? own : best_line;
    // An empty choice goes back with an empty key, even if the session has an own server. The
    // login methods turn it into P2P_ERR_NO_INIT.
    if (c.server.empty()) return c;
    // The own server is matched before the map lookup because its key sits in separate session
    // fields, so it need not appear in p2p_servers.
    if (c.server == own) {
        c.key = own_key;
        return c;
    }
    auto it = session.p2p_servers.find(c.server);
    if (it != session.p2p_servers.end()) {
        c.key = it->second.key;
    } else {
        // A line without a known key can't be logged in to, so address and key both fall back to
        // the own pair. Example: best line "B", own server "A", and p2p_servers holding only "C"
        // gives "A" with A's key.
        c.server = own;
        c.key = own_key;
    }
    return c;
}

// Returns string literals, so the caller owns nothing and never gets null; 0 and values above 6
// land in the default text.
const char* NatTypeName(uint32_t type)
{
    switch (type) {
    case 1: return "no nat";
    case 2: return "full cone";
    case 3: return "addr restricted cone";
    case 4: return "port restricted cone";
    case 5: return "symmetric";
    case 6: return "symmetric and upnp";
    default: return "unknown nat type";
    }
}

// Rate limit per member: checks and stamps under one lock, so two threads can't both win the same
// slot. A refused call leaves the old stamp, so repeated attempts don't prolong the wait.
bool VpnP2PManager::TimeMap::TakeSlot(uint32_t member_id, int64_t now, int64_t guard)
{
    std::lock_guard<std::mutex> g(mu);
    auto it = at.find(member_id);
    // With a stamp of 10000 and a guard of 3000, a call at 12000 is refused and one at 13000
    // passes. A call at 9000 also passes: a clock that stepped back must not block the member
    // until it catches up.
    if (it != at.end() && now - it->second < guard && now >= it->second) return false;
    at[member_id] = now;
    return true;
}

// Forgets the stamps, so the next TakeSlot for any member succeeds at once.
void VpnP2PManager::TimeMap::Clear()
{
    std::lock_guard<std::mutex> g(mu);
    at.clear();
}

VpnP2PManager::VpnP2PManager(INetworkInterface* network, VpnMemberMgr& members, CReactor& reactor,
                             IP2PInfoUploadInterface* sink)
    : VpnP2PManager(network, members, reactor, sink, Parts{})
{
}

// Parts replaces collaborators; whatever is left unset gets a default here: TCP paths that do
// nothing, the global app type, the process clock and an inert link.
VpnP2PManager::VpnP2PManager(INetworkInterface* network, VpnMemberMgr& members, CReactor& reactor,
                             IP2PInfoUploadInterface* sink, Parts parts)
    : acceptor_(std::make_unique<p2p_acceptor>(kPredictionBudget, parts.ss4, parts.ss6, parts.loop_ss)),
      network_(network),
      members_(members),
      reactor_(reactor),
      tcp_(parts.tcp ? std::move(parts.tcp) : std::make_shared<NoP2PTcpPaths>()),
      sink_(sink),
      app_type_(parts.app_type ? std::move(parts.app_type) : std::function<int()>([] {
          return static_cast<int>(g_AppInfo.GetAppType());
      })),
      clock_(parts.clock ? parts.clock : &GetProcessClock()),
      direriz_(parts.direriz ? std::move(parts.direriz) : std::make_shared<InertDireRizLink>())
{
    // `parts.direriz` is moved from by now: a link of the default kind was made.
    if (parts.direriz_factory && dynamic_cast<InertDireRizLink*>(direriz_.get())) {
        // The factory receives `this` while construction is still under way and before scheduler_
        // is assigned, so it must not rely on Schedule() yet. A null result keeps the inert link.
        if (std::shared_ptr<IVpnDireRizLink> link = parts.direriz_factory(reactor, network, members, this))
            direriz_ = std::move(link);
    }
    // A supplied scheduler wins over the engine's event loop. With no_event_loop and no scheduler,
    // scheduler_ stays empty and Schedule() returns null.
    if (parts.scheduler) {
        scheduler_ = std::move(parts.scheduler);
    } else if (!parts.no_event_loop) {
        // The lambda keeps a raw pointer, which stays valid across Stop() and Run() because the
        // acceptor is closed and initialised again, not replaced. Only the destructor frees it.
        p2p_acceptor* engine = acceptor_.get();
        scheduler_ = [engine](int delay_ms, std::function<void()> fn) {
            std::shared_ptr<p2p::invoke_timer> t = engine->get_event_loop()->run_after(delay_ms, std::move(fn));
            auto handle = std::make_shared<StepTimer>();
            // A weak reference keeps the handle from prolonging the timer's life; cancelling after
            // the timer is gone does nothing.
            std::weak_ptr<p2p::invoke_timer> weak = t;
            handle->cancel = [weak] {
                if (std::shared_ptr<p2p::invoke_timer> s = weak.lock()) s->cancel();
            };
            return handle;
        };
    }
}

// Tears down in dependency order: the link, the pending timers, the TCP paths, and the acceptor
// last, since timers from the default scheduler live on its event loop.
VpnP2PManager::~VpnP2PManager()
{
    direriz_->Stop();
    {
        std::lock_guard<std::mutex> g(udp_timers_mu_);
        for (auto& [id, t] : udp_timers_)
            if (t && t->cancel) t->cancel();
        udp_timers_.clear();
    }
    {
        std::lock_guard<std::mutex> g(notice_timers_mu_);
        for (auto& [id, t] : notice_timers_)
            if (t && t->cancel) t->cancel();
        notice_timers_.clear();
    }
    {
        std::lock_guard<std::mutex> g(tcp_timers_mu_);
        for (auto& [id, t] : tcp_timers_)
            if (t && t->cancel) t->cancel();
        tcp_timers_.clear();
    }
    // Callbacks are dropped before the network closes, so that closing can't call back into a
    // manager that is being destroyed.
    tcp_->SetCallbacks({});
    tcp_->CloseNetwork();
    tcp_->Close();
    acceptor_->close();
    acceptor_.reset();
}

uint32_t VpnP2PManager::own_id() const { return network_->GetMemberID(); }

// Takes the field by reference so that the copy happens under text_mu_; passing a copy would read
// it unlocked. The mutex isn't recursive, so a caller must not already hold it.
std::string VpnP2PManager::Text(const std::string& field) const
{
    std::lock_guard<std::mutex> g(text_mu_);
    return field;
}

std::shared_ptr<VpnP2PManager::StepTimer> VpnP2PManager::Schedule(int delay_ms, std::function<void()> fn)
{
    if (!scheduler_) return nullptr;
    return scheduler_(delay_ms, std::move(fn));
}

// A configured bind address takes precedence over detection, separately for each family. Failed
// detection isn't fatal: the string stays empty, and ProcP2PInit() reads empty as "no change".
void VpnP2PManager::ChooseBindAddresses(std::string& v4, std::string& v6)
{
    v4 = g_strP2PBind;
    if (v4.empty()) {
        v4 = VpnIPHelper::GetOutputIP();
        if (!v4.empty())
            LOG_INFO("[VpnP2PManager] get output ip success %s", v4.c_str());
        else
            LOG_ERROR("[VpnP2PManager] get output ip fail");
    }
    v6 = g_strP2PBindIPv6;
    if (v6.empty()) {
        if (VpnIPHelper::FindOutputIPv6(v6) && !v6.empty()) {
            LOG_INFO("[VpnP2PManager] get output ipv6 success %s", v6.c_str());
        } else {
            // Discards whatever a failed lookup may have written, so that empty reliably means
            // "not found".
            v6.clear();
            LOG_INFO("[VpnP2PManager] get output ipv6 fail");
        }
    }
}

// Starts the module. Only a failed init of the acceptor or the TCP paths aborts; login failures
// are logged and the start goes on.
bool VpnP2PManager::Run()
{
    if (running_.load()) {
        LOG_INFO("[VpnP2PManager] has run, rerun need to call stop first");
        return true;
    }
    LOG_INFO("[VpnP2PManager] begin to run p2p module");
    std::string v4, v6;
    ChooseBindAddresses(v4, v6);
    {
        // Remembered so that ProcP2PInit() can later compare them with freshly detected addresses.
        std::lock_guard<std::mutex> g(text_mu_);
        bind4_ = v4;
        bind6_ = v6;
    }
    const VpnClientSession session = network_->GetSession();
    // Positive encrypt types shift up by one, so 1 becomes 2 and 2 becomes 3; zero and negative
    // values pass unchanged.
    const int32_t use_rsa = session.encrypt_type > 0 ? session.encrypt_type + 1 : session.encrypt_type;
    g_nUseRsa.store(use_rsa);

    uint16_t port = g_nP2PLocalPort.load();
    // Port 0 means none was configured, so the port preset with the mirror addresses is used.
    if (port == 0) port = mirrors_.preset_udp_port();
    LOG_INFO("[VpnP2PManager] p2p init, g_bUseRsa = %d, bind = %s, bindv6 = %s", use_rsa, v4.c_str(), v6.c_str());
    const uint32_t me = own_id();
    if (!acceptor_->init(this, me, kCapacity, v4, v6, port, use_rsa, true)) {
        LOG_ERROR("[VpnP2PManager] p2p init failed");
        return false;
    }
    if (!tcp_->Init(me)) {
        LOG_ERROR("[VpnP2PManager] p2p tcp init failed");
        // The acceptor is already initialised at this point, so it is closed again; running_ is
        // still false and Run() can be retried.
        acceptor_->close();
        return false;
    }
    if (std::shared_ptr<p2p_stun> stun = acceptor_->stun_engine()) {
        // Any value other than exactly "false" leaves IPv4 first.
        stun->set_ipv4_first(g_strP2PIPv4First != "false");
        stun->set_collide_enabled(!session.is_close_p2p_collide);
    }
    std::string local_ip, bound_ip;
    uint16_t local_port = 0;
    const p2p_errcode lr = acceptor_->get_local_address(local_ip, bound_ip, local_port);
    if (lr != P2P_OK) {
        LOG_ERROR("[VpnP2PManager] get local address error : %s", get_p2p_errcode_desc(lr).c_str());
    } else if (!g_strP2PInitScriptFileName.empty()) {
        // The script runs only once the bound address and port are known; a failed address query
        // skips it but not the start.
        RunCmdEx(g_strP2PInitScriptFileName, bound_ip, std::to_string(local_port));
    }

    // The IPv4 result stands on its own: an IPv6 login that started says
    // nothing about the IPv4 one.
    const int r4 = LoginUDP();
    if (r4 != 0) LOG_WARN("[VpnP2PManager] login p2p failed(ipv4) : %s", get_p2p_errcode_desc(r4).c_str());
    const int r6 = LoginUDP6();
    if (r6 != 0) LOG_WARN("[VpnP2PManager] login p2p failed(ipv6) : %s", get_p2p_errcode_desc(r6).c_str());
    int result = r4;

    // Callbacks go in before the connect, so events raised by the login already have a receiver.
    RegisterTcpCallbacks();
    LOG_INFO("[VpnP2PManager] being LoginTcp");
    LoginTcp();
    LOG_INFO("[VpnP2PManager]run p2p module over");

    if (app_type() == 0) {
        result = direriz_->Start();
        if (result != 0)
            LOG_ERROR("[VpnP2PManager] direriz start failed : %s",
                      get_p2p_errcode_desc(static_cast<p2p_errcode>(result)).c_str());
    }
    // Set even after failed logins, so a false return doesn't always mean stopped. A fresh attempt
    // then needs Stop() first, because Run() returns early while this flag is set.
    running_.store(true);
    return result == 0;
}

// Closes the channels in order and resets the state so that Run() can start afresh on the same
// objects.
void VpnP2PManager::Stop()
{
    LOG_INFO("[VpnP2PManager] VpnP2PManager::Stop begin");
    if (app_type() == 0) direriz_->Stop();
    // These reports must precede the closing below, since both conditions ask the live channels
    // whether they are logged in.
    if (tcp_->IsLogin()) _UploadP2PServerInfo("tcp", 0);
    if (IsLoginUDP()) _UploadP2PServerInfo("udp", 0);
    {
        std::lock_guard<std::mutex> g(udp_timers_mu_);
        for (auto& [id, t] : udp_timers_)
            if (t && t->cancel) t->cancel();
    }
    {
        std::lock_guard<std::mutex> g(notice_timers_mu_);
        for (auto& [id, t] : notice_timers_)
            if (t && t->cancel) t->cancel();
        notice_timers_.clear();
    }
    {
        std::lock_guard<std::mutex> g(tcp_timers_mu_);
        for (auto& [id, t] : tcp_timers_)
            if (t && t->cancel) t->cancel();
    }
    LOG_INFO("[VpnP2PManager] VpnP2PManager::Stop tcp network");
    tcp_->CloseNetwork();
    {
        std::lock_guard<std::mutex> g(udp_timers_mu_);
        udp_timers_.clear();
    }
    {
        std::lock_guard<std::mutex> g(tcp_timers_mu_);
        tcp_timers_.clear();
    }
    LOG_INFO("[VpnP2PManager] VpnP2PManager::Stop p2p close");
    acceptor_->close();
    LOG_INFO("[VpnP2PManager] VpnP2PManager::Stop tcp p2p manage close");
    tcp_->Close();
    LOG_INFO("[VpnP2PManager] VpnP2PManager::Stop other close");
    {
        std::lock_guard<std::mutex> g(text_mu_);
        current_line_.clear();
        bind4_.clear();
        bind6_.clear();
    }
    // Cleared so that one system error causes one reinitialisation, not another at each later
    // ProcP2PInit() call.
    sys_err_.store(false);
    udp_req_times_.Clear();
    tcp_req_times_.Clear();
    // Runs after the channels are closed, so members don't keep ids belonging to the finished run.
    members_.ClearAllP2PID();
    members_.ClearAllFwdIDUDP4();
    members_.ClearAllFwdIDTCP4();
    running_.store(false);
    LOG_INFO("[VpnP2PManager] VpnP2PManager::Stop end");
}

// Restarts the module if a bind address changed or sys_err_ is set. Without a best server it does
// nothing, even with the error flag set.
void VpnP2PManager::ProcP2PInit()
{
    LOG_INFO("[VpnP2PManager] VpnP2PManager::ProcP2PInit 1");
    if (network_->GetBestP2PServer().empty()) {
        LOG_INFO("[VpnP2PManager] VpnP2PManager::ProcP2PInit 2");
        return;
    }
    std::string v4, v6;
    ChooseBindAddresses(v4, v6);
    std::string old4, old6;
    {
        std::lock_guard<std::mutex> g(text_mu_);
        old4 = bind4_;
        old6 = bind6_;
    }
    // An empty side counts as equal, so a failed detection, or addresses already cleared by
    // Stop(), never forces a restart. Only two different non-empty addresses do.
    auto same = [](const std::string& a, const std::string& b) { return a == b || a.empty() || b.empty(); };
    const bool sys_err = sys_err_.load();
    if (!sys_err && same(old4, v4) && same(old6, v6)) {
        LOG_INFO("[VpnP2PManager] VpnP2PManager::ProcP2PInit 3");
        return;
    }
    LOG_INFO("[VpnP2PManager] reinit occur, m_bSysErr=%d", sys_err ? 1 : 0);
    // Stop() must come first: it resets running_, without which Run() would return at once.
    Stop();
    Run();
}

// Shared by both families. A server fixed in the globals bypasses the session's choice entirely
// and brings its own key.
int VpnP2PManager::Login(bool ipv6)
{
    const std::string& fixed = ipv6 ? g_strP2PSvr6 : g_strP2PSvr;
    if (!fixed.empty()) {
        const std::string& key = ipv6 ? g_strP2PSvrKey6 : g_strP2PSvrKey;
        {
            std::lock_guard<std::mutex> g(text_mu_);
            (ipv6 ? udp_server6_ : udp_server_) = fixed;
        }
        return static_cast<int>(ipv6 ? acceptor_->login6(fixed, key) : acceptor_->login(fixed, key));
    }
    const P2PServerChoice c = ChooseP2PServer(network_->GetSession(), ipv6, app_type(), network_->GetBestP2PServer());
    {
        // Recorded before the login attempt, so the text names the server tried, not one that
        // accepted. The lock is released before the acceptor is called.
        std::lock_guard<std::mutex> g(text_mu_);
        (ipv6 ? udp_server6_ : udp_server_) = c.server;
    }
    if (c.server.empty()) return static_cast<int>(P2P_ERR_NO_INIT);
    return static_cast<int>(ipv6 ? acceptor_->login6(c.server, c.key) : acceptor_->login(c.server, c.key));
}

// The P2P-TCP server shares its address with the IPv4 P2P server: the one
// set on the command line (with its key), else the one chosen as LoginUDP
// chooses it.
int VpnP2PManager::LoginTcp()
{
    std::string server, key;
    if (g_strP2PSvr.empty()) {
        const P2PServerChoice c =
            ChooseP2PServer(network_->GetSession(), false, app_type(), network_->GetBestP2PServer());
        server = c.server;
        key = c.key;
    } else {
        server = g_strP2PSvr;
        key = g_strP2PSvrKey;
    }
    {
        std::lock_guard<std::mutex> g(text_mu_);
        tcp_server_ = server;
    }
    if (server.empty()) return static_cast<int>(P2P_ERR_NO_INIT);
    uint16_t port = g_nP2PTCPLocalPort.load();
    if (port == 0) port = mirrors_.preset_tcp_port();
    const std::string local = VpnIPHelper::GetOutputIP();
    LOG_INFO(
        "[VpnP2PManager] connect p2p tcp server (%s), local bind ip = %s, local bind port = 0(free port), p2p local "
        "port = %u",
        server.c_str(), local.c_str(), port);
    // The 0 lets the system pick the port for the server connection; `port` is the separate local
    // port for peer traffic.
    const int r = tcp_->ConnectServer(server, key, local, 0, port, true);
    if (r != 0) {
        LOG_ERROR("[VpnP2PManager] Connect P2P Server by TCP failed, cause %d", r);
        // The specific cause appears only in the log; callers get one general code for any connect
        // failure.
        return static_cast<int>(P2P_ERR_INSIDE);
    }
    return 0;
}

void VpnP2PManager::CheckUpdateP2PIPv6()
{
    std::string change;
    {
        std::lock_guard<std::mutex> g(ipv6_change_mu_);
        change.swap(ipv6_change_);
    }
    // No operation records an interface change; nothing to hand on.
    (void)change;
}

// Changes no open channel: Run() and LoginTcp() consult mirrors_ for a port when they start and no
// local port is configured.
bool VpnP2PManager::SetPresetP2PMirrorAddr(int type, const std::string& ip, uint16_t port)
{
    const bool ok = mirrors_.set_mirror_addr(type, ip, port);
    if (ok)
        LOG_INFO("[VpnP2PManager] set preset p2p mirror address(%s) %s: ip = %s, port = %u",
                 get_p2p_mirror_preset_addr_type_desc(type), "success", ip.c_str(), port);
    else
        LOG_ERROR("[VpnP2PManager] set preset p2p mirror address(%s) %s: ip = %s, port = %u",
                  get_p2p_mirror_preset_addr_type_desc(type), "failed", ip.c_str(), port);
    return ok;
}

// ---- sends: straight to the channel ----

int VpnP2PManager::SendP2P(uint32_t session_id, const char* data, uint32_t length)
{
    return static_cast<int>(acceptor_->send_p2p(session_id, data, length));
}
int VpnP2PManager::SendP2PKcp(uint32_t session_id, const char* data, uint32_t length)
{
    return static_cast<int>(acceptor_->send_p2p_kcp(session_id, data, length));
}
int VpnP2PManager::SendP2PTcp(uint32_t session_id, const char* data, uint32_t length)
{
    return static_cast<int>(tcp_->SendP2P(session_id, data, length));
}
int VpnP2PManager::SendDireRiz(uint32_t connection_id, const char* data, uint32_t length)
{
    return direriz_->Send(connection_id, data, length);
}
int VpnP2PManager::SendFrameByDireRiz(uint32_t connection_id, uint32_t own_member_id, uint32_t member_id,
                                      const char* data, uint32_t length)
{
    return direriz_->SendFrame(connection_id, own_member_id, member_id, data, length);
}
int VpnP2PManager::SendFwd(uint32_t fwd_index, const char* data, uint32_t length, bool need_ack)
{
    return static_cast<int>(acceptor_->send_fwd(fwd_index, data, length, need_ack));
}
int VpnP2PManager::SendFwd6(uint32_t fwd_index, const char* data, uint32_t length, bool need_ack)
{
    return static_cast<int>(acceptor_->send_fwd6(fwd_index, data, length, need_ack));
}
int VpnP2PManager::SendFwdTcp(uint32_t fwd_index, const char* data, uint32_t length)
{
    return static_cast<int>(tcp_->SendFwdTcp(fwd_index, data, length));
}
int VpnP2PManager::SendP2PPing(uint32_t session_id, uint32_t seq, uint32_t extra)
{
    return static_cast<int>(acceptor_->send_p2p_ping(session_id, seq, extra));
}
int VpnP2PManager::SendP2PTcpPing(uint32_t session_id, uint32_t seq, uint32_t extra)
{
    return static_cast<int>(tcp_->SendP2PPing(session_id, seq, extra));
}
int VpnP2PManager::SendFwdPing(uint32_t fwd_index, uint32_t seq, uint32_t extra)
{
    return static_cast<int>(acceptor_->send_fwd_ping(fwd_index, seq, extra));
}
int VpnP2PManager::SendFwdPingTcp(uint32_t fwd_index, uint32_t seq, uint32_t extra)
{
    return static_cast<int>(tcp_->SendFwdPingTcp(fwd_index, seq, extra));
}

// ---- channel state ----

bool VpnP2PManager::IsLoginUDP() const
{
    std::shared_ptr<p2p_server_connect> s = acceptor_->server4();
    return s && s->state() == p2p_server_login_ok;
}
bool VpnP2PManager::IsLoginUDP6() const
{
    std::shared_ptr<p2p_server_connect> s = acceptor_->server6();
    return s && s->state() == p2p_server_login_ok;
}
bool VpnP2PManager::IsSupportFwd() const
{
    std::shared_ptr<p2p_server_connect> s = acceptor_->server4();
    return s && s->forward_supported();
}
bool VpnP2PManager::IsSupportFwd6() const
{
    std::shared_ptr<p2p_server_connect> s = acceptor_->server6();
    return s && s->forward_supported();
}
// Returns 0 when there is no IPv4 server connection.
int VpnP2PManager::GetSvrSessionId() const
{
    std::shared_ptr<p2p_server_connect> s = acceptor_->server4();
    return s ? static_cast<int>(s->session_id()) : 0;
}
int VpnP2PManager::GetPublicAddress(std::string& ip, uint16_t& port) const
{
    return static_cast<int>(acceptor_->get_public_address(ip, port));
}
// Without a stun engine this returns false and leaves ip and port untouched.
bool VpnP2PManager::GetP2PProps(uint32_t session_id, std::string& ip, uint16_t& port) const
{
    std::shared_ptr<p2p_stun> stun = acceptor_->stun_engine();
    return stun && stun->get_p2p_props(session_id, ip, port);
}
void VpnP2PManager::GetBaseConnections(std::list<std::pair<std::string, uint32_t>>& ipv4,
                                       std::list<std::pair<std::string, uint32_t>>& ipv6)
{
    acceptor_->get_base_connections(ipv4, ipv6);
}
void VpnP2PManager::GetP2PConnections(std::list<p2p_connection>& out)
{
    out.clear();
    // The engine fills a vector while callers expect a list, hence the copy; without an engine the
    // list comes back empty.
    std::vector<p2p_connection> v;
    if (std::shared_ptr<p2p_stun> stun = acceptor_->stun_engine()) stun->get_p2p_connections(v);
    out.assign(v.begin(), v.end());
}
void VpnP2PManager::GetTcpP2PConnections(std::list<p2p_connection>& out) { tcp_->GetConnections(out); }

void VpnP2PManager::DebugDrops(std::ostream& os)
{
    os << "p2p forwarded frames dropped : " << dropped_fwd_.load() << std::endl;
    os << "direriz envelopes dropped : " << direriz_->DroppedEnvelopes() << std::endl;
    const std::pair<const char*, std::shared_ptr<udp_service>> stacks[] = {{"ipv4", acceptor_->udp4()},
                                                                          {"ipv6", acceptor_->udp6()}};
    for (const auto& [family, stack] : stacks) {
        // A family whose stack doesn't exist prints no lines, as opposed to lines of zeros.
        if (!stack) continue;
        const UdpStackDrops d = stack->drops();
        const std::string head = std::string("udp stack ") + family + " ";
        os << head << "waiting dropped : " << d.waiting << std::endl;
        os << head << "relay dropped : " << d.relay << std::endl;
        os << head << "read truncated : " << d.truncated << std::endl;
        os << head << "user thread behind : " << d.user_behind << std::endl;
        os << head << "writer dropped : " << d.writer.dropped << std::endl;
        os << head << "writer full : " << d.writer.full << std::endl;
        os << head << "writer failed : " << d.writer.failed << std::endl;
    }
}

// Tries the IPv4 UDP server, then the recorded TCP server, then the network's best server. The
// first non-empty text wins, so the result may name a server that isn't connected.
std::string VpnP2PManager::GetCurretP2PServer()
{
    std::string s = acceptor_->server4() ? acceptor_->get_host_and_port() : std::string();
    if (!s.empty()) return s;
    s = Text(tcp_server_);
    if (!s.empty()) return s;
    return network_->GetBestP2PServer();
}

void VpnP2PManager::GetBindAddress(std::string& udp_address, std::string& tcp_address, uint16_t& udp_port,
                                   uint16_t& tcp_port) const
{
    std::string local;
    // Outputs are reset first, so a query that writes nothing leaves an empty address and port 0,
    // not the caller's old values.
    udp_port = 0;
    tcp_port = 0;
    udp_address.clear();
    tcp_address.clear();
    acceptor_->get_local_address(local, udp_address, udp_port);
    tcp_->GetLocalAddress(tcp_address, tcp_port);
}

bool VpnP2PManager::addDirerizConnect(uint32_t member_id, const std::string& node_name)
{
    // The id comparison gives the two ends opposite answers: between members 5 and 9, member 5
    // passes true and member 9 false.
    direriz_->AddConnectTask(member_id, node_name, own_id() < member_id);
    return true;
}

// Counts map entries, not running timers: Stop() cancels them first and empties the map later.
size_t VpnP2PManager::PendingUdpTimers()
{
    std::lock_guard<std::mutex> g(udp_timers_mu_);
    return udp_timers_.size();
}

size_t VpnP2PManager::PendingTcpTimers()
{
    std::lock_guard<std::mutex> g(tcp_timers_mu_);
    return tcp_timers_.size();
}
