// Direct TCP links between two members of a virtual network, made by TCP
// hole punching: each member listens on the local port of its connection to
// the P2P-TCP server (address and port reuse on) and connects out from that
// same port to the peer's private and public addresses, so a link comes up
// by an ordinary accept or by a TCP simultaneous open. An 8-byte pre-head
// names the member at each end; a login with the 16-byte key the peer got
// through the negotiation over the relay proves who connects; then the link
// carries data, ping, pong and keep-alive messages.
//
// Threads: every stream event, attempt step, login, keep-alive and
// disconnect runs on the reactor's worker. Stun, the sends, CloseMbrP2P and
// the queries may be called from any thread. The attempt lock and the
// connection lock are never held together, and no callback runs under
// either.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/reference.h"
#include "base/task.h"
#include "core/network/vpn_p2p_tcp_msg.h"
#include "core/services/p2p_records.h"
#include "netbase/ipaddress.h"
#include "netlibs/kwstream/binary_handler.h"
#include "netlibs/kwstream/message_separation.h"
#include "netlibs/kwstream/sockacceptor.h"
#include "netlibs/kwstream/sockstream.h"
#include "netlibs/kwstream/streamdecorator.h"
#include "netlibs/reactor/reactor.h"

using bytes_t = std::vector<uint8_t>;

class VpnP2PTcpManager;

// What the links and the reactor's tasks reach the manager through: once the
// manager is gone (cleared under the lock) their late events end there.
struct VpnP2PTcpLife {
    std::recursive_mutex mu;
    VpnP2PTcpManager* manager = nullptr;
    uint32_t mbrid = 0;
    p2p_tcp_msg::key16 key{};

    template <class F>
    void With(F&& f)
    {
        std::lock_guard<std::recursive_mutex> l(mu);
        if (manager) f(*manager);
    }
};
using VpnP2PTcpLifePtr = std::shared_ptr<VpnP2PTcpLife>;

// The socket stream of every outgoing connection of the TCP transport.
class VpnP2PTcpSockStream : public CSockStream {
public:
    VpnP2PTcpSockStream() : CSockStream(IBaseStream::StreamType_Connect) {}
    ~VpnP2PTcpSockStream() override;
};

// The pre-head stage of one connection: sends this member's pre-head
// (connecting roles), reads the peer's and hands the stream on to a client.
class VpnP2PTcpPretreat : public CDecoratorBase {
public:
    enum Role : int { kAccepted = 1, kPublic = 2, kPrivate = 3 };

    VpnP2PTcpPretreat(IBaseStream& inner, VpnP2PTcpLifePtr life, uint32_t peer_mbrid, int role);

    using CDecoratorBase::Handle;
    bool Handle(IBaseStream* stream, NotifyType type, IBuffer* buf, unsigned long number) override;
    int role() const { return m_role; }

private:
    void OnConnected();
    void OnReadDone(IBuffer* buf);

    VpnP2PTcpLifePtr m_life;
    uint32_t m_peer;
    int m_role;
    uint64_t m_got = 0;  // pre-head bytes arrived so far
    bool m_done = false;
};

// One member link from the pre-head on: the login, then the framed messages.
class VpnP2PTcpClient : public CBinaryHandler<_ZOVO_MSG_HEAD, 1ul, unsigned long>, public CStreamInterfaceProxy {
public:
    enum Role : int { kAccepted = 1, kPublic = 2, kPrivate = 3, kLoggedIn = 4 };

    VpnP2PTcpClient(IBaseStream& inner, VpnP2PTcpLifePtr life, CReactor* reactor, uint32_t peer_mbrid,
                    int role, const p2p_tcp_msg::key16& peer_key);
    ~VpnP2PTcpClient() override;

    bool OnReceive(IBuffer* buf) override;
    void OnDisconnect(uint32_t code) override;
    void OnConnect() override;

    const void* GetSeparationMessageMap(unsigned long& row_size) override;
    bool OnSeparationMessage(int row, const void* body, unsigned long length, IBuffer* extra) override;

    // The whole message, no time-out; the stream's result (-1 when closed).
    int64_t SendBytes(const void* data, size_t length);
    int64_t SendFrame(const void* frame, uint32_t length);
    // Marks the link closed by this side and closes the stream (reason 0).
    void CloseSelf();

    uint32_t conn_id() const { return m_connId.load(); }
    uint32_t peer() const { return m_peer; }
    int role() const { return m_role.load(); }
    bool closed() const { return m_closed.load(); }
    std::string peer_address() { return inner_ ? inner_->GetPeerName() : std::string(); }

private:
    friend class VpnP2PTcpManager;
    bool OnClientLoginReq(const void* body, unsigned long length, IBuffer*);
    bool OnClientLoginRes(const void* body, unsigned long length, IBuffer*);
    bool OnClientRecvData(const void* body, unsigned long length, IBuffer*);
    bool OnClientPing(const void* body, unsigned long length, IBuffer*);
    bool OnClientPong(const void* body, unsigned long length, IBuffer*);
    // Closes before login and lets the manager count the failure.
    void FailLogin();
    void DoKeepAlive();
    void StopKeepAlive();

    VpnP2PTcpLifePtr m_life;
    CReactor* m_reactor;
    std::atomic<uint32_t> m_connId{0};
    uint32_t m_peer;
    p2p_tcp_msg::key16 m_peerKey;
    std::atomic<bool> m_closed{false};
    std::atomic<bool> m_disconnectPending{false};
    std::mutex m_keepAliveMutex;
    CRefObj<ITask> m_keepAlive;
    std::atomic<int> m_role;
};

// One attempt toward one member.
class VpnP2PTcpStun : public IReference, public CReference {
public:
    ZV_IMPLEMENT_REFERENCE
    ~VpnP2PTcpStun() override = default;

    talk_base::IPAddress public_ip;
    uint16_t public_port = 0;
    talk_base::IPAddress private_ip;
    uint16_t private_port = 0;
    p2p_tcp_msg::key16 key{};
    uint32_t mbrid = 0;
    uint32_t public_delay = 0;
    CRefObj<VpnP2PTcpClient> public_client, private_client;
    CRefObj<VpnP2PTcpSockStream> public_stream, private_stream;
    uint8_t public_state = 0;  // 0 not started, 1 connecting, 2 logged in, 3 failed or abandoned
    uint8_t public_retries = 3;
    uint8_t private_state = 0;
    bool accepted = false;
    bool connected = false;
    bool cancelled = false;
};

// Accepts the links members open toward this one. Counted: its pending
// accept task holds it, so the manager may go while the reactor runs on.
class VpnP2PTcpServer : public CSockAcceptor, public IReference, public CReference {
public:
    explicit VpnP2PTcpServer(VpnP2PTcpManager* manager) : m_manager(manager) { SetCounted(true); }
    long AddRef() override { return AddRefImpl(); }
    long Release() override { return ReleaseImpl(); }
    bool OnAccept(CRefObj<CSockStream> stream) override;
    // No accepted stream reaches the manager after this returns.
    void Detach();

private:
    std::mutex m_mutex;
    VpnP2PTcpManager* m_manager;
};

class VpnP2PTcpManager : public CMessageSeparation_T<_ZOVO_MSG_HEAD, void*> {
public:
    // P2P result codes.
    static constexpr uint32_t kOk = 0;
    static constexpr uint32_t kErrInside = 0xC008001;
    static constexpr uint32_t kErrNoInit = 0xC008002;
    static constexpr uint32_t kErrParam = 0xC008005;
    static constexpr uint32_t kErrRepeat = 0xC008006;
    static constexpr uint32_t kErrNotExist = 0xC008008;
    static constexpr uint32_t kNoConnection = 0xFFFFFFFF;

    // Stream reason codes.
    static constexpr uint32_t kReasonBadPreHead = 0xE009;
    static constexpr uint32_t kReasonShortPreHead = 0xE034;
    static constexpr uint32_t kReasonAddress = 0xE032;

    static constexpr uint32_t kConnectTimeoutMs = 3000;
    static constexpr uint64_t kKeepAliveMs = 30000;
    // How long a negotiation vouches for the member's accepted links.
    static constexpr uint64_t kAcceptWindowMs = 60000;
    // Unacknowledged data beyond this ends a link (a dead NAT mapping).
    static constexpr unsigned kUserTimeoutMs = 90000;

    using LoginCallback = std::function<void(uint32_t conn_id, uint32_t mbrid)>;
    using DisconnectCallback = std::function<void(uint32_t conn_id, uint32_t mbrid, uint32_t new_primary)>;
    // The bytes are valid during the call only.
    using FrameCallback = std::function<void(const void* frame, uint32_t length, uint32_t mbrid)>;
    using PongCallback = std::function<void(uint32_t conn_id, uint32_t mbrid, uint32_t seq, uint32_t reserved)>;

    explicit VpnP2PTcpManager(CReactor& reactor);
    ~VpnP2PTcpManager() override;
    VpnP2PTcpManager(const VpnP2PTcpManager&) = delete;
    VpnP2PTcpManager& operator=(const VpnP2PTcpManager&) = delete;

    // The owner's callbacks; until set each does nothing. They run on the
    // reactor's worker, and never under a lock of this manager.
    void SetTcpLoginCallback(LoginCallback f);
    void SetTcpDisconnectCallback(DisconnectCallback f);
    void SetTcpFrameCallback(FrameCallback f);
    void SetTcpPongCallback(PongCallback f);

    bool Init(uint32_t mbrid);
    bool Start();
    bool StartListen();
    void StopListen();
    void Stop();
    void Close();

    uint32_t Stun(const std::string& public_ip, uint16_t public_port, const std::string& public_ipv6,
                  uint16_t public_port6, const std::string& private_ip, const std::string& private_ipv6,
                  uint16_t private_port, const bytes_t& key, uint32_t mbrid, uint32_t public_delay_ms);
    bool IsStunSuccess(uint32_t mbrid);
    uint32_t SendP2P(uint32_t conn_id, const void* frame, uint32_t length);
    uint32_t SendP2PPing(uint32_t conn_id, uint32_t seq, uint32_t reserved);
    uint32_t CloseMbrP2P(uint32_t mbrid);
    // One record per logged-in link, in connection-id order: the peer's
    // member id, IP and port.
    void GetP2PConnections(std::list<p2p_connection>& out);

    // A TCP connect from local_ip:local_port (any address when null, no bind
    // when both are unset) with address and port reuse on; with a tracker the
    // outcome arrives as the stream's connected or disconnected notification.
    static bool DoConnect(VpnP2PTcpSockStream* stream, const talk_base::IPAddress& peer, uint16_t port,
                          const char* local_ip, uint16_t local_port, ITCPTaskTracker* tracker, uint32_t timeout_ms);
    // "host:port", split at the last ':', the host looked up as IPv4 only.
    static bool DoConnect(VpnP2PTcpSockStream* stream, const std::string& host_port, const char* local_ip,
                          uint16_t local_port, ITCPTaskTracker* tracker, uint32_t timeout_ms);
    // Puts the pre-head stage of `role` (VpnP2PTcpPretreat::Role; 1 for an
    // accepted connection) on a connected stream and starts it. The listener
    // does so for every accepted socket; tests and the fuzzer for any stream
    // they drive. False when the stage could not be stacked.
    bool AttachPretreat(IBaseStream* stream, uint32_t peer_mbrid, int role);
    // Turns on the time-out of unacknowledged data on a link's socket.
    static void SetUserTimeout(int socket);

    // Set by the P2P-TCP server connection.
    void SetLocalAddress(const std::string& ip, uint16_t listen_port);
    void SetPublicAddress(const std::string& ip, uint16_t port);
    std::string GetLocalIp();
    uint16_t GetListenPort();
    std::string GetPublicIp();
    uint16_t GetPublicPort();

    bool IsInit() const { return m_bInit.load(); }
    bool IsStarted() const { return m_bStarted.load(); }
    uint32_t GetMemberID() const { return m_mbrid.load(); }
    const p2p_tcp_msg::key16& OwnKey() const { return m_life->key; }
    uint16_t ListeningPort() { return m_listener->GetPort(); }
    // For tests and the dump: attempts under way.
    size_t AttemptCount();
    bool HasAttempt(uint32_t mbrid);
    // The states (public, private, public retries left) of the attempt toward a
    // member; false when there is none.
    bool AttemptStates(uint32_t mbrid, uint8_t& pub, uint8_t& priv, uint8_t& retries);

    // No message map of its own: links dispatch through their clients.
    const void* GetSeparationMessageMap(unsigned long& row_size) override
    {
        row_size = 0;
        return nullptr;
    }

private:
    friend class VpnP2PTcpPretreat;
    friend class VpnP2PTcpClient;
    friend class VpnP2PTcpServer;

    struct Callbacks {
        LoginCallback login;
        DisconnectCallback disconnect;
        FrameCallback frame;
        PongCallback pong;
    };
    std::shared_ptr<const Callbacks> callbacks();
    void SetCallbacks(const std::function<void(Callbacks&)>& change);

    struct Negotiation {
        uint64_t started_ms = 0;
        talk_base::IPAddress public_ip, private_ip;
    };

    void DoStun(CRefObj<VpnP2PTcpStun> stun);
    void DoStunPublic(CRefObj<VpnP2PTcpStun> stun);
    bool ConnectAttempt(VpnP2PTcpStun& stun, bool pub);
    void CheckStunFinish(uint32_t mbrid);
    CRefObj<VpnP2PTcpStun> FindStun(uint32_t mbrid);

    void OnAccepted(CRefObj<CSockStream> stream);
    void OnPretreatConnect(IBaseStream* stream, uint32_t peer, int role);
    void OnPretreatConnectFail(uint32_t peer, int role);
    void OnClientConnectFail(VpnP2PTcpClient* client);
    void OnStageFail(uint32_t peer, int role);
    void OnClientConnectOK(VpnP2PTcpClient* client);
    // Whether an accepted link from `peer_address` may log in as `mbrid`.
    bool AcceptedLoginAllowed(uint32_t mbrid, const std::string& peer_address);
    void OnDisconnect(uint32_t reason, CRefObj<VpnP2PTcpClient> client);
    void OnLoginClientDisconnect(VpnP2PTcpClient* client);
    CRefObj<VpnP2PTcpClient> FindConnection(uint32_t conn_id);

    void OnFrame(VpnP2PTcpClient* client, const void* frame, uint32_t length);
    void OnPong(VpnP2PTcpClient* client, uint32_t seq, uint32_t reserved);

    CReactor& m_reactor;
    VpnP2PTcpLifePtr m_life;
    CRefObj<VpnP2PTcpServer> m_listener;
    std::mutex m_addrMutex;
    std::string m_strPublicIp;
    uint16_t m_nPublicPort = 0;
    std::string m_strLocalIp;
    uint16_t m_nListenPort = 0;

    std::mutex m_connMutex;
    std::map<uint32_t, CRefObj<VpnP2PTcpClient>> m_connections;
    std::map<uint32_t, std::list<uint32_t>> m_members;
    std::atomic<uint32_t> m_nextConnId{1};

    std::atomic<bool> m_bInit{false};
    std::atomic<uint32_t> m_mbrid{0};

    std::mutex m_stunMutex;
    std::map<uint32_t, CRefObj<VpnP2PTcpStun>> m_stuns;
    std::map<uint32_t, Negotiation> m_negotiations;

    std::atomic<bool> m_bStarted{false};

    std::mutex m_cbMutex;
    std::shared_ptr<const Callbacks> m_callbacks;
};
