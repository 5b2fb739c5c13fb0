/*
 * Carries Ethernet frames to and from other members over streams that run through an overlay
 * process. Accepted and dialled streams both get a handshake handler first, and a JSON exchange
 * settles which member is at the far end. On success addConnection puts a connection wrapper on
 * the same stream, enters it in the table and tells the listener; received frames then go through
 * OnConnectionMessage to the network interface. Handlers and delayed tasks reach the link through
 * a shared life object whose pointer the destructor clears, so a late callback finds no link
 * instead of a destroyed one.
 */
#include "core/network/vpn_direriz.h"

#include <cstring>
#include <utility>
#include <vector>

#include "base/json_util.h"
#include "base/logger/flogger.h"
#include "base/task.h"
#include "core/network/vpn_member_mgr.h"
#include "netlibs/kwstream/msg_package.h"
#include "netlibs/kwstream/sockconnector.h"
#include "platform/process/process_system.h"

namespace {

using H = _ZOVO_MSG_HEAD;
using HandshakeRow = SeparationMessageRow<DireRizHandshakeHandler, IBuffer*>;
using LinkRow = SeparationMessageRow<VpnDireRiz, IBuffer*>;

// The widening comes before the shift: a byte promotes to signed int, and a value of 128 or more
// shifted left by 24 would not fit it. Be16 needs no cast, as its result stays below 65536.
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
void PutBe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

// The handshake's member and connection ids: unsigned integers, anything
// else counts as 0.
uint32_t IdOf(const Json::Value& content, const char* key)
{
    // JsonCpp allows a lookup by key only on an object or null, so content that is a string or an
    // array has to be turned away first.
    if (!content.isObject()) return 0;
    const Json::Value& v = content[key];
    return v.isUInt() ? v.asUInt() : 0;
}

// The root is const, so a missing key reads as null and is not inserted. Missing, non-integer and
// out-of-range values all give 0; a message without connType therefore has type 0.
int IntOf(const Json::Value& root, const char* key)
{
    const Json::Value& v = root[key];
    return v.isInt() ? v.asInt() : 0;
}

std::string TextOf(const Json::Value& root, const char* key)
{
    const Json::Value& v = root[key];
    return v.isString() ? v.asString() : std::string();
}

Json::Value Content(uint32_t member, uint32_t conn_id)
{
    Json::Value c(Json::objectValue);
    c["mbrID"] = Json::UInt(member);
    c["connID"] = Json::UInt(conn_id);
    return c;
}

}  // namespace

// ---------------------------------------------------------------- listener

bool VpnDireRizListenr::OnAccept(CRefObj<CSockStream> stream)
{
    if (!stream) return true;
    bool taken = false;
    m_life->With([&](VpnDireRiz& link) {
        taken = true;
        link.OnAccepted(stream);
    });
    // `taken` stays false when the link is already gone. No handler will own the stream then, so
    // it is closed here.
    if (!taken) stream->Disconnect(0);
    return true;
}

// ---------------------------------------------------------------- handshake

DireRizHandshakeHandler::DireRizHandshakeHandler(IBaseStream& inner, VpnDireRizLifePtr life, bool outbound,
                                                 uint32_t member, uint32_t conn_id, const std::string& node)
    : CStreamInterfaceProxy(&inner),
      m_life(std::move(life)),
      m_outbound(outbound),
      m_member(member),
      m_connId(conn_id),
      m_node(node)
{
    SetChecked(false);
    SetMaxMessageLength(VpnDireRiz::kMaxMessageLength);
}

DireRizHandshakeHandler::~DireRizHandshakeHandler() = default;

const void* DireRizHandshakeHandler::GetSeparationMessageMap(unsigned long& row_size)
{
    static const HandshakeRow kMap[] = {
        {VpnDireRiz::kRequest, 1, &DireRizHandshakeHandler::OnDireRizRequest},
        {VpnDireRiz::kResponse, 1, &DireRizHandshakeHandler::OnDireRizResponse},
        {0, 0, nullptr},
    };
    static_assert(sizeof(HandshakeRow) == kRowSize, "a message map row is 32 bytes");
    // The caller gets an untyped pointer, so the size of a row goes out with the table.
    row_size = sizeof(HandshakeRow);
    return kMap;
}

bool DireRizHandshakeHandler::OnSeparationMessage(int row, const void* body, unsigned long length, IBuffer* extra)
{
    unsigned long row_size = 0;
    const auto* table = static_cast<const HandshakeRow*>(GetSeparationMessageMap(row_size));
    return CallRow(this, table, row, body, length, extra);
}

bool DireRizHandshakeHandler::OnReceive(IBuffer* buf)
{
    // m_done is set when the handshake succeeds, fails or is cut off. From then on this handler
    // reads nothing more, since the stream belongs to the connection wrapper or is closing.
    if (!buf || m_done.load()) return false;
    return SeparationMessage(buf->GetPointer(), static_cast<unsigned long>(buf->GetSize()), buf);
}

void DireRizHandshakeHandler::Close()
{
    // Set before the stream is closed, so a buffer that still arrives meanwhile is not parsed as a
    // handshake message.
    m_done.store(true);
    StopRead(true);
    if (inner_) inner_->Disconnect(0);
}

void DireRizHandshakeHandler::OnConnect()
{
    LOG_INFO("DireRizHandshakeHandler::OnConnect| %s", inner_ ? inner_->GetPeerName().c_str() : "");
    // Only the dialling side speaks first; the accepting side waits for the request.
    if (!m_outbound) return;
    bool alive = false;
    bool allowed = true;
    uint32_t own = 0;
    uint16_t dst_port = 0;
    // Everything needed from the link is copied out in this one visit, because the link may be
    // gone by the time the request is written.
    m_life->With([&](VpnDireRiz& link) {
        alive = true;
        auto* sock = dynamic_cast<CSockStream*>(inner_);
        if (sock) allowed = link.PeerAllowed(sock->GetSocket(), "overlay process");
        own = link.m_network ? link.m_network->GetMemberID() : 0;
        dst_port = link.m_settings.dst_port;
    });
    if (!alive || !allowed) {
        Close();
        return;
    }
    Json::Value req(Json::objectValue);
    req["peerNode"] = m_node;
    req["dstPort"] = Json::Int(dst_port);
    // The content describes the sender: its own member id and its own connection id. The other end
    // only checks that connID is not zero, and numbers the connection for itself.
    req["content"] = Content(own, m_connId);
    if (VpnDireRiz::WriteJson(inner_, VpnDireRiz::kRequest, ZvStyledJson(req)) < 0)
        LOG_ERROR("[DireRizHandshakeHandler] send connect req to %s error", m_node.c_str());
}

void DireRizHandshakeHandler::OnDisconnect(uint32_t code)
{
    (void)code;
    LOG_INFO("[DireRizHandshakeHandler] OnDisconnect: %d", static_cast<int>(m_member));
    m_done.store(true);
    // The dial stamp stays: the member is not dialled again before its time.
    m_life->With([&](VpnDireRiz& link) { link.ReleaseConnId(m_connId); });
}

bool DireRizHandshakeHandler::OnDireRizRequest(const void* body, unsigned long length, IBuffer*)
{
    // Requests are answered by the accepting side only. On a dialled stream they are passed over.
    if (m_outbound) return true;
    bool running = false;
    // Stop leaves the listening port open, so streams can still be accepted while the link is
    // stopped. They end here, at their first request.
    m_life->With([&](VpnDireRiz& link) { running = link.IsRunning(); });
    if (!running) {
        Close();
        return true;
    }
    const std::string text(static_cast<const char*>(body), length);
    Json::Value root;
    if (!ZvParseJson(text, root) || !root.isObject()) {
        Close();
        return true;
    }
    const std::string peer_node = TextOf(root, "peerNode");
    const int conn_type = IntOf(root, "connType");
    const Json::Value& content = root["content"];
    if (content.isNull()) return true;
    LOG_INFO("[DireRizHandshakeHandler] OnDireRizRequest %s", text.c_str());
    const uint32_t member = IdOf(content, "mbrID");
    if (member == 0 || IdOf(content, "connID") == 0) {
        Close();
        return true;
    }
    // The overlay process speaks for a member: it must name the node the
    // relay told us that member runs.
    std::string known;
    uint32_t own = 0;
    m_life->With([&](VpnDireRiz& link) {
        // Without a member_node function the known name stays empty, and the request is refused
        // below.
        if (link.m_settings.member_node) known = link.m_settings.member_node(member);
        own = link.m_network ? link.m_network->GetMemberID() : 0;
    });
    // The empty name is refused in its own right. Otherwise a request lacking peerNode would match
    // a member whose node is not known.
    if (known.empty() || known != peer_node) {
        LOG_ERROR("[DireRizHandshakeHandler] request for member %u from node %s, which is not its node; closed",
                  member, peer_node.c_str());
        Close();
        return true;
    }
    Json::Value res(Json::objectValue);
    res["content"] = Content(own, m_connId);
    // The answer is written before the stream is handed over, so it goes ahead of any frame the
    // listener may cause to be sent on it.
    if (VpnDireRiz::WriteJson(inner_, VpnDireRiz::kResponse, ZvStyledJson(res)) < 0) {
        LOG_ERROR("[DireRizHandshakeHandler] send connect req error");
        Close();
        return true;
    }
    // An accepted stream starts with member 0; this is the first point at which its member is
    // known and checked.
    m_member = member;
    // Ends this handler's reading before addConnection wraps the stream, or frames could reach the
    // handshake map.
    m_done.store(true);
    StopRead(true);
    m_life->With([&](VpnDireRiz& link) {
        // The attempt ends before the connection is announced, so a request
        // the announcement leads to is not taken for a dial still under way.
        link.updateMemberStat(member, 0);
        link.addConnection(member, m_connId, conn_type, inner_, peer_node);
    });
    return true;
}

bool DireRizHandshakeHandler::OnDireRizResponse(const void* body, unsigned long length, IBuffer*)
{
    // The reverse of the request handler: only a side that dialled waits for a response.
    if (!m_outbound) return true;
    bool running = false;
    m_life->With([&](VpnDireRiz& link) { running = link.IsRunning(); });
    if (!running) {
        Close();
        return true;
    }
    const std::string text(static_cast<const char*>(body), length);
    LOG_INFO("[DireRizHandshakeHandler] OnDireRizResponse %s", text.c_str());
    Json::Value root;
    if (!ZvParseJson(text, root) || !root.isObject()) return true;
    const int conn_type = IntOf(root, "connType");
    const Json::Value& content = root["content"];
    const uint32_t member = IdOf(content, "mbrID");
    if (content.isNull() || member == 0 || IdOf(content, "connID") == 0) {
        Close();
        return true;
    }
    // The answer comes from the member this side dialled, or the connection
    // is not that member's.
    if (member != m_member) {
        LOG_ERROR("[DireRizHandshakeHandler] response names member %u, dialled %u; closed", member, m_member);
        Close();
        return true;
    }
    m_done.store(true);
    StopRead(true);
    m_life->With([&](VpnDireRiz& link) {
        // The attempt ends before the connection is announced, so a request
        // the announcement leads to is not taken for a dial still under way.
        link.updateMemberStat(member, 0);
        // The node is the one that was dialled; no node name is read from the response.
        link.addConnection(member, m_connId, conn_type, inner_, m_node);
    });
    return true;
}

// ---------------------------------------------------------------- connection

VpnDireRiz::DireRizConnection::DireRizConnection(IBaseStream& inner, VpnDireRizLifePtr life, CReactor* reactor,
                                                 const Identity& id)
    : CStreamInterfaceProxy(&inner),
      m_connId(id.conn_id),
      m_type(id.type),
      m_member(id.member),
      m_node(id.node),
      m_life(std::move(life)),
      m_reactor(reactor)
{
    SetChecked(false);
    SetMaxMessageLength(kMaxMessageLength);
}

VpnDireRiz::DireRizConnection::~DireRizConnection() = default;

bool VpnDireRiz::DireRizConnection::OnReceive(IBuffer* buf)
{
    if (!buf) return false;
    bool alive = false;
    m_life->With([&](VpnDireRiz& link) {
        alive = true;
        link.OnConnectionMessage(*this, buf);
    });
    // The link is gone, so nothing is left to handle messages from this stream.
    if (!alive) Close();
    return true;
}

int64_t VpnDireRiz::DireRizConnection::WriteMessage(IBuffer* message)
{
    // Uses -1 for a missing stream because that is the value sendDireriz and sendFrameByDireriz
    // test for.
    if (!inner_ || !message) return -1;
    return inner_->Write(message, message->GetSize(), IBaseStream::kNoTimeout);
}

// Leaves the table alone. The entry goes later, when the stream's disconnect queues delConnection.
void VpnDireRiz::DireRizConnection::Close()
{
    StopRead(true);
    if (inner_) inner_->Disconnect(0);
}

void VpnDireRiz::DireRizConnection::OnDisconnect(uint32_t code)
{
    (void)code;
    // Only the first disconnect passes, so the removal is queued once however often the stream
    // reports its end.
    if (m_disconnectPending.exchange(true)) return;
    LOG_INFO("[DireRizConnection] OnDisconnect: %u|%u", m_member, m_connId);
    if (!m_reactor) return;
    // Run as a task of its own: the stream may be closed from inside a walk
    // of the table or a call of the listener.
    CRefObj<DireRizConnection> self(this);
    VpnDireRizLifePtr life = m_life;
    m_reactor->SetTimer(MakeTask([life, self] {
                            life->With([&](VpnDireRiz& link) { link.delConnection(self->m_member, self->m_connId); });
                        }),
                        0, true);
}

// ---------------------------------------------------------------- link

VpnDireRiz::VpnDireRiz(CReactor& reactor, INetworkInterface* network, direriz_listener* listener)
    : VpnDireRiz(reactor, network, listener, Settings{})
{
}

VpnDireRiz::VpnDireRiz(CReactor& reactor, INetworkInterface* network, direriz_listener* listener,
                       Settings settings)
    : m_settings(std::move(settings)),
      m_life(std::make_shared<VpnDireRizLife>()),
      m_pListener(listener),
      m_reactor(reactor),
      m_network(network)
{
    // Handlers, the accept callback and queued tasks find the link through this pointer. It must
    // be set before the listener gets the life object.
    m_life->link = this;
    m_listener = new VpnDireRizListenr(m_life);
}

VpnDireRiz::~VpnDireRiz()
{
    // The order matters. The dial thread uses this object directly, so it is stopped and joined
    // first; then the listener stops bringing new streams; then the life pointer is cleared so
    // callbacks find no link. The connections close last, so their removal tasks do nothing and
    // the listener hears of no disconnects.
    Stop();
    // Stop returns at once when the link is not running, so a thread handle may still be here.
    // Destroying a joinable std::thread would end the program.
    std::shared_ptr<std::thread> thread;
    {
        std::lock_guard<std::mutex> g(m_threadLock);
        thread = std::move(m_connectThread);
    }
    if (thread && thread->joinable()) thread->join();
    m_listener->Stop();
    {
        std::lock_guard<std::recursive_mutex> l(m_life->mu);
        m_life->link = nullptr;
    }
    std::map<uint32_t, CRefObj<DireRizConnection>> table;
    {
        std::lock_guard<std::mutex> g(m_connLock);
        // Swapped out so that the streams are closed without m_connLock held.
        table.swap(m_connections);
    }
    for (auto& [id, conn] : table) conn->Close();
}

int64_t VpnDireRiz::Now()
{
    IClock* clock = m_settings.clock ? m_settings.clock : &GetProcessClock();
    return clock->UnixSeconds();
}

int VpnDireRiz::Start()
{
    LOG_INFO("[VpnDireRiz] start %s", GetNodeName().c_str());
    {
        // Stop does not close the port, so a Start after a Stop finds m_listenOpened set and goes
        // on with the listener it has.
        std::lock_guard<std::mutex> g(m_listenLock);
        if (!m_listenOpened) {
            m_listenOpened = true;
            if (!m_listener->StartListen(m_settings.listen_address.c_str(), m_settings.listen_port, &m_reactor,
                                         false)) {
                LOG_ERROR("[VpnDireRiz] listen on %s:%u failed", m_settings.listen_address.c_str(),
                          static_cast<unsigned>(m_settings.listen_port));
                return kErrInside;
            }
        }
    }
    // Set last, so after a failed listen the link stays stopped and addConnectTask ignores
    // requests.
    m_running.store(true);
    return kOk;
}

void VpnDireRiz::Stop()
{
    // Only one caller gets past the exchange. Clearing the flag before the join is what makes
    // connectLoop return. Connections that already stand are not closed here.
    if (!m_running.exchange(false)) return;
    std::shared_ptr<std::thread> thread;
    {
        std::lock_guard<std::mutex> g(m_threadLock);
        // The handle is moved out and joined after the lock is released: connectLoop takes
        // m_threadLock on each round, so joining with it held would hang.
        thread = std::move(m_connectThread);
    }
    if (thread && thread->joinable()) thread->join();
    {
        std::lock_guard<std::mutex> g(m_attemptLock);
        // With the stamps gone, members can be dialled at once after the next Start and need not
        // wait out redial_seconds.
        m_attempts.clear();
    }
    {
        std::lock_guard<std::mutex> g(m_pendingLock);
        m_pending.clear();
    }
    LOG_INFO("[VpnDireRiz] stop");
}

void VpnDireRiz::SetNodeName(const std::string& name)
{
    std::lock_guard<std::mutex> g(m_nameLock);
    m_nodeName = name;
}

std::string VpnDireRiz::GetNodeName()
{
    std::lock_guard<std::mutex> g(m_nameLock);
    return m_nodeName;
}

bool VpnDireRiz::IsListening()
{
    std::lock_guard<std::mutex> g(m_listenLock);
    return m_listener->IsListening();
}

uint16_t VpnDireRiz::ListeningPort()
{
    std::lock_guard<std::mutex> g(m_listenLock);
    return m_listener->IsListening() ? m_listener->GetPort() : 0;
}

size_t VpnDireRiz::ConnectionCount()
{
    std::lock_guard<std::mutex> g(m_connLock);
    return m_connections.size();
}

bool VpnDireRiz::HasConnection(uint32_t conn_id)
{
    std::lock_guard<std::mutex> g(m_connLock);
    return m_connections.count(conn_id) != 0;
}

bool VpnDireRiz::IsConnectThreadAlive()
{
    std::lock_guard<std::mutex> g(m_threadLock);
    return m_threadAlive;
}

uint32_t VpnDireRiz::NewConnId()
{
    std::lock_guard<std::mutex> g(m_connLock);
    // Bounded: fewer ids are in use than there are values.
    do {
        // Zero is skipped when the counter wraps, because the handshake reads connID 0 as missing.
        // If 1 and 2 are still in use after the wrap, the next id is 3.
        ++m_nextId;
    } while (m_nextId == 0 || m_idsInUse.count(m_nextId) != 0);
    // Reserved at once, since the connection enters the table only after its handshake and another
    // stream may ask for an id before that.
    m_idsInUse.insert(m_nextId);
    return m_nextId;
}

void VpnDireRiz::ReleaseConnId(uint32_t conn_id)
{
    std::lock_guard<std::mutex> g(m_connLock);
    // An id that has passed to a table entry stays reserved even if the handshake handler reports
    // a disconnect; delConnection frees it then.
    if (m_connections.count(conn_id) == 0) m_idsInUse.erase(conn_id);
}

// Compares the user id that owns the other end of the socket with the configured one. `what` only
// labels the log line.
bool VpnDireRiz::PeerAllowed(int socket, const char* what)
{
    const int64_t uid = zv::platform::ProcessSystem().PeerUidOfConnection(socket);
    if (uid == m_settings.peer_uid) return true;
    LOG_ERROR("[VpnDireRiz] %s connection from user %lld refused", what, static_cast<long long>(uid));
    return false;
}

// Returns -1 for a missing stream or a package that could not be built, otherwise the stream's own
// result; callers take anything below 0 as failure.
int64_t VpnDireRiz::WriteJson(IBaseStream* stream, uint32_t type, const std::string& json)
{
    if (!stream) return -1;
    MsgPackage<H> pkg(g_pMemAlloctor.get(), type, json.size());
    if (!pkg.ok() || !pkg.Write(json.data(), json.size())) return -1;
    CRefObj<IBuffer> b = pkg.Detach();
    return stream->Write(b.get(), b->GetSize(), IBaseStream::kNoTimeout);
}

bool VpnDireRiz::AttachHandshake(IBaseStream* stream, bool outbound, uint32_t member, const std::string& node)
{
    if (!stream) return false;
    // The id is reserved first because the handler takes it in its constructor, and is given back
    // if the handler cannot be attached.
    const uint32_t id = NewConnId();
    auto* h = StreamDecorator<DireRizHandshakeHandler>(stream, m_life, outbound, member, id, node);
    if (!h) {
        ReleaseConnId(id);
        return false;
    }
    // An accepted stream is already connected, so its handler is told directly. A dialled one is
    // told here only if it is connected by now; connectPeer attaches the handler before it starts
    // connecting.
    if (!outbound || stream->IsConnect()) h->Handle(stream, IBaseStream::NotifyType_Connected, nullptr, 0);
    return true;
}

void VpnDireRiz::OnAccepted(CRefObj<CSockStream> stream)
{
    // Checked before a handler is attached, so no message from a refused process is parsed.
    if (!PeerAllowed(stream->GetSocket(), "accepted")) {
        stream->Disconnect(0);
        return;
    }
    stream->SetNoDelay(true);
    // Member 0 and an empty node stand for a peer not yet known; the request will name both.
    if (!AttachHandshake(stream.get(), false, 0, std::string())) stream->Disconnect(0);
}

// ---- asking for connections

void VpnDireRiz::addConnectTask(uint32_t member, const std::string& node, bool passive)
{
    if (!m_running.load()) return;
    // A passive request never dials. It stamps the member and announces a standing connection
    // again; the stamp also holds back a dial from this side for redial_seconds.
    if (passive) {
        if (!isMemberConnecting(member, true)) checkExistConn(member, node);
        return;
    }
    {
        std::lock_guard<std::mutex> g(m_pendingLock);
        // One entry per member: a second request before the dial replaces the node name.
        m_pending[member] = node;
    }
    std::shared_ptr<std::thread> old;
    {
        std::lock_guard<std::mutex> g(m_threadLock);
        // A live thread is sure to see the entry stored above. connectLoop checks the pending map
        // and clears m_threadAlive under this same lock, so it cannot decide to end in between.
        if (m_threadAlive) return;
        old = std::move(m_connectThread);
    }
    // The ended thread is joined outside the lock, before its handle is dropped.
    if (old && old->joinable()) old->join();
    std::lock_guard<std::mutex> g(m_threadLock);
    // Checked again because the lock was released for the join: another caller may have started a
    // thread, or Stop may have run.
    if (m_threadAlive || !m_running.load()) return;
    if (m_connectThread) {
        // Another caller started one and it has ended already: its handle is
        // joined by the next start or by Stop.
        std::shared_ptr<std::thread> done = std::move(m_connectThread);
        if (done->joinable()) done->join();
    }
    // Set before the thread exists, so a caller arriving next does not start a second one.
    m_threadAlive = true;
    m_connectThread = std::make_shared<std::thread>([this] { connectLoop(); });
}

void VpnDireRiz::connectLoop()
{
    for (;;) {
        uint32_t member = 0;
        std::string node;
        {
            // m_threadLock is held across the check for work and the decision to end, which
            // addConnectTask relies on. It is taken before m_pendingLock; code that needs both
            // must keep this order.
            std::lock_guard<std::mutex> g(m_threadLock);
            if (!m_running.load()) {
                m_threadAlive = false;
                return;
            }
            std::lock_guard<std::mutex> p(m_pendingLock);
            if (m_pending.empty()) {
                m_threadAlive = false;
                return;
            }
            // The map is ordered by member id, not by arrival: with requests for 9 and then 4
            // waiting, 4 is dialled first.
            auto it = m_pending.begin();
            member = it->first;
            node = std::move(it->second);
            m_pending.erase(it);
        }
        // Called with no lock held, so new requests can be queued while this dial is being set up.
        connectPeer(member, node);
    }
}

void VpnDireRiz::connectPeer(uint32_t member, const std::string& node)
{
    // Stamps the member before anything else, so a dial that fails also counts and is not repeated
    // until redial_seconds have passed.
    if (isMemberConnecting(member, true)) return;
    if (checkExistConn(member, node)) return;
    LOG_INFO("[VpnDireRiz] connectPeer %s", node.c_str());
    CRefObj<CSockStream> stream(new CSockStream(IBaseStream::StreamType_Connect));
    stream->SetNoDelay(true);
    // The handler goes on before the connect starts, so that it is there to receive the connected
    // event and send the request.
    if (!AttachHandshake(stream.get(), true, member, node)) {
        LOG_ERROR("[VpnDireRiz] connect %s fail", node.c_str());
        return;
    }
    m_dials.fetch_add(1);
    // Every dial goes to the overlay process at one address. The wanted node is named by peerNode
    // in the request.
    const std::string target = m_settings.overlay_address + ":" + std::to_string(m_settings.overlay_port);
    if (!CSockConnector::Connect(stream.get(), target.c_str(), &m_reactor, m_settings.connect_timeout_ms,
                                 IBaseStream::kNoTimeout, IBaseStream::kNoTimeout)) {
        LOG_ERROR("[VpnDireRiz] connect %s fail", node.c_str());
        stream->Disconnect(0);
    }
}

bool VpnDireRiz::isMemberConnecting(uint32_t member, bool mark)
{
    const int64_t now = Now();
    std::lock_guard<std::mutex> g(m_attemptLock);
    auto it = m_attempts.find(member);
    // With redial_seconds at 30, a stamp of 100 blocks until 129; at 130 the difference is no
    // longer below 30 and the member is stamped afresh. A blocked call does not renew the stamp.
    if (it != m_attempts.end() && now - it->second < m_settings.redial_seconds) return true;
    if (mark) m_attempts[member] = now;
    return false;
}

// A value of 0 removes the stamp, which ends the attempt and lets the member be dialled again at
// once. Any other value is stored as the new stamp.
void VpnDireRiz::updateMemberStat(uint32_t member, int64_t value)
{
    if (member == 0) return;
    std::lock_guard<std::mutex> g(m_attemptLock);
    if (value == 0)
        m_attempts.erase(member);
    else
        m_attempts[member] = value;
}

// True when the member already has a connection through `node`, so no dial is needed. Connections
// of the same member through another node are closed, as the member is now expected at this one.
bool VpnDireRiz::checkExistConn(uint32_t member, const std::string& node)
{
    struct Live {
        uint32_t id;
        int type;
    };
    // Both lists are gathered under the lock and acted on after it, so no stream is closed while
    // the table is being walked.
    std::vector<Live> same;
    std::vector<CRefObj<DireRizConnection>> other;
    {
        std::lock_guard<std::mutex> g(m_connLock);
        for (auto& [id, conn] : m_connections) {
            if (conn->member() != member) continue;
            if (conn->node() == node)
                same.push_back({id, conn->type()});
            else
                other.push_back(conn);
        }
    }
    // Closed streams leave the table through their own disconnect tasks.
    for (auto& conn : other) conn->Close();
    for (const Live& l : same) {
        // Announced again on the reactor, where connects and disconnects are
        // announced, and only while the connection still stands.
        VpnDireRizLifePtr life = m_life;
        const Live live = l;
        m_reactor.SetTimer(MakeTask([life, live, member, node] {
                               life->With([&](VpnDireRiz& link) {
                                   // The connection may have gone between the queuing of this task
                                   // and its run.
                                   if (!link.HasConnection(live.id) || !link.m_pListener) return;
                                   link.m_pListener->on_direriz_connect(live.id, live.type, member, node);
                               });
                           }),
                           0, true);
    }
    return !same.empty();
}

void VpnDireRiz::addConnection(uint32_t member, uint32_t conn_id, int type, IBaseStream* stream,
                               const std::string& node)
{
    LOG_INFO("[VpnDireRiz] add direriz connect %u", conn_id);
    const DireRizConnection::Identity identity{conn_id, type, member, node};
    auto* conn = StreamDecorator<DireRizConnection>(stream, m_life, &m_reactor, identity);
    if (!conn) {
        stream->Disconnect(0);
        return;
    }
    CRefObj<DireRizConnection> ref(conn);
    {
        std::lock_guard<std::mutex> g(m_connLock);
        // Entered before the listener is told, because the listener may send on conn_id at once
        // and the send methods look it up here.
        m_connections[conn_id] = ref;
    }
    // Without a listener the connection counts as accepted.
    const int answer = m_pListener ? m_pListener->on_direriz_connect(conn_id, type, member, node) : 0;
    if (answer != 0) {
        {
            std::lock_guard<std::mutex> g(m_connLock);
            auto it = m_connections.find(conn_id);
            // The lock was free during the listener's call, so the entry is looked up again and
            // compared by pointer. Erasing it before Close means delConnection announces no
            // disconnect for a connection the listener refused, yet still frees its id.
            if (it != m_connections.end() && it->second.get() == conn) m_connections.erase(it);
        }
        conn->Close();
        return;
    }
    // The stream connected while the handshake handler was in charge, so the new wrapper is told
    // by hand, and only once the listener has accepted it.
    conn->Handle(stream, IBaseStream::NotifyType_Connected, nullptr, 0);
}

void VpnDireRiz::delConnection(uint32_t member, uint32_t conn_id)
{
    bool announced = false;
    {
        std::lock_guard<std::mutex> g(m_connLock);
        auto it = m_connections.find(conn_id);
        if (it != m_connections.end() && it->second->member() == member) {
            m_connections.erase(it);
            announced = true;
        }
        // Freed even when no entry was found, which is how the id of a refused connection comes
        // back into use.
        m_idsInUse.erase(conn_id);
    }
    // Called without m_connLock, since the listener may call back into the link and the mutex
    // cannot be taken twice by one thread.
    if (announced && m_pListener) m_pListener->on_direriz_disconnect(conn_id, member);
}

// ---- frames

int VpnDireRiz::sendDireriz(uint32_t conn_id, const char* frame, uint32_t length)
{
    CRefObj<DireRizConnection> conn;
    {
        std::lock_guard<std::mutex> g(m_connLock);
        auto it = m_connections.find(conn_id);
        if (it == m_connections.end()) return kErrNotExist;
        // The reference keeps the connection alive through the write, even if delConnection drops
        // the table entry meanwhile.
        conn = it->second;
    }
    // An empty frame may come with a null pointer; a null pointer with a length is refused.
    if (length > kMaxFrame || (length && !frame)) return kErrInside;
    MsgPackage<H> pkg(g_pMemAlloctor.get(), kVpnFrame, length);
    if (!pkg.ok() || !pkg.Write(frame, length)) return kErrMemory;
    H::SetWord0(pkg.head(), kVpnWord);
    return conn->WriteMessage(pkg.buffer()) == -1 ? kErrInside : kOk;
}

// Puts an envelope before the frame: source in bytes 0 to 3, destination in 4 to 7, zeros in 8 and
// 9, and the frame length in 10 and 11, all with the high byte first. A 300-byte frame has 1 and
// 44 as its length bytes.
int VpnDireRiz::sendFrameByDireriz(uint32_t conn_id, uint32_t source, uint32_t destination, const char* frame,
                                   uint32_t length)
{
    CRefObj<DireRizConnection> conn;
    {
        std::lock_guard<std::mutex> g(m_connLock);
        auto it = m_connections.find(conn_id);
        if (it == m_connections.end()) return kErrNotExist;
        conn = it->second;
    }
    if (length > kMaxFrame || (length && !frame)) return kErrInside;
    // An empty frame still carries one byte after the envelope.
    const uint32_t body = kEnvelopeSize + (length ? length : 1);
    MsgPackage<H> pkg(g_pMemAlloctor.get(), kForwardFrame, body);
    uint8_t envelope[kEnvelopeSize + 1] = {};
    PutBe32(envelope, source);
    PutBe32(envelope + 4, destination);
    envelope[10] = uint8_t(length >> 8);
    envelope[11] = uint8_t(length);
    // For an empty frame the array's spare zero byte is written as well, so the bytes written
    // match the body size the package was made with.
    if (!pkg.ok() || !pkg.Write(envelope, length ? kEnvelopeSize : kEnvelopeSize + 1) ||
        (length && !pkg.Write(frame, length)))
        return kErrMemory;
    return conn->WriteMessage(pkg.buffer()) == -1 ? kErrInside : kOk;
}

void VpnDireRiz::OnConnectionMessage(DireRizConnection& conn, IBuffer* buf)
{
    // The row handlers receive only the body, so the connection and its type are passed to them
    // through these members. That allows one dispatch at a time; both are cleared afterwards so no
    // handler sees a stale connection.
    m_dispatchType = conn.type();
    m_dispatching = &conn;
    SeparationMessage(buf->GetPointer(), static_cast<unsigned long>(buf->GetSize()), buf);
    m_dispatching = nullptr;
    m_dispatchType = 0;
}

const void* VpnDireRiz::GetSeparationMessageMap(unsigned long& row_size)
{
    static const LinkRow kMap[] = {
        {kVpnFrame, 1, &VpnDireRiz::OnVpnFrame},
        {kForwardFrame, 1, &VpnDireRiz::OnVpnDLLFrame},
        {kPing, 1, &VpnDireRiz::OnVpnPing},
        {kPong, 1, &VpnDireRiz::OnVpnPong},
        {0, 0, nullptr},
    };
    static_assert(sizeof(LinkRow) == kRowSize, "a message map row is 32 bytes");
    row_size = sizeof(LinkRow);
    return kMap;
}

bool VpnDireRiz::OnSeparationMessage(int row, const void* body, unsigned long length, IBuffer* extra)
{
    unsigned long row_size = 0;
    const auto* table = static_cast<const LinkRow*>(GetSeparationMessageMap(row_size));
    return CallRow(this, table, row, body, length, extra);
}

bool VpnDireRiz::OnVpnFrame(const void* body, unsigned long length, IBuffer*)
{
    if (!m_network) return true;
    // Type 2 is reported as channel 4 and any other type, 0 included, as channel 3.
    const uint16_t channel = m_dispatchType == 2 ? 4 : 3;
    // This message has no envelope to name its sender, so the source is passed as 0.
    m_network->OnReceiveEthernetFrame(body, length, nullptr, 0, channel, 1);
    return true;
}

bool VpnDireRiz::OnVpnDLLFrame(const void* body, unsigned long length, IBuffer* extra)
{
    const auto* b = static_cast<const uint8_t*>(body);
    // Comes before any field is read, since the reads below reach into the first kEnvelopeSize
    // bytes.
    if (length < kEnvelopeSize) {
        LOG_ERROR("[VpnNetworkBase] len field value out of VPNMSG_FORWARD_MESSAGE_EX_STRUCT total size = %u, data len = %u",
                  static_cast<unsigned>(length), 0u);
        return true;
    }
    if (Be16(b + 8) != 0) return true;
    const uint32_t n = Be16(b + 10);
    // Only a body that is too short is refused. Extra bytes are allowed, as an empty frame arrives
    // with length field 0 and one byte after the envelope.
    if (length < n + kEnvelopeSize) {
        LOG_ERROR("[VpnNetworkBase] len field value out of VPNMSG_FORWARD_MESSAGE_EX_STRUCT total size = %u, data len = %u",
                  static_cast<unsigned>(length), n);
        return true;
    }
    const uint32_t source = Be32(b);
    const uint32_t destination = Be32(b + 4);
    const uint32_t own = m_network ? m_network->GetMemberID() : 0;
    // The source must be the member this connection was made for, so one member cannot send in
    // another's name, and the destination must be this member. Anything else is counted and
    // dropped.
    if (!m_dispatching || source != m_dispatching->member() || destination != own) {
        m_droppedEnvelopes.fetch_add(1);
        return true;
    }
    if (!m_network) return true;
    const uint16_t channel = m_dispatchType == 2 ? 4 : 3;
    // Passes the length from the envelope, not that of the body, so bytes after the frame are left
    // out.
    m_network->OnReceiveEthernetFrame(b + kEnvelopeSize, n, extra, source, channel, 1);
    return true;
}

// Pings and pongs have rows in the map and are accepted, but nothing is sent in reply.
bool VpnDireRiz::OnVpnPing(const void*, unsigned long, IBuffer*) { return true; }
bool VpnDireRiz::OnVpnPong(const void*, unsigned long, IBuffer*) { return true; }

std::shared_ptr<IVpnDireRizLink> MakeOverlayLink(CReactor& reactor, INetworkInterface* network,
                                                 VpnMemberMgr& members, direriz_listener* listener)
{
    VpnDireRiz::Settings settings;
    // Holds the member table by reference, so the table must outlive the link. A member it does
    // not know gives an empty name, and the handshake refuses that.
    settings.member_node = [&members](uint32_t member) {
        const VpnMemberMgr::member_ptr m = members.GetMbrByID(member);
        return m ? m->direriz_name : std::string();
    };
    return std::make_shared<VpnDireRiz>(reactor, network, listener, std::move(settings));
}
