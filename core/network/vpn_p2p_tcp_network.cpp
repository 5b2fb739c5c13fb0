/*
 * Keeps one TCP or TLS connection to a forwarding server, through which members exchange Ethernet
 * frames and pings. ConnectServer stacks the streams with a VpnP2PStreamHandle on top; OnConnect
 * then sends the upgrade text and the login, and OnSvrLogin stores the public address and forward
 * index and opens the way for SendForward. The handle passes stream events to the network until
 * Detach cuts the link between them. Teardown ends in Disconnect, which returns the status to init
 * so that ConnectServer can be called again. Status, address data, handle and keep-alive task each
 * have their own mutex.
 */
#include "core/network/vpn_p2p_tcp_network.h"

#include <arpa/inet.h>

#include <cstring>

#include "base/logger/flogger.h"
#include "core/network/vpn_p2p_tcp_msg.h"
#include "minivpn/p2p/p2p_server_connect_msg.h"
#include "netlibs/kwstream/sslstream.h"

namespace fwd = p2p_server_msg;
namespace msg = p2p_tcp_msg;

namespace {

using Row = SeparationMessageRow<VpnP2PTcpNetwork, IBuffer*>;
using Head = _ZOVO_MSG_HEAD;

void PutBE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// "ip:port" or "[v6]:port" into its two parts.
bool SplitName(const std::string& name, std::string& ip, uint16_t& port)
{
    // The outputs are written only after the last check, so a false return leaves them as they
    // were. "[fe80::1]:443" has its bracket at 8 and its colon at 9, giving "fe80::1" and 443.
    std::string host;
    size_t colon;
    if (!name.empty() && name[0] == '[') {
        const size_t close = name.find(']');
        if (close == std::string::npos || close + 1 >= name.size() || name[close + 1] != ':') return false;
        host = name.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = name.find(':');
        if (colon == std::string::npos) return false;
        host = name.substr(0, colon);
    }
    // atoi gives 0 for text that does not start with a number, so a missing port is refused
    // together with port 0.
    const int p = std::atoi(name.c_str() + colon + 1);
    if (host.empty() || p <= 0 || p > 65535) return false;
    ip = host;
    port = static_cast<uint16_t>(p);
    return true;
}

}  // namespace

// ---------------------------------------------------------------- handle

VpnP2PStreamHandle::VpnP2PStreamHandle(IBaseStream& inner, VpnP2PTcpNetwork* network, CReactor* reactor)
    : CStreamInterfaceProxy(&inner), m_network(network), m_reactor(reactor)
{
    SetChecked(false);
    SetGrowth(kDefaultGrowth);
    SetBlockRead(kReadBlock);
    // The small limit holds until the server accepts the login; OnSvrLogin then raises it to
    // kMaxMessageAfterLogin.
    SetMaxMessageLength(msg::kMaxMessageBeforeLogin);
}

VpnP2PStreamHandle::~VpnP2PStreamHandle() = default;

bool VpnP2PStreamHandle::OnReceive(IBuffer* buf)
{
    if (!buf || m_bClosedBySelf.load()) return false;
    // Held for the whole call into the network, so a Detach on another thread waits until the
    // message has been handled.
    std::lock_guard<std::recursive_mutex> l(m_mutex);
    if (!m_network) return false;
    return m_network->SeparationMessage(buf->GetPointer(), static_cast<unsigned long>(buf->GetSize()), buf);
}

void VpnP2PStreamHandle::OnConnect()
{
    if (m_bClosedBySelf.load()) return;
    // The mutex has to be recursive: the network's OnConnect may fail to send the login and call
    // DisconnectSelf, which comes back to Detach on this same thread.
    std::lock_guard<std::recursive_mutex> l(m_mutex);
    if (m_network) m_network->OnConnect(this);
}

// Hands the report to the reactor as a task with no delay, so the network is torn down there and
// not inside the stream's callback. The exchange lets only the first report through, and a
// disconnect made by this side is not reported at all.
void VpnP2PStreamHandle::OnDisconnect(uint32_t code)
{
    LOG_INFO("[VpnP2PStreamHandle] OnDisconnect is called, errcode=%d", static_cast<int>(code));
    if (m_bClosedBySelf.load()) return;
    if (m_bDisconnectPending.exchange(true)) {
        LOG_WARN("[VpnP2PStreamHandle] disconnect task already exists");
        return;
    }
    if (!m_reactor) {
        LOG_ERROR("[VpnP2PStreamHandle] m_pAcTask is NULL");
        return;
    }
    LOG_INFO("[VpnP2PStreamHandle] start DisconnectImpl task");
    // The counted reference keeps the handle alive until the task has run. m_network is read again
    // inside the task because Detach may come in between.
    CRefObj<VpnP2PStreamHandle> self(this);
    m_reactor->SetTimer(MakeTask([self, code] {
                            std::lock_guard<std::recursive_mutex> l(self->m_mutex);
                            if (self->m_network) self->m_network->OnDisconnect(self.get(), code);
                        }),
                        0, true);
}

void VpnP2PStreamHandle::Disconnect()
{
    // The flag goes up before the stream is closed, so events caused by the close are dropped by
    // OnReceive, OnConnect and OnDisconnect.
    m_bClosedBySelf.store(true);
    if (inner_) inner_->Disconnect(0);
}

// Once this returns, no other thread is inside the network through this handle, because those
// calls hold m_mutex while they run.
void VpnP2PStreamHandle::Detach()
{
    std::lock_guard<std::recursive_mutex> l(m_mutex);
    m_network = nullptr;
}

// Copies the bytes into a buffer of their own, so the caller may reuse its memory at once. Gives
// -1 when there is no connected stream or no buffer, otherwise the result of Write.
int64_t VpnP2PStreamHandle::SendBytes(const void* data, size_t length)
{
    if (!inner_ || !inner_->IsConnect()) return -1;
    CRefObj<IBuffer> b = cpy2buf(data, length);
    if (!b) return -1;
    return inner_->Write(b.get(), length, IBaseStream::kNoTimeout);
}

// ---------------------------------------------------------------- network

VpnP2PTcpNetwork::VpnP2PTcpNetwork(CReactor& reactor, INetworkInterface* network)
    : m_reactor(reactor), m_life(std::make_shared<VpnP2PTcpNetworkLife>()), m_pNet(network), m_tcpP2P(reactor)
{
    // Keep-alive tasks hold this shared object instead of the network itself, so one that outlives
    // the network finds a null pointer and does nothing.
    m_life->network = this;
    m_funcConnected = [] {};
    m_funcDisconnect = [] { LOG_WARN("[VpnP2PTcpNetwork] m_funcDisconnect is not init"); };
    m_funcDisconnectReason = [](uint32_t) { LOG_WARN("[VpnP2PTcpNetwork] m_funcDisconnectReason is not init"); };
    m_funcFwdIndexMissing = [](uint32_t) {};
}

VpnP2PTcpNetwork::~VpnP2PTcpNetwork()
{
    Close();
    // Taking the lock waits for a keep-alive task that is running on another thread; a later one
    // sees null.
    std::lock_guard<std::recursive_mutex> l(m_life->mu);
    m_life->network = nullptr;
}

int VpnP2PTcpNetwork::GetStatus()
{
    std::lock_guard<std::mutex> l(m_statusMutex);
    return m_eStatus;
}

std::string VpnP2PTcpNetwork::GetPublicIp()
{
    std::lock_guard<std::mutex> l(m_infoMutex);
    return m_strPublicIp;
}

uint16_t VpnP2PTcpNetwork::GetPublicPort()
{
    std::lock_guard<std::mutex> l(m_infoMutex);
    return m_nPublicPort;
}

std::string VpnP2PTcpNetwork::GetServerAddress()
{
    std::lock_guard<std::mutex> l(m_infoMutex);
    return m_strServer;
}

// Returns a counted reference, so the caller can go on using the handle after the lock is
// released, even if DisconnectSelf takes it out of m_handle meanwhile.
CRefObj<VpnP2PStreamHandle> VpnP2PTcpNetwork::Handle()
{
    std::lock_guard<std::mutex> l(m_handleMutex);
    return m_handle;
}

uint32_t VpnP2PTcpNetwork::OwnMemberId() { return m_pNet ? m_pNet->GetMemberID() : m_tcpP2P.GetMemberID(); }

// Starts a connection and returns 0 once it is under way; that does not mean logged in, which is
// known only when OnSvrLogin runs. An empty bind_ip leaves the local address unbound by the
// caller, and tcp_p2p_port affects only the address given to m_tcpP2P.
uint32_t VpnP2PTcpNetwork::ConnectServer(const std::string& server, const std::string& key, const std::string& bind_ip,
                                         uint16_t bind_port, uint16_t tcp_p2p_port, bool tls)
{
    {
        std::lock_guard<std::mutex> l(m_statusMutex);
        if (m_eStatus != eConnectStatus_init) {
            if (m_eStatus == eConnectStatus_connect_ok)
                LOG_INFO("[VpnP2PTcpNetwork] current status is eConnectStatus_connect_ok");
            else
                LOG_INFO("[VpnP2PTcpNetwork] current status is not eConnectStatus_init, current is %d",
                         static_cast<int>(m_eStatus));
            return kErrBusy;
        }
        // Test and change happen under one lock, so of two simultaneous callers one gets kErrBusy.
        // Each failure exit below must call back_to_init, or later calls would be refused as busy.
        m_eStatus = eConnectStatus_connecting;
    }
    auto back_to_init = [this] {
        std::lock_guard<std::mutex> l(m_statusMutex);
        m_eStatus = eConnectStatus_init;
    };
    const size_t colon = server.find(':');
    if (colon == std::string::npos) {
        LOG_ERROR("[VpnP2PTcpNetwork] vpn server address error, %s", server.c_str());
        back_to_init();
        return kErrAddress;
    }
    CRefObj<VpnP2PTcpSockStream> sock(new VpnP2PTcpSockStream());
    sock->SetNoDelay(true);
    IBaseStream* top = sock.get();
    // With TLS the SSL stream sits between socket and handle, so the same SendBytes serves both
    // cases. The host name set on it is the part of server before the colon.
    if (tls) {
        CSSLStream* ssl = StreamDecorator<CSSLStream>(sock.get());
        if (ssl) ssl->SetHostName(server.substr(0, colon).c_str());
        top = ssl;
    }
    VpnP2PStreamHandle* handle = top ? StreamDecorator<VpnP2PStreamHandle>(top, this, &m_reactor) : nullptr;
    if (!handle) {
        LOG_ERROR("[VpnP2PTcpNetwork] connect server fail, address=[%s]", server.c_str());
        back_to_init();
        return kErrConnect;
    }
    CRefObj<VpnP2PStreamHandle> previous;
    {
        std::lock_guard<std::mutex> l(m_handleMutex);
        // The old handle is only moved out here and detached after the lock is released. Detach
        // waits for the handle's mutex, whose holder may itself be waiting for m_handleMutex in
        // Handle(); detaching under the lock could deadlock.
        previous = std::move(m_handle);
        m_handle = CRefObj<VpnP2PStreamHandle>(handle);
    }
    if (previous) previous->Detach();
    {
        // Stored before DoConnect, because OnConnect reads the key and may run on another thread
        // as soon as the connection is up.
        std::lock_guard<std::mutex> l(m_infoMutex);
        m_strServer = server;
        m_strKey = key;
    }
    if (!VpnP2PTcpManager::DoConnect(sock.get(), server, bind_ip.empty() ? nullptr : bind_ip.c_str(), bind_port,
                                     &m_reactor, kConnectTimeoutMs)) {
        LOG_ERROR("[VpnP2PTcpNetwork] connect server fail, address=[%s]", server.c_str());
        {
            std::lock_guard<std::mutex> l(m_infoMutex);
            m_strServer.clear();
        }
        sock->Disconnect(0);
        back_to_init();
        return kErrConnect;
    }
    const std::string name = sock->GetStreamName();
    std::string ip;
    uint16_t port = 0;
    if (SplitName(name, ip, port))
        m_tcpP2P.SetLocalAddress(ip, tcp_p2p_port ? tcp_p2p_port : port);
    else
        LOG_ERROR("[VpnP2PTcpNetwork] can not parse TCP P2PServer socket stream name(%s)", name.c_str());
    LOG_INFO("[VpnP2PTcpNetwork] create socket(fd=%d) to connect tcp forward server", sock->GetSocket());
    return 0;
}

void VpnP2PTcpNetwork::OnConnect(VpnP2PStreamHandle* handle)
{
    // A handle that ConnectServer has replaced, or DisconnectSelf has removed, no longer matches
    // and is ignored.
    if (Handle().get() != handle) return;
    IBaseStream* stream = handle->Inner();
    // The upgrade text has to be the first thing on the stream; the login follows directly,
    // without waiting for an answer.
    const std::string upgrade = msg::server_upgrade_text(stream ? stream->GetPeerName() : std::string());
    handle->SendBytes(upgrade.data(), upgrade.size());
    LOG_DEBUG("[VpnP2PTcpNetwork] onconnect p2p tcp server[%s]", GetServerAddress().c_str());
    std::string ip;
    uint16_t port = 0;
    std::string key;
    {
        std::lock_guard<std::mutex> l(m_infoMutex);
        key = m_strKey;
    }
    std::vector<uint8_t> login;
    // The checks run left to right, so stream is tested before it is used. An IPv6 local address
    // passes SplitName but is refused by encode_server_login, which ends the connection.
    if (!stream || !SplitName(stream->GetStreamName(), ip, port) || !msg::encode_server_login(ip, port, key, login) ||
        handle->SendBytes(login.data(), login.size()) < 0) {
        LOG_ERROR("[VpnP2PTcpNetwork] send login req error");
        DisconnectSelf();
        return;
    }
    KeepAliveTask();
    std::lock_guard<std::mutex> l(m_statusMutex);
    // This status means the login request was sent, not that it was accepted; sending depends on
    // m_bLogin instead.
    m_eStatus = eConnectStatus_connect_ok;
}

const void* VpnP2PTcpNetwork::GetSeparationMessageMap(unsigned long& row_size)
{
    // Ties each server message type to its handler. A new type needs a row ahead of the zero row
    // that closes the table.
    static const Row kMap[] = {
        {msg::kServerLoginRes, 1, &VpnP2PTcpNetwork::OnSvrLogin},
        {fwd::kForward, 1, &VpnP2PTcpNetwork::OnSvrFwdData},
        {fwd::kForwardRes, 1, &VpnP2PTcpNetwork::OnSvrFwdRes},
        {0, 0, nullptr},
    };
    static_assert(sizeof(Row) == kRowSize, "a message map row is 32 bytes");
    row_size = sizeof(Row);
    return kMap;
}

bool VpnP2PTcpNetwork::OnSeparationMessage(int row, const void* body, unsigned long length, IBuffer* extra)
{
    unsigned long row_size = 0;
    const auto* table = static_cast<const Row*>(GetSeparationMessageMap(row_size));
    return CallRow(this, table, row, body, length, extra);
}

// A reply that is too short is logged and skipped with the connection kept, while a nonzero result
// closes it.
bool VpnP2PTcpNetwork::OnSvrLogin(const void* body, unsigned long length, IBuffer*)
{
    msg::server_login_res res;
    if (!msg::decode_server_login_res(static_cast<const uint8_t*>(body), length, res)) {
        LOG_ERROR("Invalid Package.");
        return true;
    }
    if (res.result != 0) {
        LOG_ERROR("[VpnP2PTcpNetwork] login p2ptcp failed errcode:%d", static_cast<int>(res.result));
        DisconnectSelf();
        return true;
    }
    char text[INET_ADDRSTRLEN] = {0};
    in_addr a{};
    a.s_addr = res.public_ipv4_be;
    if (!inet_ntop(AF_INET, &a, text, sizeof text)) {
        LOG_ERROR("[VpnP2PTcpNetwork] inet_ntop error when recv login response");
        text[0] = '\0';
    }
    {
        std::lock_guard<std::mutex> l(m_infoMutex);
        m_strPublicIp = text;
        m_nPublicPort = res.public_port;
    }
    // Must be stored before m_bLogin is set, because SendForward tests the flag first and then
    // reads the index as its own sender id.
    m_nFwdIndex.store(res.fwd_index);
    LOG_INFO("[VpnP2PTcpNetwork] login p2ptcp server OK, public ip %s:%u, tcp forward index %d", text,
             static_cast<unsigned>(res.public_port), static_cast<int>(res.fwd_index));
    m_tcpP2P.SetPublicAddress(text, res.public_port);
    // A failed start is only logged: the login still completes and frames can go through the
    // server.
    if (!m_tcpP2P.Start()) LOG_ERROR("[VpnP2PTcpNetwork] start p2p tcp failed");
    if (CRefObj<VpnP2PStreamHandle> h = Handle()) h->SetMaxMessageLength(msg::kMaxMessageAfterLogin);
    m_bLogin.store(true);
    // Called last, with flag, index and message limit in place, so the callback can send at once.
    if (m_funcConnected) m_funcConnected();
    return true;
}

// Unpacks a forwarded message and acts on its kind. A body that cannot be decoded is dropped, and
// the result is true in every case, so a bad message from a peer does not end the connection.
bool VpnP2PTcpNetwork::OnSvrFwdData(const void* body, unsigned long length, IBuffer*)
{
    fwd::forward f;
    if (!fwd::decode_forward(static_cast<const uint8_t*>(body), length, f)) return true;
    switch (f.kind) {
    case fwd::kFwdData:
        // A registered callback takes the frame in place of m_pNet; the frame is never given to
        // both.
        if (m_funcRecvFwd)
            m_funcRecvFwd(f.payload, f.payload_length, f.member_id, f.sender_fwd_id);
        else if (m_pNet)
            m_pNet->OnReceiveEthernetFrame(f.payload, f.payload_length, nullptr, f.member_id, 1, 1);
        break;
    case fwd::kFwdPing: {
        // Checked before the copy below, which reads payload bytes 4 to 11.
        if (f.payload_length < fwd::kPingPayload) {
            LOG_ERROR("[VpnP2PTcpNetwork] res.payload_length (%u) < sizeof(VPNMSG_PING_REQ_STRUCT) (%u)",
                      static_cast<unsigned>(f.payload_length), static_cast<unsigned>(fwd::kPingPayload));
            break;
        }
        uint8_t pong[fwd::kPingPayload];
        const uint32_t me = OwnMemberId();
        PutBE32(pong, me);
        std::memcpy(pong + 4, f.payload + 4, 8);
        // Sender and receiver change places: a ping from index 7 to 12 is answered from 12 to 7.
        // The eight bytes after the member id return unchanged, so the asker can match the answer
        // by its sequence number.
        const auto m = fwd::encode_forward(f.receiver_fwd_id, f.sender_fwd_id, fwd::kFwdPong, me, pong, sizeof pong);
        if (CRefObj<VpnP2PStreamHandle> h = Handle()) h->SendBytes(m.data(), m.size());
        break;
    }
    case fwd::kFwdPong: {
        fwd::ping p;
        if (!fwd::decode_ping(f.payload, f.payload_length, p)) {
            LOG_ERROR("[VpnP2PTcpNetwork] res.payload_length (%u) < sizeof(VPNMSG_PING_RES_STRUCT) (%u)",
                      static_cast<unsigned>(f.payload_length), static_cast<unsigned>(fwd::kPingPayload));
            break;
        }
        if (m_funcFwdPong)
            m_funcFwdPong(f.sender_fwd_id, p.member_id, p.seq, p.reserved);
        else if (m_pNet)
            m_pNet->OnLinkDiagnosePong(p.member_id, p.seq, p.reserved);
        break;
    }
    default:
        LOG_ERROR("[VpnP2PTcpNetwork] unknown REMT_FORWARD_STRUCT::reserved %u", static_cast<unsigned>(f.kind));
        break;
    }
    return true;
}

// Passes on the forward index that the server reports as missing; without a callback, or with a
// body that cannot be decoded, nothing happens.
bool VpnP2PTcpNetwork::OnSvrFwdRes(const void* body, unsigned long length, IBuffer*)
{
    uint32_t missing = 0;
    if (fwd::decode_forward_res(static_cast<const uint8_t*>(body), length, missing) && m_funcFwdIndexMissing)
        m_funcFwdIndexMissing(missing);
    return true;
}

// Sends one keep-alive and then sets the timer for the next, so the chain renews itself every
// kKeepAliveMs. It ends when there is no handle or a send fails, and a failed send also closes the
// connection.
void VpnP2PTcpNetwork::KeepAliveTask()
{
    CRefObj<VpnP2PStreamHandle> h = Handle();
    if (!h) return;
    const auto ka = msg::encode_keep_alive();
    if (h->SendBytes(ka.data(), ka.size()) < 0) {
        LOG_ERROR("[VpnP2PTcpNetwork] send keep alive error");
        DisconnectSelf();
        return;
    }
    std::shared_ptr<VpnP2PTcpNetworkLife> life = m_life;
    CRefObj<ITask> task(MakeTask([life] {
        std::lock_guard<std::recursive_mutex> l(life->mu);
        if (life->network) life->network->KeepAliveTask();
    }));
    {
        // Kept so that StopKeepAlive can find the pending task and cancel its timer.
        std::lock_guard<std::mutex> l(m_keepAliveMutex);
        m_keepAlive = task;
    }
    m_reactor.SetTimer(task.get(), kKeepAliveMs, true);
}

void VpnP2PTcpNetwork::StopKeepAlive()
{
    CRefObj<ITask> task;
    {
        std::lock_guard<std::mutex> l(m_keepAliveMutex);
        task = std::move(m_keepAlive);
    }
    if (task) m_reactor.KillTimer(task.get());
}

// Wraps a payload for the member at dst_index and writes it to the server. It needs a completed
// login, and refuses an empty payload and the network's own index with kErrInside. The message is
// built directly in the pool buffer, so the payload is copied once.
uint32_t VpnP2PTcpNetwork::SendForward(uint32_t dst_index, uint8_t kind, const void* payload, uint16_t length)
{
    if (!m_bLogin.load()) return kErrNoLogin;
    const uint32_t own = m_nFwdIndex.load();
    if (dst_index == own || length == 0) return kErrInside;
    CRefObj<VpnP2PStreamHandle> h = Handle();
    const uint64_t total = Head::kSize + fwd::kForwardFixed + length;
    CRefObj<IBuffer> b = g_pMemAlloctor ? g_pMemAlloctor->GetFreeBuffer(total) : nullptr;
    if (!h || !b || b->GetBufferSize() < total) {
        LOG_ERROR("[VpnP2PTcpNetwork] send fwd tcp req error");
        return kErrInside;
    }
    uint8_t* m = reinterpret_cast<uint8_t*>(b->GetPointer());
    // Only the header and the fixed part need clearing, since the payload overwrites the rest.
    // Byte 10 of the fixed part, between length and kind, is not written below and stays 0.
    std::memset(m, 0, Head::kSize + fwd::kForwardFixed);
    Head::Write(m, fwd::kForward, static_cast<uint32_t>(total));
    Head::SetWord0(m, fwd::kForwardWord0);
    uint8_t* f = m + Head::kSize;
    Head::Put32(f, 0, own);
    Head::Put32(f, 4, dst_index);
    Head::Put16(f, 8, length);
    f[11] = kind;
    PutBE32(f + 12, OwnMemberId());
    std::memcpy(f + fwd::kForwardFixed, payload, length);
    b->SetSize(total);
    IBaseStream* stream = h->Inner();
    if (!stream || !stream->IsConnect() || stream->Write(b.get(), total, IBaseStream::kNoTimeout) < 0) {
        LOG_ERROR("[VpnP2PTcpNetwork] send fwd tcp req error");
        return kErrInside;
    }
    return 0;
}

uint32_t VpnP2PTcpNetwork::SendFwdTcp(uint32_t dst_index, const void* frame, uint32_t length)
{
    if (!m_bLogin.load()) return kErrNoLogin;
    // The length field has 16 bits. Without this check a length of 65537 would be cut to 1 by the
    // cast and most of the frame lost.
    if (!frame || length == 0 || length > 0xFFFF) return kErrInside;
    return SendForward(dst_index, fwd::kFwdData, frame, static_cast<uint16_t>(length));
}

// Lays out the payload as member id, seq and reserved, all big-endian, the order in which
// OnSvrFwdData echoes a ping and reads a pong.
uint32_t VpnP2PTcpNetwork::SendFwdPingTcp(uint32_t dst_index, uint32_t seq, uint32_t reserved)
{
    uint8_t p[fwd::kPingPayload];
    PutBE32(p, OwnMemberId());
    PutBE32(p + 4, seq);
    PutBE32(p + 8, reserved);
    return SendForward(dst_index, fwd::kFwdPing, p, sizeof p);
}

void VpnP2PTcpNetwork::OnDisconnect(VpnP2PStreamHandle* handle, uint32_t reason)
{
    if (Handle().get() != handle) return;  // an earlier connection's late report
    LOG_INFO("[VpnP2PTcpNetwork] ondisconnect p2p tcp server, errcode = %d", static_cast<int>(reason));
    // The reason goes out first, so its callback runs before the m_funcDisconnect call in
    // Disconnect.
    if (m_funcDisconnectReason) m_funcDisconnectReason(reason);
    Disconnect();
}

void VpnP2PTcpNetwork::DisconnectSelf()
{
    CRefObj<VpnP2PStreamHandle> h;
    {
        std::lock_guard<std::mutex> l(m_handleMutex);
        // With m_handle emptied first, a late OnDisconnect no longer matches and a keep-alive task
        // finds nothing to send on. The handle is closed after the lock is released, for the same
        // lock order as in ConnectServer.
        h = std::move(m_handle);
    }
    if (h) {
        h->Disconnect();
        h->Detach();
    }
    // Runs even when there was no handle, so m_funcDisconnect is called on each Close, including
    // the one in the destructor; whatever the callback uses must still exist then.
    Disconnect();
}

// Clears the session for both ways of ending, a report from the stream and a close by this side.
// The status returns to init last, so ConnectServer answers kErrBusy for a live session until
// m_tcpP2P has stopped, and also when called from inside m_funcDisconnect.
void VpnP2PTcpNetwork::Disconnect()
{
    StopKeepAlive();
    m_nFwdIndex.store(0);
    m_bLogin.store(false);
    if (m_funcDisconnect) m_funcDisconnect();
    m_tcpP2P.Stop();
    std::lock_guard<std::mutex> l(m_statusMutex);
    m_eStatus = eConnectStatus_init;
}

// Forgets the server address and drops the connection. The object stays usable, and ConnectServer
// may be called again afterwards.
void VpnP2PTcpNetwork::Close()
{
    {
        std::lock_guard<std::mutex> l(m_infoMutex);
        m_strServer.clear();
    }
    LOG_INFO("[VpnP2PTcpNetwork] close p2p tcp server");
    DisconnectSelf();
}
