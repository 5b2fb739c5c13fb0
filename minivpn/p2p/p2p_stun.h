// Direct UDP paths between members. Once a reliable-UDP session to a
// member is up, the side that connected logs in with the key it holds for
// that address, the other side checks it against its own; from then on the
// session carries the member's frames and link pings. This class keeps the
// path tables, the per-member path marks and the map from session id to
// the service that carries it, and tells its owner of paths that come and
// go through five callbacks.
//
// A member has at most one path per address family. When both ends connect
// to each other at once over one pair of sockets, the connection opened by
// the member with the lower id is the one that logs in; the other end's is
// refused and closed, and its going takes nothing of the path with it.
//
// Locking: one mutex guards the member records, the session map, the
// prediction map, the encrypted links, the logged-in sessions and the
// connects under way; the stun table and the path tables have their own (a
// path table's is taken under the first, so that a path's check and its
// entry go together). None of them is held while a service, a callback or
// the event loop is called.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "minivpn/p2p/event_loop_thread.h"
#include "minivpn/p2p/p2p_mgr.h"
#include "minivpn/p2p/p2pcommon.h"
#include "minivpn/p2p/stun_mgr.h"
#include "minivpn/p2p/udp_service.h"
#include "minivpn/p2p/udp_stun_socket.h"
#include "netlibs/kwstream/message_separation.h"

// Which session an event is about: the member the carrying service was
// made for (0 on the shared services), the session id and the service
// index (0 shared IPv4, 1 shared IPv6, 2 and up a member's probe services).
struct p2p_stun_user_data {
    uint32_t member_id = 0;
    uint32_t session_id = 0;
    int index = 0;
};

struct p2p_stun_timer_info {
    uint32_t v4_public_sends = 0;
    uint32_t v4_private_sends = 0;
    uint32_t v6_public_sends = 0;
    uint32_t v6_private_sends = 0;
    uint32_t v4_mark = 0;  // session id of the IPv4 path in use, 0 none
    uint32_t v6_mark = 0;
    uint32_t prediction_budget = 0;
    uint32_t ports_index = 0;
    std::shared_ptr<p2p::invoke_timer> v4_public_timer;
    std::shared_ptr<p2p::invoke_timer> v4_private_timer;
    std::shared_ptr<p2p::invoke_timer> v6_public_timer;
    std::shared_ptr<p2p::invoke_timer> v6_private_timer;
    // Bumped whenever a family's timers stop, so a timer whose cancel is
    // still on its way to the loop does nothing when it fires.
    uint32_t v4_generation = 0;
    uint32_t v6_generation = 0;

    // The request under way: where the punches go, the key negotiated
    // through the relay and when the request came (ms of the clock, 0 none).
    std::string public_ip, public_ip6, private_ip, private_ip6;
    uint16_t public_port = 0, public_port6 = 0, private_port = 0;
    p2p_key peer_key{};
    std::vector<uint8_t> message;
    uint64_t requested_at_ms = 0;

    bool busy() const { return v4_public_timer || v4_private_timer || v6_public_timer || v6_private_timer; }
};

// What carries a session: a probe socket, its service, and the listener of
// that service; each may be empty.
struct udp_stun_info {
    std::shared_ptr<udp_stun_socket> probe_socket;
    std::shared_ptr<udp_service> service;
    std::shared_ptr<udp_service_listener> listener;
};

struct p2p_stun_callbacks {
    std::function<void(uint32_t p2p_id, uint32_t member_id, bool is_relay)> on_disconnect_client_callback;
    std::function<void(const char* data, uint32_t length, uint32_t p2p_id, uint32_t member_id)>
        on_recv_client_callback;
    std::function<void(uint32_t p2p_id, uint32_t member_id, bool is_relay, const std::string& ip, uint16_t port,
                       uint16_t local_port)>
        on_login_client_callback;
    std::function<void(uint32_t p2p_id, uint32_t member_id, bool is_relay, const std::string& ip, uint16_t port,
                       uint16_t local_port)>
        on_login_client6_callback;
    std::function<void(uint32_t p2p_id, uint32_t member_id, uint32_t seq, uint32_t reserved)> on_p2p_pong_callback;

    // Each one writes the error line naming itself.
    static p2p_stun_callbacks defaults();
};

class p2p_stun : public CMessageSeparation_T<_ZOVO_MSG_HEAD, p2p_stun_user_data> {
public:
    static constexpr uint32_t kMsgAuthReq = 0x80103;
    static constexpr uint32_t kMsgAuthRes = 0x80104;
    static constexpr uint32_t kMsgData = 0x80007;
    static constexpr uint32_t kMsgPingReq = 0x80118;
    static constexpr uint32_t kMsgPingRes = 0x80119;
    static constexpr size_t kAuthReqSize = 20;
    static constexpr size_t kAuthResSize = 4;
    static constexpr size_t kPingSize = 12;
    enum auth_result : uint32_t {
        RES_OK = 0,
        RES_INVALID_KEY = 1,
        RES_EXIST = 2,
    };

    p2p_stun(p2p::event_loop* loop, std::shared_ptr<udp_service> udp4, int port_end, int port_start,
             int prediction_budget);
    ~p2p_stun() override;

    void init(uint32_t member_id, uint32_t capacity, const std::string& bind_address, const p2p_key& own_key,
              bool rsa, bool flag);
    void set_udp6_service(std::shared_ptr<udp_service> udp6);
    void set_callbacks(const p2p_stun_callbacks& callbacks);
    void reset_fun();
    // Back to the state after construction: paths, records, tables and
    // callbacks gone, the IPv6 service let go.
    void reset();

    void set_public_address(const std::string& ip, int8_t ttl);
    void set_ipv4_first(bool on) { ipv4_first_.store(on); }
    bool ipv4_first() const { return ipv4_first_.load(); }
    uint32_t own_member_id() const { return member_id_.load(); }
    stun_mgr& stun_table() { return stun_table_; }
    // The port range and budget the port prediction works with.
    int port_range_end() const { return port_end_; }
    int port_range_start() const { return port_start_; }
    int prediction_budget() const { return prediction_budget_; }

    p2p_errcode stun(const std::string& public_ip, uint16_t public_port, const std::string& public_ip6,
                     uint16_t public_port6, const std::string& private_ip, const std::string& private_ip6,
                     uint16_t private_port, const p2p_key& peer_key, uint32_t member_id, int delay_ms);

    // Punching limits.
    static constexpr int kMaxBusyMembers = 60;
    static constexpr int kPlainSends = 5;
    static constexpr int kPlainIntervalMs = 200;
    static constexpr int kPredictionIntervalMs = 100;
    static constexpr uint32_t kProbeLimit = 64;
    static constexpr int64_t kProbeCoolDownSeconds = 900;
    // A punch naming a member is heard only this long after this side asked
    // to punch toward it.
    static constexpr uint64_t kRequestLifetimeMs = 60000;

    // What the manager sets before a request: the NAT types and the switch
    // of the port prediction.
    void set_local_nat_type(uint32_t type);
    void set_peer_nat_type(uint32_t member_id, uint32_t type);
    void set_collide_enabled(bool on);
    // What prediction services run on; by default each has system sockets.
    // Tests make in-memory socket servers here.
    void set_service_socket_factory(std::function<std::shared_ptr<talk_base::SocketServer>()> factory);
    // Posts the release of the member's probe sockets and prediction
    // services; with an address, the session to it on them goes first.
    void close_stun_mgr(uint32_t member_id, const std::string& ip, uint16_t port);
    // The probe sockets' handlers (punch and connect request).
    void input_recv_stranger2(const std::string& ip, uint16_t port, uint16_t local_port, const char* data,
                              uint32_t length, uint32_t member_id, int index);
    void input_recv_connect(const std::string& ip, uint16_t port, uint16_t local_port, const char* data,
                            uint32_t length, uint32_t member_id, int index);

    // State, for the tests and the state dump.
    bool member_record(uint32_t member_id, p2p_stun_timer_info& out);
    uint32_t probe_count();
    int64_t collide_time();
    size_t prediction_entries(uint32_t member_id);
    std::vector<uint16_t> port_list();
    uint32_t shuffle_count();

    // Inputs from the services.
    void input_on_connect(uint32_t sid, bool as_client, uint32_t member_id, int index);
    void input_on_disconnect(uint32_t sid, uint32_t reason, uint32_t member_id, int index);
    bool input_on_receive(uint32_t sid, const char* data, uint32_t length, uint32_t member_id, int index);
    void input_on_receive_straight(uint32_t sid, const char* data, uint32_t length, uintptr_t user_value,
                                   uint32_t member_id, int index);
    void input_recv_stranger(const std::string& ip, uint16_t port, const char* data, uint32_t length,
                             uint32_t member_id, int index);

    p2p_errcode send_p2p(uint32_t sid, const char* data, uint32_t length);
    p2p_errcode send_p2p_kcp(uint32_t sid, const char* data, uint32_t length);
    p2p_errcode send_p2p_ping(uint32_t sid, uint32_t seq, uint32_t reserved);
    p2p_errcode close_mbr_p2p(uint32_t member_id);
    bool get_p2p_props(uint32_t sid, std::string& ip, uint16_t& port);
    void get_p2p_connections(std::vector<p2p_connection>& out);
    void get_base_connections(std::list<std::pair<std::string, uint32_t>>& connecting,
                              std::list<std::pair<std::string, uint32_t>>& connected);
    int find_mbr_p2p_id(uint32_t member_id);
    // Whether a session this side opened toward the member still waits for
    // its login's answer.
    bool dialling(uint32_t member_id);
    bool is_stun_success(uint32_t member_id);
    void update_encrypto_links(std::map<uint32_t, int>& links);
    int is_encrypt_link(uint32_t member_id);
    // The member's path marks; false when it has no record.
    bool path_marks(uint32_t member_id, uint32_t& v4_mark, uint32_t& v6_mark);

    const void* GetSeparationMessageMap(unsigned long& row_size) override;
    bool OnSeparationMessage(int row, const void* body, unsigned long length, p2p_stun_user_data extra) override;

    // Message handlers (rows of the message map).
    bool on_client_login_req(const void* body, unsigned long length, p2p_stun_user_data u);
    bool on_client_login_res(const void* body, unsigned long length, p2p_stun_user_data u);
    bool on_client_data(const void* body, unsigned long length, p2p_stun_user_data u);
    bool on_client_ping(const void* body, unsigned long length, p2p_stun_user_data u);
    bool on_client_pong(const void* body, unsigned long length, p2p_stun_user_data u);

private:
    struct alive_token {
        std::mutex mu;
        bool alive = true;
    };
    // Runs fn on the loop after delay_ms unless this engine is gone or the
    // family's timers stopped meanwhile.
    std::shared_ptr<p2p::invoke_timer> arm(uint32_t member_id, bool v6, int delay_ms, std::function<void()> fn);
    // Arms fn into the member's timer slot, unless that family's timers
    // stopped since `generation` was read.
    void schedule(uint32_t member_id, int slot, uint32_t generation, int delay_ms, std::function<void()> fn);
    p2p_errcode on_stun_public(uint32_t member_id, int delay_ms);
    p2p_errcode on_stun_public_v6(uint32_t member_id, int delay_ms);
    p2p_errcode start_public_later(uint32_t member_id, bool v6, int delay_ms);
    p2p_errcode on_stun(uint32_t member_id);
    p2p_errcode on_stun_v6(uint32_t member_id);
    p2p_errcode on_stun_private(uint32_t member_id);
    p2p_errcode on_stun_private_v6(uint32_t member_id);
    p2p_errcode spray_step(uint32_t member_id, bool registered);
    p2p_errcode probe_step(uint32_t member_id);
    // With mu_ held.
    void shuffle_locked();
    // The member has a path of that family, in either table (the tables'
    // own locks: may be called with mu_ held).
    bool has_path(uint32_t member_id, bool v6);
    // The connect a punch asks for, from `svc` to the sender.
    void connect_to_puncher(const std::shared_ptr<udp_service>& svc, const std::string& address_key,
                            uint32_t member_id, const p2p_key& key);
    // The member a punch naming `member_id` from `ip` may come from: a
    // request under way toward it and `ip` one of its addresses; its key.
    bool punch_allowed(uint32_t member_id, const std::string& ip, const p2p_key& message_key, p2p_key& key);
    void handle_punch(const std::shared_ptr<udp_service>& svc, const std::string& ip, uint16_t port,
                      const char* data, uint32_t length, int index);
    std::shared_ptr<udp_service> make_prediction_service(uint32_t member_id, int index, uint16_t local_port);
    void release_prediction(uint32_t member_id, const std::string& ip, uint16_t port);

    std::shared_ptr<const p2p_stun_callbacks> callbacks();
    std::shared_ptr<udp_service> udp6();
    // The service of (member, index); null when there is none.
    std::shared_ptr<udp_service> get_udp_svr(uint32_t member_id, int index);
    std::shared_ptr<udp_service> session_service(uint32_t sid);
    p2p_errcode send_message(const std::shared_ptr<udp_service>& svc, uint32_t sid, uint32_t type, bool vpn_word,
                             const void* body, size_t length, bool need_ack);
    void answer_login(const std::shared_ptr<udp_service>& svc, uint32_t sid, uint32_t result);
    bool session_member(const std::shared_ptr<udp_service>& svc, uint32_t sid, uint32_t& member_id);
    bool logged_in(uint32_t sid);
    // With mu_ held: a login from `member_id` over `svc` from `address_key`
    // crosses a connect this side has under way to the same address, and this
    // side's connection is the one to keep.
    bool dial_crosses_locked(uint32_t member_id, const udp_service* svc, const std::string& address_key);
    // Whether `sid` is still the member's logged-in path of that family.
    bool still_path_locked(uint32_t sid, uint32_t member_id, bool v6) const;
    // The session this side opened is done connecting (logged in, refused or
    // gone).
    void forget_dial(uint32_t sid);
    // Closes a session of `svc` that will never carry the member's path.
    void drop_session(const std::shared_ptr<udp_service>& svc, uint32_t sid);
    void post_path_up(uint32_t sid, int index, uint32_t member_id, const std::string& ip, uint16_t port,
                      uint16_t local_port, bool v6);
    void on_login_client(uint32_t sid, int index, uint32_t member_id, const std::string& ip, uint16_t port,
                         uint16_t local_port);
    void on_login_client6(uint32_t sid, int index, uint32_t member_id, const std::string& ip, uint16_t port,
                          uint16_t local_port);
    void on_stun_login_ok(uint32_t member_id, int index, uint32_t sid);
    // With mu_ held: the timers that stopping would cancel, to be cancelled
    // after the lock is let go.
    void take_timers_locked(p2p_stun_timer_info& rec, bool v4, bool v6,
                            std::vector<std::shared_ptr<p2p::invoke_timer>>& out);
    uint32_t p2p_id_for(uint32_t member_id, uint32_t sid);
    void forget_session(uint32_t sid);
    p2p_mgr& client_table(bool v6) { return v6 ? client6_ : client4_; }
    p2p_mgr& server_table(bool v6) { return v6 ? server6_ : server4_; }

    p2p::event_loop* loop_;
    std::shared_ptr<udp_service> udp4_;
    std::shared_ptr<udp_service> udp6_;
    std::atomic<uint32_t> member_id_{0};
    uint32_t capacity_ = 32767;
    std::string bind_address_;
    p2p_key own_key_{};
    std::string public_ip_;
    int8_t public_ttl_ = 0;
    std::atomic<bool> ipv4_first_{true};
    int port_end_, port_start_, prediction_budget_;

    std::mutex mu_;
    std::map<uint32_t, p2p_stun_timer_info> records_;
    std::map<uint32_t, udp_stun_info> session_map_;
    // member -> (index -> probe entry); filled by the port prediction.
    std::map<uint32_t, std::map<int, udp_stun_info>> prediction_;
    std::map<uint32_t, int> encrypt_links_;
    // Sessions whose login completed, each one the member's path of its
    // family and the one entry it holds in a path table; only they carry
    // data and pings.
    struct path_entry {
        uint32_t member_id = 0;
        bool v6 = false;
        bool as_client = false;
        std::string ip;
        uint16_t port = 0;
    };
    std::map<uint32_t, path_entry> logged_in_;
    // Sessions this side opens toward a member that punched it, until their
    // login is answered or they go. Both sides of a pair may connect to each
    // other at once over one pair of sockets; the connection opened by the
    // member with the lower id is the one that logs in (see dial_crosses).
    struct dial_entry {
        uint32_t member_id = 0;
        const udp_service* service = nullptr;
        std::string address_key;
        uint32_t sid = 0xFFFFFFFF;  // not known yet while the connect is handed over
    };
    std::map<uint64_t, dial_entry> dials_;
    uint64_t next_dial_ = 0;
    std::shared_ptr<const p2p_stun_callbacks> callbacks_;

    stun_mgr stun_table_;
    p2p_mgr client4_, server4_, client6_, server6_;

    // Punching and prediction (under mu_).
    uint32_t local_nat_type_ = 0;
    std::map<uint32_t, uint32_t> peer_nat_types_;
    bool collide_enabled_ = true;
    bool probe_limit_on_ = true;
    std::vector<uint16_t> ports_;
    uint32_t shuffle_count_ = 0;
    uint32_t probe_count_ = 0;
    int64_t collide_time_ = 0;
    std::mt19937 rng_;
    std::function<std::shared_ptr<talk_base::SocketServer>()> service_socket_factory_;
    std::shared_ptr<alive_token> alive_ = std::make_shared<alive_token>();
};
