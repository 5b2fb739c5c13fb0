// Member link diagnosis (probes on the members' own channels, weak links,
// rounds and the link upload) and the P2P-server lines (probing at the join,
// re-probing and relogins after P2P-server errors, manual probes).
#include <json/json.h>

#include <algorithm>
#include <utility>

#include "base/clock.h"
#include "base/logger/flogger.h"
#include "core/network/link_diagnosis.h"
#include "core/network/vpn_network_base.h"
#include "vpn/package_info.h"
#include "vpn/relay/probe_codec.h"
#include "vpn/vpn_public_func.h"

using namespace vpnmsg;

namespace {

// The manual line probes the push channel and the RPC ask for.
constexpr unsigned long kMaxManualPackets = 100;

}  // namespace

// ---- probes ----------------------------------------------------------------------------------

bool VpnNetworkBase::OnLinkDiagnosePing(uint32_t member_id, const std::shared_ptr<link_diagnosis>& ring,
                                        uint32_t p2p_id, uint32_t p2p_id_tcp, uint32_t fwd_id, uint32_t fwd_id_tcp,
                                        uint32_t relay_p2p_id, int force_forward, uint8_t kcp, uint32_t funcs)
{
    // Members with kcp set are probed whatever the switches say; for the rest either the link
    // upload flag or the RPC flag must be on. The test comes before ring->ping, so a refused call
    // draws no sequence pair from the ring.
    if (kcp == 0 && !m_bUploadLink.load(std::memory_order_relaxed) &&
        !m_bRpcDiagnosis.load(std::memory_order_relaxed))
        return false;
    unsigned seq = 0, seq_ex = 0;
    // The pair is drawn once, before a channel is chosen, so each channel tried below carries the
    // same seq and seq_ex. A missing ring ends the call here, and the ring itself may refuse as
    // well.
    if (!ring || !ring->ping(seq, seq_ex)) {
        LOG_INFO("[VpnNetworkBase] link diagnosis : ping failed");
        return false;
    }
    MemberChannelState s;
    s.id = member_id;
    s.force_forward = static_cast<uint8_t>(force_forward);
    s.kcp = kcp;
    s.funcs = funcs;
    s.p2p_id = p2p_id;
    s.p2p_id_tcp = p2p_id_tcp;
    s.relay_p2p_id = relay_p2p_id;
    s.fwd_id = fwd_id;
    s.fwd_id_tcp = fwd_id_tcp;
    IVpnP2PManager* p2p = m_vpnP2PManger.get();
    // MakeProbeOrder turns the member's ids, the global switches and the P2P readiness into an
    // ordered list of steps with a usable flag for each. The loop follows that order: the first
    // send that returns 0 ends it, while a failed send or an unusable step moves on to the next.
    // If P2P UDP fails and forward UDP comes next, the same probe goes out there.
    const ChannelOrder order = MakeProbeOrder(s, ChannelSwitches::FromGlobals(), P2PReadiness::Of(p2p, s));
    for (uint8_t i = 0; i < order.count; ++i) {
        if (!order.usable[i]) continue;
        switch (order.steps[i]) {
        case ChannelStep::kP2PUdp:
            if (p2p && p2p->SendP2PPing(p2p_id, seq, seq_ex) == 0) {
                LOG_DEBUG("[VpnNetworkBase] link diagnosis : send p2p ping to member(%u), seq=%u, seq_ex=%u",
                          member_id, seq, seq_ex);
                return true;
            }
            break;
        case ChannelStep::kP2PTcp:
            if (p2p && p2p->SendP2PTcpPing(p2p_id_tcp, seq, seq_ex) == 0) {
                LOG_DEBUG("[VpnNetworkBase] link diagnosis : send p2ptcp ping to member(%u), seq=%u, seq_ex=%u",
                          member_id, seq, seq_ex);
                return true;
            }
            break;
        case ChannelStep::kRelayP2P:
            if (p2p && p2p->SendP2PPing(relay_p2p_id, seq, seq_ex) == 0) {
                LOG_DEBUG("[VpnNetworkBase] link diagnosis : send relay p2p ping to member(%u) , seq=%u", member_id,
                          seq);
                return true;
            }
            break;
        case ChannelStep::kForwardTcp:
            if (p2p && p2p->SendFwdPingTcp(fwd_id_tcp, seq, seq_ex) == 0) {
                LOG_DEBUG("[VpnNetworkBase] link diagnosis : send forward tcp ping to member(%u) , seq=%u, "
                          "reserved=%u",
                          member_id, seq, seq_ex);
                return true;
            }
            break;
        case ChannelStep::kForwardUdp:
            if (p2p && p2p->SendFwdPing(fwd_id, seq, seq_ex) == 0) {
                LOG_DEBUG("[VpnNetworkBase] link diagnosis : send forward ping to member(%u) , seq=%u, reserved=%u",
                          member_id, seq, seq_ex);
                return true;
            }
            break;
        // The relay step ends the search without looking at a send result, so steps ordered after
        // it are not tried. The body carries this node's own id, while the target travels as the
        // argument of SendForwardRequest.
        case ChannelStep::kRelay: {
            LOG_DEBUG("[VpnNetworkBase] link diagnosis : send tcp ping to member(%u), seq = %u", member_id, seq);
            uint8_t body[MbrProbe::kSize];
            EncodeMbrProbe(MbrProbe{GetMemberID(), seq, seq_ex}, body);
            SendForwardRequest(member_id, kInnerMbrPing, body, sizeof body);
            return true;
        }
        // These two steps have no ping of their own here, so the loop passes over them to the next
        // one.
        case ChannelStep::kP2PKcp:
        case ChannelStep::kOverlay: break;
        }
    }
    // Reaching this point means no step took the probe. The result is still true, so true tells
    // the caller that the ring issued a sequence pair, not that a packet left.
    return true;
}

void VpnNetworkBase::_CheckWeakNetwork(uint32_t member_id, const std::shared_ptr<link_diagnosis>& ring, uint8_t kcp,
                                       bool weak)
{
    // Weakness is judged only for members with kcp set, and only while a positive
    // calc_packet_quantity is configured. Otherwise the stored weak flag stays as it was.
    if (kcp == 0 || !ring || m_linkConfig.calc_packet_quantity <= 0) return;
    unsigned total = 0, lost = 0, answered = 0;
    ring->get_lose(total, lost, answered);
    // The threshold is a plain count, not a rate: one lost probe leaves the link normal and two
    // make it weak, however many were sent. The same test clears the flag once the ring reports
    // fewer than two.
    const bool now_weak = lost >= 2;
    // Only a change reaches the member manager and the log. The comparison uses the flag the
    // caller read earlier with the member's state, not a fresh lookup.
    if (now_weak == weak) return;
    LOG_INFO("[VpnNetworkBase] check network weak_status=%d, totalCount=%d, loseCount=%d, recvCount=%d",
             now_weak ? 1 : 0, static_cast<int>(total), static_cast<int>(lost), static_cast<int>(answered));
    m_memberMgr->SetMbrWeak(static_cast<int>(member_id), now_weak);
}

void VpnNetworkBase::DataDrivenProbe(const MemberChannelState& s, const std::shared_ptr<link_diagnosis>& ring)
{
    // The probe goes through the same gate as a timer round, so a member without kcp is skipped
    // here too while both switches are off. The weak check runs even when no probe was sent, since
    // it reads what the ring already holds.
    OnLinkDiagnosePing(s.id, ring, s.p2p_id, s.p2p_id_tcp, s.fwd_id, s.fwd_id_tcp, s.relay_p2p_id, s.force_forward,
                       s.kcp, s.funcs);
    _CheckWeakNetwork(s.id, ring, s.kcp, s.weak);
}

// ---- rounds ----------------------------------------------------------------------------------

void VpnNetworkBase::_LinkDiagnosePingTask()
{
    // The task arms its own successor before the round starts and reads the interval afresh each
    // time. An interval of 5 gives 5000 ms, and 0 lets the chain end after this round. Widening
    // before the multiplication keeps a large interval from overflowing 32 bits.
    if (const int32_t every = m_nTimerIntervalS.load(); every > 0)
        Arm(m_linkPing, static_cast<uint64_t>(every) * 1000, &VpnNetworkBase::_LinkDiagnosePingTask);
    LOG_DEBUG("[VpnNetworkBase] trigger member link diagnosis task");
    // With -1 the round covers the whole member list, and the null ring makes each member use its
    // own.
    _LinkDiagnosePingImpl(-1, nullptr);
}

void VpnNetworkBase::_LinkDiagnosePingImpl(int member_id, const std::shared_ptr<link_diagnosis>& ring)
{
    std::list<MyVPNGrpMbr> members;
    m_memberMgr->GetMbrs(members);
    const uint32_t own = GetMemberID();
    for (const MyVPNGrpMbr& m : members) {
        // A member needs a ring of its own to be probed, even when the caller supplies one. This
        // node and offline members are left out.
        if (m.id == own || !m.online || !m.link_diag) continue;
        // The -1 test has to come first: cast to unsigned it would become 4294967295 and be
        // compared as a real id.
        if (member_id != -1 && m.id != static_cast<uint32_t>(member_id)) continue;
        OnLinkDiagnosePing(m.id, ring ? ring : m.link_diag, m.p2p_id, m.p2p_id_tcp, m.fwd_id, m.fwd_id_tcp,
                           m.relay_p2p_id, m.force_forward, m.kcp, m.funcs);
        // With a caller's ring the probe is not counted in the member's own ring, so the weak flag
        // is left alone in that case.
        if (!ring) _CheckWeakNetwork(m.id, m.link_diag, m.kcp, m.weak);
    }
}

void VpnNetworkBase::_LinkDiagnoseUploadTask()
{
    // The upload re-arms itself like the ping round, with submit_frequency in seconds. At zero or
    // below, this run is the last one until something arms the timer again.
    if (m_linkConfig.submit_frequency > 0)
        Arm(m_linkUpload, static_cast<uint64_t>(m_linkConfig.submit_frequency) * 1000,
            &VpnNetworkBase::_LinkDiagnoseUploadTask);
    LOG_INFO("[VpnNetworkBase] trigger member link diagnosis upload task");
    _LinkDiagnoseUploadImpl();
}

bool VpnNetworkBase::_LinkDiagnoseUploadImpl()
{
    IVpnP2PManager* p2p = m_vpnP2PManger.get();
    // Forwarding over UDP needs both a login and forward support from the P2P module, while TCP
    // needs only its login. Both are read once, so all members in one upload are judged against
    // the same readiness.
    const bool udp_ready = p2p && p2p->IsLoginUDP() && p2p->IsSupportFwd();
    const bool tcp_ready = p2p && p2p->IsTcpLogin();
    const VpnGroupItem group = GetGroup();
    const uint32_t own = GetMemberID();
    std::list<MyVPNGrpMbr> members;
    m_memberMgr->GetMbrs(members);

    Json::Value doc(Json::objectValue);
    // The first append turns this null into an array. When no link is worth reporting, "links"
    // goes out as null rather than as an empty array.
    Json::Value links(Json::nullValue);
    for (const MyVPNGrpMbr& m : members) {
        // This node's entry supplies the header of the document instead of a link. If the list
        // does not hold it, the document has no member, networkid or hostid.
        if (m.id == own) {
            doc["member"] = m.sn;
            doc["networkid"] = static_cast<Json::Int64>(group.networkid);
            doc["hostid"] = m.id;
            continue;
        }
        // A state of -1 stands for an offline member or one that MayReach rules out; otherwise
        // getForwardType decides from the two readiness flags.
        int32_t state = -1;
        if (m.online && MayReach(m.id)) state = m.getForwardType(udp_ready, tcp_ready);
        unsigned total = 0, lost = 0, answered = 0;
        uint32_t avg = link_diagnosis::kNoDelay, max = link_diagnosis::kNoDelay, min = link_diagnosis::kNoDelay;
        if (m.link_diag) {
            m.link_diag->get_lose(total, lost, answered);
            avg = m.link_diag->get_avg_delay();
            max = m.link_diag->get_max_delay();
            min = m.link_diag->get_min_delay();
        }
        bool report = true;
        // A member seen for the first time has no entry here and is therefore reported. Later a
        // change of state, including to or from -1, is enough by itself.
        const auto last = m_lastLinkState.find(m.id);
        if (last != m_lastLinkState.end() && last->second == state) {
            // An unchanged link is reported again only while it is poor.
            report = state != -1 && total != 0 &&
                     (avg >= static_cast<uint32_t>(m_linkConfig.delayed) ||
                      static_cast<int64_t>(m_linkConfig.packet_lost_rate) < int64_t{lost} * 100 / total);
        }
        m_lastLinkState[m.id] = state;
        if (!report) continue;
        Json::Value entry(Json::objectValue);
        entry["member"] = m.sn;
        entry["hostid"] = m.id;
        entry["state"] = state;
        if (m.link_diag) {
            // Counts are sent only for a reachable link, but delays are sent for any state once
            // they are known. A missing delay field means that nothing has been measured.
            if (state != -1) {
                entry["total_count"] = total;
                entry["lose_count"] = lost;
            }
            if (avg != link_diagnosis::kNoDelay) entry["avg_delay"] = avg;
            if (max != link_diagnosis::kNoDelay) entry["max_delay"] = max;
            if (min != link_diagnosis::kNoDelay) entry["min_delay"] = min;
        }
        links.append(entry);
    }
    doc["links"] = links;
    if (m_pListener) m_pListener->OnLinkDiagnoseUpload(doc);
    return true;
}

// ---- settings from the RPC -------------------------------------------------------------------

bool VpnNetworkBase::SetMbrLinkDiagnosisConfig(uint32_t timer_interval, uint32_t data_interval)
{
    const auto timer = static_cast<int32_t>(timer_interval);
    const auto data = static_cast<int32_t>(data_interval);
    // Values above 2147483647 turn negative in the casts and are refused here, before either
    // setting is stored. The two intervals thus change together or not at all.
    if (timer < 0 || data < 0) return false;
    m_nTimerIntervalS = timer;
    m_nDataDrivenIntervalS = data;
    // Either interval being non-zero opens the gate in OnLinkDiagnosePing for members without kcp.
    // The values are stored before the task is posted, so the refresh finds the new timer
    // interval.
    m_bRpcDiagnosis = timer != 0 || data != 0;
    ReplaceProbeTask(m_refreshTask, MakeTask([this] { _RefreshLinkDiagnoseConfig(); }));
    return true;
}

void VpnNetworkBase::GetMbrLinkDiagnosisConfig(uint32_t& timer_interval, uint32_t& data_interval) const
{
    const int32_t timer = m_nTimerIntervalS.load();
    const int32_t data = m_nDataDrivenIntervalS.load();
    // On this path both output arguments keep what the caller put in them, so they should be
    // initialised before the call.
    if (timer < 0 || data < 0) {
        LOG_ERROR("[VpnNetworkBase] config data invalid, can not get, in function "
                  "VpnNetworkBase::GetMbrLinkDiagnosisConfig");
        return;
    }
    timer_interval = static_cast<uint32_t>(timer);
    data_interval = static_cast<uint32_t>(data);
}

bool VpnNetworkBase::_RefreshLinkDiagnoseConfig()
{
    // The old timer is killed before the interval is checked, which is how an interval of 0 stops
    // the rounds.
    Kill(m_linkPing);
    const int32_t every = m_nTimerIntervalS.load();
    if (every < 1) {
        LOG_INFO("[VpnNetworkBase] link diagnosis interval no data be changed(%d), , so no need to tigge by timer",
                 static_cast<int>(every));
        return false;
    }
    Arm(m_linkPing, static_cast<uint64_t>(every) * 1000, &VpnNetworkBase::_LinkDiagnosePingTask);
    return true;
}

// ---- P2P-server lines ------------------------------------------------------------------------

bool VpnNetworkBase::StartProbeLine(std::function<void(const std::string&)> done)
{
    if (!m_probeLine) return false;
    // Whenever this method returns false before the callback is set below, done is dropped
    // uncalled. A caller that waits for it must act on the result instead.
    m_probeLine->SetStopped(false);
    const VpnClientSession session = GetSession();
    if (session.p2p_servers.empty()) {
        LOG_INFO("[VpnNetworkBase] no p2p servers to probe");
        m_probeLine->SetBackup(session.p2p_address);
        m_probeLine->SetProbing(false);
        return false;
    }
    std::vector<std::string> lines;
    for (const auto& [host, line] : session.p2p_servers) lines.push_back(host);
    // The session's default server becomes the backup and also joins the candidates, unless the
    // server list already names it. Adding it twice would make one server look like two and defeat
    // the single-line check below.
    if (!session.p2p_address.empty()) {
        m_probeLine->SetBackup(session.p2p_address);
        if (std::find(lines.begin(), lines.end(), session.p2p_address) == lines.end())
            lines.push_back(session.p2p_address);
    } else {
        LOG_WARN("[VpnNetworkBase] default p2p server empty");
        // Without a default, the clock picks the backup: a tick count of 1007 with 3 lines gives
        // index 2, the last one. The list cannot be empty here, so the modulo is defined.
        m_probeLine->SetBackup(lines[ClockTickMs() % lines.size()]);
    }
    if (lines.size() == 1) {
        LOG_INFO("[VpnNetworkBase] only one p2p server, not to probe");
        m_probeLine->SetProbing(false);
        return false;
    }
    if (g_AppInfo.GetAppType() != 0) {
        m_probeLine->SetProbing(false);
        return false;
    }
    if (m_pListener) m_pListener->OnVpnNetworkPhase(ERUNNING_PHASE_PROBE_LINE, ERUNNING_STATUS_BEGIN);
    // The callback is in place before Start, so a probe that finishes quickly still finds it.
    m_probeLine->SetProbeDoneCallback(std::move(done));
    m_probeLine->SetProbing(true);
    m_probeLine->StopProbe();
    return m_probeLine->Start(lines);
}

void VpnNetworkBase::PostProbeDone(bool run)
{
    // OnProbeDone calls StopProbe, so it is posted to the reactor instead of being run inside the
    // probe's own done callback.
    ReplaceProbeTask(m_probeDoneTask, MakeTask([this, run] { OnProbeDone(run); }));
}

void VpnNetworkBase::ReplaceProbeTask(CRefObj<ITask>& slot, ITask* next)
{
    CRefObj<ITask> task(next), old;
    {
        std::lock_guard<std::mutex> l(m_probeTaskMutex);
        // Swapping under the lock gives each of two competing callers a different old task, so
        // each task is killed by one caller only. The slot is left with the newest task.
        old = std::exchange(slot, task);
    }
    // Outside the lock: a kill from another thread waits for a run of the old
    // task under way, and that run may post through this very lock.
    if (old) m_reactor.KillTimer(old.get());
    m_reactor.SetTimer(task.get(), 0, true);
}

void VpnNetworkBase::DoProbeLine()
{
    LOG_INFO("[VpnNetworkBase] DoProbeLine, start to probe");
    // A re-probe passes false because the P2P module is not to be run again, only the probe wound
    // up.
    StartProbeLine([this](const std::string&) { PostProbeDone(false); });
}

void VpnNetworkBase::OnProbeDone(bool run)
{
    LOG_INFO("[VpnNetworkBase] OnProbeDone, run p2p(%d)", run ? 1 : 0);
    if (run) {
        bool ok = false;
        {
            // The mutex is shared with the login tasks, so a login cannot overlap with Run. It is
            // released before the listener is called, which keeps outside code from running under
            // it.
            std::lock_guard<std::mutex> l(m_p2pRestartMutex);
            ok = m_vpnP2PManger && m_vpnP2PManger->Run();
        }
        if (m_pListener)
            m_pListener->OnVpnNetworkPhase(ERUNNING_PHASE_P2P, ok ? ERUNNING_STATUS_SUCCEEDED : ERUNNING_STATUS_FAILED);
        // The event fires after a failed Run too, so it says that the attempt is over rather than
        // that P2P works.
        _FireP2PModuleRunningEvent();
    }
    if (m_probeLine) m_probeLine->StopProbe();
}

void VpnNetworkBase::_ReprobeIfStale()
{
    if (!m_probeLine || m_probeLine->IsInValidTime()) return;
    // All re-probes share one slot, so a burst of server errors replaces the pending task instead
    // of queueing several probes.
    ReplaceProbeTask(m_reprobeTask, MakeTask([this] { DoProbeLine(); }));
}

void VpnNetworkBase::_LoginUDPTask()
{
    // The manager is tested under the restart mutex, and ProcP2PInit runs before LoginUDP within
    // the same hold.
    std::lock_guard<std::mutex> l(m_p2pRestartMutex);
    if (!m_vpnP2PManger) return;
    m_vpnP2PManger->ProcP2PInit();
    m_vpnP2PManger->LoginUDP();
}

void VpnNetworkBase::_LoginUDP6Task()
{
    std::lock_guard<std::mutex> l(m_p2pRestartMutex);
    if (m_vpnP2PManger) m_vpnP2PManger->LoginUDP6();
}

void VpnNetworkBase::OnP2PServerError(const std::string& host, P2PErrorType type)
{
    LOG_ERROR("[VpnNetworkBase] OnP2PServerError, host=%s, type=%s", host.c_str(), P2PErrorTypeName(type));
    constexpr uint64_t kReloginMs = 3000;
    // Login failures and TCP losses only look for a better line, and the IPv6 errors only log in
    // again. A lost UDP session does both: the host is marked down before the staleness check, and
    // the login follows 3 seconds later.
    switch (type) {
    case P2PErrLoginFail:
    case P2PErrDisconnectTCP: _ReprobeIfStale(); break;
    case P2PErrLoginFail6:
    case P2PErrDisconnectUDP6: Arm(m_p2pLogin6, kReloginMs, &VpnNetworkBase::_LoginUDP6Task); break;
    case P2PErrDisconnectUDP:
        if (m_probeLine) m_probeLine->SetHostDown(host);
        _ReprobeIfStale();
        Arm(m_p2pLogin, kReloginMs, &VpnNetworkBase::_LoginUDPTask);
        break;
    default: break;
    }
}

std::string VpnNetworkBase::GetCurretP2PServer()
{
    return m_vpnP2PManger ? m_vpnP2PManger->GetCurretP2PServer() : std::string();
}

void VpnNetworkBase::SetDirerizName(const std::string& name)
{
    if (m_vpnP2PManger) m_vpnP2PManger->SetDirerizName(name);
}

std::string VpnNetworkBase::ManualProbeLine(const std::map<std::string, std::pair<std::string, uint64_t>>& lines,
                                            unsigned long packet_count)
{
    if (lines.empty()) {
        LOG_WARN("[VpnNetworkBase] ManualProbeLine servers empty");
        return std::string();
    }
    if (packet_count < 1 || packet_count > kMaxManualPackets) {
        LOG_WARN("[VpnNetworkBase] ManualProbeLine packet count %lu out of range", packet_count);
        return std::string();
    }
    std::vector<ProbeInfo> infos;
    // Each host gets a record that ManualProbe fills in place, so the results are read from the
    // same vector straight after the call.
    for (const auto& [host, line] : lines) infos.emplace_back(host, packet_count);
    if (!m_probeLine || !m_probeLine->ManualProbe(infos, packet_count)) {
        LOG_ERROR("[VpnNetworkBase] ManualProbeLine error");
        return std::string();
    }
    Json::Value doc(Json::objectValue);
    Json::Value list(Json::arrayValue);
    for (const ProbeInfo& info : infos) {
        const auto it = lines.find(info.host);
        if (it == lines.end()) continue;
        Json::Value entry(Json::objectValue);
        entry["line"] = it->second.first;
        entry["server_id"] = static_cast<Json::UInt64>(it->second.second);
        Json::Value latency(Json::arrayValue);
        // Lost probes are marked -1 and left out: 20, -1, 35 becomes [20, 35]. The array length is
        // therefore the number of answers, and positions do not match the packets sent.
        for (int rtt : info.rtt)
            if (rtt != -1) latency.append(static_cast<Json::UInt64>(static_cast<uint32_t>(rtt)));
        entry["latency"] = latency;
        list.append(entry);
    }
    doc["diagnosis"] = list;
    return Json::StyledWriter().write(doc);
}

std::vector<std::tuple<int, std::string, bool, bool>> VpnNetworkBase::ProbeLink(const std::set<std::string>& sns)
{
    using Note = std::tuple<int, std::string, bool, bool>;
    std::list<MyVPNGrpMbr> members;
    m_memberMgr->GetMbrs(members);
    const uint32_t own = GetMemberID();
    std::map<std::string, Note> notes;
    std::vector<ProbeInfo> infos;
    for (const MyVPNGrpMbr& m : members) {
        // An empty set selects every member except this node.
        if (m.id == own || (!sns.empty() && !sns.count(m.sn))) continue;
        // Notes are keyed by ip because that is the host a probe result comes back with. The last
        // field, whether the member answered, stays false until a result sets it.
        notes[m.ip] = Note(static_cast<int>(m.id), m.sn, m.online, false);
        if (m.online) infos.emplace_back(m.ip, 1);
    }
    std::vector<Note> out;
    // With nobody online there is nothing to probe, so a missing probe line is no error and the
    // offline members are still returned. A failed probe returns an empty list, offline members
    // included.
    if (!infos.empty() && (!m_probeLine || !m_probeLine->ManualProbe(infos, 1))) {
        LOG_ERROR("[VpnNetworkBase] ManualProbeLine error");
        return out;
    }
    for (const ProbeInfo& info : infos) {
        const auto it = notes.find(info.host);
        if (it == notes.end()) continue;
        Note note = it->second;
        std::get<3>(note) = !info.rtt.empty() && info.rtt[0] != -1;
        out.push_back(note);
        // Erasing the note keeps the loop below from listing the member twice. What remains there
        // are members without a result, such as offline ones, which follow the probed ones in ip
        // order.
        notes.erase(it);
    }
    for (const auto& [ip, note] : notes) out.push_back(note);
    return out;
}
