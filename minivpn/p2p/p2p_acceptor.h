// The one object through which the P2P manager drives the UDP side of
// peer-to-peer: the event loop, one session table shared by an IPv4 and an
// IPv6 session service, the hole-punching engine, one P2P-server session per
// family and one event router per service, all reporting to one listener.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/lock.h"
#include "minivpn/p2p/event_loop_thread.h"
#include "minivpn/p2p/p2p_server_connect.h"
#include "minivpn/p2p/p2p_stun.h"
#include "minivpn/p2p/p2pcommon.h"
#include "minivpn/p2p/session_mgr.h"
#include "minivpn/p2p/udp_service.h"
#include "netbase/ipaddress.h"

class p2p_acceptor_listener {
public:
    virtual void on_login_p2p_svr(const std::string& public_ip, uint16_t public_port, uint32_t self_fwd_id) = 0;
    virtual void on_login_p2p_svr6(const std::string& public_ip, uint16_t public_port, uint32_t self_fwd_id) = 0;
    virtual void on_login_error_p2p_svr() = 0;
    virtual void on_login_error_p2p_svr6() = 0;
    virtual void on_disconnect_p2p_svr(uint32_t reason) = 0;
    virtual void on_disconnect_p2p_svr6(uint32_t reason) = 0;
    // sender_member_id is what the sender claims, sender_fwd_id the index the
    // server relayed it from.
    virtual void on_recv_p2p_svr_fwd(const char* data, uint32_t length, uint32_t sender_member_id,
                                     uint32_t sender_fwd_id) = 0;
    virtual void on_recv_p2p_svr_fwd_ex(uint32_t sender_fwd_id, uint32_t receiver_fwd_id, const char* data,
                                        uint32_t length)
    {
        (void)sender_fwd_id, (void)receiver_fwd_id, (void)data, (void)length;
    }
    virtual void on_send_p2p_fwd_error(uint32_t peer_fwd_id) = 0;
    virtual void on_send_p2p_fwd_error6(uint32_t peer_fwd_id) = 0;
    virtual void on_login_client(uint32_t p2p_id, uint32_t member_id) = 0;
    virtual void on_login_client_ex(uint32_t p2p_id, uint32_t member_id, bool is_relay, const std::string& ip,
                                    uint16_t port, uint16_t local_port) = 0;
    virtual void on_login_client_ex6(uint32_t p2p_id, uint32_t member_id, bool is_relay, const std::string& ip,
                                     uint16_t port) = 0;
    virtual void on_disconnect_client(uint32_t p2p_id, uint32_t member_id) = 0;
    virtual void on_disconnect_client_ex(uint32_t p2p_id, uint32_t member_id, bool is_relay) = 0;
    virtual void on_recv_client(const char* data, uint32_t length, uint32_t p2p_id, uint32_t member_id) = 0;
    virtual void on_pong(uint32_t a, uint32_t b, uint32_t c) = 0;
    virtual void on_p2p_pong(uint32_t p2p_id, uint32_t member_id, uint32_t seq, uint32_t reserved) = 0;
    virtual void on_p2p_fwd_pong(uint32_t peer_fwd_id, uint32_t member_id, uint32_t seq, uint32_t reserved) = 0;
    virtual void on_sys_error() = 0;
    virtual ~p2p_acceptor_listener() = default;
};

class p2p_acceptor;

// The router of one service: events of a server session's id go to that
// session, everything else to the hole-punching engine.
class p2p_listener : public udp_service_listener {
public:
    p2p_listener(p2p_acceptor* acceptor, std::shared_ptr<p2p_server_connect> svr4,
                 std::shared_ptr<p2p_server_connect> svr6, std::shared_ptr<p2p_stun> stun, int family);
    void on_connect(uint32_t sid, bool as_client) override;
    void on_disconnect(uint32_t sid, uint32_t reason) override;
    void on_receive(uint32_t sid, const char* data, uint32_t length) override;
    void on_receive_straight(uint32_t sid, const char* data, uint32_t length, uintptr_t user_value) override;
    void on_receive_stranger(const std::string& ip, uint16_t port, const char* data, uint32_t length) override;
    void on_sys_error() override;

private:
    // The server session whose id this is, or null.
    p2p_server_connect* server_of(uint32_t sid);
    int index() const { return family_ == P2P_FAMILY_V4 ? 0 : 1; }

    p2p_acceptor* acceptor_;
    std::shared_ptr<p2p_server_connect> svr4_, svr6_;
    std::shared_ptr<p2p_stun> stun_;
    const int family_;
};

class p2p_acceptor : public talk_base::MessageHandler {
public:
    static constexpr uint32_t kKeySize = 16;

    // `ss4` / `ss6`: socket servers the two services run on, `loop_ss` the
    // one of the event loop's own sockets (tests hand in in-memory ones);
    // none: the system's sockets.
    explicit p2p_acceptor(int prediction_budget, talk_base::SocketServer* ss4 = nullptr,
                          talk_base::SocketServer* ss6 = nullptr, talk_base::SocketServer* loop_ss = nullptr);
    ~p2p_acceptor() override;
    void OnMessage(talk_base::Message*) override {}

    bool init(p2p_acceptor_listener* listener, uint32_t member_id, uint32_t capacity, const std::string& ipv4,
              const std::string& ipv6, uint16_t port, int encrypt, bool stun_flag);
    void close();
    p2p::event_loop* get_event_loop();

    p2p_errcode login(const std::string& server_address, const std::string& key);
    p2p_errcode login6(const std::string& server_address, const std::string& key);
    p2p_errcode send_fwd(uint32_t peer_fwd_id, const char* data, uint32_t length, bool need_ack);
    p2p_errcode send_fwd6(uint32_t peer_fwd_id, const char* data, uint32_t length, bool need_ack);
    p2p_errcode send_fwd_ping(uint32_t peer_fwd_id, uint32_t seq, uint32_t reserved);
    int get_p2pserver_rtt();
    std::string get_host_and_port();
    std::string get_host_and_port6();
    uint32_t get_self_fwd_id();
    uint32_t get_self_fwd_id6();
    p2p_errcode get_local_address(std::string& local_ip, std::string& bound_ip, uint16_t& port);
    p2p_errcode get_local_address(talk_base::IPAddress& local_ip, talk_base::IPAddress& bound_ip, uint16_t& port);
    p2p_errcode get_local_address_v6(talk_base::IPAddress& local_ip, talk_base::IPAddress& bound_ip, uint16_t& port);
    p2p_errcode get_public_address(std::string& ip, uint16_t& port);
    p2p_errcode get_public_address(talk_base::IPAddress& ip, uint16_t& port);
    p2p_errcode get_public_address_v6(talk_base::IPAddress& ip, uint16_t& port);

    p2p_errcode stun(const std::string& public_ip, uint16_t public_port, const std::string& public_ip6,
                     uint16_t public_port6, const std::string& private_ip, const std::string& private_ip6,
                     uint16_t private_port, const p2p_key& peer_key, uint32_t member_id, int delay_ms);
    p2p_errcode stun(const talk_base::IPAddress& public_ip, uint16_t public_port, const talk_base::IPAddress& public_ip6,
                     uint16_t public_port6, const talk_base::IPAddress& private_ip,
                     const talk_base::IPAddress& private_ip6, uint16_t private_port, const p2p_key& peer_key,
                     uint32_t member_id, int delay_ms);
    p2p_errcode send_p2p(uint32_t p2p_id, const char* data, uint32_t length);
    p2p_errcode send_p2p_ping(uint32_t p2p_id, uint32_t seq, uint32_t reserved);
    p2p_errcode send_p2p_kcp(uint32_t p2p_id, const char* data, uint32_t length);
    p2p_errcode close_mbr_p2p(uint32_t member_id);
    int find_mbr_p2p_id(uint32_t member_id);
    bool dialling(uint32_t member_id);
    void get_base_connections(std::list<std::pair<std::string, uint32_t>>& v4,
                              std::list<std::pair<std::string, uint32_t>>& v6);
    void update_encrypto_links(std::map<uint32_t, int>& links);
    bool is_stun_success(uint32_t member_id);

    // Runs fn with the listener unless there is none. close() waits for
    // reports in flight, so none reaches the listener once close returned.
    template <class F>
    void report(F fn);
    // The listener as it is now (for the system-error task, which closes first).
    p2p_acceptor_listener* take_listener_for_sys_error();
    bool initialised();
    p2p::event_loop& loop() { return loop_; }
    const p2p_key& own_key() const { return own_key_; }
    std::shared_ptr<p2p_stun> stun_engine() { return stun_; }
    std::shared_ptr<udp_service> udp4() { return udp4_; }
    std::shared_ptr<udp_service> udp6() { return udp6_; }
    std::shared_ptr<session_mgr> sessions() { return sessions_; }
    std::shared_ptr<p2p_server_connect> server4();
    std::shared_ptr<p2p_server_connect> server6();

private:
    void install_callbacks();

    // Guards the server sessions, the routers and the flags.
    std::mutex state_mu_;
    std::atomic<p2p_acceptor_listener*> listener_{nullptr};
    std::atomic<int> reports_in_flight_{0};
    p2p::event_loop loop_;
    bool initialised_ = false;
    uint32_t member_id_ = 0;
    int encrypt_ = 0;
    std::shared_ptr<session_mgr> sessions_;
    std::shared_ptr<udp_service> udp4_;
    std::shared_ptr<udp_service> udp6_;
    CMutexLock lock_{"p2p_acceptor"};
    p2p_key own_key_{};
    std::shared_ptr<p2p_server_connect> svr4_;
    std::shared_ptr<p2p_server_connect> svr6_;
    std::shared_ptr<p2p_stun> stun_;
    std::shared_ptr<p2p_listener> router4_;
    std::shared_ptr<p2p_listener> router6_;
};
