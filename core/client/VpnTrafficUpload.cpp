/*
 * Reports traffic, peer connectivity and link quality of a running network session to the web API
 * on timers. Run wraps the network core in a source, Start fetches the configuration, and OnConfig
 * stores it and arms four timer slots on the upload reactor. Each timed method re-arms its own
 * slot, copies the settings and sends JSON; the two traffic methods send differences against the
 * counters they saw last. The connectivity probe blocks, so it runs on a worker thread that Stop
 * and the destructor join. A stop flag and a session counter keep a late answer from arming a
 * stopped or newer session.
 */
#include "core/client/VpnTrafficUpload.h"

#include <algorithm>
#include <utility>

#include "base/logger/flogger.h"
#include "core/client/vpn_client_base.h"
#include "netlibs/http_call/http_callmgr.h"
#include "vpn/vpn_http_other.h"
#include "vpn/vpn_public_func.h"
#include "vpn/vpn_token_helper.h"

namespace {

// The network core as the uploads read it.
class NetworkSource final : public ITrafficUploadSource {
public:
    explicit NetworkSource(VpnNetworkBase* network) : network_(network) {}
    uint32_t MemberId() override { return network_->GetMemberID(); }
    uint32_t NetworkId() override { return network_->GetGroup().networkid; }
    void GetTrafficInfo(VpnTrafficData& sent, VpnTrafficData& received) override
    {
        network_->GetTrafficInfo(sent, received);
    }
    void GetTrafficInfo(std::map<uint64_t, VpnTrafficData>& sent,
                        std::map<uint64_t, VpnTrafficData>& received) override
    {
        network_->GetTrafficInfo(sent, received);
    }
    std::vector<std::tuple<int, std::string, bool, bool>> ProbeLink(const std::set<std::string>& sns) override
    {
        return network_->ProbeLink(sns);
    }
    std::string GetPublicIp() override { return network_->GetPublicIp(); }
    std::string GetCurretP2PServer() override { return network_->GetCurretP2PServer(); }
    int GetP2PServerRTT() override { return network_->GetP2PServerRTT(); }

private:
    // Not owned: the network core must outlive each use of this source, including a probe still
    // running on the worker until Stop has joined it.
    VpnNetworkBase* network_;
};

// Adds up the seven channels that AddChannels lists one by one. A new channel needs a term here
// and a row there, or the totals and the channel keys no longer agree.
uint64_t Sum(const VpnTrafficData& d)
{
    return d.p2p_udp + d.p2p_tcp + d.fwd_udp + d.fwd_tcp + d.relay + d.direriz_p2p + d.direriz_fwd;
}

// Any word other than "all" and "none" selects the listed mode, so an unknown word narrows the
// report to the member list instead of widening it to everyone.
int Mode(const std::string& word)
{
    if (word == "all") return VpnTrafficUpload::kModeAll;
    if (word == "none") return VpnTrafficUpload::kModeNone;
    return VpnTrafficUpload::kModeListed;
}

// A period in seconds: a missing one keeps its value, none is shorter than the bound.
void Period(uint32_t& current, const std::optional<uint32_t>& given)
{
    // A given 30 becomes 60 and a given 300 stays 300; with nothing given, the default of 600 or
    // an earlier value remains.
    if (given) current = std::max(*given, VpnTrafficUpload::kMinFrequency);
}

// Widens before multiplying: in 32 bits the product would wrap for periods above 4,294,967
// seconds.
uint64_t Ms(uint32_t seconds) { return static_cast<uint64_t>(seconds) * 1000; }

}  // namespace

VpnTrafficUpload::VpnTrafficUpload(CReactor& upload_reactor, VpnClientBase* client)
    : m_reactor(upload_reactor), m_pClient(client)
{
}

VpnTrafficUpload::~VpnTrafficUpload()
{
    // The flag goes first so that a probe still waiting for echoes skips its upload. The join must
    // come before the members go away, because the worker uses this object through a plain
    // pointer, and destroying a joinable std::thread ends the process.
    m_bStopped.store(true);
    for (CReactorTaskSlot* t : {&m_trafficTask, &m_memberTask, &m_connectTask, &m_qualityTask}) t->Kill(m_reactor);
    JoinProbe();
}

VpnTrafficUpload::Settings VpnTrafficUpload::GetSettings()
{
    std::lock_guard<std::mutex> l(m_settingsMutex);
    return m_settings;
}

// ---- life ------------------------------------------------------------------------------

bool VpnTrafficUpload::Run(VpnNetworkBase* network)
{
    if (!network || !m_pClient) return false;
    return Start(std::make_shared<NetworkSource>(network));
}

bool VpnTrafficUpload::Start(std::shared_ptr<ITrafficUploadSource> source)
{
    if (!source || !m_pClient) return false;
    m_pSource = std::move(source);
    m_bStopped.store(false);
    // fetch_add returns the old count, so the added one gives this session's own number. The
    // completion carries it to OnConfig, which compares it with the count at that time.
    const uint64_t generation = m_nGeneration.fetch_add(1) + 1;

    std::string token;
    if (!m_pClient->GetToken(token, false) || token.empty()) {
        LOG_ERROR("[VpnTrafficUpload] GetTrafficUploadConfig failed");
        return false;
    }
    LOG_DEBUG("[VpnTrafficUpload] GetTrafficUploadConfig");
    CRefObj<CHttpVPNGetFlowConfig> request(new CHttpVPNGetFlowConfig(token));
    request->SetURL(m_pClient->GetApiAddress(true, CDomainPathMgr::API_MAIN));
    if (!Trusted(request->url())) {
        LOG_ERROR("[VpnTrafficUpload] GetTrafficUploadConfig failed");
        return false;
    }
    request->set_async(true);
    // Filled only when the object is owned by a shared_ptr. Otherwise it stays empty, the lock in
    // the completion fails and the uploads are never armed.
    std::weak_ptr<VpnTrafficUpload> weak = weak_from_this();
    // The engine holds the request until its completion ran; the completion
    // holds none, or the two would keep each other.
    CHttpVPNGetFlowConfig* answer = request.get();
    CRefObj<ITask> done(MakeTask([weak, answer, generation] {
        // Takes a reference for the timer below, so the request outlives the completion until
        // OnConfig has read its answer.
        CRefObj<CHttpVPNGetFlowConfig> keep(answer);
        std::shared_ptr<VpnTrafficUpload> self = weak.lock();
        if (!self) return;
        // The zero-delay timer moves the answer onto the upload reactor, where the task slots and
        // the counter bases are used; the completion itself touches none of them.
        self->m_reactor.SetTimer(WhileAlive(weak, [keep, generation](VpnTrafficUpload& u) {
                                     u.OnConfig(keep.get(), generation);
                                 }),
                                 0, true);
    }));
    http::call3(request.get(), done);
    return true;
}

void VpnTrafficUpload::OnConfig(CHttpVPNGetFlowConfig* request, uint64_t generation)
{
    // The flag alone is not enough, since a new Start clears it. With Start making session 1, Stop
    // counting to 2 and Start making 3, an answer for session 1 finds the flag false but the
    // numbers different, and is dropped.
    if (m_bStopped.load() || generation != m_nGeneration.load()) return;
    VpnFlowConfig config;
    // A failed answer changes no settings and arms nothing; the fetch is not repeated until Start
    // is called again.
    if (request->ReadAnswer(config) != 0) {
        LOG_ERROR("[VpnTrafficUpload] GetTrafficUploadConfig failed");
        return;
    }
    ApplyConfig(config);
    ArmAll();
}

void VpnTrafficUpload::ApplyConfig(const VpnFlowConfig& c)
{
    std::lock_guard<std::mutex> l(m_settingsMutex);
    Settings& s = m_settings;
    // Stored inverted, so the default of true keeps traffic reports off before a configuration has
    // been applied.
    s.traffic_off = !c.traffic_switch;
    Period(s.traffic_frequency, c.frequency);
    s.traffic_threshold = c.threshold;
    s.quality_switch = c.quality_switch;
    Period(s.quality_frequency, c.quality_frequency);
    // An answer without this block leaves mode, period, threshold and list as they were; the
    // connectivity block below works the same way.
    if (c.member_traffic.present) {
        s.member_mode = Mode(c.member_traffic.switch_text);
        Period(s.member_frequency, c.member_traffic.frequency);
        s.member_threshold = c.member_traffic.threshold;
        // Adds to the set rather than replacing it: A and B followed by an answer with B and C
        // leaves A, B and C. Stop does not clear the lists either.
        s.member_list.insert(c.member_traffic.members.begin(), c.member_traffic.members.end());
    }
    if (c.member_connectivity.present) {
        s.connect_mode = Mode(c.member_connectivity.switch_text);
        Period(s.connect_frequency, c.member_connectivity.frequency);
        s.connect_list.insert(c.member_connectivity.members.begin(), c.member_connectivity.members.end());
    }
}

// Arms all four slots even for reports that are switched off, because each method tests its own
// switch when it runs. The weak pointer lets a timer fire after the uploader is gone without
// keeping it alive.
void VpnTrafficUpload::ArmAll()
{
    const Settings s = GetSettings();
    std::weak_ptr<VpnTrafficUpload> weak = weak_from_this();
    m_trafficTask.Arm(m_reactor, WhileAlive(weak, [](VpnTrafficUpload& u) { u.TrafficUploadImpl(); }),
                      Ms(s.traffic_frequency));
    m_memberTask.Arm(m_reactor, WhileAlive(weak, [](VpnTrafficUpload& u) { u.LinkTrafficUploadImpl(); }),
                     Ms(s.member_frequency));
    m_connectTask.Arm(m_reactor, WhileAlive(weak, [](VpnTrafficUpload& u) { u.LinkConnectUploadImpl(); }),
                      Ms(s.connect_frequency));
    m_qualityTask.Arm(m_reactor, WhileAlive(weak, [](VpnTrafficUpload& u) { u.QualityUploadImpl(); }),
                      Ms(s.quality_frequency));
}

void VpnTrafficUpload::Stop()
{
    // Flag and counter change before the join, so a probe that ends meanwhile drops its result and
    // a pending configuration answer no longer matches. The call blocks while the echoes of a
    // running probe last.
    m_bStopped.store(true);
    m_nGeneration.fetch_add(1);
    for (CReactorTaskSlot* t : {&m_trafficTask, &m_memberTask, &m_connectTask, &m_qualityTask}) t->Kill(m_reactor);
    JoinProbe();
    // Cleared only once the timers are killed and the worker is joined. Kept bases would measure
    // the next session's first period against the counters of this one.
    m_upBase = VpnTrafficData();
    m_downBase = VpnTrafficData();
    m_memberUpBase.clear();
    m_memberDownBase.clear();
}

void VpnTrafficUpload::JoinProbe()
{
    // Must not be entered with m_probeMutex held, nor from the worker, which would wait for
    // itself. A thread that never started or was already joined is not joinable, so repeated calls
    // do nothing.
    std::lock_guard<std::mutex> l(m_probeMutex);
    if (m_probeThread.joinable()) m_probeThread.join();
}

// ---- uploads ---------------------------------------------------------------------------

std::string VpnTrafficUpload::UploadBase() { return m_pClient->GetApiAddress(true, CDomainPathMgr::API_SDWAN_MQ); }

// Asked with request->url() after SetURL and before sending, so the address tested is the one the
// request carries its token to. On false the caller gives the request up.
bool VpnTrafficUpload::Trusted(const std::string& url)
{
    if (m_pClient->DomainPaths().IsTrustedTokenUrl(url)) return true;
    LOG_ERROR("[VpnTrafficUpload] %s refused: not an https address of a known web-API host", url.c_str());
    return false;
}

void VpnTrafficUpload::AddChannels(Json::Value& o, const VpnTrafficData& up, const VpnTrafficData& down)
{
    struct Key {
        const char* up;
        const char* down;
        // A pointer to member lets one row serve both directions: the loop below reads the same
        // counter from the upload and from the download record.
        uint64_t VpnTrafficData::*counter;
    };
    static const Key kKeys[] = {
        {"ruz_p2p_udp_upload", "ruz_p2p_udp_download", &VpnTrafficData::p2p_udp},
        {"ruz_p2p_tcp_upload", "ruz_p2p_tcp_download", &VpnTrafficData::p2p_tcp},
        {"ruz_p2p_forward_udp_upload", "ruz_p2p_forward_udp_download", &VpnTrafficData::fwd_udp},
        {"ruz_p2p_forward_tcp_upload", "ruz_p2p_forward_tcp_download", &VpnTrafficData::fwd_tcp},
        {"ruz_vpn_forward_upload", "ruz_vpn_forward_download", &VpnTrafficData::relay},
        {"direriz_p2p_upload", "direriz_p2p_download", &VpnTrafficData::direriz_p2p},
        {"direriz_forward_upload", "direriz_forward_download", &VpnTrafficData::direriz_fwd},
    };
    for (const Key& k : kKeys) {
        o[k.up] = Json::UInt64(up.*k.counter);
        o[k.down] = Json::UInt64(down.*k.counter);
    }
}

// Runs on the upload reactor for the traffic reports and on the probe worker for connectivity. A
// missing token or a refused address drops the document; nothing is queued for another try.
void VpnTrafficUpload::UploadCommon(const Json::Value& doc, const char* no_token)
{
    std::string token;
    if (!m_pClient->GetToken(token, false) || token.empty()) {
        LOG_ERROR("%s", no_token);
        return;
    }
    CRefObj<CHttpVPNUploadFlowCommon> request(new CHttpVPNUploadFlowCommon(token, doc));
    request->SetURL(UploadBase());
    if (!Trusted(request->url())) return;
    request->http_call();
}

void VpnTrafficUpload::TrafficUploadImpl()
{
    // Clears the slot of the timer that just fired, then arms it again before the switch and
    // threshold tests. Those early returns therefore skip one report without ending the cycle,
    // while a stopped uploader returns before arming.
    m_trafficTask.Kill(m_reactor);
    if (m_bStopped.load()) {
        LOG_INFO("[VpnTrafficUpload] TrafficUploadImpl stopped");
        return;
    }
    const Settings s = GetSettings();
    m_trafficTask.Arm(m_reactor, WhileAlive(weak_from_this(), [](VpnTrafficUpload& u) { u.TrafficUploadImpl(); }),
                      Ms(s.traffic_frequency));
    if (s.traffic_off) {
        LOG_DEBUG("[VpnTrafficUpload] TrafficUploadImpl switch is off");
        return;
    }
    VpnTrafficData up, down;
    m_pSource->GetTrafficInfo(up, down);
    // The source gives running counters, so the period's traffic is the difference to the last
    // reading. With a base of 50,000 and a reading of 120,000 the delta is 70,000, and 120,000
    // becomes the new base.
    const VpnTrafficData up_delta = up - m_upBase;
    const VpnTrafficData down_delta = down - m_downBase;
    m_upBase = up;
    m_downBase = down;
    const uint64_t up_sum = Sum(up_delta), down_sum = Sum(down_delta);
    // Upload and download count together, and the bases have already moved, so the threshold
    // applies to a single period. With the default, 102,399 bytes are not reported and 102,400
    // are.
    if (up_sum + down_sum < s.traffic_threshold) {
        LOG_DEBUG("[VpnTrafficUpload] TrafficUploadImpl not upload fow: upload %lld, download %lld",
                  static_cast<long long>(up_sum), static_cast<long long>(down_sum));
        return;
    }
    Json::Value o(Json::objectValue);
    o["type"] = "vynsdwanflow";
    o["member_id"] = Json::UInt(m_pSource->MemberId());
    o["networkid"] = static_cast<Json::Int>(m_pSource->NetworkId());
    o["upload"] = Json::UInt64(up_sum);
    o["download"] = Json::UInt64(down_sum);
    AddChannels(o, up_delta, down_delta);
    // The common upload takes an array of records; the network total is an array of one, while the
    // per-member reports append one record for each peer.
    Json::Value doc(Json::arrayValue);
    doc.append(o);
    UploadCommon(doc, "[VpnTrafficUpload] TrafficUploadImpl get token fail in TrafficUploadImpl");
}

void VpnTrafficUpload::LinkTrafficUploadImpl()
{
    m_memberTask.Kill(m_reactor);
    if (m_bStopped.load()) {
        LOG_INFO("[VpnTrafficUpload] LinkTrafficUploadImpl stopped");
        return;
    }
    const Settings s = GetSettings();
    m_memberTask.Arm(m_reactor, WhileAlive(weak_from_this(), [](VpnTrafficUpload& u) { u.LinkTrafficUploadImpl(); }),
                     Ms(s.member_frequency));
    if (s.member_mode == kModeNone) {
        LOG_DEBUG("[VpnTrafficUpload] LinkTrafficUploadImpl switch is off");
        return;
    }
    // In listed mode an empty list can match no peer, so the counters are not read at all.
    if (s.member_mode == kModeListed && s.member_list.empty()) {
        LOG_WARN("[VpnTrafficUpload] LinkTrafficUploadImpl members is empty");
        return;
    }
    std::map<uint64_t, VpnTrafficData> up, down;
    m_pSource->GetTrafficInfo(up, down);
    if (up.empty() && down.empty()) {
        LOG_DEBUG("[VpnTrafficUpload] LinkTrafficUploadImpl traffic is empty");
        return;
    }
    const uint32_t own = m_pSource->MemberId();
    const uint32_t network = m_pSource->NetworkId();
    Json::Value doc(Json::arrayValue);
    for (const auto& [id, record] : up) {
        if (s.member_mode == kModeListed && !s.member_list.count(record.sn)) {
            LOG_DEBUG("[VpnTrafficUpload] LinkTrafficUploadImpl member %s no need upload", record.sn.c_str());
            continue;
        }
        auto base = m_memberUpBase.find(id);
        // A peer seen for the first time has no base and reports its whole counter: 5,000 first,
        // then 3,000 when the next reading is 8,000.
        const VpnTrafficData up_delta = base == m_memberUpBase.end() ? record : record - base->second;
        m_memberUpBase[id] = record;
        VpnTrafficData down_delta;
        auto received = down.find(id);
        // A peer may have sent traffic without a received record; its download part then stays a
        // default record and its download base is left alone.
        if (received != down.end()) {
            auto dbase = m_memberDownBase.find(id);
            down_delta = dbase == m_memberDownBase.end() ? received->second : received->second - dbase->second;
            m_memberDownBase[id] = received->second;
        }
        const uint64_t sum = Sum(up_delta) + Sum(down_delta);
        if (sum < s.member_threshold) {
            LOG_DEBUG("[VpnTrafficUpload] LinkTrafficUploadImpl member %s traffic %llu below the threshold",
                      record.sn.c_str(), static_cast<unsigned long long>(sum));
            continue;
        }
        Json::Value o(Json::objectValue);
        o["type"] = "vynlinkflow";
        o["member_id"] = Json::UInt(own);
        o["networkid"] = static_cast<Json::Int>(network);
        o["dest_member"] = record.sn;
        o["dest_member_id"] = Json::UInt64(id);
        AddChannels(o, up_delta, down_delta);
        doc.append(o);
    }
    UploadCommon(doc, "[VpnTrafficUpload] LinkTrafficUploadImpl get token fail");
}

void VpnTrafficUpload::LinkConnectUploadImpl()
{
    m_connectTask.Kill(m_reactor);
    if (m_bStopped.load()) {
        LOG_INFO("[VpnTrafficUpload] LinkConnectUploadImpl stopped");
        return;
    }
    Settings s;
    {
        // The worker's copy of the mode and list, apart from a fetch that writes them.
        std::lock_guard<std::mutex> l(m_settingsMutex);
        s = m_settings;
    }
    m_connectTask.Arm(m_reactor, WhileAlive(weak_from_this(), [](VpnTrafficUpload& u) { u.LinkConnectUploadImpl(); }),
                      Ms(s.connect_frequency));
    // Tested before the join so that a slow probe costs one period instead of blocking the
    // reactor. The slot is already armed, so the next period tries again.
    if (m_bProbing.load()) {
        LOG_WARN("[VpnTrafficUpload] LinkConnectUploadImpl the last probe still runs, this period is skipped");
        return;
    }
    // The old worker has finished its probe but its thread object is still joinable, and assigning
    // a new thread over a joinable one ends the process. JoinProbe locks m_probeMutex itself, so
    // it has to run before the lock below.
    JoinProbe();
    std::lock_guard<std::mutex> l(m_probeMutex);
    // Set before the thread exists: set afterwards, it could overwrite the worker's own reset and
    // every later period would be skipped.
    m_bProbing.store(true);
    // The worker gets its own share of the source and copies of mode and list, so it reads neither
    // m_pSource nor m_settings.
    m_probeThread = std::thread([this, source = m_pSource, mode = s.connect_mode, list = s.connect_list] {
        ProbeMembers(source, mode, list);
        m_bProbing.store(false);
    });
}

void VpnTrafficUpload::ProbeMembers(std::shared_ptr<ITrafficUploadSource> source, int mode, std::set<std::string> list)
{
    // This return matters because ProbeLink takes an empty set as every peer: without it, listed
    // mode with no members would probe them all.
    if (mode == kModeListed && list.empty()) {
        LOG_WARN("[VpnTrafficUpload] LinkConnectUploadImpl members is empty");
        return;
    }
    if (mode == kModeNone) {
        LOG_DEBUG("[VpnTrafficUpload] LinkConnectUploadImpl switch is off");
        return;
    }
    // In "all" mode a list left from the configuration would narrow the probe, so it is emptied to
    // ask for every peer.
    if (mode != kModeListed) list.clear();
    const std::vector<std::tuple<int, std::string, bool, bool>> links = source->ProbeLink(list);
    if (links.empty()) {
        LOG_ERROR("[VpnTrafficUpload] LinkConnectUploadImpl ProbeLink err");
        return;
    }
    const uint32_t own = source->MemberId();
    const uint32_t network = source->NetworkId();
    Json::Value doc(Json::arrayValue);
    for (const auto& [id, sn, online, answered] : links) {
        Json::Value o(Json::objectValue);
        o["type"] = "vynsdwanconnectstatus";
        o["member_id"] = Json::UInt(own);
        o["networkid"] = static_cast<Json::Int>(network);
        o["dest_member"] = sn;
        o["dest_member_id"] = id;
        o["is_online"] = online ? 1 : 0;
        o["status"] = answered ? "connect" : "disconnect";
        doc.append(o);
    }
    // Stop may have been called while the echoes ran; the result then belongs to a finished
    // session and is dropped.
    if (m_bStopped.load()) return;
    UploadCommon(doc, "[VpnTrafficUpload] LinkConnectUploadImpl get token fail");
}

void VpnTrafficUpload::QualityUploadImpl()
{
    m_qualityTask.Kill(m_reactor);
    if (m_bStopped.load()) {
        LOG_INFO("[VpnTrafficUpload] QualityUploadImpl stopped");
        return;
    }
    const Settings s = GetSettings();
    m_qualityTask.Arm(m_reactor, WhileAlive(weak_from_this(), [](VpnTrafficUpload& u) { u.QualityUploadImpl(); }),
                      Ms(s.quality_frequency));
    if (!s.quality_switch) {
        LOG_DEBUG("[VpnTrafficUpload] QualityUploadImpl switch is off");
        return;
    }
    std::string token;
    // Fetches the token itself instead of going through UploadCommon, because the report names the
    // member by the issuer parsed from that same token.
    if (!m_pClient->GetToken(token, false) || token.empty()) return;
    VpnTokenHelper helper;
    VpnTokenInfo info;
    info.strToken = token;
    if (!helper.Parse(info)) return;
    // "[v6]:port" keeps its brackets off, a text without a port stays whole.
    const std::string server = m_pSource->GetCurretP2PServer();
    std::string host;
    uint16_t port = 0;
    if (!GetHostPort(server.c_str(), host, port)) host = server;
    const int rtt = m_pSource->GetP2PServerRTT();
    Json::Value o(Json::objectValue);
    o["member"] = helper.GetIss();
    o["memberid"] = Json::UInt(m_pSource->MemberId());
    o["networkid"] = static_cast<Json::Int>(m_pSource->NetworkId());
    o["ip"] = m_pSource->GetPublicIp();
    o["serverip"] = host;
    // Every negative value is reported as -1, so -5 becomes -1 while 0 and above pass unchanged.
    o["rtt"] = rtt < 0 ? -1 : rtt;
    CRefObj<CHttpVPNUploadQuality> request(new CHttpVPNUploadQuality(token, o));
    request->SetURL(UploadBase());
    if (!Trusted(request->url())) return;
    request->http_call();
}
