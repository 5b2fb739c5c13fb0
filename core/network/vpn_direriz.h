// The overlay link: loopback TCP connections between this service and the
// separate overlay process, which carries them to other members over the
// SD-WAN overlay. Each connection opens with a JSON handshake that names the
// members at both ends (this service dials the overlay process to reach a
// member, and answers the handshakes the overlay process brings on behalf of
// members that reach this one), then carries the members' Ethernet frames,
// bare or inside a forward envelope.
//
// Who may speak on it: only a peer socket owned by the expected user (root
// in the daemon) is kept, a delivered handshake must name the node the
// member table holds for that member, and an envelope must come from the
// connection's member and be meant for this one. Messages are at most
// kMaxMessageLength bytes; longer ones close the stream.
//
// Threads: every socket event (accepts, connect completions, handshakes,
// frames, disconnects) and every listener call runs on the reactor's worker.
// addConnectTask, SetNodeName, GetNodeName and the sends may be called from
// any thread; the connect thread only starts connects. Each table has its own
// lock, and the thread lock is taken before the pending lock; no other two
// are held together, and no lock of the link is held while the listener or
// the network interface is called, or while a stream is closed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/reference.h"
#include "core/network/network_interface.h"
#include "core/network/vpn_direriz_link.h"
#include "netlibs/kwstream/binary_handler.h"
#include "netlibs/kwstream/message_separation.h"
#include "netlibs/kwstream/sockacceptor.h"
#include "netlibs/kwstream/sockstream.h"
#include "netlibs/kwstream/streamdecorator.h"
#include "netlibs/reactor/reactor.h"

class VpnDireRiz;
class VpnMemberMgr;

// What handlers and posted tasks reach the link through: once the link is
// gone (cleared under the lock) their late events end here.
struct VpnDireRizLife {
    std::recursive_mutex mu;
    VpnDireRiz* link = nullptr;

    template <class F>
    void With(F&& f)
    {
        std::lock_guard<std::recursive_mutex> l(mu);
        if (link) f(*link);
    }
};
using VpnDireRizLifePtr = std::shared_ptr<VpnDireRizLife>;

// The accepting socket of the link on its loopback port.
class VpnDireRizListenr : public CSockAcceptor, public IReference, public CReference {
public:
    explicit VpnDireRizListenr(VpnDireRizLifePtr life) : m_life(std::move(life)) { SetCounted(true); }
    long AddRef() override { return AddRefImpl(); }
    long Release() override { return ReleaseImpl(); }
    bool OnAccept(CRefObj<CSockStream> stream) override;

private:
    VpnDireRizLifePtr m_life;
};

// The stream handler of one connection while its handshake runs.
class DireRizHandshakeHandler : public CBinaryHandler<_ZOVO_MSG_HEAD, 1ul, unsigned long>,
                                public CStreamInterfaceProxy {
public:
    DireRizHandshakeHandler(IBaseStream& inner, VpnDireRizLifePtr life, bool outbound, uint32_t member,
                            uint32_t conn_id, const std::string& node);
    ~DireRizHandshakeHandler() override;

    void OnConnect() override;
    void OnDisconnect(uint32_t code) override;
    bool OnReceive(IBuffer* buf) override;
    const void* GetSeparationMessageMap(unsigned long& row_size) override;
    bool OnSeparationMessage(int row, const void* body, unsigned long length, IBuffer* extra) override;

    uint32_t conn_id() const { return m_connId; }
    uint32_t member() const { return m_member; }
    bool outbound() const { return m_outbound; }

private:
    friend class VpnDireRiz;
    bool OnDireRizRequest(const void* body, unsigned long length, IBuffer*);
    bool OnDireRizResponse(const void* body, unsigned long length, IBuffer*);
    // Marks the handshake over (no disconnect notice is acted on) and closes.
    void Close();

    VpnDireRizLifePtr m_life;
    bool m_outbound;
    uint32_t m_member;
    uint32_t m_connId;
    std::string m_node;
    // Set once the connection handler took over, or this side closed it.
    std::atomic<bool> m_done{false};
};

class VpnDireRiz : public CMessageSeparation_T<_ZOVO_MSG_HEAD, IBuffer*, 1ul, unsigned long, bool>,
                   public IVpnDireRizLink {
public:
    // P2P result codes.
    static constexpr int kOk = 0;
    static constexpr int kErrInside = 0xC008001;
    static constexpr int kErrMemory = 0xC008007;
    static constexpr int kErrNotExist = 0xC008008;

    // Message types on the link.
    static constexpr uint32_t kRequest = 1;
    static constexpr uint32_t kResponse = 2;
    static constexpr uint32_t kVpnFrame = 0x80007;
    static constexpr uint32_t kForwardFrame = 0x8012A;
    static constexpr uint32_t kPing = 0x80118;
    static constexpr uint32_t kPong = 0x80119;
    // The first header word of a VPN frame: "vpn:".
    static constexpr uint32_t kVpnWord = 0x3a6e7076;

    static constexpr uint32_t kEnvelopeSize = 12;
    // The largest frame the overlay carries, and so the largest message:
    // header, envelope and frame.
    static constexpr uint32_t kMaxFrame = 64 * 1024;
    static constexpr uint64_t kMaxMessageLength = _ZOVO_MSG_HEAD::kSize + kEnvelopeSize + kMaxFrame;

    // Where the link listens and dials, and what it holds its peers to.
    struct Settings {
        std::string listen_address = "127.0.0.1";
        uint16_t listen_port = 13234;
        std::string overlay_address = "127.0.0.1";
        uint16_t overlay_port = 13233;
        // The port the far end's service listens on, sent in each request.
        uint16_t dst_port = 13234;
        // Seconds before a member is dialled again after an attempt began.
        int64_t redial_seconds = 10;
        uint64_t connect_timeout_ms = 30000;
        // The only user whose sockets may be the other end of a connection.
        int64_t peer_uid = 0;
        // The overlay node name the member table holds for a member (empty
        // when none is known); an accepted handshake must name it. Unset:
        // every accepted handshake is refused.
        std::function<std::string(uint32_t member)> member_node;
        // Where dial stamps read the wall clock; default the process clock.
        IClock* clock = nullptr;
    };

    VpnDireRiz(CReactor& reactor, INetworkInterface* network, direriz_listener* listener);
    VpnDireRiz(CReactor& reactor, INetworkInterface* network, direriz_listener* listener, Settings settings);
    // The owner stops the link first; destroying it closes the listening
    // socket and every connection.
    ~VpnDireRiz() override;
    VpnDireRiz(const VpnDireRiz&) = delete;
    VpnDireRiz& operator=(const VpnDireRiz&) = delete;

    int Start() override;
    void Stop() override;
    void SetNodeName(const std::string& name) override;
    std::string GetNodeName() override;
    void AddConnectTask(uint32_t member, const std::string& node, bool passive) override
    {
        addConnectTask(member, node, passive);
    }
    int Send(uint32_t conn_id, const char* frame, uint32_t length) override { return sendDireriz(conn_id, frame, length); }
    int SendFrame(uint32_t conn_id, uint32_t source, uint32_t destination, const char* frame, uint32_t length) override
    {
        return sendFrameByDireriz(conn_id, source, destination, frame, length);
    }

    void addConnectTask(uint32_t member, const std::string& node, bool passive);
    int sendDireriz(uint32_t conn_id, const char* frame, uint32_t length);
    int sendFrameByDireriz(uint32_t conn_id, uint32_t source, uint32_t destination, const char* frame,
                           uint32_t length);

    // Puts a handshake handler in front of a connected stream and starts it,
    // as the listener does for every accepted socket; tests and the fuzzer
    // drive any stream this way. False when it could not be stacked.
    bool AttachHandshake(IBaseStream* stream, bool outbound, uint32_t member, const std::string& node);

    // ---- state for tests and the dump ----
    bool IsRunning() const { return m_running.load(); }
    bool IsListening();
    uint16_t ListeningPort();
    size_t ConnectionCount();
    bool HasConnection(uint32_t conn_id);
    // Forward envelopes dropped because they named another sender or receiver.
    uint64_t DroppedEnvelopes() const override { return m_droppedEnvelopes.load(); }
    // Dials started so far.
    uint64_t DialCount() const { return m_dials.load(); }
    bool IsConnectThreadAlive();
    const Settings& settings() const { return m_settings; }

    const void* GetSeparationMessageMap(unsigned long& row_size) override;
    bool OnSeparationMessage(int row, const void* body, unsigned long length, IBuffer* extra) override;

    class DireRizConnection;

private:
    friend class DireRizHandshakeHandler;
    friend class VpnDireRizListenr;

    void connectLoop();
    void connectPeer(uint32_t member, const std::string& node);
    bool isMemberConnecting(uint32_t member, bool mark);
    bool checkExistConn(uint32_t member, const std::string& node);
    void addConnection(uint32_t member, uint32_t conn_id, int type, IBaseStream* stream, const std::string& node);
    void delConnection(uint32_t member, uint32_t conn_id);
    void updateMemberStat(uint32_t member, int64_t value);

    void OnAccepted(CRefObj<CSockStream> stream);
    // Whether the socket's other end belongs to the expected user.
    bool PeerAllowed(int socket, const char* what);
    uint32_t NewConnId();
    void ReleaseConnId(uint32_t conn_id);
    // A request or response message: the header and the JSON text.
    static int64_t WriteJson(IBaseStream* stream, uint32_t type, const std::string& json);
    void OnConnectionMessage(DireRizConnection& conn, IBuffer* buf);
    int64_t Now();

    bool OnVpnFrame(const void* body, unsigned long length, IBuffer* extra);
    bool OnVpnDLLFrame(const void* body, unsigned long length, IBuffer* extra);
    bool OnVpnPing(const void* body, unsigned long length, IBuffer* extra);
    bool OnVpnPong(const void* body, unsigned long length, IBuffer* extra);

    Settings m_settings;
    VpnDireRizLifePtr m_life;
    CRefObj<VpnDireRizListenr> m_listener;
    direriz_listener* m_pListener;
    CReactor& m_reactor;
    INetworkInterface* m_network;

    std::mutex m_connLock;
    std::map<uint32_t, CRefObj<DireRizConnection>> m_connections;
    // Every id a handshake or a connection holds.
    std::set<uint32_t> m_idsInUse;
    uint32_t m_nextId = 0;

    std::mutex m_attemptLock;
    std::map<uint32_t, int64_t> m_attempts;

    std::mutex m_pendingLock;
    std::map<uint32_t, std::string> m_pending;

    std::shared_ptr<std::thread> m_connectThread;

    std::mutex m_nameLock;
    std::string m_nodeName;

    std::atomic<bool> m_running{false};
    bool m_threadAlive = false;
    std::mutex m_threadLock;
    bool m_listenOpened = false;
    std::mutex m_listenLock;

    // Reactor thread only: the connection whose message is dispatched.
    int m_dispatchType = 0;
    DireRizConnection* m_dispatching = nullptr;

    std::atomic<uint64_t> m_droppedEnvelopes{0};
    std::atomic<uint64_t> m_dials{0};
};

// The daemon's link for a P2P manager: the default ports, root as the only
// peer, and the overlay node names the member table learnt through the relay.
std::shared_ptr<IVpnDireRizLink> MakeOverlayLink(CReactor& reactor, INetworkInterface* network,
                                                 VpnMemberMgr& members, direriz_listener* listener);

// The stream handler of an established connection.
class VpnDireRiz::DireRizConnection : public CBinaryHandler<_ZOVO_MSG_HEAD, 1ul, unsigned long>,
                                      public CStreamInterfaceProxy {
public:
    struct Identity {
        uint32_t conn_id = 0;
        int type = 0;
        uint32_t member = 0;
        std::string node;
    };
    DireRizConnection(IBaseStream& inner, VpnDireRizLifePtr life, CReactor* reactor, const Identity& id);
    ~DireRizConnection() override;

    bool OnReceive(IBuffer* buf) override;
    void OnDisconnect(uint32_t code) override;
    void OnConnect() override {}

    // The whole message, no time-out; the stream's result (-1 when closed).
    int64_t WriteMessage(IBuffer* message);
    // Marks the connection closed by this side and closes the stream; its
    // disconnect still reaches the link (as a posted task).
    void Close();

    uint32_t conn_id() const { return m_connId; }
    int type() const { return m_type; }
    uint32_t member() const { return m_member; }
    const std::string& node() const { return m_node; }

private:
    uint32_t m_connId;
    int m_type;
    uint32_t m_member;
    std::string m_node;
    VpnDireRizLifePtr m_life;
    CReactor* m_reactor;
    std::atomic<bool> m_disconnectPending{false};
};
