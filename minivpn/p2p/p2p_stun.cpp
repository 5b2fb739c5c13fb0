/*
 * Turns sessions on UDP services into one direct path per member and address family, and carries
 * frames and pings over it. A connect makes the dialling side send a login with the peer's key;
 * the accepting side checks it, and both register the session in logged_in_ and in a client or
 * server table. post_path_up then finishes on the loop, where on_stun_login_ok fills session_map_
 * for the senders and the v4 and v6 marks decide what is reported. mu_ guards the shared maps and
 * is not recursive, so callbacks, timer cancels and service calls run after it is released.
 */
#include "minivpn/p2p/p2p_stun.h"

#include <cstring>

#include "base/logger/flogger.h"
#include "minivpn/p2p/stun_punch.h"

namespace {

using StunRow = SeparationMessageRow<p2p_stun, p2p_stun_user_data>;

// GetSeparationMessageMap hands this table out without a row count, so the zero row marks its end
// and must stay last. OnSeparationMessage gets back an index into this same table.
const StunRow kMessageMap[] = {
    {p2p_stun::kMsgAuthReq, 1, &p2p_stun::on_client_login_req},
    {p2p_stun::kMsgAuthRes, 1, &p2p_stun::on_client_login_res},
    {p2p_stun::kMsgData, 1, &p2p_stun::on_client_data},
    {p2p_stun::kMsgPingReq, 1, &p2p_stun::on_client_ping},
    {p2p_stun::kMsgPingRes, 1, &p2p_stun::on_client_pong},
    {0, 0, nullptr},
};
static_assert(sizeof(StunRow) == CMessageSeparation_T<_ZOVO_MSG_HEAD, p2p_stun_user_data>::kRowSize, "rows of 32 bytes");

constexpr char kVpnWord[4] = {'v', 'p', 'n', ':'};

uint32_t GetLE32(const void* p)
{
    return _ZOVO_MSG_HEAD::Get32(p, 0);
}

// Ping words are big-endian, unlike the login's member id, which GetLE32 reads: the bytes 00 00 00
// 07 at off give 7. The caller has to check the length first.
uint32_t GetBE32(const void* p, size_t off)
{
    const auto* b = static_cast<const uint8_t*>(p) + off;
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

void PutBE32(uint8_t* b, uint32_t v)
{
    b[0] = uint8_t(v >> 24);
    b[1] = uint8_t(v >> 16);
    b[2] = uint8_t(v >> 8);
    b[3] = uint8_t(v);
}

// One message buffer per thread: frames that cannot go straight are framed
// here without an allocation once the buffer has grown to the frame size.
std::vector<uint8_t>& ScratchBuffer()
{
    thread_local std::vector<uint8_t> buf;
    return buf;
}

}  // namespace

// The default bodies log an error, so an event nobody listens for shows up in the log. A caller's
// own set may hold empty functions, which is why the call sites test before they call.
p2p_stun_callbacks p2p_stun_callbacks::defaults()
{
    p2p_stun_callbacks c;
    c.on_disconnect_client_callback = [](uint32_t p2p_id, uint32_t mbr, bool relay) {
        LOG_ERROR("[p2p_stun] not set on_disconnect_client_callback! p2p_id=%u, mbr_id=%u, is_relay=%d", p2p_id, mbr,
                  relay ? 1 : 0);
    };
    c.on_recv_client_callback = [](const char*, uint32_t length, uint32_t p2p_id, uint32_t mbr) {
        LOG_ERROR("[p2p_stun] not set on_recv_client_callback! buf len=%u, peer_p2p_id=%u, mbr_id=%u", length, p2p_id,
                  mbr);
    };
    c.on_login_client_callback = [](uint32_t p2p_id, uint32_t mbr, bool relay, const std::string& ip, uint16_t port,
                                    uint16_t) {
        LOG_ERROR("[p2p_stun] not set on_login_client_callback! p2p_id=%u, mbr_id=%u, is_relay=%d, ip=%s, port=%u",
                  p2p_id, mbr, relay ? 1 : 0, ip.c_str(), static_cast<unsigned>(port));
    };
    c.on_login_client6_callback = [](uint32_t p2p_id, uint32_t mbr, bool relay, const std::string& ip, uint16_t port,
                                     uint16_t) {
        LOG_ERROR("[p2p_stun] not set on_login_client6_callback! p2p_id=%u, mbr_id=%u, is_relay=%d, ip=%s, port=%u",
                  p2p_id, mbr, relay ? 1 : 0, ip.c_str(), static_cast<unsigned>(port));
    };
    c.on_p2p_pong_callback = [](uint32_t p2p_id, uint32_t mbr, uint32_t seq, uint32_t reserved) {
        LOG_ERROR("[p2p_stun] not set on_p2p_pong_callback! p2p_id=%d, mbr_id=%d, seq=%d, reserved=%d",
                  static_cast<int>(p2p_id), static_cast<int>(mbr), static_cast<int>(seq), static_cast<int>(reserved));
    };
    return c;
}

p2p_stun::p2p_stun(p2p::event_loop* loop, std::shared_ptr<udp_service> udp4, int port_end, int port_start,
                   int prediction_budget)
    : loop_(loop),
      udp4_(std::move(udp4)),
      port_end_(port_end),
      port_start_(port_start),
      prediction_budget_(prediction_budget),
      ports_(punch::make_port_list(port_start, port_end)),
      rng_(std::random_device{}())
{
    // The result of callbacks() is dereferenced without a null check, so a set has to be in place
    // from construction on.
    reset_fun();
}

p2p_stun::~p2p_stun()
{
    {
        std::lock_guard<std::mutex> g(alive_->mu);
        alive_->alive = false;
    }
    // Timers and probe entries move out under mu_ and are cancelled and closed after it is
    // released, so a handler such as input_on_disconnect, which takes mu_, cannot deadlock against
    // this thread.
    std::vector<std::shared_ptr<p2p::invoke_timer>> timers;
    std::map<uint32_t, std::map<int, udp_stun_info>> prediction;
    {
        std::lock_guard<std::mutex> g(mu_);
        for (auto& [id, rec] : records_) take_timers_locked(rec, true, true, timers);
        prediction.swap(prediction_);
    }
    for (auto& t : timers) t->cancel();
    for (auto& [mbr, entries] : prediction)
        for (auto& [index, info] : entries) {
            // Indexes 0 and 1 stand for the shared udp4_ and udp6_, which have their own life;
            // from 2 up a service belongs to one member's prediction entries and is closed with
            // them.
            if (index >= 2 && info.service) info.service->close();
            if (info.probe_socket) info.probe_socket->Close();
        }
}

// The two trailing flags are ignored. Senders read member_id_ atomically without mu_, while the
// key is read under mu_ when a login arrives.
void p2p_stun::init(uint32_t member_id, uint32_t capacity, const std::string& bind_address, const p2p_key& own_key,
                    bool, bool)
{
    std::lock_guard<std::mutex> g(mu_);
    member_id_.store(member_id);
    capacity_ = capacity;
    bind_address_ = bind_address;
    own_key_ = own_key;
}

void p2p_stun::set_udp6_service(std::shared_ptr<udp_service> udp6)
{
    std::lock_guard<std::mutex> g(mu_);
    udp6_ = std::move(udp6);
}

std::shared_ptr<udp_service> p2p_stun::udp6()
{
    std::lock_guard<std::mutex> g(mu_);
    return udp6_;
}

// Builds a new constant set and swaps the pointer under mu_. A thread that fetched the old set
// through callbacks() goes on using it, so an old callback can still run shortly after this
// returns.
void p2p_stun::set_callbacks(const p2p_stun_callbacks& c)
{
    auto next = std::make_shared<const p2p_stun_callbacks>(c);
    std::lock_guard<std::mutex> g(mu_);
    callbacks_ = std::move(next);
}

void p2p_stun::reset_fun()
{
    set_callbacks(p2p_stun_callbacks::defaults());
}

std::shared_ptr<const p2p_stun_callbacks> p2p_stun::callbacks()
{
    std::lock_guard<std::mutex> g(mu_);
    return callbacks_;
}

// Forgets members, sessions and settings but keeps udp4_. The callbacks go back to the defaults
// first, so events raised by the closing below find the logging ones. A later disconnect of a
// forgotten session finds no entry in logged_in_ and reports nothing.
void p2p_stun::reset()
{
    reset_fun();
    std::vector<std::shared_ptr<p2p::invoke_timer>> timers;
    std::map<uint32_t, std::map<int, udp_stun_info>> prediction;
    {
        std::lock_guard<std::mutex> g(mu_);
        for (auto& [id, rec] : records_) take_timers_locked(rec, true, true, timers);
        records_.clear();
        session_map_.clear();
        prediction.swap(prediction_);
        encrypt_links_.clear();
        logged_in_.clear();
        dials_.clear();
        udp6_.reset();
        member_id_.store(0);
        own_key_.fill(0);
        public_ip_.clear();
        public_ttl_ = 0;
        capacity_ = 0;
        bind_address_.clear();
        peer_nat_types_.clear();
    }
    for (auto& t : timers) t->cancel();
    for (auto& [mbr, entries] : prediction)
        for (auto& [index, info] : entries) {
            if (index >= 2 && info.service) info.service->close();
            if (info.probe_socket) info.probe_socket->Close();
        }
    stun_table_.clear();
    client4_.clear();
    server4_.clear();
    client6_.clear();
    server6_.clear();
}

void p2p_stun::set_public_address(const std::string& ip, int8_t ttl)
{
    std::lock_guard<std::mutex> g(mu_);
    public_ip_ = ip;
    public_ttl_ = ttl;
}

// --- lookups -----------------------------------------------------------------

std::shared_ptr<udp_service> p2p_stun::get_udp_svr(uint32_t member_id, int index)
{
    // Index 0 is the shared IPv4 service and 1 the shared IPv6 one, whatever the member; from 2 up
    // the index selects one of the member's own prediction entries. Index 5 of member 12 is
    // prediction_[12][5], and the result is null once that entry has been released.
    if (index == 0) return udp4_;
    std::lock_guard<std::mutex> g(mu_);
    if (index == 1) return udp6_;
    auto m = prediction_.find(member_id);
    if (m == prediction_.end()) return nullptr;
    auto e = m->second.find(index);
    return e == m->second.end() ? nullptr : e->second.service;
}

// Finds the service of a session that on_stun_login_ok has entered. A session still logging in is
// not there yet, so the send methods answer P2P_ERR_NOT_EXIST for it.
std::shared_ptr<udp_service> p2p_stun::session_service(uint32_t sid)
{
    std::lock_guard<std::mutex> g(mu_);
    auto it = session_map_.find(sid);
    return it == session_map_.end() ? nullptr : it->second.service;
}

// The member id is kept as the session's user data, with 0 for none, so a member id of 0 cannot be
// told from an untied session. On false, member_id keeps its value.
bool p2p_stun::session_member(const std::shared_ptr<udp_service>& svc, uint32_t sid, uint32_t& member_id)
{
    uintptr_t v = 0;
    if (!svc || svc->get_session_user_data(sid, v) != P2P_OK || v == 0) return false;
    member_id = static_cast<uint32_t>(v);
    return true;
}

bool p2p_stun::logged_in(uint32_t sid)
{
    std::lock_guard<std::mutex> g(mu_);
    return logged_in_.count(sid) != 0;
}

// Gives the id under which the listener knows the member's path: the IPv4 mark, else the IPv6
// mark, else the session itself. With v4_mark 7, a frame that came in on session 9 is reported as
// 7; before a mark is set it is reported as 9.
uint32_t p2p_stun::p2p_id_for(uint32_t member_id, uint32_t sid)
{
    std::lock_guard<std::mutex> g(mu_);
    auto it = records_.find(member_id);
    if (it != records_.end()) {
        if (it->second.v4_mark) return it->second.v4_mark;
        if (it->second.v6_mark) return it->second.v6_mark;
    }
    return sid;
}

bool p2p_stun::path_marks(uint32_t member_id, uint32_t& v4_mark, uint32_t& v6_mark)
{
    std::lock_guard<std::mutex> g(mu_);
    auto it = records_.find(member_id);
    if (it == records_.end()) return false;
    v4_mark = it->second.v4_mark;
    v6_mark = it->second.v6_mark;
    return true;
}

// Moves the chosen families' timers to out, since the caller holds mu_ and cancels them after
// releasing it. The send counts restart at 0, and the generation changes so that a number noted
// earlier no longer matches.
void p2p_stun::take_timers_locked(p2p_stun_timer_info& rec, bool v4, bool v6,
                                  std::vector<std::shared_ptr<p2p::invoke_timer>>& out)
{
    auto take = [&](std::shared_ptr<p2p::invoke_timer>& t) {
        if (t) out.push_back(std::move(t));
        t.reset();
    };
    if (v4) {
        take(rec.v4_public_timer);
        take(rec.v4_private_timer);
        rec.v4_public_sends = rec.v4_private_sends = 0;
        ++rec.v4_generation;
    }
    if (v6) {
        take(rec.v6_public_timer);
        take(rec.v6_private_timer);
        rec.v6_public_sends = rec.v6_private_sends = 0;
        ++rec.v6_generation;
    }
}

// Clears the routing entry and the login entry together: sends stop finding the session, and
// frames from it fail the logged_in check. The member's client and server tables and its marks are
// left alone.
void p2p_stun::forget_session(uint32_t sid)
{
    std::lock_guard<std::mutex> g(mu_);
    session_map_.erase(sid);
    logged_in_.erase(sid);
}

// With own id 5 and a dial out to member 9, that member's login over the same service and address
// is a crossing and this returns true. On member 9 the test 9 >= 5 returns false, so it accepts
// the connection of 5. An own id of 0 means none is set. The caller holds mu_, which guards
// dials_.
bool p2p_stun::dial_crosses_locked(uint32_t member_id, const udp_service* svc, const std::string& address_key)
{
    // Between two members, the connection of the one with the lower id wins:
    // both ends see the same two ids, so both keep the same connection.
    const uint32_t own = member_id_.load();
    if (own == 0 || own >= member_id) return false;
    for (const auto& [token, d] : dials_)
        if (d.member_id == member_id && d.service == svc && d.address_key == address_key) return true;
    return false;
}

bool p2p_stun::dialling(uint32_t member_id)
{
    std::lock_guard<std::mutex> g(mu_);
    for (const auto& [token, d] : dials_)
        if (d.member_id == member_id) return true;
    return false;
}

void p2p_stun::forget_dial(uint32_t sid)
{
    std::lock_guard<std::mutex> g(mu_);
    for (auto it = dials_.begin(); it != dials_.end();) {
        if (it->second.sid == sid)
            it = dials_.erase(it);
        else
            ++it;
    }
}

void p2p_stun::drop_session(const std::shared_ptr<udp_service>& svc, uint32_t sid)
{
    // The entries go before the disconnect: input_on_disconnect then finds the session missing
    // from logged_in_ and leaves the member's real path, marks and probes untouched.
    forget_dial(sid);
    forget_session(sid);
    if (svc) svc->disconnect(sid);
}

// --- messages ----------------------------------------------------------------

const void* p2p_stun::GetSeparationMessageMap(unsigned long& row_size)
{
    row_size = sizeof(StunRow);
    return kMessageMap;
}

bool p2p_stun::OnSeparationMessage(int row, const void* body, unsigned long length, p2p_stun_user_data extra)
{
    return CallRow(this, kMessageMap, row, body, length, extra);
}

// Frames body behind a message header in the thread's scratch buffer and sends it, with need_ack
// passed on to the service. body must not point into that buffer, because resize may move it and
// the header write would overwrite it.
p2p_errcode p2p_stun::send_message(const std::shared_ptr<udp_service>& svc, uint32_t sid, uint32_t type,
                                   bool vpn_word, const void* body, size_t length, bool need_ack)
{
    if (!svc) return P2P_ERR_NOT_EXIST;
    std::vector<uint8_t>& buf = ScratchBuffer();
    const size_t total = _ZOVO_MSG_HEAD::kSize + length;
    if (total > 0xFFFFFFFFu) return P2P_ERR_PARAM;
    buf.resize(total);
    _ZOVO_MSG_HEAD::Write(buf.data(), type, static_cast<uint32_t>(total));
    // Write lays down the header first and the marker then replaces its first word, so the two
    // cannot change places.
    if (vpn_word) std::memcpy(buf.data(), kVpnWord, 4);
    if (length) std::memcpy(buf.data() + _ZOVO_MSG_HEAD::kSize, body, length);
    return svc->send(sid, reinterpret_cast<const char*>(buf.data()), static_cast<uint32_t>(total), need_ack);
}

void p2p_stun::answer_login(const std::shared_ptr<udp_service>& svc, uint32_t sid, uint32_t result)
{
    uint8_t body[kAuthResSize];
    _ZOVO_MSG_HEAD::Put32(body, 0, result);
    if (send_message(svc, sid, kMsgAuthRes, false, body, sizeof body, true) != P2P_OK)
        LOG_ERROR("[p2p_stun] send VPNMSG_AUTH_RES(%u) failed, sid = %u", result, sid);
}

// member_id and index travel along so that a handler can find the service through get_udp_svr.
// They do not prove whose frame it is: the data and ping handlers take the member from the
// session's user data, since on a shared service member_id plays no part in the lookup.
bool p2p_stun::input_on_receive(uint32_t sid, const char* data, uint32_t length, uint32_t member_id, int index)
{
    return SeparationMessage(data, length, p2p_stun_user_data{member_id, sid, index});
}

// As client, the address is looked up in stun_table_ and a login goes out with this side's member
// id and the key the peer expects. As server, the session is merely tied to the member negotiated
// for that address; it becomes a path later, through on_client_login_req.
void p2p_stun::input_on_connect(uint32_t sid, bool as_client, uint32_t member_id, int index)
{
    std::shared_ptr<udp_service> svc = get_udp_svr(member_id, index);
    if (!svc) return;
    std::string ip;
    uint16_t port = 0;
    if (svc->get_session_props(sid, ip, port) != P2P_OK) {
        LOG_ERROR("[p2p_stun] can not find session");
        return;
    }
    const std::string key = combind_ip_port(svc->family(), ip, port);
    uint32_t mbr = 0;
    p2p_key peer_key{};
    const bool known = stun_table_.find(key, mbr, peer_key);
    if (as_client) {
        const bool v6 = index == 1;
        uint32_t named = 0;
        const bool has_member = session_member(svc, sid, named);
        if (!known) {
            LOG_ERROR("[p2p_stun] can not find stun info : on_connect as client %s", key.c_str());
            if (has_member && has_path(named, v6)) {
                // The member's own connect to this side won: it carries the path.
                LOG_INFO("[p2p_stun] member id(%u) has its path, close session %u to %s", named, sid, key.c_str());
                drop_session(svc, sid);
                return;
            }
            // It cannot log in: no login of the member waits for it.
            forget_dial(sid);
            return;
        }
        if (peer_key == p2p_key{}) {
            LOG_ERROR("[p2p_stun] use empty key (mbrid=%u, address=%s), now disconnect", mbr, key.c_str());
            stun_table_.del(key);
            drop_session(svc, sid);
            return;
        }
        if (has_path(mbr, v6)) {
            LOG_INFO("[p2p_stun] member id(%u) has its path, close session %u to %s", mbr, sid, key.c_str());
            drop_session(svc, sid);
            return;
        }
        // The member this side expects at that address, unless the punch
        // that opened the session already said so.
        uint32_t already = 0;
        // on_client_login_res reads the member back from this value, so the session must be tied
        // before the login is sent.
        if (!session_member(svc, sid, already)) svc->set_session_user_data(sid, mbr);
        // The login body is the member id, little-endian, at offset 0 and the key from offset 4.
        // on_client_login_req reads the same layout and compares the key with its own_key_.
        uint8_t body[kAuthReqSize];
        _ZOVO_MSG_HEAD::Put32(body, 0, member_id_.load());
        std::memcpy(body + 4, peer_key.data(), peer_key.size());
        if (send_message(svc, sid, kMsgAuthReq, true, body, sizeof body, true) != P2P_OK)
            LOG_ERROR("[p2p_stun] send error : on_connect for client");
        return;
    }
    if (!known) {
        LOG_ERROR("[p2p_stun] can not find stun info : on_connect %s", key.c_str());
        return;
    }
    if (server4_.has(mbr) || client4_.has(mbr)) {
        LOG_WARN("[p2p_stun] p2p connection is exist : on_connect as server");
        return;
    }
    // When IPv4 is preferred, an existing IPv6 path does not stop a new connection from being tied
    // to the member.
    if (!ipv4_first() && (server6_.has(mbr) || client6_.has(mbr))) {
        LOG_WARN("[p2p_stun] p2p-ipv6 connection is exist : on_connect as server");
        return;
    }
    if (svc->set_session_user_data(sid, mbr) != P2P_OK)
        LOG_ERROR("[p2p_stun] set session custom failed : on_connect as server");
}

// Checks a member's login in this order: key, negotiation, existing path or crossing dial,
// registration. A refusal that is answered carries a code other than RES_OK, on which the dialling
// side drops its session. On success the rest of the work is posted to the loop.
bool p2p_stun::on_client_login_req(const void* body, unsigned long length, p2p_stun_user_data u)
{
    LOG_INFO("[p2p_stun] receive VPNMSG_AUTH_REQ");
    if (length < kAuthReqSize) {
        LOG_WARN("[p2p_stun] receive invalid VPNMSG_AUTH_REQ_STRUCT");
        return false;
    }
    std::shared_ptr<udp_service> svc = get_udp_svr(u.member_id, u.index);
    if (!svc) return true;
    const uint32_t body_member = GetLE32(body);
    p2p_key presented;
    std::memcpy(presented.data(), static_cast<const uint8_t*>(body) + 4, presented.size());
    p2p_key own;
    {
        std::lock_guard<std::mutex> g(mu_);
        own = own_key_;
    }
    std::string ip = "not find session";
    uint16_t port = 0;
    svc->get_session_props(u.session_id, ip, port);
    const std::string key = combind_ip_port(svc->family(), ip, port);
    // The member must present this side's own key, which it holds in its stun_table_ entry. While
    // own_key_ is still unset, no login passes.
    if (presented != own || own == p2p_key{}) {
        LOG_WARN("[p2p_stun] refuse VPNMSG_AUTH_REQ of member %u from %s: RES_INVALID_KEY", body_member, key.c_str());
        answer_login(svc, u.session_id, RES_INVALID_KEY);
        return true;
    }
    uint32_t stun_member = 0;
    p2p_key unused;
    if (!stun_table_.find(key, stun_member, unused)) {
        LOG_WARN("[p2p_stun] can not find stun info : on_client_login_req");
        // Only a member whose path was negotiated through the relay may log
        // in from an address the negotiation did not name (its NAT chose
        // another port); the key alone travels in clear in every punch.
        if (!stun_table_.has_member(body_member)) {
            LOG_WARN("[p2p_stun] refuse VPNMSG_AUTH_REQ of member %u from %s: no negotiation with that member",
                     body_member, key.c_str());
            answer_login(svc, u.session_id, RES_INVALID_KEY);
            return true;
        }
        stun_member = body_member;
    } else if (stun_member != body_member) {
        LOG_ERROR("[p2p_stun] member id is not equal, stun member id = %u, msg member id = %u", stun_member,
                  body_member);
        return true;
    }
    const bool v6 = u.index == 1;
    // One path per member and family: the check and the entry go together,
    // under the lock a connect toward the member registers under.
    bool crossing = false, exists = false;
    {
        std::lock_guard<std::mutex> g(mu_);
        // has_path and the table's add run with mu_ held here, so neither may take mu_ itself.
        if (has_path(stun_member, v6)) {
            exists = true;
        } else if (dial_crosses_locked(stun_member, svc.get(), key)) {
            crossing = true;
        } else if (server_table(v6).add(stun_member, ip, port, false)) {
            // The false marks this side as the accepting one. input_on_disconnect uses it, with
            // the address stored here, to find and remove the same server table entry.
            logged_in_[u.session_id] = path_entry{stun_member, v6, false, ip, port};
        } else {
            exists = true;
        }
    }
    if (crossing) {
        // Both ends connected at once over this pair of sockets; the member
        // accepts this side's connection, which carries the path.
        LOG_INFO("[p2p_stun] member id(%u) connected from %s while this side connects there: its login waits for "
                 "this side's",
                 stun_member, key.c_str());
        // RES_EXIST makes the member drop its own session in on_client_login_res, which leaves
        // this side's dial to become the path.
        answer_login(svc, u.session_id, RES_EXIST);
        return true;
    }
    if (exists) {
        answer_login(svc, u.session_id, RES_EXIST);
        LOG_WARN("[p2p_stun] p2p connection is exist : on_client_login_req");
        return true;
    }
    stun_table_.del(key);
    // Both entries are undone when the tie fails; otherwise has_path would go on reporting a path
    // without a usable session, and later logins would get RES_EXIST.
    if (svc->set_session_user_data(u.session_id, stun_member) != P2P_OK) {
        LOG_ERROR("[p2p_stun] set session user data failed : on_client_login_req");
        server_table(v6).del(stun_member, ip, port);
        forget_session(u.session_id);
        return true;
    }
    // Sent after everything is registered, so frames the member sends on receiving it already pass
    // the logged_in check.
    answer_login(svc, u.session_id, RES_OK);
    LOG_INFO("[p2p_stun] P2P %s connected, on_client_login_req done!", key.c_str());
    std::string local_ip;
    uint16_t local_port = 0;
    svc->get_local(local_ip, local_port);
    if (!v6 && u.index != 0) {
        std::lock_guard<std::mutex> g(mu_);
        LOG_DEBUG("[p2p_stun] ports index = %d", static_cast<int>(records_[stun_member].ports_index));
    }
    post_path_up(u.session_id, u.index, stun_member, ip, port, local_port, v6);
    return true;
}

// Ends the login this side began. A result other than RES_OK drops the session; RES_OK makes it
// the member's path unless one exists already. The member comes from the session's user data,
// since just the result is read from the reply.
bool p2p_stun::on_client_login_res(const void* body, unsigned long length, p2p_stun_user_data u)
{
    LOG_INFO("[p2p_stun] receive VPNMSG_AUTH_RES");
    std::shared_ptr<udp_service> svc = get_udp_svr(u.member_id, u.index);
    if (!svc) return true;
    if (length < kAuthResSize) return true;
    std::string ip = "not find session";
    uint16_t port = 0;
    svc->get_session_props(u.session_id, ip, port);
    const std::string key = combind_ip_port(svc->family(), ip, port);
    const uint32_t result = GetLE32(body);
    if (result != RES_OK) {
        LOG_ERROR("[p2p_stun] receive VPNMSG_AUTH_RES 0x%x %s", result, key.c_str());
        drop_session(svc, u.session_id);
        return true;
    }
    LOG_INFO("[p2p_stun] P2P %s connected, on_client_login_res done!", key.c_str());
    forget_dial(u.session_id);
    uint32_t member = 0;
    if (!session_member(svc, u.session_id, member)) {
        LOG_ERROR("[p2p_stun] can not find session(%d) : on_client_login_res", static_cast<int>(u.session_id));
        return true;
    }
    const bool v6 = u.index == 1;
    bool added = false;
    {
        std::lock_guard<std::mutex> g(mu_);
        // A repeated reply must stop here: has_path would now be true, added would stay false, and
        // the drop below would close the very session that carries the path.
        if (logged_in_.count(u.session_id)) return true;  // this session is the path already
        if (!has_path(member, v6) && client_table(v6).add(member, ip, port, true)) {
            logged_in_[u.session_id] = path_entry{member, v6, true, ip, port};
            added = true;
            if (!v6 && u.index != 0)
                LOG_DEBUG("[p2p_stun] ports index = %d", static_cast<int>(records_[member].ports_index));
        }
    }
    if (!added) {
        if (v6)
            LOG_WARN("[p2p_stun] add p2p-ipv6 info error, same info in vector");
        else
            LOG_WARN("[p2p_stun] add p2p info error, same info in vector");
        // The member keeps the path it has; a second one would carry frames
        // the other end does not read as its path's.
        drop_session(svc, u.session_id);
        return true;
    }
    std::string local_ip;
    uint16_t local_port = 0;
    svc->get_local(local_ip, local_port);
    post_path_up(u.session_id, u.index, member, ip, port, local_port, v6);
    return true;
}

// Moves the rest of the login to the loop, with the strings captured by value because the caller's
// may be gone by then. Call it with mu_ released: on_login_client and on_login_client6 take it,
// which would deadlock if run_in_loop ran the task in place.
void p2p_stun::post_path_up(uint32_t sid, int index, uint32_t member_id, const std::string& ip, uint16_t port,
                            uint16_t local_port, bool v6)
{
    loop_->run_in_loop([this, sid, index, member_id, ip, port, local_port, v6] {
        if (v6)
            on_login_client6(sid, index, member_id, ip, port, local_port);
        else
            on_login_client(sid, index, member_id, ip, port, local_port);
    });
}

// Makes the session sendable by entering its service in session_map_, then releases the member's
// other probe entries. With entries 1, 3 and 7 and a login over 3, entry 3 stays, 7 has its
// service closed, and 1 goes without closing the shared service. A login over index 0 or 1 closes
// all of the member's predicted services.
void p2p_stun::on_stun_login_ok(uint32_t member_id, int index, uint32_t sid)
{
    std::vector<udp_stun_info> released;
    {
        std::lock_guard<std::mutex> g(mu_);
        udp_stun_info info;
        if (index == 0) {
            info.service = udp4_;
        } else if (index == 1) {
            info.service = udp6_;
        } else {
            auto m = prediction_.find(member_id);
            if (m != prediction_.end()) {
                auto e = m->second.find(index);
                if (e != m->second.end()) info = e->second;
            }
        }
        if (!info.service) return;  // the carrying service went away meanwhile
        session_map_[sid] = info;
        // The other probe entries of the member have served their purpose.
        auto m = prediction_.find(member_id);
        if (m != prediction_.end()) {
            for (auto e = m->second.begin(); e != m->second.end();) {
                if (e->first == index && e->second.service) {
                    ++e;
                    continue;
                }
                if (e->first < 2) e->second.service.reset();  // the shared services stay open
                released.push_back(std::move(e->second));
                e = m->second.erase(e);
            }
        }
    }
    for (auto& r : released) {
        if (r.service) r.service->close();
        if (r.probe_socket) r.probe_socket->Close();
    }
}

bool p2p_stun::still_path_locked(uint32_t sid, uint32_t member_id, bool v6) const
{
    auto it = logged_in_.find(sid);
    return it != logged_in_.end() && it->second.member_id == member_id && it->second.v6 == v6;
}

// Finishes an IPv4 login on the loop: stops the punching of both families, makes the session
// sendable, then marks and reports it. mu_ is released in between because on_stun_login_ok locks
// it itself, so the record is looked up again afterwards.
void p2p_stun::on_login_client(uint32_t sid, int index, uint32_t member_id, const std::string& ip, uint16_t port,
                               uint16_t local_port)
{
    std::vector<std::shared_ptr<p2p::invoke_timer>> timers;
    {
        std::lock_guard<std::mutex> g(mu_);
        // The login came up on the socket's thread and this runs later on the
        // loop: when both ends connected at once the session may have gone
        // meanwhile and the other connection become the path. Marking the
        // gone one would report it as the path and keep the real path's
        // report back.
        if (!still_path_locked(sid, member_id, false)) {
            LOG_INFO("[p2p_stun] session %u of member id(%u) is no longer its path, not reported", sid, member_id);
            return;
        }
        take_timers_locked(records_[member_id], true, true, timers);
    }
    for (auto& t : timers) t->cancel();
    on_stun_login_ok(member_id, index, sid);
    bool raise = false;
    {
        std::lock_guard<std::mutex> g(mu_);
        p2p_stun_timer_info& rec = records_[member_id];
        // An IPv4 path already marked keeps its mark. Otherwise, with v6_mark 12 and IPv4 not
        // preferred, session 15 is neither marked nor reported; with IPv4 preferred, v4_mark
        // becomes 15 and p2p_id_for names 15 from then on.
        if (rec.v4_mark) return;
        if (!rec.v6_mark || ipv4_first_.load()) {
            rec.v4_mark = sid;
            raise = true;
        }
    }
    if (raise) {
        // Called with mu_ released, so the listener may call back into this object, for example to
        // send.
        auto c = callbacks();
        if (c->on_login_client_callback) c->on_login_client_callback(sid, member_id, false, ip, port, local_port);
    }
}

void p2p_stun::on_login_client6(uint32_t sid, int index, uint32_t member_id, const std::string& ip, uint16_t port,
                                uint16_t local_port)
{
    std::vector<std::shared_ptr<p2p::invoke_timer>> timers;
    {
        std::lock_guard<std::mutex> g(mu_);
        if (!still_path_locked(sid, member_id, true)) {
            LOG_INFO("[p2p_stun] session %u of member id(%u) is no longer its IPv6 path, not reported", sid,
                     member_id);
            return;
        }
        // With IPv4 preferred its timers are left running, so the IPv4 punch goes on beside the
        // new IPv6 path.
        take_timers_locked(records_[member_id], !ipv4_first_.load(), true, timers);
    }
    for (auto& t : timers) t->cancel();
    on_stun_login_ok(member_id, index, sid);
    bool also_v4_event = false;
    {
        std::lock_guard<std::mutex> g(mu_);
        p2p_stun_timer_info& rec = records_[member_id];
        if (rec.v6_mark) return;
        // With v4_mark 15 and IPv4 preferred, the IPv6 session gets no mark and just the IPv6
        // callback below runs. Otherwise v6_mark is set and both callbacks report the session.
        if (!(rec.v4_mark && ipv4_first_.load())) {
            rec.v6_mark = sid;
            also_v4_event = true;
        }
    }
    auto c = callbacks();
    if (c->on_login_client6_callback) c->on_login_client6_callback(sid, member_id, false, ip, port, local_port);
    // The IPv6 session becomes the path in use unless IPv4 is preferred and there.
    if (also_v4_event && c->on_login_client_callback)
        c->on_login_client_callback(sid, member_id, false, ip, port, local_port);
}

// Passes a framed payload up, with the member taken from the session and not from the frame. The
// id reported is the marked path's, as p2p_id_for picks it. body is handed on without a copy, so a
// listener that keeps it must copy it.
bool p2p_stun::on_client_data(const void* body, unsigned long length, p2p_stun_user_data u)
{
    std::shared_ptr<udp_service> svc = get_udp_svr(u.member_id, u.index);
    if (!svc) return true;
    uint32_t member = 0;
    if (!session_member(svc, u.session_id, member)) {
        LOG_ERROR("[p2p_stun] can not find session(%d) : on_client_data", static_cast<int>(u.session_id));
        return true;
    }
    if (!logged_in(u.session_id)) return true;  // before the login: not a member's frame
    const uint32_t p2p_id = p2p_id_for(member, u.session_id);
    auto c = callbacks();
    if (c->on_recv_client_callback)
        c->on_recv_client_callback(static_cast<const char*>(body), static_cast<uint32_t>(length), p2p_id, member);
    return true;
}

// Takes payloads that came without a message header, so the message table plays no part. On a
// predicted service the member is the service's owner and the id is the marked path's; on a shared
// one the member is the session's user value and the id is the session's own. A member of 0 drops
// the frame.
void p2p_stun::input_on_receive_straight(uint32_t sid, const char* data, uint32_t length, uintptr_t user_value,
                                         uint32_t member_id, int index)
{
    if (!logged_in(sid)) return;
    uint32_t member = 0;
    uint32_t p2p_id = sid;
    if (index >= 2) {
        member = member_id;
        p2p_id = p2p_id_for(member, sid);
    } else {
        member = static_cast<uint32_t>(user_value);
    }
    if (member == 0) return;
    auto c = callbacks();
    if (c->on_recv_client_callback) c->on_recv_client_callback(data, length, p2p_id, member);
}

bool p2p_stun::on_client_ping(const void* body, unsigned long length, p2p_stun_user_data u)
{
    if (length < kPingSize) return true;
    std::shared_ptr<udp_service> svc = get_udp_svr(u.member_id, u.index);
    if (!svc) return true;
    uint32_t member = 0;
    if (!session_member(svc, u.session_id, member)) {
        LOG_ERROR("[p2p_stun] can not find session(%d) : on_client_ping", static_cast<int>(u.session_id));
        return true;
    }
    if (!logged_in(u.session_id)) return true;
    // The sender writes its own member id here, so it has to match the member this session is tied
    // to; a mismatch gets no answer.
    const uint32_t host = GetBE32(body, 0);
    if (host != member) {
        LOG_WARN("[p2p_stun] host id(%u) in ping message is not equal session host id(%u)", host, member);
        return true;
    }
    uint8_t res[kPingSize];
    PutBE32(res, member_id_.load());
    // The sequence and reserved words go back byte for byte, so the pinging side reads what it
    // wrote: seq 7 stays 00 00 00 07.
    std::memcpy(res + 4, static_cast<const uint8_t*>(body) + 4, 8);
    send_message(svc, u.session_id, kMsgPingRes, false, res, sizeof res, false);
    return true;
}

bool p2p_stun::on_client_pong(const void* body, unsigned long length, p2p_stun_user_data u)
{
    if (length < kPingSize) return true;
    std::shared_ptr<udp_service> svc = get_udp_svr(u.member_id, u.index);
    if (!svc) return true;
    uint32_t member = 0;
    if (!session_member(svc, u.session_id, member)) {
        LOG_ERROR("[p2p_stun] can not find session(%d) : on_client_pong", static_cast<int>(u.session_id));
        return true;
    }
    if (!logged_in(u.session_id)) return true;
    const uint32_t host = GetBE32(body, 0);
    if (host != member) {
        LOG_WARN("[p2p_stun] host id(%u) in pong message is not equal session host id(%u)", host, member);
        return true;
    }
    // Reports the session the pong came in on, not the marked path as on_client_data does, so a
    // listener can match it to the sid it gave to send_p2p_ping.
    auto c = callbacks();
    if (c->on_p2p_pong_callback)
        c->on_p2p_pong_callback(u.session_id, member, GetBE32(body, 4), GetBE32(body, 8));
    return true;
}

// --- sending -----------------------------------------------------------------

p2p_errcode p2p_stun::send_p2p(uint32_t sid, const char* data, uint32_t length)
{
    std::shared_ptr<udp_service> svc = session_service(sid);
    if (!svc) return P2P_ERR_NOT_EXIST;
    const p2p_errcode r = svc->send_straight(sid, data, length);
    // Framing is the fallback for a service that cannot send straight. Other errors go back as
    // they are, so a frame that failed for another reason is not tried a second time.
    if (r != P2P_ERR_NOT_SUPPORT) return r;
    return send_message(svc, sid, kMsgData, true, data, length, false);
}

p2p_errcode p2p_stun::send_p2p_kcp(uint32_t sid, const char* data, uint32_t length)
{
    std::shared_ptr<udp_service> svc = session_service(sid);
    if (!svc) return P2P_ERR_NOT_EXIST;
    return send_message(svc, sid, kMsgData, true, data, length, true);
}

p2p_errcode p2p_stun::send_p2p_ping(uint32_t sid, uint32_t seq, uint32_t reserved)
{
    std::shared_ptr<udp_service> svc = session_service(sid);
    if (!svc) return P2P_ERR_NOT_EXIST;
    uintptr_t user = 0;
    const p2p_errcode got = svc->get_session_user_data(sid, user);
    if (got != P2P_OK) {
        LOG_ERROR("[p2p_stun] can not find session(%d) : send_p2p_ping", static_cast<int>(sid));
        return got;
    }
    uint8_t body[kPingSize];
    PutBE32(body, member_id_.load());
    PutBE32(body + 4, seq);
    PutBE32(body + 8, reserved);
    return send_message(svc, sid, kMsgPingReq, false, body, sizeof body, false);
}

// --- paths going down --------------------------------------------------------

void p2p_stun::input_on_disconnect(uint32_t sid, uint32_t, uint32_t member_id, int index)
{
    // A session that no longer resolves to a service, a member and an address, or that is not in
    // logged_in_, loses just its own entries. For a real path the table entry, both marks, the
    // prediction entries and the negotiated addresses go, a remaining IPv6 session is closed, and
    // the listener is told.
    LOG_INFO("[p2p_stun] on disconnect sid = %d", static_cast<int>(sid));
    forget_dial(sid);
    std::shared_ptr<udp_service> svc = get_udp_svr(member_id, index);
    if (!svc) {
        forget_session(sid);
        return;
    }
    uint32_t member = 0;
    if (!session_member(svc, sid, member)) {
        LOG_ERROR("[p2p_stun] can not find session(%d) : on_disconnect", static_cast<int>(sid));
        forget_session(sid);
        return;
    }
    std::string ip;
    uint16_t port = 0;
    // One session table serves every service, so the IPv4 one answers for all.
    if (!udp4_ || udp4_->get_session_props(sid, ip, port) != P2P_OK) {
        LOG_ERROR("[p2p_stun] can not get session ip and port");
        forget_session(sid);
        return;
    }
    path_entry path;
    bool is_path = false;
    {
        std::lock_guard<std::mutex> g(mu_);
        auto it = logged_in_.find(sid);
        if (it != logged_in_.end()) {
            path = it->second;
            is_path = true;
        }
    }
    if (!is_path) {
        // A session that never became the member's path (one that lost to a
        // connection crossing it, say): the path, its marks and what the
        // member's punching holds stay as they are.
        LOG_WARN("[p2p_stun] can find session but can not find p2p session");
        forget_session(sid);
        return;
    }
    member = path.member_id;
    p2p_mgr& table = path.as_client ? client_table(path.v6) : server_table(path.v6);
    const bool held = table.del(member, path.ip, path.port);

    uint32_t v6_sid = 0;
    std::vector<std::shared_ptr<p2p::invoke_timer>> timers;
    std::vector<udp_stun_info> probes;
    {
        std::lock_guard<std::mutex> g(mu_);
        auto it = records_.find(member);
        if (it != records_.end()) {
            // Both marks are cleared whichever family went down. The IPv6 one is kept in v6_sid,
            // so with session 15 down and v6_sid 12 the block below closes 12 too.
            it->second.v4_mark = 0;
            v6_sid = it->second.v6_mark;
            it->second.v6_mark = 0;
        }
        auto m = prediction_.find(member);
        if (m != prediction_.end()) {
            for (auto& [i, info] : m->second)
                if (i >= 2 && info.service) probes.push_back(info);
            prediction_.erase(m);
        }
        session_map_.erase(sid);
        logged_in_.erase(sid);
    }
    std::shared_ptr<udp_service> six = udp6();
    if (six && v6_sid && v6_sid != sid) {
        // The IPv6 path in use goes too: nothing of it may stay behind.
        std::string ip6;
        uint16_t port6 = 0;
        if (six->get_session_props(v6_sid, ip6, port6) == P2P_OK) {
            client6_.del(member, ip6, port6);
            server6_.del(member, ip6, port6);
        }
        six->disconnect(v6_sid);
        forget_session(v6_sid);
    }
    if (!probes.empty()) {
        // This handler can be running for one of these very services, so they are closed from a
        // task queued on the loop; the captured copies keep them alive until then.
        loop_->queue_in_loop([probes] {
            for (const auto& p : probes) p.service->close();
        });
    }
    // Drops the member's negotiated addresses, so it needs a new negotiation before it can log in
    // again.
    stun_table_.del(member);
    // close_mbr_p2p empties the tables before it disconnects, so a close asked for by this side is
    // not reported as a lost path.
    if (held) {
        auto c = callbacks();
        if (c->on_disconnect_client_callback) c->on_disconnect_client_callback(sid, member, false);
    } else {
        LOG_WARN("[p2p_stun] can find session but can not find p2p session");
    }
}

// Closes a member's paths on request, in both families. Table entries and marks go first, then the
// logged-in sessions by id, then whatever session is still found under the listed addresses.
// P2P_ERR_NOT_EXIST means that no table held the member and nothing was changed.
p2p_errcode p2p_stun::close_mbr_p2p(uint32_t member_id)
{
    std::list<std::pair<std::string, uint16_t>> v4, v6;
    bool any = client4_.find_and_del(member_id, v4);
    // The call stands left of || so that it runs even when any is already true; the other way
    // round, the remaining tables would keep their entries.
    any = server4_.find_and_del(member_id, v4) || any;
    any = client6_.find_and_del(member_id, v6) || any;
    any = server6_.find_and_del(member_id, v6) || any;
    if (!any) return P2P_ERR_NOT_EXIST;
    std::vector<std::shared_ptr<p2p::invoke_timer>> timers;
    {
        std::lock_guard<std::mutex> g(mu_);
        auto it = records_.find(member_id);
        if (it != records_.end()) {
            take_timers_locked(it->second, true, true, timers);
            it->second.v4_mark = 0;
            it->second.v6_mark = 0;
        }
    }
    for (auto& t : timers) t->cancel();
    // The sessions that logged in as the member's paths go by their own ids:
    // another session to the same address may answer for it otherwise.
    std::vector<std::pair<uint32_t, std::shared_ptr<udp_service>>> logged;
    {
        std::lock_guard<std::mutex> g(mu_);
        for (const auto& [sid, path] : logged_in_) {
            if (path.member_id != member_id) continue;
            auto it = session_map_.find(sid);
            // A login that on_stun_login_ok has not handled yet has no session_map_ entry; udp4_
            // can stand in because the services share one session table.
            logged.emplace_back(sid, it != session_map_.end() && it->second.service ? it->second.service : udp4_);
        }
    }
    for (const auto& [sid, svc] : logged) {
        if (svc) svc->disconnect(sid);
        forget_session(sid);
    }
    std::shared_ptr<udp_service> six = udp6();
    auto drop = [&](const std::shared_ptr<udp_service>& svc, const std::string& key) {
        if (!svc) return;
        const uint32_t sid = svc->find_session_by_ipport(key);
        if (sid == udp_service::kNoSession) return;
        svc->disconnect(sid);
        forget_session(sid);
    };
    for (const auto& list : {v4, v6}) {
        for (const auto& [ip, port] : list) {
            drop(udp4_, combind_ip_port(P2P_FAMILY_V4, ip, port));
            drop(six, combind_ip_port(P2P_FAMILY_V6, ip, port));
            std::vector<udp_stun_info> probes;
            {
                std::lock_guard<std::mutex> g(mu_);
                auto m = prediction_.find(member_id);
                if (m != prediction_.end())
                    for (auto& [i, info] : m->second)
                        if (info.service) probes.push_back(info);
            }
            if (!probes.empty()) {
                const std::string key = combind_ip_port(P2P_FAMILY_V4, ip, port);
                loop_->queue_in_loop([this, probes, key] {
                    for (const auto& p : probes) {
                        const uint32_t sid = p.service->find_session_by_ipport(key);
                        if (sid == udp_service::kNoSession) continue;
                        p.service->disconnect(sid);
                        forget_session(sid);
                    }
                });
            }
        }
    }
    return P2P_OK;
}

// --- queries -----------------------------------------------------------------

bool p2p_stun::get_p2p_props(uint32_t sid, std::string& ip, uint16_t& port)
{
    std::shared_ptr<udp_service> svc = session_service(sid);
    return svc && svc->get_session_props(sid, ip, port) == P2P_OK;
}

void p2p_stun::get_p2p_connections(std::vector<p2p_connection>& out)
{
    client4_.get(out);
    server4_.get(out);
    client6_.get(out);
    server6_.get(out);
}

// Lists the sessions of the services in prediction_. The pointers are copied under mu_ and queried
// after it is released; results are appended, so what the caller's lists already hold stays.
void p2p_stun::get_base_connections(std::list<std::pair<std::string, uint32_t>>& connecting,
                                    std::list<std::pair<std::string, uint32_t>>& connected)
{
    std::vector<std::shared_ptr<udp_service>> services;
    {
        std::lock_guard<std::mutex> g(mu_);
        for (const auto& [mbr, entries] : prediction_)
            for (const auto& [i, info] : entries)
                if (info.service) services.push_back(info.service);
    }
    for (const auto& s : services) {
        std::map<std::string, uint32_t> a, b;
        s->get_connecting_sessions(a);
        s->get_connected_sessions(b);
        connecting.insert(connecting.end(), a.begin(), a.end());
        connected.insert(connected.end(), b.begin(), b.end());
    }
}

// Returns -1 when no path is found. The order of choice is the IPv4 mark, the IPv6 mark, another
// IPv4 login, then another IPv6 login.
int p2p_stun::find_mbr_p2p_id(uint32_t member_id)
{
    // The session that logged in as the member's path, never one found by
    // the path's address alone: when both ends connected at once a second
    // session to the same address (the connection that lost the crossing)
    // stays open until its login is refused, and it carries nothing.
    const bool has4 = has_path(member_id, false);
    const bool has6 = has_path(member_id, true);
    if (!has4 && !has6) return -1;
    std::lock_guard<std::mutex> g(mu_);
    auto held = [&](uint32_t sid) {
        auto it = logged_in_.find(sid);
        return sid != 0 && it != logged_in_.end() && it->second.member_id == member_id &&
               (it->second.v6 ? has6 : has4);
    };
    // The path reported for the member first, as its frames name it.
    auto rec = records_.find(member_id);
    if (rec != records_.end())
        for (uint32_t mark : {rec->second.v4_mark, rec->second.v6_mark})
            if (held(mark)) return static_cast<int>(mark);
    int six = -1;
    for (const auto& [sid, path] : logged_in_) {
        if (!held(sid)) continue;
        if (!path.v6) return static_cast<int>(sid);
        if (six < 0) six = static_cast<int>(sid);
    }
    return six;
}

// With IPv4 preferred, an IPv6 mark alone is not success: v4_mark 0 and v6_mark 12 give false, but
// true when IPv4 is not preferred.
bool p2p_stun::is_stun_success(uint32_t member_id)
{
    std::lock_guard<std::mutex> g(mu_);
    auto it = records_.find(member_id);
    if (it == records_.end()) return false;
    return it->second.v4_mark != 0 || (it->second.v6_mark != 0 && !ipv4_first_.load());
}

// Swaps rather than copies, so the caller's map holds the previous links afterwards.
void p2p_stun::update_encrypto_links(std::map<uint32_t, int>& links)
{
    std::lock_guard<std::mutex> g(mu_);
    encrypt_links_.swap(links);
}

// 0 is the answer both for a member not listed and for one listed with 0.
int p2p_stun::is_encrypt_link(uint32_t member_id)
{
    std::lock_guard<std::mutex> g(mu_);
    auto it = encrypt_links_.find(member_id);
    return it == encrypt_links_.end() ? 0 : it->second;
}
