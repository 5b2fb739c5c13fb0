// The client's session with the P2P forward server of one family, over the
// acceptor's UDP session service of that family. It learns this client's
// public address and forward index and relays to other members by index;
// everything it learns goes to its owner through seven callbacks.
//
// The session side here (state, fields, callbacks, the inputs the router
// hands over) is what the acceptor wires; the login exchange and the forward
// messages are in p2p_server_connect_login.cpp, the public-TTL probe in
// p2p_server_connect_probe.cpp, the wire forms in p2p_server_connect_msg.h.
//
// A disconnect, or a refused or malformed login reply, brings the session
// back to p2p_server_init, so the owner's next login starts afresh.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "minivpn/p2p/p2pcommon.h"
#include "minivpn/p2p/udp_service.h"
#include "minivpn/p2p/upnp_port_mapper.h"
#include "netbase/thread.h"
#include "netlibs/kwstream/message_separation.h"
#include "platform/icmp/icmp_socket.h"

enum p2p_server_state : int {
    p2p_server_init = 0,
    p2p_server_connecting = 1,
    p2p_server_connect_ok = 2,
    p2p_server_login = 3,
    p2p_server_login_ok = 4,
    p2p_server_disconect = 5,
};
// The state's name as the log lines show it; "Unknown" for other values.
const char* p2p_server_state_name(int state);

// The seven ways the session reports to its owner. A set of them is
// swapped whole, so a report in flight on a stack thread never sees half
// of an old set and half of a new one.
struct p2p_server_callbacks {
    std::function<void(const std::string& public_ip, uint16_t public_port, uint32_t self_fwd_id)>
        login_success_callback;
    std::function<void()> login_error_callback;
    std::function<void(uint32_t reason)> disconnect_callback;
    // The member id is what the sender claims; its forward index is what the
    // server vouches for, so the owner can check one against the other.
    std::function<void(const char* data, uint32_t length, uint32_t sender_member_id, uint32_t sender_fwd_id)>
        recv_p2p_svr_fwd_callback;
    // No default: called only when set.
    std::function<void(uint32_t sender_fwd_id, uint32_t receiver_fwd_id, const char* data, uint32_t length)>
        recv_p2p_svr_fwd_ex_callback;
    std::function<void(uint32_t peer_fwd_id)> send_p2p_fwd_error_callback;
    std::function<void(uint32_t fwd_id, uint32_t member_id, uint32_t seq, uint32_t reserved)> p2p_fwd_pong_callback;

    // Each one writes the error line naming itself.
    static p2p_server_callbacks defaults();
};

class p2p_server_connect : public talk_base::Thread,
                           public talk_base::Runnable,
                           public CMessageSeparation_T<_ZOVO_MSG_HEAD, uint32_t> {
public:
    static constexpr uint32_t kNoSession = 0xFFFFFFFF;
    static constexpr uint32_t kMsgLoginReq = 0x60001;
    static constexpr uint32_t kMsgLoginRes = 0x60002;
    static constexpr uint32_t kMsgForward = 0x60010;
    static constexpr uint32_t kMsgForwardRes = 0x60011;

    p2p_server_connect(std::shared_ptr<udp_service> service, int family);
    ~p2p_server_connect() override;

    // Set-up by the acceptor: the local address text, then encrypt, member
    // id and the callbacks.
    void init(const std::string& local_address);
    void set_encrypt(int encrypt) { encrypt_.store(encrypt); }
    void set_member_id(uint32_t member_id) { member_id_.store(member_id); }
    void set_callbacks(const p2p_server_callbacks& callbacks);
    // Every callback back to its default.
    void reset_fun();
    // The gateway's port mapping (inert by default) and the probe's socket
    // maker (the system's raw socket by default); set before login.
    void set_upnp_manager(std::shared_ptr<IUPnPManager> upnp);
    using icmp_factory = std::function<std::unique_ptr<zv::platform::IIcmpSocket>()>;
    void set_icmp_factory(icmp_factory factory);

    p2p_errcode login(const std::string& server_address, const std::string& key);
    p2p_errcode send_fwd(uint32_t peer_fwd_id, const char* data, uint32_t length, bool need_ack);
    p2p_errcode send_fwd_ping(uint32_t peer_fwd_id, uint32_t seq, uint32_t reserved);
    int get_p2pserver_rtt();

    // Forgets what one login learnt; state, hop count and callbacks stay.
    void clear();
    // clear, the port mappings closed, default callbacks, the service let go.
    void reset();

    // From the acceptor's router, for events of this session's id.
    void input_on_connect(uint32_t sid, bool as_client);
    void input_on_disconnect(uint32_t sid, uint32_t reason);
    void input_on_receive(uint32_t sid, const char* data, uint32_t length);

    int family() const { return family_; }
    int encrypt() const { return encrypt_.load(); }
    uint32_t member_id() const { return member_id_.load(); }
    uint32_t session_id() const { return session_id_.load(); }
    int state() const { return state_.load(); }
    std::string server_address();
    std::string local_address();
    std::string public_address();
    uint16_t public_port();
    uint32_t self_fwd_id();
    bool forward_supported();
    uint8_t hop_count() const { return hop_count_.load(); }
    std::shared_ptr<udp_service> service();

    // The probe of the hops between this host and its public address, on the
    // object's own thread; nothing when the count is known already.
    void check_public_ttl();
    // One probe on `socket` (open): an echo request to public_ip and its
    // reply; the hop count found (0: none) is also kept.
    uint8_t run_get_public_ttl(zv::platform::IIcmpSocket& socket, const std::string& public_ip);
    static constexpr int kProbeTimeoutMs = 5000;
    static constexpr int kProbeTtl = 64;

    const void* GetSeparationMessageMap(unsigned long& row_size) override;
    bool OnSeparationMessage(int row, const void* body, unsigned long length, uint32_t sid) override;
    // The probe thread's body (the runnable); the thread's own Run stays.
    using talk_base::Thread::Run;
    void Run(talk_base::Thread* thread) override;

protected:
    std::shared_ptr<const p2p_server_callbacks> callbacks();
    bool on_svr_login(const void* body, unsigned long length, uint32_t sid);
    bool on_svr_fwd_data(const void* body, unsigned long length, uint32_t sid);
    bool on_svr_fwd_res(const void* body, unsigned long length, uint32_t sid);
    // Hands the login request to the server once the session is up.
    void send_login_request(uint32_t sid);
    void close_port_mappings();
    // Drops the session with the server after a refused or malformed reply.
    void fail_login(uint32_t sid);
    std::shared_ptr<IUPnPManager> upnp();
    // The probe thread, when it runs, is stopped.
    void stop_probe();
    void stop_probe_locked();

    mutable std::mutex mu_;
    std::shared_ptr<udp_service> service_;
    std::atomic<int> encrypt_{0};
    std::atomic<uint32_t> member_id_{0};
    std::string server_address_;
    std::string key_;
    std::atomic<uint32_t> session_id_{kNoSession};
    std::atomic<int> state_{p2p_server_init};
    bool forward_supported_ = false;
    std::string public_address_;
    uint16_t public_port_ = 0;
    uint32_t self_fwd_id_ = 0;
    std::string local_address_;
    std::shared_ptr<const p2p_server_callbacks> callbacks_;
    std::atomic<uint8_t> hop_count_{0};
    std::atomic<int> probe_socket_{-1};
    std::shared_ptr<IUPnPManager> upnp_;
    icmp_factory icmp_factory_;
    // The probe's socket while it runs, so that stop_probe can shut it.
    std::shared_ptr<zv::platform::IIcmpSocket> probe_;
    std::atomic<bool> probe_stop_{false};
    // Starts and stops of the probe thread, from the stack's thread and the owner's.
    std::mutex probe_thread_mu_;
    const int family_;
};
