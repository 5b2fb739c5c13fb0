/*
 * Turns peer connection changes and ended server sessions into JSON and uploads both to the web
 * API. Peer reports are posted to the upload reactor, where the Impl methods update the member's
 * record and queue a copy when there is something to report; a timed task sends that queue in
 * batches. Server records go another way, either at once or through one of three slots, and failed
 * ones pass through a retry queue. A member needs a record from PushP2PInfo before its other
 * reports have any effect.
 */
#include "core/client/VpnP2PInfoUpload.h"

#include <utility>

#include "base/clock.h"
#include "base/logger/flogger.h"
#include "core/client/vpn_client_base.h"
#include "netlibs/http_call/http_callmgr.h"
#include "vpn/vpn_http_other.h"
#include "vpn/vpn_json.h"

namespace {

// Drops one trailing newline, if there is one, so the request body ends with the JSON itself.
std::string Compact(const Json::Value& v)
{
    std::string text = VpnCompactJson(v);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace

// The values set here are static members of VpnP2PInfo, shared by all records and read when
// EventJson runs. Nothing is armed yet: weak_from_this is empty until a shared_ptr owns the
// object, so timed work waits for Start.
VpnP2PInfoUpload::VpnP2PInfoUpload(CReactor& upload_reactor, VpnClientBase* client)
    : m_reactor(upload_reactor), m_pClient(client)
{
    // This daemon's own platform word; the other places that name the
    // platform keep theirs.
    VpnP2PInfo::m_strOSName.set("linux");
    // A null client is accepted here and leaves the version empty; Run and Start then return
    // false.
    VpnP2PInfo::m_strVersion.set(client ? client->GetVersion() : std::string());
    VpnP2PInfo::m_strClientType.set(GetLocalClientType());
}

VpnP2PInfoUpload::~VpnP2PInfoUpload()
{
    for (CReactorTaskSlot* t : {&m_uploadTask, &m_serverTask, &m_retryTask}) t->Kill(m_reactor);
    // Pending connect tasks sit in the map and not in a slot, so they are cancelled one by one
    // under its lock.
    std::lock_guard<std::mutex> l(m_connectMutex);
    for (auto& [id, t] : m_connectTasks)
        if (t) m_reactor.CancelTimer(t.get());
}

ITask* VpnP2PInfoUpload::ServerTask()
{
    return WhileAlive(weak_from_this(), [](VpnP2PInfoUpload& u) { u.UploadServerInfosImpl(); });
}

ITask* VpnP2PInfoUpload::RetryTask()
{
    return WhileAlive(weak_from_this(), [](VpnP2PInfoUpload& u) { u.RetryImpl(); });
}

// ---- life -------------------------------------------------------------------------------

bool VpnP2PInfoUpload::Run(VpnNetworkBase* network)
{
    if (!m_pClient || !network) return false;
    return Start(network->GetSession().vpnid, network->GetMemberID(), network->GetGroup().networkid);
}

// Also serves as the restart after Stop. The stop flag is lowered before anything is armed, since
// StartServerUpload refuses while it is set. Server records and failed uploads left from the
// session before get their tasks armed again, but only if there are some.
bool VpnP2PInfoUpload::Start(const std::string& member, uint32_t member_id, uint32_t network_id)
{
    if (!m_pClient) return false;
    m_bStopped.store(false);
    VpnP2PInfo::m_strMember.set(member);
    VpnP2PInfo::m_nMemberId = member_id;
    VpnP2PInfo::m_nNetworkId = network_id;
    std::weak_ptr<VpnP2PInfoUpload> weak = weak_from_this();
    m_uploadTask.Arm(m_reactor, WhileAlive(weak, [](VpnP2PInfoUpload& u) { u.UploadEventsImpl(); }), kPeriodMs);
    // The slots are read on the upload reactor, where Run is called.
    bool pending = false;
    for (const auto& s : m_slots) pending = pending || s != nullptr;
    if (pending) m_serverTask.Arm(m_reactor, ServerTask(), kPeriodMs);
    bool retries = false;
    {
        std::lock_guard<std::mutex> l(m_retryMutex);
        retries = !m_retries.empty();
    }
    if (retries) m_retryTask.Arm(m_reactor, RetryTask(), kPeriodMs);
    return true;
}

// Has to run on the upload reactor, because it clears the event queue and the peer records without
// a lock. Events not yet sent are dropped, and members are unknown until PushP2PInfo names them
// again.
void VpnP2PInfoUpload::Stop()
{
    m_bStopped.store(true);
    m_uploadTask.Kill(m_reactor);
    {
        // Declared before the lock and so destroyed after it: the map's task references are
        // released once the mutex is free.
        std::map<uint32_t, CRefObj<ITask>> connects;
        std::lock_guard<std::mutex> l(m_connectMutex);
        for (auto& [id, t] : m_connectTasks)
            if (t) m_reactor.CancelTimer(t.get());
        connects.swap(m_connectTasks);
    }
    // The server records wait for the next session; their task keeps its
    // period and finds the uploads refused until Run.
    m_events.clear();
    m_records.clear();
}

// ---- recording (posted) -----------------------------------------------------------------

void VpnP2PInfoUpload::PushP2PInfo(std::shared_ptr<VpnP2PInfo> info)
{
    if (!info) return;
    // A member's first record enters the table as this very object and is changed there on the
    // reactor, so the caller must leave it alone from here on.
    m_reactor.SetTimer(WhileAlive(weak_from_this(), [info](VpnP2PInfoUpload& u) { u.PushImpl(info); }), 0, true);
}

void VpnP2PInfoUpload::PushForwardInfo(uint32_t member_id, const VpnForwardInfo& info)
{
    // The forward info is captured by value, as the caller's reference may be gone when the
    // reactor gets to it.
    m_reactor.SetTimer(
        WhileAlive(weak_from_this(), [member_id, info](VpnP2PInfoUpload& u) { u.ForwardImpl(member_id, info); }), 0,
        true);
}

void VpnP2PInfoUpload::EraseP2PInfo(uint32_t member_id, bool tcp)
{
    (void)tcp;  // either transport's close drops the record
    // Events already queued for the member are copies and are still sent.
    m_reactor.SetTimer(WhileAlive(weak_from_this(), [member_id](VpnP2PInfoUpload& u) { u.m_records.erase(member_id); }),
                       0, true);
}

void VpnP2PInfoUpload::SetP2PResponse(uint32_t member_id, uint32_t nat_type, bool ipv6, uint8_t tcp)
{
    m_reactor.SetTimer(WhileAlive(weak_from_this(),
                                  [member_id, nat_type, ipv6, tcp](VpnP2PInfoUpload& u) {
                                      u.ResponseImpl(member_id, nat_type, ipv6, tcp != 0);
                                  }),
                       0, true);
}

// Keeps one pending result per member: a new call cancels the one still waiting. If member 7 is
// reported connected and then disconnected before the reactor runs, only the disconnect is
// applied, while a result waiting for member 8 is untouched.
void VpnP2PInfoUpload::SetP2PConnect(uint32_t member_id, bool connected, bool ipv6, uint32_t nat_type, uint8_t tcp)
{
    std::weak_ptr<VpnP2PInfoUpload> weak = weak_from_this();
    CRefObj<ITask> task;
    task = CRefObj<ITask>(MakeTask([weak, member_id, connected, ipv6, nat_type, tcp] {
        std::shared_ptr<VpnP2PInfoUpload> u = weak.lock();
        if (!u) return;
        {
            // The entry is removed before the result is applied, and the lock ends with this
            // block, so ConnectImpl runs without it.
            std::lock_guard<std::mutex> l(u->m_connectMutex);
            u->m_connectTasks.erase(member_id);
        }
        u->ConnectImpl(member_id, connected, ipv6, nat_type, tcp != 0);
    }));
    // Outlives the lock below, so the replaced task's reference is released after the mutex is
    // free.
    CRefObj<ITask> old;
    std::lock_guard<std::mutex> l(m_connectMutex);
    CRefObj<ITask>& slot = m_connectTasks[member_id];
    if (slot) m_reactor.CancelTimer(slot.get());
    old = slot;
    slot = task;
    m_reactor.SetTimer(task.get(), 0, true);
}

// A known member keeps its record with the TCP state and the reported flags; only the path, the
// UDP state and the NAT type are taken over. Pushing again thus queues no event and does not make
// an answer already reported count as new.
void VpnP2PInfoUpload::PushImpl(std::shared_ptr<VpnP2PInfo> info)
{
    auto it = m_records.find(info->targetid);
    if (it == m_records.end()) {
        m_records.emplace(info->targetid, std::move(info));
        return;
    }
    VpnP2PInfo& r = *it->second;
    r.forward = info->forward;
    r.udp_connected = info->udp_connected;
    r.udp_ipv6 = info->udp_ipv6;
    r.targetnattype = info->targetnattype;
}

// Stores a snapshot, so later changes to the record leave the waiting event as it was. tcp_record
// tells EventJson which transport's fields to read.
void VpnP2PInfoUpload::Queue(const VpnP2PInfo& record, const char* event, bool tcp_record)
{
    VpnP2PInfo copy = record;
    copy.event = event;
    copy.tcp_record = tcp_record;
    m_events.push_back(std::move(copy));
}

void VpnP2PInfoUpload::ForwardImpl(uint32_t member_id, VpnForwardInfo info)
{
    auto it = m_records.find(member_id);
    if (it == m_records.end()) return;
    VpnP2PInfo& r = *it->second;
    if (r.forward == info) return;
    r.event = "check_tunnel_mode";
    r.forward = info;
    // Channel 0 also marks UDP as connected, so a later UDP result of true finds no change in
    // ConnectImpl and queues nothing.
    if (info.channel == 0) r.udp_connected = true;
    Queue(r, "check_tunnel_mode", r.tcp_record);
}

// Reports the first answer for each pairing of transport and IP version. Two UDP answers over IPv4
// give one event, and a later one over IPv6 gives a second. The NAT type is stored even when no
// event follows.
void VpnP2PInfoUpload::ResponseImpl(uint32_t member_id, uint32_t nat_type, bool ipv6, bool tcp)
{
    auto it = m_records.find(member_id);
    if (it == m_records.end()) return;
    VpnP2PInfo& r = *it->second;
    r.targetnattype = nat_type;
    (tcp ? r.tcp_ipv6 : r.udp_ipv6) = ipv6;
    bool& reported = tcp ? (ipv6 ? r.tcp_reported6 : r.tcp_reported4) : (ipv6 ? r.udp_reported6 : r.udp_reported4);
    if (reported) return;
    reported = true;
    Queue(r, "stun_p2p", tcp);
}

// Queues an event only when the transport's connected state changes. Both of its reported flags
// are then set, so after a UDP connect further UDP answers of either IP version queue nothing,
// while TCP keeps its own flags.
void VpnP2PInfoUpload::ConnectImpl(uint32_t member_id, bool connected, bool ipv6, uint32_t nat_type, bool tcp)
{
    auto it = m_records.find(member_id);
    if (it == m_records.end()) return;
    VpnP2PInfo& r = *it->second;
    r.targetnattype = nat_type;
    (tcp ? r.tcp_ipv6 : r.udp_ipv6) = ipv6;
    bool& current = tcp ? r.tcp_connected : r.udp_connected;
    if (current == connected) return;
    current = connected;
    if (tcp)
        r.tcp_reported4 = r.tcp_reported6 = true;
    else
        r.udp_reported4 = r.udp_reported6 = true;
    Queue(r, "stun_p2p", tcp);
}

// ---- P2P events ---------------------------------------------------------------------------

Json::Value VpnP2PInfoUpload::EventJson(const VpnP2PInfo& info)
{
    // The snapshot holds the state of both transports, and tcp_record picks the one to report. A
    // TCP event with tcp_ipv6 set gives "ipv6" and 0 for both NAT types, whatever the UDP fields
    // say.
    const bool tcp = info.tcp_record;
    const bool ipv6 = tcp ? info.tcp_ipv6 : info.udp_ipv6;
    Json::Value v(Json::objectValue);
    v["guid"] = info.guid;
    v["member"] = VpnP2PInfo::m_strMember.get();
    v["memberid"] = Json::UInt(VpnP2PInfo::m_nMemberId.load());
    v["networkid"] = Json::UInt(VpnP2PInfo::m_nNetworkId.load());
    v["target"] = info.target;
    v["targetid"] = Json::UInt(info.targetid);
    v["os"] = VpnP2PInfo::m_strOSName.get();
    v["clientversion"] = VpnP2PInfo::m_strVersion.get();
    v["clienttype"] = VpnP2PInfo::m_strClientType.get();
    if (!info.targetos.empty()) v["targetos"] = info.targetos;
    if (!info.targetclientversion.empty()) v["targetclientversion"] = info.targetclientversion;
    if (!info.targetclienttype.empty()) v["targetclienttype"] = info.targetclienttype;
    v["p2p"] = tcp ? info.tcp_connected : info.udp_connected;
    v["protocoltype"] = ipv6 ? "ipv6" : "ipv4";
    v["nattype"] = Json::UInt(ipv6 ? 0 : VpnP2PInfo::m_nNatType.load());
    v["targetnattype"] = Json::UInt(ipv6 ? 0 : info.targetnattype);
    v["serverip"] = VpnP2PInfo::m_strServerIp.get();
    v["timestamp"] = Json::UInt64(info.timestamp);
    v["event"] = info.event;
    // For a path change, forwardproto is the protocol of the path, with 1 as tcp and other values
    // as udp; other events give the transport they were queued for.
    if (info.event == "check_tunnel_mode") {
        v["forwardtype"] = static_cast<int>(info.forward.channel);
        v["forwardproto"] = info.forward.protocol == 1 ? "tcp" : "udp";
    } else {
        v["forwardproto"] = tcp ? "tcp" : "udp";
    }
    return v;
}

void VpnP2PInfoUpload::UploadEventsImpl()
{
    std::weak_ptr<VpnP2PInfoUpload> weak = weak_from_this();
    // Armed before the empty check, so a round with nothing to send still schedules the next.
    m_uploadTask.Arm(m_reactor, WhileAlive(weak, [](VpnP2PInfoUpload& u) { u.UploadEventsImpl(); }), kPeriodMs);
    if (m_events.empty()) return;
    Json::Value batch(Json::arrayValue);
    for (VpnP2PInfo& e : m_events) {
        if (e.event.empty()) continue;
        batch.append(EventJson(e));
        e.event.clear();
        // Full batches leave inside the loop and the rest after it: 35 events go out as 16, 16 and
        // 3.
        if (batch.size() >= kBatch) {
            SendEvents(batch);
            batch = Json::Value(Json::arrayValue);
        }
    }
    if (!batch.empty()) SendEvents(batch);
    m_events.clear();
}

// Checks the complete address, topic included, and returns the same string it checked. Callers
// take an empty result as a refusal and return before they build a request with the token.
std::string VpnP2PInfoUpload::TrustedUrl(const char* topic)
{
    const std::string url = m_pClient->GetApiAddress(true, CDomainPathMgr::API_SDWAN_MQ) + "/analyse/" + topic;
    if (m_pClient->DomainPaths().IsTrustedTokenUrl(url)) return url;
    LOG_ERROR("[VpnP2PInfoUpload] upload to %s refused: not an https address of a known web-API host", url.c_str());
    return std::string();
}

// A batch gets one attempt: no outcome is passed back, and UploadEventsImpl clears the queue in
// any case. Only server records have a retry queue.
void VpnP2PInfoUpload::SendEvents(const Json::Value& batch)
{
    std::string token;
    m_pClient->GetToken(token, false);
    const std::string url = TrustedUrl(kEventTopic);
    if (url.empty()) return;
    CRefObj<CHttpUploadP2PInfo> request(new CHttpUploadP2PInfo(token, Compact(batch)));
    // The qualified name calls the base class's SetURL, whatever CHttpUploadP2PInfo declares under
    // that name.
    request->CVpnHttpObject::SetURL(url);
    request->http_call();
}

// ---- server session records ----------------------------------------------------------------

Json::Value VpnP2PInfoUpload::ServerJson(const VpnP2PServerConnectInfo& info)
{
    Json::Value v(Json::objectValue);
    v["guid"] = info.guid;
    v["member"] = info.member;
    v["networkid"] = Json::UInt(info.networkid);
    v["servertype"] = Json::UInt(info.servertype);
    v["serverip"] = info.serverip;
    v["protocol"] = info.protocol;
    v["connect"] = Json::UInt64(info.connect);
    v["disconnect"] = Json::UInt64(info.disconnect);
    v["reason"] = Json::UInt(info.reason);
    return v;
}

void VpnP2PInfoUpload::UploadP2PServerInfo(std::shared_ptr<VpnP2PServerConnectInfo> info)
{
    if (!info) return;
    // Stamped now and not at upload, so a record that waits past Stop and a new Start still names
    // the session it ended in.
    info->member = VpnP2PInfo::m_strMember.get();
    info->networkid = VpnP2PInfo::m_nNetworkId.load();
    if (info->reason == 0) {
        if (!StartServerUpload(Compact(ServerJson(*info))))
            LOG_INFO("[VpnP2PInfoUpload] server record of %s not uploaded", info->serverip.c_str());
        return;
    }
    m_reactor.SetTimer(WhileAlive(weak_from_this(), [info](VpnP2PInfoUpload& u) { u.FileServerInfo(info); }), 0, true);
}

void VpnP2PInfoUpload::FileServerInfo(std::shared_ptr<VpnP2PServerConnectInfo> info)
{
    // The server type counts only for TCP; everything else shares kSlotUdp. Of two UDP failures
    // with reasons 3 and 5 filed before the next upload, the one with reason 3 is sent.
    const Slot slot = info->protocol == "tcp" ? (info->servertype == 0 ? kSlotP2PTcp : kSlotVpnTcp) : kSlotUdp;
    std::shared_ptr<VpnP2PServerConnectInfo>& held = m_slots[slot];
    if (held) {
        // The first failure of a slot stays; an ordinary end gives way.
        if (held->reason == 0) held = std::move(info);
        return;
    }
    held = std::move(info);
    m_serverTask.Arm(m_reactor, ServerTask(), kPeriodMs);
}

// Goes through the slots in a fixed order and stops at the first upload that cannot be started;
// that record and those behind it wait for the next period. The task is killed only after a pass
// that leaves no slot filled.
void VpnP2PInfoUpload::UploadServerInfosImpl()
{
    for (Slot s : {kSlotP2PTcp, kSlotUdp, kSlotVpnTcp}) {
        if (!m_slots[s]) continue;
        if (!StartServerUpload(Compact(ServerJson(*m_slots[s])))) {
            m_serverTask.Arm(m_reactor, ServerTask(), kPeriodMs);
            return;
        }
        // A started upload no longer needs its slot: if it fails later, its text goes to the retry
        // queue.
        m_slots[s].reset();
    }
    m_serverTask.Kill(m_reactor);
}

// True means only that the request was handed over; the outcome goes to OnServerUploadDone. The
// text travels with the completion, because by then the slot it came from may be empty or hold
// another record.
bool VpnP2PInfoUpload::StartServerUpload(const std::string& text)
{
    if (m_bStopped.load()) return false;
    std::string token;
    if (!m_pClient->GetToken(token, false) || token.empty()) return false;
    const std::string url = TrustedUrl(kServerTopic);
    if (url.empty()) return false;
    CRefObj<CHttpUploadP2PInfo> request(new CHttpUploadP2PInfo(token, text));
    request->CVpnHttpObject::SetURL(url);
    request->set_async(true);
    std::weak_ptr<VpnP2PInfoUpload> weak = weak_from_this();
    // The engine holds the request until its completion ran; the completion
    // holds none, or the two would keep each other.
    CHttpUploadP2PInfo* answer = request.get();
    CRefObj<ITask> done(MakeTask([weak, answer, text] {
        // Takes a reference of its own for as long as the completion runs, so the request outlives
        // the calls made on it.
        CRefObj<CHttpUploadP2PInfo> keep(answer);
        if (std::shared_ptr<VpnP2PInfoUpload> u = weak.lock()) u->OnServerUploadDone(keep.get(), text);
    }));
    http::call3(request.get(), done);
    return true;
}

// Looks first at whether the call itself failed, then at the result in the answer; either failure
// queues the same text again. A completion that arrives while stopped does nothing.
void VpnP2PInfoUpload::OnServerUploadDone(CHttpUploadP2PInfo* request, const std::string& text)
{
    if (m_bStopped.load()) return;
    const int error = request->http_call_error();
    if (error != 0) {
        LOG_ERROR("[VpnP2PInfoUpload] _onReqUpload, request failed, errcode = %d", error);
        QueueRetry(text);
        return;
    }
    if (request->CallResult() != 0) {
        LOG_ERROR("[VpnP2PInfoUpload] _onReqUpload fail, retry");
        QueueRetry(text);
        return;
    }
    LOG_INFO("[VpnP2PInfoUpload] _onReqUpload success");
}

// With 64 records waiting, a 65th pushes out the oldest. The task is armed only after the lock is
// released.
void VpnP2PInfoUpload::QueueRetry(const std::string& text)
{
    bool first = false;
    {
        std::lock_guard<std::mutex> l(m_retryMutex);
        if (m_retries.size() >= kRetryLimit) {
            LOG_WARN("[VpnP2PInfoUpload] %zu server records wait to be sent again: the oldest is dropped",
                     m_retries.size());
            m_retries.pop_front();
        }
        first = m_retries.empty();
        m_retries.push_back(text);
    }
    // A pending retry keeps its period and takes the new record along.
    if (first) m_retryTask.Arm(m_reactor, RetryTask(), kPeriodMs);
}

void VpnP2PInfoUpload::RetryImpl()
{
    // The queue is swapped out so that no lock is held while uploads start; a completion failing
    // meanwhile can still enter QueueRetry.
    std::deque<std::string> due;
    {
        std::lock_guard<std::mutex> l(m_retryMutex);
        due.swap(m_retries);
    }
    // Stops at the first refusal and keeps the order. With A, B and C due and B refused, B and C
    // go back in front of a D that failed meanwhile, and the next round begins with B.
    while (!due.empty()) {
        if (!StartServerUpload(due.front())) break;
        due.pop_front();
    }
    bool left = false;
    {
        std::lock_guard<std::mutex> l(m_retryMutex);
        // Those not started go back ahead of failures that came meanwhile.
        m_retries.insert(m_retries.begin(), due.begin(), due.end());
        while (m_retries.size() > kRetryLimit) m_retries.pop_front();
        left = !m_retries.empty();
    }
    if (left)
        m_retryTask.Arm(m_reactor, RetryTask(), kPeriodMs);
    else
        m_retryTask.Kill(m_reactor);
}
