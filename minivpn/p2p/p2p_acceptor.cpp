/*
 * Joins an IPv4 and an IPv6 UDP service, one server connection for each and a shared stun_ for the
 * member paths into a single object with one listener. Socket events enter through p2p_listener,
 * which gives a server connection its own session's events and hands the rest to stun_. What these
 * parts have to tell comes back through the callbacks set in init and reaches the listener through
 * report. init builds the parts and sets initialised_ last; close first cuts off the listener,
 * then takes the parts down. Callers work on shared_ptr copies taken under state_mu_, so a close
 * on another thread cannot destroy a connection in the middle of a call.
 */
#include "minivpn/p2p/p2p_acceptor.h"

#include <unistd.h>

#include <thread>

#include "base/logger/flogger.h"
#include "vpn/vpn_public_func.h"

namespace {

// How deep the calling thread is inside reports (of any acceptor): a
// close() from inside a report must not wait for itself.
thread_local int t_report_depth = 0;

}  // namespace

// Calls fn with the current listener on the calling thread, or does nothing once close has taken
// the listener away.
template <class F>
void p2p_acceptor::report(F fn)
{
    // Counted before the listener is read, while close clears the listener before it reads the
    // count. So either this report finds null or close sees it and waits; the other way round, a
    // report could hold the old pointer unnoticed.
    reports_in_flight_.fetch_add(1);
    ++t_report_depth;
    if (p2p_acceptor_listener* l = listener_.load()) fn(l);
    --t_report_depth;
    reports_in_flight_.fetch_sub(1);
}

// --- router ------------------------------------------------------------------

p2p_listener::p2p_listener(p2p_acceptor* acceptor, std::shared_ptr<p2p_server_connect> svr4,
                           std::shared_ptr<p2p_server_connect> svr6, std::shared_ptr<p2p_stun> stun, int family)
    : acceptor_(acceptor), svr4_(std::move(svr4)), svr6_(std::move(svr6)), stun_(std::move(stun)), family_(family)
{
}

// The ids are compared anew for each event, as a connection's session id changes with its logins.
// Null means that the session is not a server's and belongs to stun_.
p2p_server_connect* p2p_listener::server_of(uint32_t sid)
{
    if (svr4_ && svr4_->session_id() == sid) return svr4_.get();
    if (svr6_ && svr6_->session_id() == sid) return svr6_.get();
    return nullptr;
}

void p2p_listener::on_connect(uint32_t sid, bool as_client)
{
    LOG_INFO("[p2p_listener] on connected sid = %u", sid);
    if (p2p_server_connect* s = server_of(sid)) {
        s->input_on_connect(sid, as_client);
        return;
    }
    stun_->input_on_connect(sid, as_client, 0, index());
}

void p2p_listener::on_disconnect(uint32_t sid, uint32_t reason)
{
    LOG_INFO("[p2p_listener] on disconnect sid = %u, reason = %u", sid, reason);
    if (p2p_server_connect* s = server_of(sid)) {
        s->input_on_disconnect(sid, reason);
        return;
    }
    stun_->input_on_disconnect(sid, reason, 0, index());
}

void p2p_listener::on_receive(uint32_t sid, const char* data, uint32_t length)
{
    if (p2p_server_connect* s = server_of(sid)) {
        s->input_on_receive(sid, data, length);
        return;
    }
    stun_->input_on_receive(sid, data, length, 0, index());  // what it does not know is dropped
}

// No server lookup here: these datagrams go to stun_ whatever their sid, with user_value passed on
// as it came.
void p2p_listener::on_receive_straight(uint32_t sid, const char* data, uint32_t length, uintptr_t user_value)
{
    stun_->input_on_receive_straight(sid, data, length, user_value, 0, index());
}

// A stranger has no session, so its address and port stand in for the sid.
void p2p_listener::on_receive_stranger(const std::string& ip, uint16_t port, const char* data, uint32_t length)
{
    stun_->input_recv_stranger(ip, port, data, length, 0, index());
}

// The two families differ: losing the IPv4 socket closes the whole acceptor, while losing the IPv6
// one is reported as a lost IPv6 server and the rest goes on.
void p2p_listener::on_sys_error()
{
    // Errors that arrive before init has finished or after close are ignored.
    if (!acceptor_->initialised()) return;
    if (family_ == P2P_FAMILY_V4) {
        LOG_ERROR("[p2p_listener] the ipv4 socket failed, the p2p acceptor closes");
        // The lambda holds the acceptor and not this router, because close lets go of the routers
        // before the lambda ends. Queuing also keeps close, which shuts the failing socket, out of
        // that socket's own callback.
        p2p_acceptor* a = acceptor_;
        a->loop().queue_in_loop([a] {
            // Fetched before close, which sets the listener to null. The call after close is made
            // directly, since report would find no listener by then; if another close came first,
            // l is null and nobody is told.
            p2p_acceptor_listener* l = a->take_listener_for_sys_error();
            a->close();
            if (l) l->on_sys_error();
        });
        return;
    }
    acceptor_->report([](p2p_acceptor_listener* l) { l->on_disconnect_p2p_svr6(0); });
}

// --- acceptor ----------------------------------------------------------------

p2p_acceptor::p2p_acceptor(int prediction_budget, talk_base::SocketServer* ss4, talk_base::SocketServer* ss6,
                           talk_base::SocketServer* loop_ss)
    : loop_(loop_ss),
      sessions_(std::make_shared<session_mgr>()),
      udp4_(std::make_shared<udp_service>(sessions_, ss4)),
      udp6_(std::make_shared<udp_service>(sessions_, ss6)),
      stun_(std::make_shared<p2p_stun>(&loop_, udp4_, 65535, 1024, prediction_budget))
{
    // The loop runs for the acceptor's whole life, not from init to close, so one acceptor can be
    // closed and initialised again on the same loop thread.
    loop_.run();
}

// close comes first, so the listener is gone when stop runs the functions still queued. Those may
// use the acceptor, whose members are all still there at this point.
p2p_acceptor::~p2p_acceptor()
{
    close();
    loop_.stop();
}

// Null until init has succeeded and again after close, although the loop itself is running all the
// time.
p2p::event_loop* p2p_acceptor::get_event_loop()
{
    std::lock_guard<std::mutex> g(state_mu_);
    return initialised_ ? &loop_ : nullptr;
}

// Takes state_mu_, which is not recursive, so it must not be called with that lock held.
bool p2p_acceptor::initialised()
{
    std::lock_guard<std::mutex> g(state_mu_);
    return initialised_;
}

// Reads the listener without clearing it; the close that follows in on_sys_error does that.
p2p_acceptor_listener* p2p_acceptor::take_listener_for_sys_error()
{
    return listener_.load();
}

// The copy keeps the connection alive for the caller after the lock is released, even if close
// drops the member meanwhile. It is null before init and after close, so callers test it.
std::shared_ptr<p2p_server_connect> p2p_acceptor::server4()
{
    std::lock_guard<std::mutex> g(state_mu_);
    return svr4_;
}

std::shared_ptr<p2p_server_connect> p2p_acceptor::server6()
{
    std::lock_guard<std::mutex> g(state_mu_);
    return svr6_;
}

bool p2p_acceptor::init(p2p_acceptor_listener* listener, uint32_t member_id, uint32_t capacity,
                        const std::string& ipv4, const std::string& ipv6, uint16_t port, int encrypt, bool stun_flag)
{
    // A running acceptor has to be closed before it can take a new listener or member id.
    if (!listener || member_id == 0 || initialised()) return false;
    sessions_->reset();
    // Both UDP services share this manager. It is asked for two more than the capacity that stun_
    // gets below: 100 becomes 102.
    if (!sessions_->init(capacity + 2)) return false;
    {
        std::lock_guard<std::mutex> g(state_mu_);
        encrypt_ = encrypt;
        member_id_ = member_id;
    }
    listener_.store(listener);
    const bool v4_ok = udp4_->init(ipv4, port, P2P_FAMILY_V4);
    if (!v4_ok) LOG_WARN("[udp_service] init udpservice(ipv4) failed");
    // IPv6 tries the port that IPv4 really got. With port 0 and an IPv4 socket bound to 50000,
    // port6 becomes 50000; if IPv4 failed, the requested port is used.
    uint16_t port6 = port;
    std::string bound;
    uint16_t bound_port = 0;
    if (v4_ok && udp4_->get_local(bound, bound_port) == P2P_OK) port6 = bound_port;
    const bool v6_ok = udp6_->init(ipv6, port6, P2P_FAMILY_V6);
    if (v6_ok) {
        stun_->set_udp6_service(udp6_);
    } else {
        LOG_WARN("[udp_service] init udpservice(ipv6) failed");
        // One family is enough to go on. Only when both fail does init give up, and it forgets the
        // listener so that nothing is reported to it.
        if (!v4_ok) {
            listener_.store(nullptr);
            return false;
        }
    }
    // Both connections are made even if one family failed to bind, so the code below and the
    // getters need no special case for it.
    auto s4 = std::make_shared<p2p_server_connect>(udp4_, P2P_FAMILY_V4);
    s4->init(ipv4);
    s4->set_encrypt(encrypt);
    s4->set_member_id(member_id);
    auto s6 = std::make_shared<p2p_server_connect>(udp6_, P2P_FAMILY_V6);
    s6->init(ipv6);
    s6->set_encrypt(encrypt);
    s6->set_member_id(member_id);
    // Each router knows both connections, so server_of can match a session id whichever socket
    // brings the event.
    auto r4 = std::make_shared<p2p_listener>(this, s4, s6, stun_, P2P_FAMILY_V4);
    auto r6 = std::make_shared<p2p_listener>(this, s4, s6, stun_, P2P_FAMILY_V6);
    {
        std::lock_guard<std::mutex> g(state_mu_);
        svr4_ = s4;
        svr6_ = s6;
        router4_ = r4;
        router6_ = r6;
    }
    // The sockets get their routers after the members are in place, so an event finds the
    // connections set up.
    udp4_->set_listener(r4);
    udp6_->set_listener(r6);
    // stun_ needs this key, so init fails without it, and close undoes the sockets and connections
    // made so far.
    if (!FillFromKernelRandom(own_key_.data(), own_key_.size())) {
        LOG_ERROR("[p2p_acceptor] no random key could be made");
        close();
        return false;
    }
    stun_->init(member_id, capacity, ipv4, own_key_, encrypt != 0, stun_flag);
    install_callbacks();
    std::lock_guard<std::mutex> g(state_mu_);
    // Set last: login and stun refuse to work until every part is ready.
    initialised_ = true;
    return true;
}

// Every callback goes through report, so once close has cleared the listener they do nothing, even
// if a part still calls them.
void p2p_acceptor::install_callbacks()
{
    std::shared_ptr<p2p_server_connect> s4 = server4(), s6 = server6();
    for (const auto& s : {s4, s6}) {
        // The same lambdas serve both connections; the pointer tells the family, and the captured
        // flag picks the listener method with or without the 6.
        const bool v6 = s == s6;
        p2p_server_callbacks c;
        c.login_success_callback = [this, v6](const std::string& ip, uint16_t port, uint32_t self_id) {
            // Capturing by reference is enough here, because report runs the lambda before it
            // returns.
            report([&](p2p_acceptor_listener* l) {
                if (v6)
                    l->on_login_p2p_svr6(ip, port, self_id);
                else
                    l->on_login_p2p_svr(ip, port, self_id);
            });
        };
        c.login_error_callback = [this, v6] {
            report([&](p2p_acceptor_listener* l) {
                if (v6)
                    l->on_login_error_p2p_svr6();
                else
                    l->on_login_error_p2p_svr();
            });
        };
        c.disconnect_callback = [this, v6](uint32_t reason) {
            report([&](p2p_acceptor_listener* l) {
                if (v6)
                    l->on_disconnect_p2p_svr6(reason);
                else
                    l->on_disconnect_p2p_svr(reason);
            });
        };
        // Forwarded data reaches the same listener method from both connections, so the listener
        // cannot tell from the call which family brought it. The extended form and the pong below
        // work alike.
        c.recv_p2p_svr_fwd_callback = [this](const char* data, uint32_t length, uint32_t sender, uint32_t from) {
            report([&](p2p_acceptor_listener* l) { l->on_recv_p2p_svr_fwd(data, length, sender, from); });
        };
        c.recv_p2p_svr_fwd_ex_callback = [this](uint32_t from, uint32_t to, const char* data, uint32_t length) {
            report([&](p2p_acceptor_listener* l) { l->on_recv_p2p_svr_fwd_ex(from, to, data, length); });
        };
        c.send_p2p_fwd_error_callback = [this, v6](uint32_t peer) {
            report([&](p2p_acceptor_listener* l) {
                if (v6)
                    l->on_send_p2p_fwd_error6(peer);
                else
                    l->on_send_p2p_fwd_error(peer);
            });
        };
        c.p2p_fwd_pong_callback = [this](uint32_t fwd, uint32_t mbr, uint32_t seq, uint32_t reserved) {
            report([&](p2p_acceptor_listener* l) { l->on_p2p_fwd_pong(fwd, mbr, seq, reserved); });
        };
        s->set_callbacks(c);
    }
    p2p_stun_callbacks c;
    c.on_disconnect_client_callback = [this](uint32_t p2p_id, uint32_t mbr, bool) {
        report([&](p2p_acceptor_listener* l) {
            l->on_disconnect_client(p2p_id, mbr);
            l->on_disconnect_client_ex(p2p_id, mbr, false);
        });
    };
    c.on_recv_client_callback = [this](const char* data, uint32_t length, uint32_t p2p_id, uint32_t mbr) {
        report([&](p2p_acceptor_listener* l) { l->on_recv_client(data, length, p2p_id, mbr); });
    };
    c.on_login_client_callback = [this](uint32_t p2p_id, uint32_t mbr, bool relay, const std::string& ip,
                                        uint16_t port, uint16_t local_port) {
        // One login makes two calls in one report, the short form first, so close waits for the
        // pair and cannot fall between them.
        report([&](p2p_acceptor_listener* l) {
            l->on_login_client(p2p_id, mbr);
            l->on_login_client_ex(p2p_id, mbr, relay, ip, port, local_port);
        });
    };
    c.on_login_client6_callback = [this](uint32_t p2p_id, uint32_t mbr, bool relay, const std::string& ip,
                                         uint16_t port, uint16_t) {
        // An IPv6 path has no short form: a listener that handles on_login_client alone does not
        // hear of it. The local port is left out.
        report([&](p2p_acceptor_listener* l) { l->on_login_client_ex6(p2p_id, mbr, relay, ip, port); });
    };
    c.on_p2p_pong_callback = [this](uint32_t p2p_id, uint32_t mbr, uint32_t seq, uint32_t reserved) {
        report([&](p2p_acceptor_listener* l) { l->on_p2p_pong(p2p_id, mbr, seq, reserved); });
    };
    stun_->set_callbacks(c);
}

void p2p_acceptor::close()
{
    // Has to be first, so that no new report can reach the listener. The wait below lasts about 5
    // seconds at most, in steps of 1 ms. Called from inside a report, the depth is 1: with 1 in
    // flight it goes on at once, with 2 it waits for the other thread's.
    listener_.store(nullptr);
    // Reports already under way finish before close returns (a report of
    // this thread that called close is not waited for).
    for (int i = 0; i < 5000 && reports_in_flight_.load() > t_report_depth; ++i) usleep(1000);
    std::shared_ptr<p2p_server_connect> s4, s6;
    {
        std::lock_guard<std::mutex> g(state_mu_);
        member_id_ = 0;
        encrypt_ = 0;
        // Moved out under the lock but reset after it, so the connections are not torn down with
        // state_mu_ held. From here on server4 and server6 return null.
        s4 = std::move(svr4_);
        s6 = std::move(svr6_);
    }
    // Null when close runs without an init before it, as it can from the destructor, or for a
    // second time.
    if (s4) s4->reset();
    if (s6) s6->reset();
    stun_->reset();
    udp4_->close();
    own_key_.fill(0);
    CAutoLockEx<CMutexLock> g(lock_);
    udp6_->close();
    std::lock_guard<std::mutex> sg(state_mu_);
    // The routers go after both sockets are closed, since the sockets deliver their events to
    // them.
    router4_.reset();
    router6_.reset();
    // Cleared last, so an init on another thread is refused while the parts are still being taken
    // down.
    initialised_ = false;
}

// --- server sessions ---------------------------------------------------------

p2p_errcode p2p_acceptor::login(const std::string& server_address, const std::string& key)
{
    // The two checks take the lock separately, so a close may slip in between; the null test on s
    // covers that case as well.
    std::shared_ptr<p2p_server_connect> s = initialised() ? server4() : nullptr;
    if (!s) {
        LOG_ERROR("[p2p_acceptor] not init on login");
        return P2P_ERR_NO_INIT;
    }
    return s->login(server_address, key);
}

p2p_errcode p2p_acceptor::login6(const std::string& server_address, const std::string& key)
{
    std::shared_ptr<p2p_server_connect> s = initialised() ? server6() : nullptr;
    if (!s) {
        LOG_ERROR("[p2p_acceptor] not init on login6");
        return P2P_ERR_NO_INIT;
    }
    return s->login(server_address, key);
}

// Asks just for a connection, not for initialised_, unlike login. The same holds for the sends and
// getters that follow.
p2p_errcode p2p_acceptor::send_fwd(uint32_t peer, const char* data, uint32_t length, bool need_ack)
{
    std::shared_ptr<p2p_server_connect> s = server4();
    return s ? s->send_fwd(peer, data, length, need_ack) : P2P_ERR_NO_INIT;
}

p2p_errcode p2p_acceptor::send_fwd6(uint32_t peer, const char* data, uint32_t length, bool need_ack)
{
    std::shared_ptr<p2p_server_connect> s = server6();
    return s ? s->send_fwd(peer, data, length, need_ack) : P2P_ERR_NO_INIT;
}

p2p_errcode p2p_acceptor::send_fwd_ping(uint32_t peer, uint32_t seq, uint32_t reserved)
{
    std::shared_ptr<p2p_server_connect> s = server4();
    return s ? s->send_fwd_ping(peer, seq, reserved) : P2P_ERR_NO_INIT;
}

int p2p_acceptor::get_p2pserver_rtt()
{
    std::shared_ptr<p2p_server_connect> s = server4();
    // -1 stands for no connection, so it cannot be mistaken for a round trip of 0 ms.
    return s ? s->get_p2pserver_rtt() : -1;
}

std::string p2p_acceptor::get_host_and_port()
{
    std::shared_ptr<p2p_server_connect> s = server4();
    return s ? s->server_address() : std::string();
}

std::string p2p_acceptor::get_host_and_port6()
{
    std::shared_ptr<p2p_server_connect> s = server6();
    return s ? s->server_address() : std::string();
}

uint32_t p2p_acceptor::get_self_fwd_id()
{
    std::shared_ptr<p2p_server_connect> s = server4();
    // 0 means that there is no connection to ask.
    return s ? s->self_fwd_id() : 0;
}

uint32_t p2p_acceptor::get_self_fwd_id6()
{
    std::shared_ptr<p2p_server_connect> s = server6();
    return s ? s->self_fwd_id() : 0;
}

p2p_errcode p2p_acceptor::get_local_address(std::string& local_ip, std::string& bound_ip, uint16_t& port)
{
    // Two sources are joined: local_ip is what the server connection holds, bound_ip and port are
    // what the socket is bound to. Without a connection the outputs stay untouched.
    std::shared_ptr<p2p_server_connect> s = server4();
    if (!s) return P2P_ERR_NOT_EXIST;
    local_ip = s->local_address();
    return udp4_->get_local(bound_ip, port);
}

p2p_errcode p2p_acceptor::get_local_address(talk_base::IPAddress& local_ip, talk_base::IPAddress& bound_ip,
                                            uint16_t& port)
{
    std::shared_ptr<p2p_server_connect> s = server4();
    if (!s) return P2P_ERR_NOT_EXIST;
    talk_base::IPFromString(s->local_address(), &local_ip);
    // The return value speaks for the bound address alone; whether local_ip could be parsed is not
    // reported.
    return udp4_->get_local(bound_ip, port);
}

p2p_errcode p2p_acceptor::get_local_address_v6(talk_base::IPAddress& local_ip, talk_base::IPAddress& bound_ip,
                                               uint16_t& port)
{
    std::shared_ptr<p2p_server_connect> s = server6();
    if (!s) return P2P_ERR_NOT_EXIST;
    talk_base::IPFromString(s->local_address(), &local_ip);
    return udp6_->get_local(bound_ip, port);
}

p2p_errcode p2p_acceptor::get_public_address(std::string& ip, uint16_t& port)
{
    std::shared_ptr<p2p_server_connect> s = server4();
    // The public address is given out only while the login stands; otherwise ip and port keep what
    // the caller had in them.
    if (!s || s->state() != p2p_server_login_ok) return P2P_ERR_NO_LOGIN;
    ip = s->public_address();
    port = s->public_port();
    return P2P_OK;
}

p2p_errcode p2p_acceptor::get_public_address(talk_base::IPAddress& ip, uint16_t& port)
{
    std::string text;
    // Goes through the text form, so the login rule is kept in one place for IPv4.
    const p2p_errcode r = get_public_address(text, port);
    if (r == P2P_OK) talk_base::IPFromString(text, &ip);
    return r;
}

p2p_errcode p2p_acceptor::get_public_address_v6(talk_base::IPAddress& ip, uint16_t& port)
{
    std::shared_ptr<p2p_server_connect> s = server6();
    if (!s || s->state() != p2p_server_login_ok) return P2P_ERR_NO_LOGIN;
    talk_base::IPFromString(s->public_address(), &ip);
    port = s->public_port();
    return P2P_OK;
}

// --- member paths ------------------------------------------------------------

p2p_errcode p2p_acceptor::stun(const std::string& public_ip, uint16_t public_port, const std::string& public_ip6,
                               uint16_t public_port6, const std::string& private_ip, const std::string& private_ip6,
                               uint16_t private_port, const p2p_key& peer_key, uint32_t member_id, int delay_ms)
{
    if (!initialised()) {
        LOG_ERROR("[p2p_acceptor] not init");
        return P2P_ERR_NO_INIT;
    }
    std::shared_ptr<p2p_server_connect> s4 = server4(), s6 = server6();
    // A server session in either family is enough to start a path; a missing one just leaves its
    // addresses empty.
    const bool has4 = s4 && s4->session_id() != p2p_server_connect::kNoSession;
    const bool has6 = s6 && s6->session_id() != p2p_server_connect::kNoSession;
    if (!has4 && !has6) {
        LOG_ERROR("[p2p_acceptor] p2p server session(udp4 and udp6) id is not exist");
        return P2P_ERR_NO_LOGIN;
    }
    std::string local_ip, bound_ip;
    uint16_t bound_port = 0;
    // The result is not needed: without an IPv4 connection the strings stay empty and the port 0,
    // which the comparison below can work with.
    get_local_address(local_ip, bound_ip, bound_port);
    const std::string pub4 = s4 ? s4->public_address() : std::string();
    const uint16_t pub4_port = s4 ? s4->public_port() : 0;
    const std::string pub6 = s6 ? s6->public_address() : std::string();
    const uint16_t pub6_port = s6 ? s6->public_port() : 0;
    const std::string local6 = s6 ? s6->local_address() : std::string();
    // All seven values must match before the peer is taken for ourselves. A peer behind the same
    // NAT shares the public IP but differs in a port or a private address, so it passes.
    if (public_ip == pub4 && public_port == pub4_port && public_ip6 == pub6 && public_port6 == pub6_port &&
        private_ip == local_ip && private_ip6 == local6 && private_port == bound_port) {
        LOG_ERROR("[p2p_acceptor] same stun address as self address");
        return P2P_ERR_PARAM;
    }
    // Handed over before each attempt, so stun_ works with the address of the current login and
    // not with that of an earlier one.
    stun_->set_public_address(pub4, s4 ? static_cast<int8_t>(s4->hop_count()) : 0);
    return stun_->stun(public_ip, public_port, public_ip6, public_port6, private_ip, private_ip6, private_port,
                       peer_key, member_id, delay_ms);
}

p2p_errcode p2p_acceptor::stun(const talk_base::IPAddress& public_ip, uint16_t public_port,
                               const talk_base::IPAddress& public_ip6, uint16_t public_port6,
                               const talk_base::IPAddress& private_ip, const talk_base::IPAddress& private_ip6,
                               uint16_t private_port, const p2p_key& peer_key, uint32_t member_id, int delay_ms)
{
    // An unset address becomes an empty string, the same form the text version uses for a missing
    // connection, so the self-address check treats both alike.
    auto text = [](const talk_base::IPAddress& a) {
        return a.family() == AF_UNSPEC ? std::string() : a.ToString();
    };
    return stun(text(public_ip), public_port, text(public_ip6), public_port6, text(private_ip), text(private_ip6),
                private_port, peer_key, member_id, delay_ms);
}

// From here on the calls go straight to stun_, which is created with the acceptor and not replaced
// by close, so no copy under state_mu_ is taken. initialised_ is not checked either: before init
// or after close the answer is stun_'s own. The sends name a path by p2p_id.
p2p_errcode p2p_acceptor::send_p2p(uint32_t p2p_id, const char* data, uint32_t length)
{
    return stun_->send_p2p(p2p_id, data, length);
}

p2p_errcode p2p_acceptor::send_p2p_ping(uint32_t p2p_id, uint32_t seq, uint32_t reserved)
{
    return stun_->send_p2p_ping(p2p_id, seq, reserved);
}

p2p_errcode p2p_acceptor::send_p2p_kcp(uint32_t p2p_id, const char* data, uint32_t length)
{
    return stun_->send_p2p_kcp(p2p_id, data, length);
}

// Takes the member id, not the p2p_id that the sends use, as do the queries for a single member
// below.
p2p_errcode p2p_acceptor::close_mbr_p2p(uint32_t member_id)
{
    return stun_->close_mbr_p2p(member_id);
}

bool p2p_acceptor::dialling(uint32_t member_id) { return stun_->dialling(member_id); }

// Leads from a member id to the p2p_id that the send calls expect.
int p2p_acceptor::find_mbr_p2p_id(uint32_t member_id)
{
    return stun_->find_mbr_p2p_id(member_id);
}

// Both lists belong to the caller and are handed to stun_ by reference, one for each family.
void p2p_acceptor::get_base_connections(std::list<std::pair<std::string, uint32_t>>& v4,
                                        std::list<std::pair<std::string, uint32_t>>& v6)
{
    stun_->get_base_connections(v4, v6);
}

void p2p_acceptor::update_encrypto_links(std::map<uint32_t, int>& links)
{
    stun_->update_encrypto_links(links);
}

bool p2p_acceptor::is_stun_success(uint32_t member_id)
{
    return stun_->is_stun_success(member_id);
}
