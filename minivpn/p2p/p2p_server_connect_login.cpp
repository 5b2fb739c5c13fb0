// The server exchange of p2p_server_connect: login request and reply,
// forwards, forward pings and results, and the port mapping asked after an
// IPv4 login.
#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "base/logger/flogger.h"
#include "minivpn/p2p/p2p_server_connect.h"
#include "minivpn/p2p/p2p_server_connect_msg.h"
#include "netbase/ipaddress.h"
#include "vpn/vpn_public_func.h"

namespace msg = p2p_server_msg;

namespace {

// The refused-forward lines are written once per 10 s each, for all sessions
// of the process together.
std::atomic<int64_t> g_not_login_stamp{0};
// Each kind of refusal has its own stamp, so a burst of one does not silence the lines of the
// others.
std::atomic<int64_t> g_not_support_stamp{0};
std::atomic<int64_t> g_self_stamp{0};
constexpr int64_t kRefusedLogSeconds = 10;

using Row = SeparationMessageRow<p2p_server_connect, uint32_t>;

}  // namespace

// P2P_OK means only that the connection was started. The request goes out when input_on_connect
// runs, and the result reaches the owner through the callbacks once on_svr_login has read the
// reply.
p2p_errcode p2p_server_connect::login(const std::string& server_address, const std::string& key)
{
    if (state_.load() != p2p_server_init) {
        LOG_ERROR("[p2p_server_connect] p2p server status is not init on login(%s)!, status = %s",
                  family_name(family_), p2p_server_state_name(state_.load()));
        return P2P_ERR_REPEAT;
    }
    if (server_address.empty()) {
        LOG_WARN("[p2p_server_connect] try to connect p2p server(%s), but address is empty", family_name(family_));
        // The state is still p2p_server_init here, so the owner can call again with an address.
        return P2P_ERR_PARAM;
    }
    std::shared_ptr<udp_service> s = service();
    if (!s) return P2P_ERR_NO_INIT;
    LOG_INFO("[p2p_server_connect] try to connect p2p server(%s) when login (%s)", server_address.c_str(),
             family_name(family_));
    // Read once, so that the warning and the connection go by the same value even if set_encrypt
    // runs in between.
    const int encrypt = encrypt_.load();
    if (encrypt == 0)
        LOG_WARN("[p2p_server_connect] the p2p server(%s) session is not encrypted: its key crosses in clear",
                 family_name(family_));
    // Known before the connection can come up: its first event sends the
    // login request, which needs both.
    {
        std::lock_guard<std::mutex> g(mu_);
        server_address_ = server_address;
        key_ = key;
    }
    // Stored before connect, because the connect event may arrive on another thread before that
    // call returns; storing it afterwards could overwrite p2p_server_connect_ok.
    state_.store(p2p_server_connecting);
    // session_id_ goes in to receive the new session's id, which input_on_connect compares with
    // the id of the event.
    const p2p_errcode r = s->connect(server_address, encrypt, session_id_, family_, "");
    if (r != P2P_OK) {
        // Undoes the stored address and key and restores the state, so the owner can retry. This
        // failure is told by the return value alone, with no callback.
        clear();
        state_.store(p2p_server_init);
        return r;
    }
    return P2P_OK;
}

void p2p_server_connect::send_login_request(uint32_t sid)
{
    std::shared_ptr<udp_service> s = service();
    if (!s) return;
    std::string local = local_address();
    // A configured address wins and detection is the fallback, for IPv4 only. If both give nothing
    // the login still goes on, with 0 as the address.
    if (family_ == P2P_FAMILY_V4 && local.empty() && !detect_local_ip(local))
        LOG_ERROR("[p2p_server_connect] can not get local ip(%s) when server connected", family_name(family_));
    std::string ignored;
    // Only the bound port is wanted from the service; the address comes from the configuration or
    // the detection above.
    uint16_t local_port = 0;
    s->get_local(ignored, local_port);

    // No local address is sent as 0, which no server mistakes for an address.
    uint32_t local_v4 = 0;
    if (family_ == P2P_FAMILY_V4) {
        in_addr a{};
        if (::inet_pton(AF_INET, local.c_str(), &a) == 1) local_v4 = a.s_addr;
    }
    std::string local_v6;
    talk_base::IPAddress parsed;
    // The text is parsed and written out again, so the server gets one uniform form. An IPv4 or
    // unreadable text leaves local_v6 empty.
    if (!local.empty() && talk_base::IPFromString(local, &parsed) && parsed.family() == AF_INET6)
        local_v6 = parsed.ToString();

    std::string server, key;
    {
        // Both are copied under one lock, so the key is the one stored together with this server
        // address.
        std::lock_guard<std::mutex> g(mu_);
        server = server_address_;
        key = key_;
    }
    // login never stores an empty address, so an empty one means that a clear has run since and
    // there is no login left to send.
    if (server.empty()) {
        LOG_ERROR("[p2p_server_connect] on_connect, host and port is empty(%s)", family_name(family_));
        return;
    }
    const std::vector<uint8_t> m = msg::encode_login_req(local_v4, local_port, key, msg::login_params(server, local_v6));
    // The last argument asks for an acknowledged send, the place send_fwd fills with need_ack.
    const p2p_errcode r = s->send(sid, reinterpret_cast<const char*>(m.data()), static_cast<uint32_t>(m.size()), true);
    if (r != P2P_OK) {
        if (family_ == P2P_FAMILY_V4)
            LOG_ERROR("[p2p_server_connect] send error : on_connect for server(%s)", server.c_str());
        else
            LOG_ERROR("[p2p_server_connect] send error(ip6) : on_connect for server, errcode = %u", r);
    }
}

const void* p2p_server_connect::GetSeparationMessageMap(unsigned long& row_size)
{
    // The table is static, so the returned pointer stays valid after the call. The all-zero row
    // closes it; a new message needs its row before that one.
    static const Row kMap[] = {
        {msg::kLoginRes, 1, &p2p_server_connect::on_svr_login},
        {msg::kForward, 1, &p2p_server_connect::on_svr_fwd_data},
        {msg::kForwardRes, 1, &p2p_server_connect::on_svr_fwd_res},
        {0, 0, nullptr},
    };
    static_assert(sizeof(Row) == kRowSize, "a message map row is 32 bytes");
    // The caller gets an untyped pointer, so it needs the row size to step from one row to the
    // next.
    row_size = sizeof(Row);
    return kMap;
}

bool p2p_server_connect::OnSeparationMessage(int row, const void* body, unsigned long length, uint32_t sid)
{
    unsigned long row_size = 0;
    // Fetched through the same method that gave out the table, so that row indexes the very rows
    // it was counted in.
    const auto* table = static_cast<const Row*>(GetSeparationMessageMap(row_size));
    return CallRow(this, table, row, body, length, sid);
}

void p2p_server_connect::fail_login(uint32_t sid)
{
    // Uses the sid passed in and comes before clear, which resets session_id_ to kNoSession.
    if (std::shared_ptr<udp_service> s = service()) s->disconnect(sid);
    clear();
    // Ready for the owner's next login, which the callbacks may start.
    state_.store(p2p_server_init);
    std::shared_ptr<const p2p_server_callbacks> c = callbacks();
    // One failed login gives the owner two reports, the login error and then a disconnect with
    // reason 0. Both run without mu_ held.
    if (c && c->login_error_callback) c->login_error_callback();
    if (c && c->disconnect_callback) c->disconnect_callback(0);
}

// Accepts or refuses the login. A malformed body or a nonzero result goes through fail_login;
// otherwise the public address is worked out per family, stored with the forward index, and
// reported once the state allows sending.
bool p2p_server_connect::on_svr_login(const void* body, unsigned long length, uint32_t sid)
{
    msg::login_res res;
    if (!msg::decode_login_res(static_cast<const uint8_t*>(body), length, res)) {
        LOG_ERROR("[p2p_server_connect] receive invalid REMT_LOGIN_RES_STRUCT(%s)", family_name(family_));
        fail_login(sid);
        return false;
    }
    if (res.result != 0) {
        LOG_ERROR("[p2p_accpetor] login p2p server failed(%s) : 0x%x", family_name(family_), res.result);
        fail_login(sid);
        return false;
    }
    std::string public_ip;
    uint16_t public_port = 0;
    if (family_ == P2P_FAMILY_V4) {
        char text[INET_ADDRSTRLEN] = {};
        // The address is still in network byte order, as inet_ntop expects, and INET_ADDRSTRLEN
        // has room for the longest IPv4 text with its terminator.
        if (!::inet_ntop(AF_INET, &res.public_ipv4_be, text, sizeof text)) {
            LOG_ERROR("[p2p_server_connect] inet_ntop error when recv login response(%s)", family_name(family_));
            return false;
        }
        public_ip = text;
        public_port = res.public_port;
    } else {
        if (res.has_text) {
            talk_base::IPAddress v6;
            // Going through c_str() cuts the text at its first zero byte. The result is only
            // logged; public_ip is not taken from it.
            const std::string shown = res.text.c_str();
            if (shown.empty() || (talk_base::IPFromString(shown, &v6) && v6.family() == AF_INET6))
                LOG_INFO("[p2p_server_connect] mirror ip6 value(from forward server) is %s", shown.c_str());
            else
                LOG_INFO("[p2p_server_connect] mirror ip6 value(from forward server) is not IPv6, clean it: %s",
                         shown.c_str());
        }
        LOG_WARN("[p2p_server_connect] no owner public ipv6 address be returned, need to get it myself");
        // The fallback target for finding this host's outgoing IPv6 address. The server's own
        // address replaces it when the session can give one.
        std::string server_ip = VpnIPHelper::ProbeTargetV6();
        uint16_t server_port = 0;
        std::shared_ptr<udp_service> s = service();
        if (!s || s->get_session_props(sid, server_ip, server_port) != P2P_OK) {
            LOG_ERROR("[p2p_server_connect] get p2pserver ip(v6) failed, sid = %u", sid);
            // Set again in case the failed call changed it.
            server_ip = VpnIPHelper::ProbeTargetV6();
        }
        // A failure here does not fail the login: the state still becomes p2p_server_login_ok. On
        // IPv6 the reported port is 0 either way.
        if (get_output_ipv6(server_ip.c_str(), public_ip))
            LOG_INFO("[p2p_server_connect] get output ipv6 success, ip = %s", public_ip.c_str());
        else
            LOG_WARN("[p2p_server_connect] get output ipv6 failed");
    }
    // With forwarding off the index counts as 0 whatever the reply holds: an index of 7 is then
    // stored and reported as 0.
    const uint32_t self_id = res.forward_supported ? res.self_fwd_id : 0;
    {
        // Stored under one lock, so send_fwd and send_fwd_ping never pair the support flag of one
        // login with the index of another.
        std::lock_guard<std::mutex> g(mu_);
        forward_supported_ = res.forward_supported;
        public_address_ = public_ip;
        public_port_ = public_port;
        self_fwd_id_ = self_id;
    }
    if (family_ == P2P_FAMILY_V4) {
        // The probe runs on the object's own thread, so the login does not wait for its reply.
        check_public_ttl();
        std::string local = local_address();
        // Asked again, because send_login_request keeps a detected address to itself and does not
        // store it in local_address_.
        if (local.empty()) detect_local_ip(local);
        std::string ignored;
        uint16_t local_port = 0;
        if (std::shared_ptr<udp_service> s = service()) s->get_local(ignored, local_port);
        // Asks for the port the server saw to lead to the bound one: seen as 40000 and bound to
        // 5000, the call is AddNat(40000, local, 5000).
        if (std::shared_ptr<IUPnPManager> u = upnp()) u->AddNat(public_port, local.c_str(), local_port, "UDP");
    }
    // Comes before the callback, so that an owner that calls send_fwd from login_success_callback
    // is not refused with P2P_ERR_NO_LOGIN.
    state_.store(p2p_server_login_ok);
    LOG_INFO("[p2p_server_connect] login p2p server OK(%s), sid %u, public ip %s:%u, udp forward support %s, my index "
             "%d",
             family_name(family_), sid, public_ip.c_str(), static_cast<unsigned>(public_port),
             res.forward_supported ? "ON" : "OFF", static_cast<int>(self_id));
    std::shared_ptr<const p2p_server_callbacks> c = callbacks();
    if (c && c->login_success_callback) c->login_success_callback(public_ip, public_port, self_id);
    return true;
}

// Wraps one frame for another member and hands it to the server session. The checks run in a fixed
// order (login, forward support, own index, length, service), and the first that fails decides the
// error code.
p2p_errcode p2p_server_connect::send_fwd(uint32_t peer_fwd_id, const char* data, uint32_t length, bool need_ack)
{
    uint32_t self_id = 0;
    bool supported = false;
    {
        // Index and support flag are copied together, so that both come from the same login.
        std::lock_guard<std::mutex> g(mu_);
        self_id = self_fwd_id_;
        supported = forward_supported_;
    }
    const uint32_t member = member_id_.load();
    if (state_.load() != p2p_server_login_ok) {
        if (log_once_per(g_not_login_stamp, kRefusedLogSeconds))
            LOG_ERROR("[p2p_server_connect] not login when send fwd, member id = %u, self id fwd id = %u, peer fwd id = "
                      "%u, need ack = %u, family = %s",
                      member, self_id, peer_fwd_id, need_ack ? 1u : 0u, family_name(family_));
        return P2P_ERR_NO_LOGIN;
    }
    if (!supported) {
        if (log_once_per(g_not_support_stamp, kRefusedLogSeconds))
            LOG_ERROR("[p2p_server_connect] not support forward when send fwd, member id = %u, self id fwd id = %u, "
                      "peer fwd id = %u, need ack = %u, family = %s",
                      member, self_id, peer_fwd_id, need_ack ? 1u : 0u, family_name(family_));
        return P2P_ERR_NOT_SUPPORT;
    }
    // A frame to this member's own index is refused here and does not go out to the server.
    if (peer_fwd_id == self_id) {
        if (log_once_per(g_self_stamp, kRefusedLogSeconds))
            LOG_ERROR("[p2p_server_connect] peer fwd id == self id, when send fwd, member id = %u, self id fwd id = %u, "
                      "peer fwd id = %u, need ack = %u, family = %u",
                      member, self_id, peer_fwd_id, need_ack ? 1u : 0u, static_cast<unsigned>(family_));
        return P2P_ERR_INSIDE;
    }
    // The length field is 16 bits and 0 means nothing: a frame outside that
    // could not arrive whole.
    if (!data || length == 0 || length > 0xFFFF) return P2P_ERR_PARAM;
    std::shared_ptr<udp_service> s = service();
    if (!s) return P2P_ERR_NO_INIT;
    // After the check above the cast loses nothing; without it a length of 65536 would become 0.
    const std::vector<uint8_t> m =
        msg::encode_forward(self_id, peer_fwd_id, msg::kFwdData, member, data, static_cast<uint16_t>(length));
    // The result tells only how the local send went. An index the server reports back comes later,
    // through on_svr_fwd_res and send_p2p_fwd_error_callback.
    return s->send(session_id_.load(), reinterpret_cast<const char*>(m.data()), static_cast<uint32_t>(m.size()),
                   need_ack);
}

// Refuses in the same order as send_fwd, but without log lines. The answer arrives at
// p2p_fwd_pong_callback with seq and reserved unchanged, so the caller can match it to this ping.
p2p_errcode p2p_server_connect::send_fwd_ping(uint32_t peer_fwd_id, uint32_t seq, uint32_t reserved)
{
    uint32_t self_id = 0;
    bool supported = false;
    {
        std::lock_guard<std::mutex> g(mu_);
        self_id = self_fwd_id_;
        supported = forward_supported_;
    }
    if (state_.load() != p2p_server_login_ok) return P2P_ERR_NO_LOGIN;
    if (!supported) return P2P_ERR_NOT_SUPPORT;
    if (peer_fwd_id == self_id) return P2P_ERR_INSIDE;
    std::shared_ptr<udp_service> s = service();
    if (!s) return P2P_ERR_NO_INIT;
    const uint32_t member = member_id_.load();
    uint8_t payload[msg::kPingPayload];
    msg::encode_ping({member, seq, reserved}, payload);
    const std::vector<uint8_t> m =
        msg::encode_forward(self_id, peer_fwd_id, msg::kFwdPing, member, payload, msg::kPingPayload);
    // Sent without acknowledgement: a lost ping shows simply as a pong that does not come.
    return s->send(session_id_.load(), reinterpret_cast<const char*>(m.data()), static_cast<uint32_t>(m.size()),
                   false);
}

bool p2p_server_connect::on_svr_fwd_data(const void* body, unsigned long length, uint32_t sid)
{
    msg::forward f;
    if (!msg::decode_forward(static_cast<const uint8_t*>(body), length, f)) return false;
    // One set is taken for the whole message, so both data callbacks below come from the same set
    // even if the owner swaps them meanwhile.
    std::shared_ptr<const p2p_server_callbacks> c = callbacks();
    switch (f.kind) {
    case msg::kFwdData:
        if (c && c->recv_p2p_svr_fwd_callback)
            c->recv_p2p_svr_fwd_callback(reinterpret_cast<const char*>(f.payload), f.payload_length, f.member_id,
                                         f.sender_fwd_id);
        // Runs in addition to the callback above, not instead of it: an owner that sets both gets
        // each data frame twice, here with both indexes and no member id.
        if (c && c->recv_p2p_svr_fwd_ex_callback)
            c->recv_p2p_svr_fwd_ex_callback(f.sender_fwd_id, f.receiver_fwd_id,
                                            reinterpret_cast<const char*>(f.payload), f.payload_length);
        return true;
    case msg::kFwdPing: {
        // Checked before the copy below, which reads the ping's bytes 4 to 11.
        if (f.payload_length < msg::kPingPayload) {
            LOG_ERROR("[p2p_server_connect] res.payload_length (%u) < sizeof(VPNMSG_PING_REQ_STRUCT) (%u)",
                      static_cast<unsigned>(f.payload_length), static_cast<unsigned>(msg::kPingPayload));
            return false;
        }
        const uint32_t member = member_id_.load();
        uint8_t payload[msg::kPingPayload];
        // The pong carries this member's id in place of the asker's; the two zeros are
        // placeholders that the copy below overwrites.
        msg::encode_ping({member, 0, 0}, payload);
        // Sequence and reserved word go back as they came.
        std::memcpy(payload + 4, f.payload + 4, 8);
        // The two indexes change places: a ping from 7 to 9 is answered from 9 to 7. Taking them
        // from the frame spares a look at self_fwd_id_ under the lock.
        const std::vector<uint8_t> m = msg::encode_forward(f.receiver_fwd_id, f.sender_fwd_id, msg::kFwdPong, member,
                                                           payload, msg::kPingPayload);
        if (std::shared_ptr<udp_service> s = service())
            s->send(sid, reinterpret_cast<const char*>(m.data()), static_cast<uint32_t>(m.size()), false);
        return true;
    }
    case msg::kFwdPong: {
        msg::ping p;
        // Here decode_ping refuses a payload that is too short, so p is used only after it
        // succeeds.
        if (!msg::decode_ping(f.payload, f.payload_length, p)) {
            LOG_ERROR("[p2p_server_connect] res.payload_length (%u) < sizeof(VPNMSG_PING_RES_STRUCT) (%u)",
                      static_cast<unsigned>(f.payload_length), static_cast<unsigned>(msg::kPingPayload));
            return false;
        }
        // The sender of the pong is the member that was pinged, so its index is the one given to
        // send_fwd_ping.
        if (c && c->p2p_fwd_pong_callback) c->p2p_fwd_pong_callback(f.sender_fwd_id, p.member_id, p.seq, p.reserved);
        return true;
    }
    default:
        LOG_ERROR("[p2p_server_connect] unknown REMT_FORWARD_STRUCT::reserved %u", static_cast<unsigned>(f.kind));
        return false;
    }
}

bool p2p_server_connect::on_svr_fwd_res(const void* body, unsigned long length, uint32_t)
{
    uint32_t unknown = 0;
    if (!msg::decode_forward_res(static_cast<const uint8_t*>(body), length, unknown)) return false;
    std::shared_ptr<const p2p_server_callbacks> c = callbacks();
    // Passes on the index named in the server's reply. The send it concerns returned long before,
    // so the owner has to find the peer by this index.
    if (c && c->send_p2p_fwd_error_callback) c->send_p2p_fwd_error_callback(unknown);
    return true;
}
