/*
 * Opens and keeps direct TCP connections to other members, both by listening and by dialling each
 * peer's private and public address from the listen port. A new stream first exchanges a
 * fixed-size pre-head in VpnP2PTcpPretreat, then gets a VpnP2PTcpClient on top that runs the keyed
 * login and afterwards carries frames, pings and keep-alives. The manager tracks dials per member
 * in m_stuns, admits inbound logins through m_negotiations, and holds logged-in connections in
 * m_connections with their order per member in m_members. Streams and posted tasks reach the
 * manager through the shared VpnP2PTcpLife, whose manager pointer the destructor clears. Init, the
 * address setters and Start have to come before Stun; Stop ends listening, while Close drops dials
 * and connections.
 */
#include "core/network/vpn_p2p_tcp_manager.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "base/clock.h"
#include "base/logger/flogger.h"
#include "core/other/global.h"
#include "netbase/nethelpers.h"
#include "netbase/socketaddress.h"
#include "netlibs/kwstream/sockutil.h"

namespace msg = p2p_tcp_msg;

namespace {

using Row = SeparationMessageRow<VpnP2PTcpClient, IBuffer*>;

// Copies the bytes into a counted buffer and queues one write with no timeout. False means a null
// stream, no buffer, or a refused write; true says nothing about the peer having received the
// data.
bool WriteBytes(IBaseStream* stream, const void* data, size_t length)
{
    if (!stream) return false;
    CRefObj<IBuffer> b = cpy2buf(data, length);
    return b && stream->Write(b.get(), length, IBaseStream::kNoTimeout) >= 0;
}

// The IP of an "ip:port" text (IPv6 in brackets); false when there is none.
bool IpOfAddressText(const std::string& text, talk_base::IPAddress& ip)
{
    talk_base::SocketAddress a;
    if (!a.FromString(text)) return false;
    ip = a.ipaddr();
    return true;
}

}  // namespace

VpnP2PTcpSockStream::~VpnP2PTcpSockStream() = default;

// ---------------------------------------------------------------- pre-head

VpnP2PTcpPretreat::VpnP2PTcpPretreat(IBaseStream& inner, VpnP2PTcpLifePtr life, uint32_t peer_mbrid, int role)
    : CDecoratorBase(inner), m_life(std::move(life)), m_peer(peer_mbrid), m_role(role)
{
}

// Follows one stream from connect to a full pre-head. Once m_done is set, later disconnects are
// ignored here, so a stage ends at most once through this handler.
bool VpnP2PTcpPretreat::Handle(IBaseStream* stream, NotifyType type, IBuffer* buf, unsigned long number)
{
    (void)stream;
    switch (type) {
    case NotifyType_Connected:
        OnConnected();
        break;
    case NotifyType_ReadStep:
        // Remembers how much of the pre-head has arrived, so that a disconnect can tell a peer
        // that sent a partial head from one that sent nothing.
        if (buf) m_got = buf->GetSize();
        break;
    case NotifyType_ReadDone:
        OnReadDone(buf);
        break;
    case NotifyType_Disconnected:
        // After a good pre-head the client layered on the stream deals with disconnects; reporting
        // here as well would fail the same stage twice.
        if (m_done) break;
        m_done = true;
        if (m_got > 0 && m_got < msg::kPreHeadSize)
            LOG_ERROR("[VpnP2PTcpPretreat] pre_head_msg size err, %d,%d", static_cast<int>(m_got),
                      static_cast<int>(msg::kPreHeadSize));
        // An accepted stream belongs to no dial, so there is no stage to fail. The other roles
        // report to the manager, which may retry the public address.
        if (m_role == kAccepted)
            LOG_INFO("[VpnP2PTcpManager] accept pretreat disconnect");
        else
            m_life->With([&](VpnP2PTcpManager& m) { m.OnPretreatConnectFail(m_peer, m_role); });
        (void)number;
        break;
    default:
        break;
    }
    return true;
}

// Starts the pre-head exchange. The dialling end writes its head at once, while the accepting end
// stays silent until it has read one and then answers from OnPretreatConnect.
void VpnP2PTcpPretreat::OnConnected()
{
    const std::string peer = inner_->GetPeerName();
    switch (m_role) {
    case kAccepted:
        LOG_INFO("[VpnP2PTcpPretreat] accept connect from %s", peer.c_str());
        break;
    case kPublic:
        LOG_INFO("[VpnP2PTcpPretreat] connect peer public address ok, mbrid=%d,address=%s", static_cast<int>(m_peer),
                 peer.c_str());
        break;
    case kPrivate:
        LOG_INFO("[VpnP2PTcpPretreat] connect peer private address ok, mbrid=%d,address=%s",
                 static_cast<int>(m_peer), peer.c_str());
        break;
    default:
        LOG_WARN("[VpnP2PTcpPretreat] connect ok with undefined state, state=%d,address=%s", m_role, peer.c_str());
        break;
    }
    if (m_role == kPublic || m_role == kPrivate) {
        const auto head = msg::encode_pre_head(true, m_life->mbrid);
        WriteBytes(inner_, head.data(), head.size());
    }
    // Both ends ask for exactly one pre-head, so no bytes of the later login are taken by this
    // read. If the read can't be queued, the disconnect brings the stream to the failure path in
    // Handle.
    if (inner_->Read(nullptr, msg::kPreHeadSize, IBaseStream::kNoTimeout) < 0) inner_->Disconnect(0);
}

// Checks the pre-head and hands the stream to the manager. Each refusal leaves m_done false, so
// the disconnect it triggers is still reported as a failed stage.
void VpnP2PTcpPretreat::OnReadDone(IBuffer* buf)
{
    if (m_done) return;
    const size_t size = buf ? static_cast<size_t>(buf->GetSize()) : 0;
    uint32_t mbrid = 0, signature = 0;
    const auto fault =
        msg::decode_pre_head(buf ? reinterpret_cast<const uint8_t*>(buf->GetPointer()) : nullptr, size, mbrid, signature);
    if (fault == msg::pre_head_fault::too_short) {
        LOG_ERROR("[VpnP2PTcpPretreat] pre_head_msg size err, %d,%d", static_cast<int>(size),
                  static_cast<int>(msg::kPreHeadSize));
        // Cleared before disconnecting, so that Handle does not log a second size error for a head
        // already reported here.
        m_got = 0;
        inner_->Disconnect(VpnP2PTcpManager::kReasonShortPreHead);
        return;
    }
    if (fault == msg::pre_head_fault::bad_signature) {
        LOG_ERROR("[VpnP2PTcpPretreat] pre_head_msg sig err, %u", signature);
        m_got = 0;
        inner_->Disconnect(VpnP2PTcpManager::kReasonBadPreHead);
        return;
    }
    // A dialling end knows whom it called and refuses another member, for instance when the
    // address now leads to a different host. An accepted stream was created with peer 0 and takes
    // the id from the head instead; the login checks it later.
    if ((m_role == kPublic || m_role == kPrivate) && mbrid != m_peer) {
        LOG_ERROR("[VpnP2PTcpPretreat] mbrid mismatch,recv=%d,real=%d", static_cast<int>(mbrid),
                  static_cast<int>(m_peer));
        m_got = 0;
        inner_->Disconnect(VpnP2PTcpManager::kReasonBadPreHead);
        return;
    }
    // Set before the hand-over, because OnPretreatConnect may itself disconnect the stream.
    m_done = true;
    m_life->With([&](VpnP2PTcpManager& m) { m.OnPretreatConnect(inner_, mbrid, m_role); });
}

// ---------------------------------------------------------------- client

VpnP2PTcpClient::VpnP2PTcpClient(IBaseStream& inner, VpnP2PTcpLifePtr life, CReactor* reactor,
                                 uint32_t peer_mbrid, int role, const p2p_tcp_msg::key16& peer_key)
    : CStreamInterfaceProxy(&inner),
      m_life(std::move(life)),
      m_reactor(reactor),
      m_peer(peer_mbrid),
      m_peerKey(peer_key),
      m_role(role)
{
    // The message limit stays at the smaller pre-login setting until OnClientConnectOK raises it,
    // so frames sent ahead of the login are held to that limit.
    SetChecked(false);
    SetGrowth(kDefaultGrowth);
    SetMaxMessageLength(msg::kMaxMessageBeforeLogin);
}

VpnP2PTcpClient::~VpnP2PTcpClient() = default;

// Maps each message type to its handler. The zero row ends the table, so new messages go above it,
// and the row size is checked at compile time because the caller steps through the table by
// row_size.
const void* VpnP2PTcpClient::GetSeparationMessageMap(unsigned long& row_size)
{
    static const Row kMap[] = {
        {msg::kAuthReq, 1, &VpnP2PTcpClient::OnClientLoginReq},
        {msg::kAuthRes, 1, &VpnP2PTcpClient::OnClientLoginRes},
        {msg::kData, 1, &VpnP2PTcpClient::OnClientRecvData},
        {msg::kPing, 1, &VpnP2PTcpClient::OnClientPing},
        {msg::kPong, 1, &VpnP2PTcpClient::OnClientPong},
        {0, 0, nullptr},
    };
    static_assert(sizeof(Row) == kRowSize, "a message map row is 32 bytes");
    row_size = sizeof(Row);
    return kMap;
}

// Turns the row index found by the message splitter back into a member call, using the same table
// that GetSeparationMessageMap gave out. The two have to stay in step, as the index means nothing
// for another table.
bool VpnP2PTcpClient::OnSeparationMessage(int row, const void* body, unsigned long length, IBuffer* extra)
{
    unsigned long row_size = 0;
    const auto* table = static_cast<const Row*>(GetSeparationMessageMap(row_size));
    return CallRow(this, table, row, body, length, extra);
}

// Feeds received bytes to the splitter, which calls OnSeparationMessage for the messages it finds.
// Returns false once the client is closed, so data that was still on its way is not handled after
// CloseSelf or FailLogin.
bool VpnP2PTcpClient::OnReceive(IBuffer* buf)
{
    if (!buf || m_closed.load()) return false;
    return SeparationMessage(buf->GetPointer(), static_cast<unsigned long>(buf->GetSize()), buf);
}

// The dialling end opens the login by presenting the key that was passed to Stun for this peer. An
// accepted client waits for that request in OnClientLoginReq.
void VpnP2PTcpClient::OnConnect()
{
    const int role = m_role.load();
    if (role != kPublic && role != kPrivate) return;
    const auto req = msg::encode_auth_req(m_life->mbrid, m_peerKey);
    if (SendBytes(req.data(), req.size()) < 0) FailLogin();
}

// Returns the result of the write, or -1 when the stream is not connected or no buffer could be
// had. Callers treat a negative value as failure.
int64_t VpnP2PTcpClient::SendBytes(const void* data, size_t length)
{
    if (!inner_ || !inner_->IsConnect()) return -1;
    CRefObj<IBuffer> b = cpy2buf(data, length);
    if (!b) return -1;
    return inner_->Write(b.get(), length, IBaseStream::kNoTimeout);
}

// Sends a data message as one buffer holding header and payload. With two separate writes, another
// thread's message could land between them and the peer would lose the message boundaries.
int64_t VpnP2PTcpClient::SendFrame(const void* frame, uint32_t length)
{
    if (!inner_ || !inner_->IsConnect()) return -1;
    const auto head = msg::data_header(length);
    CRefObj<IBuffer> b = g_pMemAlloctor ? g_pMemAlloctor->GetFreeBuffer(head.size() + length) : nullptr;
    // The pool may hand out a buffer of another size than asked for, so its capacity is checked
    // before the two copies.
    if (!b || b->GetBufferSize() < head.size() + length) return -1;
    std::memcpy(b->GetPointer(), head.data(), head.size());
    std::memcpy(b->GetPointer() + head.size(), frame, length);
    b->SetSize(head.size() + length);
    return inner_->Write(b.get(), head.size() + length, IBaseStream::kNoTimeout);
}

// Closes from the local side without reporting it. m_closed is set first, so the OnDisconnect that
// follows stops early and no disconnect callback is raised; callers take the client out of the
// manager's maps themselves.
void VpnP2PTcpClient::CloseSelf()
{
    m_closed.store(true);
    StopKeepAlive();
    if (inner_) inner_->Disconnect(0);
}

// Ends a login that went wrong and reports it once. The exchange lets just the first caller
// through, and since m_closed is then set, the disconnect below does not report the same failure
// again through OnDisconnect.
void VpnP2PTcpClient::FailLogin()
{
    if (m_closed.exchange(true)) return;
    StopKeepAlive();
    if (inner_) inner_->Disconnect(0);
    m_life->With([&](VpnP2PTcpManager& m) { m.OnClientConnectFail(this); });
}

// Answers a peer's login. The presented key must equal this process's own key; an accepted
// connection must in addition name the member from its pre-head and come from an address under
// negotiation. It returns true even after a refusal, since the message itself was consumed.
bool VpnP2PTcpClient::OnClientLoginReq(const void* body, unsigned long length, IBuffer*)
{
    LOG_INFO("[VpnP2PTcpManager] receive VPNMSG_AUTH_REQ");
    const int role = m_role.load();
    // A repeated request after login is dropped, so it can't register the same connection a second
    // time.
    if (role == kLoggedIn) return true;
    uint32_t mbrid = 0;
    msg::key16 key{};
    if (!msg::decode_auth_req(static_cast<const uint8_t*>(body), length, mbrid, key)) {
        LOG_ERROR("[VpnP2PTcpManager] receive invalid VPNMSG_AUTH_REQ_STRUCT");
        FailLogin();
        return true;
    }
    bool ok = key == m_life->key;
    if (ok && role == kAccepted) {
        // Stays false if the manager is already gone and the lambda does not run, so the login is
        // then refused.
        bool allowed = false;
        m_life->With([&](VpnP2PTcpManager& m) { allowed = m.AcceptedLoginAllowed(mbrid, peer_address()); });
        // Ties the login to the pre-head: a peer that announced member 7 there and sends a request
        // for member 9 is refused, even with the right key.
        ok = mbrid == m_peer && allowed;
        if (!ok)
            LOG_ERROR("[VpnP2PTcpManager] login refused, member %u at %s has no negotiation under way",
                      static_cast<unsigned>(mbrid), peer_address().c_str());
    } else if (!ok) {
        LOG_ERROR("[VpnP2PTcpManager] login of member %u refused: invalid key", static_cast<unsigned>(mbrid));
    }
    // The answer, 0 for accepted and 1 for refused, is written before FailLogin disconnects and
    // before the manager registers the client, so it precedes any frame a login callback might
    // send.
    const auto res = msg::encode_auth_res(ok ? 0 : 1);
    SendBytes(res.data(), res.size());
    if (!ok) {
        FailLogin();
        return true;
    }
    // A dialling client that answers a request is not logged in by it; its own login completes in
    // OnClientLoginRes.
    if (role == kAccepted) m_life->With([&](VpnP2PTcpManager& m) { m.OnClientConnectOK(this); });
    return true;
}

// Completes the login of the dialling end. Accepted clients ignore the message, and so do
// logged-in ones, because OnClientConnectOK changes the role; a duplicate answer therefore has no
// effect.
bool VpnP2PTcpClient::OnClientLoginRes(const void* body, unsigned long length, IBuffer*)
{
    const int role = m_role.load();
    if (role != kPublic && role != kPrivate) return true;
    LOG_INFO("[VpnP2PTcpManager] receive VPNMSG_AUTH_RES");
    uint32_t result = 0;
    if (!msg::decode_auth_res(static_cast<const uint8_t*>(body), length, result)) {
        LOG_ERROR("[VpnP2PTcpManager] receive invalid VPNMSG_AUTH_RES_STRUCT");
        FailLogin();
        return true;
    }
    // Any non-zero result is a refusal. FailLogin then fails the stage, and on the public address
    // the manager may dial again.
    if (result != 0) {
        LOG_ERROR("[VpnP2PTcpManager] receive VPNMSG_AUTH_RES 0x%x", result);
        FailLogin();
        return true;
    }
    m_life->With([&](VpnP2PTcpManager& m) { m.OnClientConnectOK(this); });
    return true;
}

// Passes a frame up after login. Frames that arrive earlier are dropped while the connection stays
// open, so an unfinished login can't inject traffic.
bool VpnP2PTcpClient::OnClientRecvData(const void* body, unsigned long length, IBuffer*)
{
    if (m_role.load() != kLoggedIn) return true;
    m_life->With([&](VpnP2PTcpManager& m) { m.OnFrame(this, body, static_cast<uint32_t>(length)); });
    return true;
}

// Answers a ping from the logged-in peer. A malformed ping, or one naming another member, is
// logged and left unanswered, but does not cost the connection.
bool VpnP2PTcpClient::OnClientPing(const void* body, unsigned long length, IBuffer*)
{
    if (m_role.load() != kLoggedIn) return true;
    LOG_DEBUG("[VpnP2PTcpManager] receive VPNMSG_PING_REQ");
    msg::ping_words p;
    if (!msg::decode_ping(static_cast<const uint8_t*>(body), length, p)) {
        LOG_ERROR("[VpnP2PTcpManager] receive invalid VPNMSG_PING_REQ_STRUCT");
        return true;
    }
    if (p.member_id != m_peer) {
        LOG_WARN("[VpnP2PTcpManager] host id(%u) in ping message is not equal session host id(%u)", p.member_id,
                 m_peer);
        return true;
    }
    // encode_pong gets the raw body without its length, so it relies on decode_ping having
    // accepted that body above.
    const auto pong = msg::encode_pong(m_life->mbrid, static_cast<const uint8_t*>(body));
    SendBytes(pong.data(), pong.size());
    return true;
}

// Reports a pong with its sequence and reserved words to the pong callback, under the same checks
// of role, size and member id as a ping.
bool VpnP2PTcpClient::OnClientPong(const void* body, unsigned long length, IBuffer*)
{
    if (m_role.load() != kLoggedIn) return true;
    LOG_DEBUG("[VpnP2PTcpManager] receive VPNMSG_PING_RES");
    msg::ping_words p;
    if (!msg::decode_ping(static_cast<const uint8_t*>(body), length, p)) {
        LOG_ERROR("[VpnP2PTcpManager] receive invalid VPNMSG_PING_RES_STRUCT");
        return true;
    }
    if (p.member_id != m_peer) {
        LOG_WARN("[VpnP2PTcpManager] host id(%u) in pong message is not equal session host id(%u)", p.member_id,
                 m_peer);
        return true;
    }
    m_life->With([&](VpnP2PTcpManager& m) { m.OnPong(this, p.seq, p.reserved); });
    return true;
}

// Sends a keep-alive and arms the next one, so the chain goes on until the client is closed or
// StopKeepAlive kills the pending timer. A failed send does not end the chain; the disconnect
// notice does.
void VpnP2PTcpClient::DoKeepAlive()
{
    if (m_closed.load()) return;
    const auto ka = msg::encode_keep_alive();
    SendBytes(ka.data(), ka.size());
    std::lock_guard<std::mutex> l(m_keepAliveMutex);
    // Checked again under the mutex because CloseSelf and FailLogin set m_closed before they take
    // it in StopKeepAlive. Either this test sees the flag, or the timer is armed first and
    // StopKeepAlive finds it.
    if (m_closed.load() || !m_reactor) return;
    // The pending task holds a reference to the client, and the client holds the task.
    // StopKeepAlive breaks this cycle; without it the client would not be freed.
    CRefObj<VpnP2PTcpClient> self(this);
    m_keepAlive = MakeTask([self] { self->DoKeepAlive(); });
    m_reactor->SetTimer(m_keepAlive.get(), VpnP2PTcpManager::kKeepAliveMs, true);
}

// Takes the pending task out under the mutex but kills and releases it after unlocking. The task
// may hold the last reference to this client, and releasing it inside the block would destroy a
// locked mutex. Calling it with no timer pending does nothing.
void VpnP2PTcpClient::StopKeepAlive()
{
    CRefObj<ITask> task;
    {
        std::lock_guard<std::mutex> l(m_keepAliveMutex);
        task = std::move(m_keepAlive);
    }
    if (task && m_reactor) m_reactor->KillTimer(task.get());
}

// Reports a connection lost without a local close. The work is posted to the reactor rather than
// done inside the stream's own notification, and the pending flag keeps a second notice from
// posting it twice.
void VpnP2PTcpClient::OnDisconnect(uint32_t code)
{
    StopKeepAlive();
    // CloseSelf and FailLogin have already dealt with the manager's side, so their disconnects end
    // here.
    if (m_closed.load()) return;
    if (m_disconnectPending.exchange(true)) {
        LOG_WARN("[VpnP2PTcpClient] disconnect task already exists");
        return;
    }
    if (!m_reactor) {
        LOG_ERROR("[VpnP2PTcpClient] m_pAcTask is NULL");
        return;
    }
    LOG_INFO("[VpnP2PTcpClient] start DisconnectImpl task");
    // The reference keeps the client alive until the task has run, even if the stream lets go of
    // it first. The life object is captured in place of the manager, which may be destroyed in the
    // meantime.
    CRefObj<VpnP2PTcpClient> self(this);
    VpnP2PTcpLifePtr life = m_life;
    m_reactor->SetTimer(
        MakeTask([life, self, code] { life->With([&](VpnP2PTcpManager& m) { m.OnDisconnect(code, self); }); }), 0,
        true);
}

// ---------------------------------------------------------------- listener

bool VpnP2PTcpServer::OnAccept(CRefObj<CSockStream> stream)
{
    // Held across the call into the manager, so Detach waits for an accept in progress. A stream
    // that arrives after Detach is disconnected.
    std::lock_guard<std::mutex> l(m_mutex);
    if (m_manager)
        m_manager->OnAccepted(std::move(stream));
    else if (stream)
        stream->Disconnect(0);
    return true;
}

// Cuts the link to the manager. When it returns, no accept is using the manager and later ones
// find a null pointer, which is why the destructor calls it before the manager's members go.
void VpnP2PTcpServer::Detach()
{
    std::lock_guard<std::mutex> l(m_mutex);
    m_manager = nullptr;
}

// ---------------------------------------------------------------- manager

VpnP2PTcpManager::VpnP2PTcpManager(CReactor& reactor)
    : m_reactor(reactor),
      m_life(std::make_shared<VpnP2PTcpLife>()),
      m_listener(new VpnP2PTcpServer(this)),
      m_callbacks(std::make_shared<Callbacks>())
{
    // The life object is shared with streams and tasks that can outlive the manager. Its key is
    // created anew for each manager, and peers must present it in their login request.
    m_life->manager = this;
    if (RAND_bytes(m_life->key.data(), static_cast<int>(m_life->key.size())) != 1) {
        // The system's source failed: the key still must not be guessable
        // from the process, so fall back on the kernel's generator.
        std::random_device rd;
        for (auto& b : m_life->key) b = static_cast<uint8_t>(rd());
    }
}

// Tears down from the outside in: no new connections, then no dials or clients, then no accepts,
// and last no way back through the life object. The listener is stopped here too because Stop
// returns early when the manager was not started.
VpnP2PTcpManager::~VpnP2PTcpManager()
{
    Stop();
    Close();
    m_listener->Stop();
    m_listener->Detach();
    // Taken last, so the pointer is cleared while holding the mutex that belongs to it. Tasks
    // still queued keep the life object but find no manager in it.
    std::lock_guard<std::recursive_mutex> l(m_life->mu);
    m_life->manager = nullptr;
}

// Returns the current set as a counted snapshot. Callers invoke a callback without holding
// m_cbMutex, so a callback may replace callbacks, and the set in use lives until the call returns.
std::shared_ptr<const VpnP2PTcpManager::Callbacks> VpnP2PTcpManager::callbacks()
{
    std::lock_guard<std::mutex> l(m_cbMutex);
    return m_callbacks;
}

// Changes a copy and then swaps it in, so a snapshot already handed out is not modified under its
// reader. The change function runs with m_cbMutex held and must not call callbacks() or
// SetCallbacks.
void VpnP2PTcpManager::SetCallbacks(const std::function<void(Callbacks&)>& change)
{
    std::lock_guard<std::mutex> l(m_cbMutex);
    auto next = std::make_shared<Callbacks>(*m_callbacks);
    change(*next);
    m_callbacks = std::move(next);
}

void VpnP2PTcpManager::SetTcpLoginCallback(LoginCallback f)
{
    SetCallbacks([&](Callbacks& c) { c.login = std::move(f); });
}
void VpnP2PTcpManager::SetTcpDisconnectCallback(DisconnectCallback f)
{
    SetCallbacks([&](Callbacks& c) { c.disconnect = std::move(f); });
}
void VpnP2PTcpManager::SetTcpFrameCallback(FrameCallback f)
{
    SetCallbacks([&](Callbacks& c) { c.frame = std::move(f); });
}
void VpnP2PTcpManager::SetTcpPongCallback(PongCallback f)
{
    SetCallbacks([&](Callbacks& c) { c.pong = std::move(f); });
}

// Sets the local member id, which must not be 0. While initialized, a further call returns true
// and keeps the first id, even if given another; Close has to come first to change it.
bool VpnP2PTcpManager::Init(uint32_t mbrid)
{
    if (m_bInit.load()) return true;
    if (mbrid == 0) {
        LOG_ERROR("[VpnP2PTcpManager] invalid member id");
        return false;
    }
    m_mbrid.store(mbrid);
    // Clients and pre-heads read the id from the life object, so it has to be filled in before any
    // stream is created.
    m_life->mbrid = mbrid;
    m_bInit.store(true);
    LOG_INFO("[VpnP2PTcpManager] init ok, mbrid=%d, tcpfirst=%s", static_cast<int>(mbrid),
             g_bP2PTcpFirst ? "true" : "false");
    return true;
}

// Gives the address to listen on. Outgoing dials bind to the same address and port, and read them
// afresh on each attempt.
void VpnP2PTcpManager::SetLocalAddress(const std::string& ip, uint16_t listen_port)
{
    std::lock_guard<std::mutex> l(m_addrMutex);
    m_strLocalIp = ip;
    m_nListenPort = listen_port;
}

void VpnP2PTcpManager::SetPublicAddress(const std::string& ip, uint16_t port)
{
    std::lock_guard<std::mutex> l(m_addrMutex);
    m_strPublicIp = ip;
    m_nPublicPort = port;
}

std::string VpnP2PTcpManager::GetLocalIp()
{
    std::lock_guard<std::mutex> l(m_addrMutex);
    return m_strLocalIp;
}
uint16_t VpnP2PTcpManager::GetListenPort()
{
    std::lock_guard<std::mutex> l(m_addrMutex);
    return m_nListenPort;
}
std::string VpnP2PTcpManager::GetPublicIp()
{
    std::lock_guard<std::mutex> l(m_addrMutex);
    return m_strPublicIp;
}
uint16_t VpnP2PTcpManager::GetPublicPort()
{
    std::lock_guard<std::mutex> l(m_addrMutex);
    return m_nPublicPort;
}

// Begins listening and allows Stun. It needs a previous Init, both IP texts and a non-zero listen
// port; on failure m_bStarted stays false, so it can be called again. A repeated call while
// started does nothing.
bool VpnP2PTcpManager::Start()
{
    if (m_bStarted.load()) return true;
    if (!m_bInit.load()) {
        LOG_ERROR("[VpnP2PTcpManager] start not init");
        return false;
    }
    if (GetLocalIp().empty() || GetPublicIp().empty()) {
        LOG_ERROR("[VpnP2PTcpManager] start ip empty");
        return false;
    }
    if (!StartListen()) {
        LOG_ERROR("[VpnP2PTcpManager] start listen failed");
        return false;
    }
    m_bStarted.store(true);
    return true;
}

bool VpnP2PTcpManager::StartListen()
{
    const std::string ip = GetLocalIp();
    const uint16_t port = GetListenPort();
    if (port == 0) {
        LOG_ERROR("[VpnP2PTcpManager] invalid listen port");
        return false;
    }
    // Ends an earlier listen first, so that calling this again moves the listener to the current
    // address.
    m_listener->Stop();
    if (!m_listener->StartListen(ip.c_str(), port, &m_reactor, true)) {
        LOG_ERROR("[VpnP2PTcpManager] start listen on address %s:%d failed", ip.c_str(), port);
        return false;
    }
    SetUserTimeout(m_listener->GetListenSocket());
    LOG_INFO("[VpnP2PTcpManager] start listen on address %s:%d ok", ip.c_str(), port);
    return true;
}

void VpnP2PTcpManager::StopListen()
{
    LOG_INFO("[VpnP2PTcpManager] stop listen on port %d", GetListenPort());
    m_listener->Stop();
}

// Ends listening and refuses new Stun calls; dials and logged-in connections go on until Close.
// The exchange lets one caller through. Both IP texts are cleared but the ports are kept, so a
// later Start needs the addresses set again.
void VpnP2PTcpManager::Stop()
{
    if (!m_bStarted.exchange(false)) return;
    StopListen();
    std::lock_guard<std::mutex> l(m_addrMutex);
    m_strLocalIp.clear();
    m_strPublicIp.clear();
}

// Cancels the dials, closes the connections and allows a new Init. The logged-in clients go
// through CloseSelf, so no disconnect callbacks are raised for them.
void VpnP2PTcpManager::Close()
{
    std::map<uint32_t, CRefObj<VpnP2PTcpStun>> stuns;
    {
        std::lock_guard<std::mutex> l(m_stunMutex);
        // Copied, not swapped out: each entry stays in m_stuns until both of its stages have
        // ended, and CheckStunFinish removes it then.
        stuns = m_stuns;
        for (auto& [id, s] : stuns) s->cancelled = true;
        m_negotiations.clear();
    }
    // Done without m_stunMutex, because a disconnect can come back through OnStageFail, which
    // takes that non-recursive mutex.
    for (auto& [id, s] : stuns) {
        if (s->public_stream) s->public_stream->Disconnect(0);
        if (s->private_stream) s->private_stream->Disconnect(0);
    }
    std::map<uint32_t, CRefObj<VpnP2PTcpClient>> connections;
    {
        std::lock_guard<std::mutex> l(m_connMutex);
        // Emptying the maps under the lock makes the connections unreachable for SendP2P and
        // FindConnection before they are closed one by one outside it.
        connections.swap(m_connections);
        m_members.clear();
    }
    for (auto& [id, c] : connections) c->CloseSelf();
    m_bInit.store(false);
}

uint32_t VpnP2PTcpManager::Stun(const std::string& public_ip, uint16_t public_port, const std::string& public_ipv6,
                                uint16_t public_port6, const std::string& private_ip, const std::string& private_ipv6,
                                uint16_t private_port, const bytes_t& key, uint32_t mbrid, uint32_t public_delay_ms)
{
    (void)public_ipv6;
    (void)public_port6;
    (void)private_ipv6;
    // The key length is checked here because it is later copied as exactly kKeySize bytes. Member
    // id 0 is refused, as it stands for an unknown peer on accepted streams.
    if (mbrid == 0 || key.size() != msg::kKeySize) return kErrParam;
    if (!m_bStarted.load()) {
        LOG_ERROR("[VpnP2PTcpManager] stun to %d with no start", static_cast<int>(mbrid));
        return kErrNoInit;
    }
    {
        std::lock_guard<std::mutex> l(m_stunMutex);
        // One dial per member at a time. A cancelled one counts as well until both its stages have
        // ended, so a Stun straight after CloseMbrP2P can still get kErrRepeat.
        if (m_stuns.count(mbrid)) {
            LOG_WARN("[VpnP2PTcpManager] stun to %d already exists", static_cast<int>(mbrid));
            return kErrRepeat;
        }
    }
    uint32_t primary = kNoConnection;
    {
        std::lock_guard<std::mutex> l(m_connMutex);
        auto it = m_members.find(mbrid);
        // The front of the list is the oldest connection still open, which is the one the login
        // callback announced or a disconnect callback named as successor.
        if (it != m_members.end() && !it->second.empty()) primary = it->second.front();
    }
    if (primary != kNoConnection) {
        // Told on the reactor, as every other callback, so a caller holding
        // its own lock is never re-entered.
        m_reactor.SetTimer(MakeTask([life = m_life, primary, mbrid] {
                               life->With([&](VpnP2PTcpManager& m) {
                                   if (auto cb = m.callbacks(); cb->login) cb->login(primary, mbrid);
                               });
                           }),
                           0, true);
        return kOk;
    }
    CRefObj<VpnP2PTcpStun> stun(new VpnP2PTcpStun());
    // The results are not checked here. ConnectAttempt dials only IPv4 addresses with a non-zero
    // port and marks the stage as failed otherwise.
    talk_base::IPFromString(public_ip, &stun->public_ip);
    talk_base::IPFromString(private_ip, &stun->private_ip);
    stun->public_port = public_port;
    stun->private_port = private_port;
    std::memcpy(stun->key.data(), key.data(), msg::kKeySize);
    stun->mbrid = mbrid;
    stun->public_delay = public_delay_ms;
    {
        std::lock_guard<std::mutex> l(m_stunMutex);
        // Looked up again because the mutex was released in between, and another thread may have
        // begun a dial to the same member.
        if (m_stuns.count(mbrid)) {
            LOG_WARN("[VpnP2PTcpManager] stun to %d already exists", static_cast<int>(mbrid));
            return kErrRepeat;
        }
        m_stuns[mbrid] = stun;
        // Opens the window in which this member may also log in from its side. The record is
        // separate from the dial and outlasts it, so a peer can still get in after both local
        // attempts have failed.
        Negotiation& n = m_negotiations[mbrid];
        n.started_ms = ClockTickMs();
        n.public_ip = stun->public_ip;
        n.private_ip = stun->private_ip;
    }
    // Dialling starts on the reactor, so kOk means the attempt was queued. The outcome comes
    // through the login callback, or shows in IsStunSuccess.
    m_reactor.SetTimer(
        MakeTask([life = m_life, stun] { life->With([&](VpnP2PTcpManager& m) { m.DoStun(stun); }); }), 0, true);
    return kOk;
}

// Makes one dial to the public or private address. True means it is under way or already
// connected; on false the caller runs CheckStunFinish, since this stage will report nothing more.
bool VpnP2PTcpManager::ConnectAttempt(VpnP2PTcpStun& stun, bool pub)
{
    CRefObj<VpnP2PTcpSockStream> stream(new VpnP2PTcpSockStream());
    stream->SetNoDelay(true);
    // The pretreat is put on before connecting, because DoConnect may succeed at once and then
    // notifies whatever handler the stream has.
    if (!StreamDecorator<VpnP2PTcpPretreat>(stream.get(), m_life, stun.mbrid,
                                            pub ? VpnP2PTcpPretreat::kPublic : VpnP2PTcpPretreat::kPrivate))
        return false;
    const std::string local_ip = GetLocalIp();
    const uint16_t local_port = GetListenPort();
    {
        // The stage states are 1 for dialling, 2 for logged in and 3 for failed. The 1 is set
        // before DoConnect, since the outcome may arrive before that returns and would otherwise
        // be overwritten.
        std::lock_guard<std::mutex> l(m_stunMutex);
        (pub ? stun.public_stream : stun.private_stream) = stream;
        (pub ? stun.public_state : stun.private_state) = 1;
    }
    const talk_base::IPAddress& ip = pub ? stun.public_ip : stun.private_ip;
    const uint16_t port = pub ? stun.public_port : stun.private_port;
    if (pub)
        LOG_INFO("[VpnP2PTcpManager] Public DoStun->DoConnect local ip = %s, local port = %u", local_ip.c_str(),
                 local_port);
    else
        LOG_INFO("[VpnP2PTcpManager] Private DoStun->DoConnect local ip = %s, local port = %u", local_ip.c_str(),
                 local_port);
    // The dial leaves from the listen port, so that a NAT on the way can map it like the port the
    // peer is told to call. This is what lets two members behind NATs meet.
    if (ip.family() == AF_INET && port != 0 &&
        DoConnect(stream.get(), ip, port, local_ip.empty() ? nullptr : local_ip.c_str(), local_port, &m_reactor,
                  kConnectTimeoutMs))
        return true;
    if (pub)
        LOG_WARN("[VpnP2PTcpManager] connect peer public fail, mbrid=%d,address=%s:%d", static_cast<int>(stun.mbrid),
                 ip.ToString().c_str(), port);
    else
        LOG_WARN("[VpnP2PTcpManager] connect peer private fail, mbrid=%d,address=%s:%d",
                 static_cast<int>(stun.mbrid), ip.ToString().c_str(), port);
    std::lock_guard<std::mutex> l(m_stunMutex);
    (pub ? stun.public_state : stun.private_state) = 3;
    return false;
}

// Runs the two stages of a dial: the private address now, the public one after public_delay
// milliseconds. A dial cancelled before it began has both stages marked as failed, so that its
// entry can be removed.
void VpnP2PTcpManager::DoStun(CRefObj<VpnP2PTcpStun> stun)
{
    bool cancelled;
    {
        std::lock_guard<std::mutex> l(m_stunMutex);
        cancelled = stun->cancelled;
        if (cancelled) stun->public_state = stun->private_state = 3;
    }
    if (cancelled) {
        CheckStunFinish(stun->mbrid);
        return;
    }
    // Armed before the private attempt, so the public stage takes place whatever becomes of the
    // private one.
    m_reactor.SetTimer(
        MakeTask([life = m_life, stun] { life->With([&](VpnP2PTcpManager& m) { m.DoStunPublic(stun); }); }),
        stun->public_delay, true);
    if (!ConnectAttempt(*stun, false)) CheckStunFinish(stun->mbrid);
}

// Starts the delayed public stage unless the dial was cancelled. An earlier private login does not
// stop it; a second connection simply joins the member's list.
void VpnP2PTcpManager::DoStunPublic(CRefObj<VpnP2PTcpStun> stun)
{
    bool skip;
    {
        std::lock_guard<std::mutex> l(m_stunMutex);
        skip = stun->cancelled;
        if (skip) stun->public_state = 3;
    }
    if (skip || !ConnectAttempt(*stun, true)) CheckStunFinish(stun->mbrid);
}

// Removes a dial when both stages are at 2 or above. With private 3 and public 1 it stays; once
// public becomes 2 or 3 it goes. Every path that ends a stage has to call this, or the member
// would stay blocked with kErrRepeat.
void VpnP2PTcpManager::CheckStunFinish(uint32_t mbrid)
{
    // Declared before the lock, so it is destroyed after it. The dial and the streams it holds are
    // thus released with the mutex free.
    CRefObj<VpnP2PTcpStun> gone;
    std::lock_guard<std::mutex> l(m_stunMutex);
    auto it = m_stuns.find(mbrid);
    if (it == m_stuns.end()) return;
    if (it->second->public_state >= 2 && it->second->private_state >= 2) {
        gone = std::move(it->second);
        m_stuns.erase(it);
    }
}

// Returns a counted reference, so the dial stays valid for the caller even if CheckStunFinish
// removes it meanwhile. Its states still have to be read under m_stunMutex.
CRefObj<VpnP2PTcpStun> VpnP2PTcpManager::FindStun(uint32_t mbrid)
{
    std::lock_guard<std::mutex> l(m_stunMutex);
    auto it = m_stuns.find(mbrid);
    return it == m_stuns.end() ? CRefObj<VpnP2PTcpStun>() : it->second;
}

size_t VpnP2PTcpManager::AttemptCount()
{
    std::lock_guard<std::mutex> l(m_stunMutex);
    return m_stuns.size();
}

bool VpnP2PTcpManager::HasAttempt(uint32_t mbrid)
{
    std::lock_guard<std::mutex> l(m_stunMutex);
    return m_stuns.count(mbrid) != 0;
}

bool VpnP2PTcpManager::AttemptStates(uint32_t mbrid, uint8_t& pub, uint8_t& priv, uint8_t& retries)
{
    std::lock_guard<std::mutex> l(m_stunMutex);
    auto it = m_stuns.find(mbrid);
    if (it == m_stuns.end()) return false;
    pub = it->second->public_state;
    priv = it->second->private_state;
    retries = it->second->public_retries;
    return true;
}

// Takes a connection from the listener. The peer is unknown at this point, so the pretreat starts
// with member 0 and learns the id from the pre-head.
void VpnP2PTcpManager::OnAccepted(CRefObj<CSockStream> stream)
{
    if (!stream) return;
    SetUserTimeout(stream->GetSocket());
    stream->SetNoDelay(true);
    if (!AttachPretreat(stream.get(), 0, VpnP2PTcpPretreat::kAccepted)) stream->Disconnect(0);
}

bool VpnP2PTcpManager::AttachPretreat(IBaseStream* stream, uint32_t peer_mbrid, int role)
{
    auto* pretreat = StreamDecorator<VpnP2PTcpPretreat>(stream, m_life, peer_mbrid, role);
    if (!pretreat) return false;
    // The stream was connected before the pretreat was attached, so the Connected notice is
    // delivered by hand; without it the pre-head would not be read.
    pretreat->Handle(stream, IBaseStream::NotifyType_Connected, nullptr, 0);
    return true;
}

// Puts the login layer on a stream whose pre-head was good. The accepting end first answers with
// its own head, which the dialling end is waiting for; the dialling end fetches the peer's key
// from its dial and gives up if that is gone.
void VpnP2PTcpManager::OnPretreatConnect(IBaseStream* stream, uint32_t peer, int role)
{
    msg::key16 key{};
    if (role == VpnP2PTcpPretreat::kAccepted) {
        const auto head = msg::encode_pre_head(false, GetMemberID());
        WriteBytes(stream, head.data(), head.size());
    } else {
        CRefObj<VpnP2PTcpStun> stun = FindStun(peer);
        if (!stun) {
            LOG_ERROR("[VpnP2PTcpManager] pretreat connect with no stun info, peer=%d", static_cast<int>(peer));
            stream->Disconnect(0);
            return;
        }
        key = stun->key;
    }
    // The role is passed on unchanged, so kAccepted, kPublic and kPrivate must have the same
    // numbers in the pretreat and the client.
    auto* client = StreamDecorator<VpnP2PTcpClient>(stream, m_life, &m_reactor, peer, role, key);
    if (!client) {
        stream->Disconnect(0);
        return;
    }
    // The connect notice has already been used up by the pretreat, so the client gets its own;
    // this is what sends the login request on a dialled stream.
    client->Handle(stream, IBaseStream::NotifyType_Connected, nullptr, 0);
}

// Fails the stage of a dial that broke before its pre-head was complete. With no dial left for the
// member there is nothing to update.
void VpnP2PTcpManager::OnPretreatConnectFail(uint32_t peer, int role)
{
    LOG_ERROR("[VpnP2PTcpManager] pretreat connect failed, peer=%d", static_cast<int>(peer));
    if (!FindStun(peer)) {
        LOG_ERROR("[VpnP2PTcpManager] pretreat connect failed with no stun info found, peer=%d",
                  static_cast<int>(peer));
        return;
    }
    OnStageFail(peer, role);
}

// Fails the stage of a dial whose login did not succeed, either refused or cut off. Accepted
// clients return first, because they are not a stage of any dial.
void VpnP2PTcpManager::OnClientConnectFail(VpnP2PTcpClient* client)
{
    const int role = client->role();
    if (role == VpnP2PTcpClient::kAccepted) return;
    const uint32_t peer = client->peer();
    if (!FindStun(peer)) {
        LOG_ERROR("[VpnP2PTcpManager] client connect failed with no stun info found, peer=%d", static_cast<int>(peer));
        return;
    }
    if (role != VpnP2PTcpClient::kPublic && role != VpnP2PTcpClient::kPrivate) {
        LOG_ERROR("[VpnP2PTcpManager] client login failed with unknown state, peer=%d", static_cast<int>(peer));
        return;
    }
    OnStageFail(peer, role);
}

// Decides whether a failed stage is over. The private address gets a single try; the public one is
// dialled again while retries remain, unless the dial was cancelled or the member has connected
// some other way.
void VpnP2PTcpManager::OnStageFail(uint32_t peer, int role)
{
    CRefObj<VpnP2PTcpStun> stun = FindStun(peer);
    if (!stun) return;
    bool retry = false;
    {
        std::lock_guard<std::mutex> l(m_stunMutex);
        if (role == VpnP2PTcpPretreat::kPrivate) {
            stun->private_state = 3;
        } else if (stun->cancelled || stun->connected || stun->public_retries == 0) {
            stun->public_state = 3;
        } else {
            // With public_retries at 2, the first failure leaves 1 and dials again, the second
            // leaves 0 and dials again, and the third sets state 3: three dials in all.
            --stun->public_retries;
            retry = true;
        }
    }
    // Runs without the mutex, which ConnectAttempt takes itself. It puts the state back to 1, so
    // the check below keeps the entry, or to 3 if the dial fails at once.
    if (retry) ConnectAttempt(*stun, true);
    CheckStunFinish(peer);
}

// Admits an inbound login only from a member that Stun was called for within kAcceptWindowMs, and
// from one of the two addresses given there. The port is not compared, as a NAT may have changed
// it.
bool VpnP2PTcpManager::AcceptedLoginAllowed(uint32_t mbrid, const std::string& peer_address)
{
    talk_base::IPAddress from;
    if (!IpOfAddressText(peer_address, from)) return false;
    const uint64_t now = ClockTickMs();
    std::lock_guard<std::mutex> l(m_stunMutex);
    for (auto it = m_negotiations.begin(); it != m_negotiations.end();) {
        // Clears out expired records of all members on the way. A record exactly kAcceptWindowMs
        // old still counts; one millisecond later it is erased.
        if (now - it->second.started_ms > kAcceptWindowMs)
            it = m_negotiations.erase(it);
        else
            ++it;
    }
    auto it = m_negotiations.find(mbrid);
    if (it == m_negotiations.end()) return false;
    return from == it->second.public_ip || from == it->second.private_ip;
}

// Turns a client whose login succeeded into a usable connection, for dialled and accepted streams
// alike. It settles the stage first, then registers the client, and raises the login callback for
// the member's first connection.
void VpnP2PTcpManager::OnClientConnectOK(VpnP2PTcpClient* client)
{
    const uint32_t peer = client->peer();
    const int role = client->role();
    bool cancelled = false;
    {
        std::lock_guard<std::mutex> l(m_stunMutex);
        auto it = m_stuns.find(peer);
        // Not an error for an accepted login: both local stages may have ended already while the
        // negotiation window is still open.
        if (it == m_stuns.end()) {
            LOG_WARN("[VpnP2PTcpManager] client login ok with no stun info found, peer=%d", static_cast<int>(peer));
        } else {
            VpnP2PTcpStun& s = *it->second;
            cancelled = s.cancelled;
            if (role == VpnP2PTcpClient::kPrivate) {
                s.private_state = 2;
                s.connected = true;
            } else if (role == VpnP2PTcpClient::kPublic) {
                s.public_state = 2;
                s.connected = true;
            } else if (role == VpnP2PTcpClient::kAccepted) {
                // An accepted login ends neither stage, but connected keeps OnStageFail from
                // dialling the public address again.
                s.accepted = true;
                s.connected = true;
            } else {
                LOG_WARN("[VpnP2PTcpManager] client login ok with unknown state, peer=%d", static_cast<int>(peer));
            }
        }
    }
    CheckStunFinish(peer);
    if (cancelled || !m_bInit.load() || client->closed()) {
        // The member was let go (or the manager closed) meanwhile.
        client->CloseSelf();
        return;
    }
    const uint32_t id = m_nextConnId.fetch_add(1);
    client->m_connId.store(id);
    // From here on the client's frames and pings are handled. The old role was read above, since
    // the stage is chosen by it.
    client->m_role.store(VpnP2PTcpClient::kLoggedIn);
    client->SetMaxMessageLength(msg::kMaxMessageAfterLogin);
    client->DoKeepAlive();
    bool first = false;
    {
        std::lock_guard<std::mutex> l(m_connMutex);
        m_connections[id] = CRefObj<VpnP2PTcpClient>(client);
        auto& list = m_members[peer];
        // Further connections to the same member are kept as spares without a callback.
        // OnLoginClientDisconnect names the next one when the front is lost.
        first = list.empty();
        list.push_back(id);
    }
    // Called after m_connMutex is released, so the callback can use SendP2P or CloseMbrP2P, which
    // lock it.
    if (first)
        if (auto cb = callbacks(); cb->login) cb->login(id, peer);
}

// Runs on the reactor after a connection was lost. The role shows how far it had come: a dialled
// client still logging in fails its stage, an accepted one is just logged, and a logged-in one is
// taken out of the maps.
void VpnP2PTcpManager::OnDisconnect(uint32_t reason, CRefObj<VpnP2PTcpClient> client)
{
    (void)reason;
    switch (client->role()) {
    case VpnP2PTcpClient::kPublic:
    case VpnP2PTcpClient::kPrivate:
        OnClientConnectFail(client.get());
        break;
    case VpnP2PTcpClient::kAccepted:
        LOG_INFO("[VpnP2PTcpManager] accept client disconnect");
        break;
    case VpnP2PTcpClient::kLoggedIn:
        OnLoginClientDisconnect(client.get());
        break;
    default:
        break;
    }
}

// Unregisters a lost connection and reports it if it was the member's front one. With connections
// 5 and 8, losing 5 reports 5 with successor 8, and losing 8 after that reports kNoConnection;
// losing 8 first reports nothing.
void VpnP2PTcpManager::OnLoginClientDisconnect(VpnP2PTcpClient* client)
{
    const uint32_t id = client->conn_id();
    const uint32_t peer = client->peer();
    bool tell = false;
    uint32_t next = kNoConnection;
    // Lives outside the locked block, so what may be the last reference is dropped after
    // m_connMutex is free.
    CRefObj<VpnP2PTcpClient> gone;
    {
        std::lock_guard<std::mutex> l(m_connMutex);
        auto m = m_members.find(peer);
        if (m != m_members.end()) {
            auto& list = m->second;
            const bool was_first = !list.empty() && list.front() == id;
            const size_t before = list.size();
            list.remove(id);
            // An unchanged size means the id was already removed, for example by CloseMbrP2P, and
            // nothing is reported.
            if (list.size() != before) {
                if (list.empty()) {
                    m_members.erase(m);
                    tell = true;
                } else if (was_first) {
                    next = list.front();
                    tell = true;
                }
            }
        }
        auto c = m_connections.find(id);
        if (c != m_connections.end() && c->second.get() == client) {
            gone = std::move(c->second);
            m_connections.erase(c);
        }
    }
    if (tell)
        if (auto cb = callbacks(); cb->disconnect) cb->disconnect(id, peer, next);
}

CRefObj<VpnP2PTcpClient> VpnP2PTcpManager::FindConnection(uint32_t conn_id)
{
    std::lock_guard<std::mutex> l(m_connMutex);
    auto it = m_connections.find(conn_id);
    return it == m_connections.end() ? CRefObj<VpnP2PTcpClient>() : it->second;
}

bool VpnP2PTcpManager::IsStunSuccess(uint32_t mbrid)
{
    std::lock_guard<std::mutex> l(m_connMutex);
    auto it = m_members.find(mbrid);
    return it != m_members.end() && !it->second.empty();
}

// Sends one frame over a given connection. It returns kErrParam for an empty frame, kErrNotExist
// for an unknown id, and kErrInside when the frame is too long or can't be written.
uint32_t VpnP2PTcpManager::SendP2P(uint32_t conn_id, const void* frame, uint32_t length)
{
    if (!frame || length == 0) return kErrParam;
    CRefObj<VpnP2PTcpClient> c = FindConnection(conn_id);
    if (!c) return kErrNotExist;
    // The limit covers header and payload together, matching the one the receiving client sets
    // after login, so the payload may be at most that limit less the header.
    if (length > msg::kMaxMessageAfterLogin - _ZOVO_MSG_HEAD::kSize || c->SendFrame(frame, length) < 0) {
        LOG_ERROR("[VpnP2PTcpManager] send frame to %u error", c->peer());
        return kErrInside;
    }
    return kOk;
}

// Sends a ping on one connection. The sequence and reserved words are the caller's own, to match
// the pong that arrives through the pong callback.
uint32_t VpnP2PTcpManager::SendP2PPing(uint32_t conn_id, uint32_t seq, uint32_t reserved)
{
    CRefObj<VpnP2PTcpClient> c = FindConnection(conn_id);
    if (!c) return kErrNotExist;
    const auto ping = msg::encode_ping(GetMemberID(), seq, reserved);
    if (c->SendBytes(ping.data(), ping.size()) < 0) {
        LOG_ERROR("[VpnP2PTcpManager] send ping to %u error", c->peer());
        return kErrInside;
    }
    return kOk;
}

// Lets go of a member: cancels its dial, withdraws its permission to log in, and closes its
// connections without a disconnect callback. It returns kOk even when the member is unknown.
uint32_t VpnP2PTcpManager::CloseMbrP2P(uint32_t mbrid)
{
    CRefObj<VpnP2PTcpStun> stun;
    {
        std::lock_guard<std::mutex> l(m_stunMutex);
        auto it = m_stuns.find(mbrid);
        if (it != m_stuns.end()) {
            stun = it->second;
            // The entry is only marked, since a stage may still be running. OnClientConnectOK
            // checks the mark and closes a login that succeeds in the meantime.
            stun->cancelled = true;
        }
        m_negotiations.erase(mbrid);
    }
    if (stun) {
        if (stun->public_stream) stun->public_stream->Disconnect(0);
        if (stun->private_stream) stun->private_stream->Disconnect(0);
    }
    std::vector<CRefObj<VpnP2PTcpClient>> closing;
    {
        std::lock_guard<std::mutex> l(m_connMutex);
        auto m = m_members.find(mbrid);
        if (m != m_members.end()) {
            for (uint32_t id : m->second) {
                auto c = m_connections.find(id);
                if (c == m_connections.end()) continue;
                closing.push_back(std::move(c->second));
                m_connections.erase(c);
            }
            m_members.erase(m);
        }
    }
    // The clients were moved out of the maps first, so closing them needs no lock and other
    // threads can no longer find them.
    for (auto& c : closing) c->CloseSelf();
    return kOk;
}

// Appends one entry for each logged-in connection, so a member with two connections appears twice.
// The list is not cleared first, and an entry whose address can't be parsed is still added without
// it.
void VpnP2PTcpManager::GetP2PConnections(std::list<p2p_connection>& out)
{
    std::lock_guard<std::mutex> l(m_connMutex);
    for (auto& [id, c] : m_connections) {
        p2p_connection r;
        r.member_id = c->peer();
        talk_base::SocketAddress a;
        if (a.FromString(c->peer_address())) {
            r.address = a.ipaddr().ToString();
            r.port = a.port();
        }
        out.push_back(std::move(r));
    }
}

void VpnP2PTcpManager::OnFrame(VpnP2PTcpClient* client, const void* frame, uint32_t length)
{
    if (auto cb = callbacks(); cb->frame) cb->frame(frame, length, client->peer());
}

void VpnP2PTcpManager::OnPong(VpnP2PTcpClient* client, uint32_t seq, uint32_t reserved)
{
    if (auto cb = callbacks(); cb->pong) cb->pong(client->conn_id(), client->peer(), seq, reserved);
}

// ---------------------------------------------------------------- connect

void VpnP2PTcpManager::SetUserTimeout(int socket)
{
    // Limits how long sent data may stay unacknowledged before the kernel drops the connection, so
    // a vanished peer is noticed sooner than by normal retransmission. A failure is logged and the
    // socket is used regardless.
    if (socket < 0) return;
    unsigned ms = kUserTimeoutMs;
    if (::setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &ms, sizeof ms) != 0)
        LOG_WARN("[VpnP2PTcpManager] setsockopt user timeout failed with %d", errno);
}

// Creates, binds and connects a socket for the stream. With a tracker it returns true while the
// connect is still running, and the outcome reaches the stream's handler; without one it waits
// here. Until SetSocket the descriptor belongs to this function and each error path closes it;
// afterwards the stream owns it.
bool VpnP2PTcpManager::DoConnect(VpnP2PTcpSockStream* stream, const talk_base::IPAddress& peer, uint16_t port,
                                 const char* local_ip, uint16_t local_port, ITCPTaskTracker* tracker,
                                 uint32_t timeout_ms)
{
    if (!stream) return false;
    if (stream->GetSocket() != -1) {
        LOG_ERROR("[VpnP2PTcpManager] sockstream has inited, can not reinit");
        return false;
    }
    talk_base::SocketAddress to(peer, port);
    sockaddr_storage ss{};
    const socklen_t len = static_cast<socklen_t>(to.ToSockAddrStorage(&ss));
    // A length of 0 means the address could not be converted, and is treated like a failed socket
    // call.
    const int s = len ? ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    if (s < 0) {
        LOG_ERROR("[VpnP2PTcpManager] create socket failed");
        return false;
    }
    int one = 1;
    if (::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
        LOG_WARN("[VpnP2PTcpManager] setsockopt nodelay failed with %d, line:%d", errno, __LINE__);
    // Needed before bind, because the listener already holds the same local port. Without them the
    // bind would fail, so an error here ends the attempt, unlike the no-delay option above.
    if (::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0) {
        LOG_ERROR("[VpnP2PTcpManager] setsockopt reuseport failed with %d, line:%d", errno, __LINE__);
        ::close(s);
        return false;
    }
    SetUserTimeout(s);
    if ((local_ip && *local_ip) || local_port != 0) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(local_port);
        const char* shown = local_ip && *local_ip ? local_ip : "0.0.0.0";
        if (inet_pton(AF_INET, shown, &local.sin_addr) != 1 ||
            ::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            LOG_ERROR("[VpnP2PTcpManager] bind socket failed, address = %s:%u", shown, local_port);
            ::close(s);
            return false;
        }
        LOG_INFO("[VpnP2PTcpManager] bind socket successed, address = %s:%u", shown, local_port);
    }
    const int fl = ::fcntl(s, F_GETFL, 0);
    if (fl < 0 || ::fcntl(s, F_SETFL, fl | O_NONBLOCK) != 0) {
        LOG_ERROR("[VpnP2PTcpManager] set socket non block failed");
        ::close(s);
        return false;
    }
    const int r = ::connect(s, reinterpret_cast<sockaddr*>(&ss), len);
    // Used when the connect has already completed: no event will follow from the reactor, so the
    // handler is notified directly.
    auto connected_now = [&] {
        stream->SetSocket(s, true);
        stream->SetTracker(tracker);
        if (IBaseStream::IBaseHandler* h = stream->Handler())
            h->Handle(stream, IBaseStream::NotifyType_Connected, nullptr, 0);
        return true;
    };
    if (r == 0) return connected_now();
    // Saved at once, as later calls may overwrite errno.
    const int err = errno;
    if (err == EINPROGRESS) {
        if (tracker) {
            stream->SetConnectTimeout(timeout_ms, IBaseStream::kNoTimeout, IBaseStream::kNoTimeout);
            // The stream gets its timeout, socket and tracker before the task is added, because
            // the reactor may report the connect as soon as it knows the task.
            CTCPTask task(new CTCPStreamTask(s, SelectOp_Connect, stream));
            stream->SetSocket(s, false);
            stream->SetTracker(tracker);
            if (!tracker->AddTask(task)) {
                // The stream owns the socket by now, so it is closed through the stream and not
                // with close().
                stream->Disconnect(kReasonAddress);
                return false;
            }
            return true;
        }
        // 0xFFFFFFFF is passed on as -1. Other values above the int range, such as 0x90000000, are
        // cut to 0x7FFFFFFF so that they do not turn negative.
        const int t = timeout_ms == 0xFFFFFFFF ? -1 : static_cast<int>(timeout_ms > 0x7FFFFFFF ? 0x7FFFFFFF : timeout_ms);
        if (!kwstream::WaitConnected(s, t)) {
            ::close(s);
            return false;
        }
        return connected_now();
    }
    LOG_ERROR("[VpnP2PTcpManager] connect failed, ret=%d, errno=%d", r, err);
    ::close(s);
    return false;
}

// Connects to a "host:port" text by resolving it and calling the overload above. If the text is
// malformed or can't be resolved, the stream is disconnected with kReasonAddress as well as false
// being returned.
bool VpnP2PTcpManager::DoConnect(VpnP2PTcpSockStream* stream, const std::string& host_port, const char* local_ip,
                                 uint16_t local_port, ITCPTaskTracker* tracker, uint32_t timeout_ms)
{
    if (!stream) return false;
    // Splits at the last colon, since an IPv6 host contains colons itself: "[::1]:443" gives
    // "[::1]" and 443, and the brackets are then taken off.
    const size_t colon = host_port.rfind(':');
    if (colon == std::string::npos) {
        LOG_ERROR("[%s] invalid address %s.", "DoConnect", host_port.c_str());
        stream->Disconnect(kReasonAddress);
        return false;
    }
    std::string host = host_port.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // Text without leading digits gives 0, which the range check below refuses together with
    // anything above 65535.
    const int port = std::atoi(host_port.c_str() + colon + 1);
    talk_base::IPAddress ip;
    if (host.empty() || port <= 0 || port > 65535 || !talk_base::ResolveHostname(host, ip, true)) {
        LOG_ERROR("[%s] resolve %s with port %d failed.", "DoConnect", host.c_str(), port);
        stream->Disconnect(kReasonAddress);
        return false;
    }
    return DoConnect(stream, ip, static_cast<uint16_t>(port), local_ip, local_port, tracker, timeout_ms);
}
