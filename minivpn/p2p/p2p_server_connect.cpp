/*
 * Holds the state of one session with the P2P server and turns connect, disconnect and receive
 * events into state changes, a login request or parsed messages. Strings, ports and shared
 * pointers are guarded by mu_, while the state and session id are atomics. The service, port
 * mapper and callbacks are copied out under the lock and used after its release, so a callback may
 * call back into the object. A disconnect clears the session and restores the initial state before
 * the owner is told.
 */
#include "minivpn/p2p/p2p_server_connect.h"

#include "base/logger/flogger.h"

const char* p2p_server_state_name(int state)
{
    switch (state) {
    case p2p_server_init: return "p2p_server_init";
    case p2p_server_connecting: return "p2p_server_connecting";
    case p2p_server_connect_ok: return "p2p_server_connect_ok";
    case p2p_server_login: return "p2p_server_login";
    case p2p_server_login_ok: return "p2p_server_login_ok";
    case p2p_server_disconect: return "p2p_server_disconect";
    default: return "Unknown";
    }
}

p2p_server_callbacks p2p_server_callbacks::defaults()
{
    p2p_server_callbacks c;
    // The casts match %d, so an index above 0x7FFFFFFF shows as negative in this line.
    c.login_success_callback = [](const std::string& ip, uint16_t port, uint32_t self_id) {
        LOG_ERROR("[p2p_server_connect] not set login success callback! public_ip=%s, public_port=%d, self_id=%d",
                  ip.c_str(), static_cast<int>(port), static_cast<int>(self_id));
    };
    c.login_error_callback = [] { LOG_ERROR("[p2p_server_connect] not set login_error_callback!"); };
    c.disconnect_callback = [](uint32_t) { LOG_ERROR("[p2p_server_connect] not set disconnect_callback!"); };
    c.recv_p2p_svr_fwd_callback = [](const char*, uint32_t length, uint32_t, uint32_t) {
        LOG_ERROR("[p2p_server_connect] not set recv_p2p_svr_fwd_callback! buf len=%d", static_cast<int>(length));
    };
    c.send_p2p_fwd_error_callback = [](uint32_t peer) {
        LOG_ERROR("[p2p_server_connect] not set send_p2p_fwd_error_callback! peer_fwd_id=%d", static_cast<int>(peer));
    };
    c.p2p_fwd_pong_callback = [](uint32_t fwd, uint32_t mbr, uint32_t seq, uint32_t reserved) {
        LOG_ERROR("[p2p_server_connect] not set p2p_fwd_pong_callback! fwd_id=%d, mbr_id=%d, seq=%d, reserved=%d",
                  static_cast<int>(fwd), static_cast<int>(mbr), static_cast<int>(seq), static_cast<int>(reserved));
    };
    return c;
}

p2p_server_connect::p2p_server_connect(std::shared_ptr<udp_service> service, int family)
    : service_(std::move(service)),
      upnp_(MakeSessionUPnPManager()),
      icmp_factory_(zv::platform::MakeIcmpSocketLinux),
      family_(family)
{
    // From here on callbacks_ holds a set, so an event that comes before the owner installs its
    // own is logged by the defaults.
    reset_fun();
}

p2p_server_connect::~p2p_server_connect()
{
    close_port_mappings();
    // The probe runs on this object, so it is stopped while the members it uses still exist.
    stop_probe();
}

void p2p_server_connect::init(const std::string& local_address)
{
    std::lock_guard<std::mutex> g(mu_);
    local_address_ = local_address;
}

void p2p_server_connect::set_callbacks(const p2p_server_callbacks& c)
{
    // The copy is made before the lock is taken, which keeps the copying of captured objects
    // outside it. A report that already took the old set keeps it alive and finishes with it.
    auto next = std::make_shared<const p2p_server_callbacks>(c);
    std::lock_guard<std::mutex> g(mu_);
    callbacks_ = std::move(next);
}

void p2p_server_connect::reset_fun()
{
    set_callbacks(p2p_server_callbacks::defaults());
}

void p2p_server_connect::set_upnp_manager(std::shared_ptr<IUPnPManager> upnp)
{
    // A null manager is replaced by the inert one, so callers cannot empty upnp_ this way.
    if (!upnp) upnp = MakeInertUPnPManager();
    std::lock_guard<std::mutex> g(mu_);
    upnp_ = std::move(upnp);
}

std::shared_ptr<IUPnPManager> p2p_server_connect::upnp()
{
    std::lock_guard<std::mutex> g(mu_);
    return upnp_;
}

void p2p_server_connect::close_port_mappings()
{
    if (std::shared_ptr<IUPnPManager> u = upnp()) u->Close();
}

void p2p_server_connect::set_icmp_factory(icmp_factory factory)
{
    std::lock_guard<std::mutex> g(mu_);
    icmp_factory_ = std::move(factory);
}

std::shared_ptr<const p2p_server_callbacks> p2p_server_connect::callbacks()
{
    std::lock_guard<std::mutex> g(mu_);
    return callbacks_;
}

int p2p_server_connect::get_p2pserver_rtt()
{
    std::shared_ptr<udp_service> s = service();
    return s ? s->get_p2pserver_rtt(session_id_.load()) : -1;
}

// Takes mu_, which is not recursive, so the caller must not hold it. A caller that wants a new
// login to be possible must also store p2p_server_init, as login refuses any other state.
void p2p_server_connect::clear()
{
    std::lock_guard<std::mutex> g(mu_);
    server_address_.clear();
    key_.clear();
    session_id_.store(kNoSession);
    forward_supported_ = false;
    public_address_.clear();
    public_port_ = 0;
    self_fwd_id_ = 0;
}

void p2p_server_connect::reset()
{
    clear();
    close_port_mappings();
    reset_fun();
    // Locked only now, because the three calls above each take mu_ themselves and would deadlock
    // under it.
    std::lock_guard<std::mutex> g(mu_);
    service_.reset();
}

void p2p_server_connect::input_on_connect(uint32_t sid, bool)
{
    // After a clear the id is kNoSession, so a late connect event of a dropped session ends here.
    if (sid != session_id_.load()) {
        LOG_ERROR("[p2p_server_connect] error sid for forward server connected event, sid = %u", sid);
        return;
    }
    LOG_INFO("[p2p_server_connect] p2pserver be connected(%s), sid = %u", family_name(family_), sid);
    state_.store(p2p_server_connect_ok);
    send_login_request(sid);
}

void p2p_server_connect::input_on_disconnect(uint32_t sid, uint32_t reason)
{
    LOG_INFO("[p2p_server_connect] p2pserver disconnected(%s), sid = %u, reason = %u", family_name(family_), sid,
             reason);
    // Until p2p_server_init is stored below, login refuses with P2P_ERR_REPEAT, so no new login
    // can store an address that clear would then wipe.
    state_.store(p2p_server_disconect);
    // Forgotten before the owner hears of it: an owner that logs in again
    // from the callback keeps what that new login stores.
    clear();
    state_.store(p2p_server_init);
    std::shared_ptr<const p2p_server_callbacks> c = callbacks();
    if (c && c->disconnect_callback) c->disconnect_callback(reason);
}

void p2p_server_connect::input_on_receive(uint32_t sid, const char* data, uint32_t length)
{
    SeparationMessage(data, length, sid);
}

std::string p2p_server_connect::server_address()
{
    // A copy is returned, since clear may empty the member as soon as the lock is released.
    std::lock_guard<std::mutex> g(mu_);
    return server_address_;
}

std::string p2p_server_connect::local_address()
{
    std::lock_guard<std::mutex> g(mu_);
    return local_address_;
}

std::string p2p_server_connect::public_address()
{
    std::lock_guard<std::mutex> g(mu_);
    return public_address_;
}

uint16_t p2p_server_connect::public_port()
{
    std::lock_guard<std::mutex> g(mu_);
    return public_port_;
}

uint32_t p2p_server_connect::self_fwd_id()
{
    std::lock_guard<std::mutex> g(mu_);
    return self_fwd_id_;
}

bool p2p_server_connect::forward_supported()
{
    std::lock_guard<std::mutex> g(mu_);
    return forward_supported_;
}

// The returned pointer keeps the service alive for the caller's use even if reset lets go of it
// meanwhile. After reset it is null, which each caller has to check.
std::shared_ptr<udp_service> p2p_server_connect::service()
{
    std::lock_guard<std::mutex> g(mu_);
    return service_;
}
