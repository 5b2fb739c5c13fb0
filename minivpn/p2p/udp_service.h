// The reliable-UDP stack as a service of numbered sessions. Every
// connection, opened here or by a peer, gets an id from the shared session
// table; the upper layers address peers by that id only, and get the
// stack's events through one listener.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/lock.h"
#include "base/membuffer.h"
#include "minivpn/p2p/p2pcommon.h"
#include "minivpn/p2p/session_mgr.h"
#include "udplib3/udpstack.h"

class udp_service_listener {
public:
    virtual void on_connect(uint32_t sid, bool as_client) = 0;
    virtual void on_disconnect(uint32_t sid, uint32_t reason) = 0;
    virtual void on_receive(uint32_t sid, const char* data, uint32_t length) = 0;
    virtual void on_receive_straight(uint32_t sid, const char* data, uint32_t length, uintptr_t user_value) = 0;
    virtual void on_receive_stranger(const std::string& ip, uint16_t port, const char* data, uint32_t length) = 0;
    virtual void on_sys_error() = 0;
    virtual ~udp_service_listener() = default;
};

// The address key of a peer: "ip:port" for family 2, "[ip]:port" otherwise.
std::string combind_ip_port(int family, const std::string& ip, uint16_t port);

class udp_service : public CUdpStack {
public:
    static constexpr uint32_t kNoSession = 0xFFFFFFFF;
    static constexpr uintptr_t kAckedTag = 0x2345;
    static constexpr uintptr_t kUnackedTag = 0x1234;
    static constexpr int kConnectTimeoutMs = 90000;
    static constexpr uint32_t kKeepAliveMs = 10000;
    // The idle time-out of every reliable-UDP session the services open or
    // accept from now on (P2P-server and member sessions); 0 restores
    // kConnectTimeoutMs. Keep-alives go at least three times per time-out.
    static void set_idle_timeout_ms(uint32_t ms);
    static uint32_t idle_timeout_ms();
    // A server-side session from a peer key that is already connected is
    // replaced when the old one heard nothing for this long (a restarted
    // peer would otherwise wait for the old session's idle time-out).
    static constexpr uint64_t kReplaceSilentAfterMs = 15000;
    // Reason reported for a session replaced by a new one from the same peer.
    static constexpr uint32_t kReasonReplaced = 0x100;

    // `ss`: the socket server the stack's socket runs on (tests hand in an
    // in-memory one); none: the system's sockets.
    explicit udp_service(std::shared_ptr<session_mgr> sessions, talk_base::SocketServer* ss = nullptr);
    ~udp_service() override;

    bool init(const std::string& address, uint16_t port, int family);
    void close();
    void set_listener(std::shared_ptr<udp_service_listener> listener);

    p2p_errcode get_local(std::string& ip, uint16_t& port);
    p2p_errcode get_local(talk_base::IPAddress& ip, uint16_t& port);
    int get_local_family();
    int family() const { return family_.load(); }

    p2p_errcode connect(const std::string& host, uint16_t port, int encrypt, uint32_t& sid, int family,
                        const std::string& key);
    p2p_errcode connect(const std::string& address_port, int encrypt, uint32_t& sid, int family,
                        const std::string& key);
    // The same, for a caller whose session id other threads read: the id is
    // stored before the stack is asked to connect, so the connection's first
    // event already finds it there.
    p2p_errcode connect(const std::string& address_port, int encrypt, std::atomic<uint32_t>& sid, int family,
                        const std::string& key);
    // The same, telling `publish` the session id before the stack is asked
    // to connect (kNoSession when that then fails).
    p2p_errcode connect_publishing(const std::string& address_port, int encrypt, int family, const std::string& key,
                                   const std::function<void(uint32_t)>& publish);
    p2p_errcode disconnect(uint32_t sid);

    p2p_errcode get_session_props(uint32_t sid, std::string& ip, uint16_t& port);
    p2p_errcode set_session_user_data(uint32_t sid, uintptr_t value);
    p2p_errcode get_session_user_data(uint32_t sid, uintptr_t& value);
    uint32_t find_session_by_ipport(const std::string& peer_key);
    // A session with that peer, connecting or connected, either way.
    bool has_session(const std::string& peer_key);
    void get_connecting_sessions(std::map<std::string, uint32_t>& out);
    void get_connected_sessions(std::map<std::string, uint32_t>& out);
    int get_p2pserver_rtt(uint32_t sid);
    p2p_errcode set_straight_recv_processor(void* fn, void* context);

    p2p_errcode send(uint32_t sid, const char* data, uint32_t length, bool need_ack);
    p2p_errcode send_straight(uint32_t sid, const char* data, uint32_t length);
    p2p_errcode send(const std::string& ip, uint16_t port, const char* data, uint32_t length);
    // One datagram with its own IP TTL (IPv4); the socket's TTL for every
    // other datagram stays as it is. Sockets without a system socket send
    // it as any other.
    p2p_errcode send_with_ttl(const std::string& ip, uint16_t port, const char* data, uint32_t length, int ttl);

    // Copies of acked sends not yet reported done.
    size_t send_buffers_in_use() { return send_buffers_.count(); }
    std::shared_ptr<session_mgr> sessions() const { return sessions_; }
    // The send-failure lines are written once per 10 s process-wide; tests
    // start from a clean slate.
    static void reset_send_log_stamps_for_tests();

    // Stack events.
    void OnConnectOK(CSockItem* item, int incoming) override;
    void OnDisconnect(CSockItem* item, int reason) override;
    void OnRecieve(CSockItem* item, const char* data, int length) override;
    void OnRecieveStraight(CSockItem* item, const char* data, int length) override;
    void OnRecieveUnkownMsg(const talk_base::SocketAddress& from, const char* data, int length) override;
    void OnSendOk(CSockItem* item, void* tag, const char* data) override;
    void OnSendFailed(CSockItem* item, void* tag, const char* data, int code, int extra) override;
    void OnSysError() override;

private:
    std::shared_ptr<udp_service_listener> listener();
    std::string peer_key_of(CSockItem* item, uint16_t* real_port = nullptr);
    // The id a connection's events belong to, kNoSession when none.
    uint32_t sid_of(CSockItem* item);
    // With lock_ held: every trace of `key` -> `sid` gone from the maps.
    void unmap_locked(const std::string& key, uint32_t sid);
    void unmap_connection_locked(uint32_t sid);
    bool resolve(const std::string& host, int family, std::string& ip);
    bool split_address_port(const std::string& address_port, std::string& host, uint16_t& port);
    p2p_errcode connect_publishing(const std::string& host, uint16_t port, int encrypt, int family,
                                   const std::string& key, const std::function<void(uint32_t)>& publish);

    std::atomic<int> family_{2};
    std::mutex listener_mu_;
    std::shared_ptr<udp_service_listener> listener_;
    std::shared_ptr<session_mgr> sessions_;
    std::map<std::string, uint32_t> connecting_;
    std::map<std::string, uint32_t> connected_client_;
    std::map<std::string, uint32_t> connected_server_;
    // Which session each connection belongs to, so that no thread has to read
    // a value another one writes into the connection.
    std::map<SOCK_INDEX2, uint32_t> by_connection_;
    CMutexLock lock_{"udp_service"};
    // Held while a connect hands its connection to the stack, so that the
    // connection's first event waits until the session knows its key.
    std::recursive_mutex connect_mu_;
    buffer_manager send_buffers_;
};
