// The relay server's messages to the network core: the message map in table
// order and one handler per type, and the JSON common messages below them.
// Every handler checks its payload before it reads a field; a bad payload is
// logged and dropped and the session goes on. Payloads logged are redacted.
#include <cstring>

#include "base/clock.h"
#include "base/logger/flogger.h"
#include "core/network/vpn_network_base.h"
#include "vpn/relay/probe_codec.h"
#include "vpn/relay/relay_text.h"
#include "vpn/vpn_json.h"

using namespace vpnmsg;

namespace {

using Row = SeparationMessageRow<VpnNetworkBase, IBuffer*>;

// OnSeparationMessage receives an index into this table, so the rows handed out by
// GetSeparationMessageMap and the ones CallRow uses must be the same array. The row with the null
// handler marks the end and has to stay last.
const Row kMessageMap[] = {
    {kJoinGroupRes, 1, &VpnNetworkBase::OnJoinGroupRes},
    {kEthernetFrame, 1, &VpnNetworkBase::OnReceiveVPNSvrEthernetFrame},
    {kUpdateMembers, 1, &VpnNetworkBase::OnUpdateMembers},
    {kUpdateStrategies, 1, &VpnNetworkBase::OnUpdateStrategies},
    {kForward, 1, &VpnNetworkBase::OnForwardMessage},
    {kForwardEx, 1, &VpnNetworkBase::OnForwardMessageEx},
    {kLeaveGroup, 1, &VpnNetworkBase::OnCtrlLeaveGroup},
    {kForceLogout, 1, &VpnNetworkBase::OnForceLogout},
    {kFindP2PRelay, 1, &VpnNetworkBase::OnFindP2PRelay},
    {kNatReport, 1, &VpnNetworkBase::OnNatReport},
    {kAttributeChange, 1, &VpnNetworkBase::OnAttributeChange},
    {kUpdateBypass, 1, &VpnNetworkBase::OnUpdateBypass},
    {kUpdateFirewall, 1, &VpnNetworkBase::OnUpdateFirewall},
    {kChangeGroupName, 1, &VpnNetworkBase::OnChangeGroupName},
    {kForceForwardCfg, 1, &VpnNetworkBase::OnForceForwardCfg},
    {kUpdateNetResource, 1, &VpnNetworkBase::OnUpdateNetResource},
    {kPromptMessage, 1, &VpnNetworkBase::OnPromptMessage},
    {kCommonMessage, 1, &VpnNetworkBase::OnCommonMessage},
    {0, 0, nullptr},
};
// The separation code walks the table knowing only a row size, so a row type of another size would
// make it read from the middle of rows. This stops the build instead.
static_assert(sizeof(Row) == CMessageSeparation_T<_ZOVO_MSG_HEAD, IBuffer*>::kRowSize, "rows of 32 bytes");

// The payload as text of exactly its length.
std::string Text(const void* data, unsigned long len)
{
    // The length is given explicitly, so a payload needs no terminating zero and may contain zero
    // bytes. A null pointer becomes an empty text, which leaves the refusal to the parser of each
    // handler.
    return data ? std::string(static_cast<const char*>(data), len) : std::string();
}

Bytes B(const void* data, unsigned long len) { return AsBytes(data, len); }

void InvalidPackage() { LOG_ERROR("Invalid Package."); }

// Relay texts are redacted before they are logged; at a disabled debug level
// that work is not done at all.
bool DebugOn() { return (flogger::GetInitance()->GetFlag() & LOG_LEVEL_DEBUG) != 0; }

}  // namespace

// The caller gets the table as plain memory and learns the distance between rows through row_size.
const void* VpnNetworkBase::GetSeparationMessageMap(unsigned long& row_size)
{
    row_size = sizeof(Row);
    return kMessageMap;
}

bool VpnNetworkBase::OnSeparationMessage(int row, const void* body, unsigned long length, IBuffer* extra)
{
    return CallRow(this, kMessageMap, row, body, length, extra);
}

// ---- 0x80006 ---------------------------------------------------------------------------

bool VpnNetworkBase::OnJoinGroupRes(const void* data, unsigned long len, IBuffer*)
{
    JoinGroupReply r;
    if (!DecodeJoinGroupReply(B(data, len), r)) {
        InvalidPackage();
        return false;
    }
    // A field whose size does not match is logged, but the join goes on with what was decoded.
    for (const auto& [want, got] : r.size_errors)
        LOG_ERROR("[VpnNetworkBase] tlv value size error, dmc size = %u, tlv value size = %u", want, got);
    // The JSON join response ends in this same OnJoinGroup, so changes to joining belong there and
    // not in either decoder.
    return OnJoinGroup(r.result, r.member_id, r.version, r.functions, r.public_ip, r.public_port, r.vnc_mode,
                       r.run_mode);
}

// ---- 0x80007, 0x8012A -------------------------------------------------------------------------

bool VpnNetworkBase::DeliverRelayedFrame(const void* data, unsigned long len, IBuffer* buf, uint32_t source)
{
    // The frame becomes a buffer of its own, so the driver can write its
    // device prefix in place rather than copy the packet.
    IBuffer* frame = buf;
    // The view is used only when the frame lies wholly inside the received buffer. For a buffer of
    // 1500 bytes and a frame of 1480 at offset 20, the two ends meet exactly and it still fits. In
    // other cases buf is passed on as it is, and OnReceiveEthernetFrame compares it with the frame
    // itself.
    if (buf && data && len > 0 && static_cast<const char*>(data) >= buf->GetPointer() &&
        static_cast<const char*>(data) + len <= buf->GetPointer() + buf->GetSize())
        frame = CBufferView::Reuse(m_frameView, buf, static_cast<char*>(const_cast<void*>(data)), len);
    // 2 is the relay channel, the same number the sending side records. The protocol follows that
    // side too: a UDP relay gives 0, any other 1.
    const bool ok = OnReceiveEthernetFrame(data, len, frame, source, 2, !IsUdpRelay());
    if (frame != buf) {
        // Not kept by anyone: the message's block is not held past the call.
        m_frameView->AddRefImpl();
        if (m_frameView->ReleaseImpl() == 1) m_frameView->Detach();
    }
    return ok;
}

bool VpnNetworkBase::OnReceiveVPNSvrEthernetFrame(const void* data, unsigned long len, IBuffer* buf)
{
    // This message names no sender, so the source is 0 and the member to count has to come from
    // the source check.
    return DeliverRelayedFrame(data, len, buf, 0);
}

bool VpnNetworkBase::OnForwardMessageEx(const void* data, unsigned long len, IBuffer* buf)
{
    ForwardEx f;
    const ForwardExCheck check = DecodeForwardEx(B(data, len), f);
    // The length field is compared with the real payload during decoding; the log shows both, and
    // nothing of the frame is used after a mismatch.
    if (check != ForwardExCheck::kOk) {
        LOG_ERROR("[VpnNetworkBase] len field value out of VPNMSG_FORWARD_MESSAGE_EX_STRUCT total size = %u, data len "
                  "= %u",
                  static_cast<unsigned>(len), static_cast<unsigned>(f.length));
        return false;
    }
    // Only kind 0 carries a frame for this path. Any other kind is refused without a log line.
    if (f.kind != 0) return false;
    return DeliverRelayedFrame(f.data.data(), f.data.size(), buf, f.sender);
}

// ---- 0x80008 ------------------------------------------------------------------------------------

void VpnNetworkBase::ReinstallResources()
{
    // Installs what m_zeroTrust holds now into the filter. It takes no message text, so callers
    // must have parsed and stored their update before calling it.
    if (!m_zeroTrust || !m_filterMgr) return;
    VpnNetResourceTable resources;
    m_zeroTrust->get_resource(resources);
    // Type 4 is the zero trust group, the only type OnUpdateStrategies accepts. There, strategies
    // and resources are handed over in one call, so the filter is not given new resources without
    // their strategies; other groups have resources alone.
    if (GetGroup().type == 4) {
        int64_t server_time = 0;
        uint64_t clock_point = 0;
        std::vector<access_strategy> strategies;
        m_zeroTrust->get_strategies(server_time, clock_point, strategies);
        m_filterMgr->SetStrategyResource(0xFFFFFFFF, server_time, clock_point, strategies, resources);
    } else {
        m_filterMgr->SetResource(0xFFFFFFFF, resources);
    }
}

bool VpnNetworkBase::OnUpdateMembers(const void* data, unsigned long len, IBuffer*)
{
    const std::string text = Text(data, len);
    // A copy of the group, used for the log and as the source of the fallback group's name below.
    const VpnGroupItem group = GetGroup();
    if (m_pListener) m_pListener->OnVpnNetworkPhase(ERUNNING_PHASE_MEMBER, ERUNNING_STATUS_BEGIN);
    if (DebugOn())
        LOG_DEBUG("[VpnNetworkBase] update group members start, group id: %d, pData={%s}",
                  static_cast<int>(group.networkid), VpnRedactRelayText(text).c_str());
    if (m_pListener) m_pListener->OnVpnMemberUpdateStart();
    int groups_reset = 0;
    // The first call loads the document and the second reads the groups from it. The document
    // stays loaded for the members further down, so each way out after this point has to reset it.
    if (!m_memberMgr->ParseXML(text.c_str()) || !m_memberMgr->ParseNetGroupXml(groups_reset)) {
        m_memberMgr->ResetXmlDoc();
        return false;
    }
    // A list without groups still gets one: id 0, parent -1, named after the network. Setting
    // groups_reset makes sure that the listener hears about it.
    if (m_memberMgr->GetNetGroupCount() == 0) {
        groups_reset = 1;
        VpnNetGroup g;
        g.id = 0;
        g.pid = -1;
        g.name = group.name;
        m_memberMgr->InsertNetGroup(g);
    }
    int members_reset = 0;
    // This overload takes no text: it reads the members from the document loaded above, so it must
    // run before the reset. If it fails, the groups parsed before it are not rolled back.
    if (!m_memberMgr->ParseXML(members_reset, static_cast<unsigned>(m_linkConfig.calc_packet_quantity))) {
        m_memberMgr->ResetXmlDoc();
        return false;
    }
    m_memberMgr->ResetXmlDoc();
    // The full group list is only sent when the groups were replaced and at least one exists; an
    // ordinary update does not rebuild the listener's list.
    if (groups_reset && m_memberMgr->GetNetGroupCount() > 0 && m_pListener) {
        std::vector<VpnNetGroup> groups;
        m_memberMgr->GetNetGroupList(groups);
        m_pListener->OnVpnAllGroupUpdate(groups);
    }
    // Either reset is enough to send all members again. An empty table sends nothing and leaves
    // the filter as it was.
    if ((groups_reset || members_reset) && m_memberMgr->GetMemberCount() > 0) {
        if (m_pListener) {
            std::list<MyVPNGrpMbr> members;
            // The listener gets a copied list, so it does not work on the table's own records.
            m_memberMgr->GetMbrs(members);
            m_pListener->OnVpnAllMemberUpdate(members);
        }
        // Runs even without a listener, since the filter has to follow the new members in any
        // case.
        ReinstallResources();
    }
    // A member list that was processed counts as a sign of life, as an echo reply does in
    // OnForwardMessage.
    m_nLastKeepAliveTick = ClockTickMs();
    if (m_pListener) m_pListener->OnVpnMemberUpdateEnd(m_memberMgr->GetMemberCount());
    LOG_INFO("[VpnNetworkBase] update member OK");
    return true;
}

// ---- 0x80120, 0x80129 -----------------------------------------------------------------------------

bool VpnNetworkBase::OnUpdateStrategies(const void* data, unsigned long len, IBuffer*)
{
    const std::string text = Text(data, len);
    const VpnGroupItem group = GetGroup();
    if (DebugOn())
        LOG_DEBUG("[VpnNetworkBase] updated zero trust strategies, group id: %d, group type: %d, pData=%s",
                  static_cast<int>(group.networkid), static_cast<int>(group.type), VpnRedactRelayText(text).c_str());
    // The group type is tested before parsing, so strategies sent to another kind of group leave
    // the stored ones untouched.
    if (group.type != 4) {
        LOG_ERROR("[VpnNetworkBase] current network gour type is not zero trust type");
        return false;
    }
    if (!m_zeroTrust || !m_zeroTrust->parse(text)) {
        LOG_ERROR("[VpnNetworkBase] parse zero trust strategies data error");
        return false;
    }
    LOG_INFO("[VpnNetworkBase] update zero trust strategies OK");
    if (m_pListener) m_pListener->OnVpnUdateStrategies(text);
    // Only after a successful parse, because the new strategies are read back from m_zeroTrust and
    // not from this text.
    ReinstallResources();
    return true;
}

bool VpnNetworkBase::OnUpdateNetResource(const void* data, unsigned long len, IBuffer*)
{
    const std::string text = Text(data, len);
    if (DebugOn()) LOG_DEBUG("[VpnNetworkBase] update net resource, pData=%s", VpnRedactRelayText(text).c_str());
    // There is no test for the group type here: resources apply to every type, and
    // ReinstallResources chooses the way they are installed.
    if (!m_zeroTrust || !m_zeroTrust->parse_resource(text, true)) {
        LOG_ERROR("[VpnNetworkBase] parse net resource data error");
        return false;
    }
    LOG_INFO("[VpnNetworkBase] update net resource OK");
    if (m_pListener) m_pListener->OnVpnNetResouceUpdate(text);
    ReinstallResources();
    return true;
}

// ---- 0x80009 --------------------------------------------------------------------------------------

bool VpnNetworkBase::OnForwardMessage(const void* data, unsigned long len, IBuffer*)
{
    ForwardMessage f;
    // Too short and malformed are logged apart; both end before any inner field is read.
    switch (DecodeForward(B(data, len), f)) {
    case ForwardCheck::kShort:
        InvalidPackage();
        return false;
    case ForwardCheck::kInvalid:
        LOG_ERROR("[VpnNetworkBase] Invalid Forward Package.");
        return false;
    case ForwardCheck::kOk:
        break;
    }
    // Points into what f refers to, so inner is only good for the duration of this call.
    const char* inner = reinterpret_cast<const char*>(f.inner_payload.data());
    const uint32_t n = static_cast<uint32_t>(f.inner_payload.size());
    IVpnP2PManager* p2p = m_vpnP2PManger.get();
    // The inner type picks the receiver. Most cases hand the payload to the P2P manager together
    // with the sender from the outer message, and without a manager they report failure.
    switch (f.inner_type) {
    case kInnerP2PConnectReq:
    case kInnerP2PConnectReq2:
        // The last argument tells the transports apart: 0 for the UDP requests and responses, 1
        // for the TCP ones. Both UDP request types are treated alike.
        return p2p && p2p->OnPassP2pCntRequest(f.sender, inner, n, 0);
    case kInnerP2PConnectRes:
        return p2p && p2p->OnPassP2pCntResponse(f.sender, inner, n, 0);
    case kInnerTcpConnectReq:
        return p2p && p2p->OnPassP2pCntRequest(f.sender, inner, n, 1);
    case kInnerTcpConnectRes:
        return p2p && p2p->OnPassP2pCntResponse(f.sender, inner, n, 1);
    case kInnerEchoReply: {
        const uint64_t now = ClockTickMs();
        // The round trip to the server: an echo sent at tick 1000 and answered at 1045 reports 45
        // ms. It relies on m_nEchoSentTick still belonging to the echo being answered.
        if (p2p) p2p->UpdateToVpnSvrTime(static_cast<uint32_t>(now - m_nEchoSentTick));
        // Refreshed even without a P2P manager, since the reply proves that the session is alive
        // either way.
        m_nLastKeepAliveTick = now;
        return true;
    }
    case kInnerP2PSvrIdxReq:
        return p2p && p2p->OnPassP2PSvrIdxReq(f.sender, inner, n);
    case kInnerP2PSvrIdxRes:
        return p2p && p2p->OnPassP2PSvrIdxRes(f.sender, inner, n);
    case kInnerP2PDisconnect:
        return p2p && p2p->OnPassP2PDisconnectNotify(f.sender, inner, n);
    case kInnerMbrPing:
    case kInnerMbrPong: {
        MbrProbe probe;
        if (!DecodeMbrProbe(f.inner_payload, probe)) {
            InvalidPackage();
            return false;
        }
        // The relay vouches for the sender; a payload naming another member
        // would aim the answer at, or count it for, someone else.
        if (probe.member_id != f.sender) {
            LOG_ERROR("[VpnNetworkBase] link diagnosis : probe of member %u names member %u, dropped", f.sender,
                      probe.member_id);
            return false;
        }
        // For a ping the result is that of OnMbrPing; a pong counts as handled once it has been
        // passed on.
        if (f.inner_type == kInnerMbrPing) return OnMbrPing(probe.member_id, probe.seq, probe.seq_ex);
        OnMbrPong(probe.member_id, probe.seq, probe.seq_ex);
        return true;
    }
    case kInnerDirerizNameReq:
        return p2p && p2p->OnPassDirerizNameReq(f.sender, inner, n);
    case kInnerDirerizNameRes:
        return p2p && p2p->OnPassDirerizNameRes(f.sender, inner, n);
    // Inner types not listed above are refused without a log line.
    default:
        return false;
    }
}

// ---- 0x80004, 0x80010, 0x80116, 0x80117 ------------------------------------------------------------

bool VpnNetworkBase::OnCtrlLeaveGroup(const void*, unsigned long, IBuffer*)
{
    // Set before the stream is closed, so that whatever runs because of the close already finds
    // this reason.
    m_nDisconnectReason = kReasonLeaveGroup;
    LOG_INFO("[VpnNetworkBase] Received leave group message");
    CloseStream();
    return true;
}

bool VpnNetworkBase::OnForceLogout(const void* data, unsigned long len, IBuffer*)
{
    uint32_t reason = 0;
    if (!DecodeForceLogout(B(data, len), reason)) {
        InvalidPackage();
        return false;
    }
    // Only the reason is stored. Unlike the leave group message, this one does not close the
    // stream here.
    m_nDisconnectReason = reason;
    LOG_ERROR("[VpnNetworkBase] OnForceLogout is called, reason=%d", static_cast<int>(reason));
    return true;
}

bool VpnNetworkBase::OnFindP2PRelay(const void* data, unsigned long len, IBuffer* buf)
{
    return m_vpnP2PManger && m_vpnP2PManger->OnFindP2PRelay(static_cast<const char*>(data), static_cast<uint32_t>(len), buf);
}

bool VpnNetworkBase::OnNatReport(const void* data, unsigned long len, IBuffer*)
{
    uint32_t id = 0, nat = 0;
    if (!DecodeNatReport(B(data, len), id, nat)) {
        InvalidPackage();
        return false;
    }
    // A report for a member the table does not know is reported as failed but logged at debug
    // level only.
    if (!m_memberMgr->SetNatType(static_cast<int>(id), static_cast<nat_type_t>(nat))) {
        LOG_DEBUG("[VpnNetworkBase] can not find member(%u) when set nat type", id);
        return false;
    }
    return true;
}

// ---- 0x8012B ---------------------------------------------------------------------------------------

bool VpnNetworkBase::OnAttributeChange(const void* data, unsigned long len, IBuffer*)
{
    AttributeChange a;
    // The rewritten fields go to a copy: the received message stays as it came.
    if (!DecodeAttributeChange(B(data, len), a)) return false;
    // The table is updated before the listener is told, so a listener that looks the member up
    // again finds the new address.
    if (a.has_virtual_ip) m_memberMgr->SetMbrVirtualIP(static_cast<int>(a.member_id), a.virtual_ip);
    // The listener receives the rewritten bytes as hex text, not the payload as it arrived.
    if (m_pListener) m_pListener->OnUpdateMemberAttribute(HexText(AsBytes(a.rewritten)));
    return true;
}

// ---- 0x80127, 0x8012F, 0x80128, 0x80126 ----------------------------------------------------------------

bool VpnNetworkBase::OnUpdateBypass(const void* data, unsigned long len, IBuffer*)
{
    const std::string text = Text(data, len);
    int oper = 0;
    std::vector<BYPASS_ROUTE> routes;
    // An unreadable list and an empty one both leave the routes alone and return false, but only
    // the unreadable one is logged as an error.
    switch (DecodeBypassMessage(text, oper, routes)) {
    case BypassParse::kUnparsable:
        LOG_ERROR("[VpnNetworkBase] OnBypassInfo parse data fail, data=[%s]", VpnRedactRelayText(text).c_str());
        return false;
    case BypassParse::kEmpty:
        LOG_INFO("[VpnNetworkBase] OnBypassInfo strBypassCnt count is 0");
        return false;
    case BypassParse::kOk:
        break;
    }
    LOG_INFO("[VpnNetworkBase] OnBypassInfo bypassinfo data=[%s]", VpnRedactRelayText(text).c_str());
    UpdateBypassInfo(routes, static_cast<BYPASS_OPTION>(oper), 0xFFFFFFFF);
    // The listener gets the complete route list as it stands after the update. The message may
    // hold only the routes of one operation.
    if (m_pListener) m_pListener->OnUpdateBypassInfo(GetBypassRoutes());
    return true;
}

bool VpnNetworkBase::OnUpdateFirewall(const void* data, unsigned long len, IBuffer*)
{
    // Tested ahead of Text, which would turn a null payload into an empty rule text and pass that
    // to the driver.
    if (!data || len == 0) {
        LOG_ERROR("[VpnNetworkBase] Invalid firewall update data");
        return false;
    }
    const std::string text = Text(data, len);
    LOG_INFO("[VpnNetworkBase] Received firewall rules update: %s", text.c_str());
    // The shared pointer keeps the driver alive during the update, even if the core replaces it
    // meanwhile.
    std::shared_ptr<IVpnEthernetDriver> driver = GetDriver();
    if (!driver) {
        LOG_ERROR("[VpnNetworkBase] No ethernet driver available for firewall update");
        return false;
    }
    // A standard exception from the driver ends as a failed message here and does not travel up
    // into the code that dispatches messages.
    try {
        const bool ok = driver->UpdateFirewallRules(text);
        if (ok)
            LOG_INFO("[VpnNetworkBase] Update driver firewall rules: %s", "success");
        else
            LOG_ERROR("[VpnNetworkBase] Update driver firewall rules: %s", "failed");
        return ok;
    } catch (const std::exception& e) {
        LOG_ERROR("[VpnNetworkBase] Exception while updating firewall rules: %s", e.what());
        return false;
    }
}

bool VpnNetworkBase::OnChangeGroupName(const void* data, unsigned long len, IBuffer*)
{
    const std::string text = Text(data, len);
    std::string name;
    // Text without a root and a document without a name are told apart for the log; in both cases
    // the listener keeps the old name.
    switch (DecodeGroupNameXml(text, name)) {
    case GroupNameParse::kNoRoot:
        LOG_ERROR("[VpnNetworkBase] OnChangeGroupName error : result is empty or format error");
        return false;
    case GroupNameParse::kNoName:
        LOG_ERROR("[VpnNetworkBase] OnChangeGroupName get result error, result is: %s", text.c_str());
        return false;
    case GroupNameParse::kOk:
        break;
    }
    LOG_INFO("[VpnNetworkBase] OnChangeGroupName get groupinfo");
    // The new name only goes to the listener; this handler does not change the group held by the
    // core.
    if (m_pListener) m_pListener->OnUpdateGroupName(name);
    return true;
}

bool VpnNetworkBase::OnForceForwardCfg(const void* data, unsigned long len, IBuffer*)
{
    const std::string text = Text(data, len);
    if (DebugOn())
        LOG_DEBUG("[VpnNetworkBase] OnForceForwardCfg strForceForwardCfg data=[%s]", VpnRedactRelayText(text).c_str());
    std::vector<ForceForwardEntry> entries;
    // The whole text is decoded before the first member is touched, so an unreadable list changes
    // nothing.
    switch (DecodeForceForwardCfg(text, entries)) {
    case ForceForwardParse::kUnparsable:
        LOG_ERROR("[VpnNetworkBase] OnForceForwardCfg parse data fail, data=[%s]", VpnRedactRelayText(text).c_str());
        return false;
    case ForceForwardParse::kEmpty:
        LOG_ERROR("[VpnNetworkBase] OnForceForwardCfg strForceForwardCfg count is 0");
        return false;
    case ForceForwardParse::kOk:
        break;
    }
    // Collects the members that have a cipher, so the acceptor links receive one map after the
    // loop instead of a call per entry.
    std::map<uint32_t, uint32_t> encrypted;
    for (const ForceForwardEntry& e : entries) {
        const int id = static_cast<int>(e.hostid);
        // Stored one higher than sent: cipher 1 becomes 2. An entry with 0 or less is left out of
        // the map.
        if (e.cipher > 0) encrypted[e.hostid] = static_cast<uint32_t>(e.cipher) + 1;
        // A type of 0 takes the member off the forced list; any other value puts it on or replaces
        // the old one.
        if (e.type != 0)
            m_memberMgr->InsertFFwd(id, e.type);
        else
            m_memberMgr->DeleteFFwd(id);
        // The connect type is worked out again, and the listener told, only when SetForceForward
        // returns true. This comes after the list has been changed, so both agree by then.
        if (m_memberMgr->SetForceForward(id, e.type)) OnConnectTypeChanged(id);
        if (e.kcp != 0)
            m_memberMgr->InsertKcp(id, e.kcp);
        else
            m_memberMgr->DeleteKcp(id);
        m_memberMgr->SetMbrKcp(id, e.kcp);
        // Weak is cleared with every entry. _tryUdpForward asks for both kcp and weak, so even a
        // member with kcp newly set is sent to without the flag until weak is set again.
        m_memberMgr->SetMbrWeak(id, false);
    }
    // Also called with an empty map, when no entry of the message has a cipher.
    if (m_services.acceptor_links) m_services.acceptor_links->update_encrypto_links(encrypted);
    return true;
}

// ---- 0x8012C -------------------------------------------------------------------------------------------

bool VpnNetworkBase::OnPromptMessage(const void* data, unsigned long len, IBuffer*)
{
    VPNMSG_PROMPT_STRUCT p;
    // Nothing is shown to the user unless the whole message could be parsed.
    if (!parse_prompt_msg(B(data, len), p)) {
        LOG_ERROR("[VpnNetworkBase] receive Prompt Message, but can not parse it");
        return false;
    }
    if (m_pListener) m_pListener->OnPromptMessage(p.type, p.title, p.message, 1, 1);
    LOG_INFO("[VpnNetworkBase] receive Prompt Message, type = %u, title = %s, message = %s",
             static_cast<unsigned>(p.type), p.title.c_str(), p.message.c_str());
    return true;
}

// ---- 0x8012E: common messages ------------------------------------------------------------------------------

namespace {

using CommonHandler = int (VpnNetworkBase::*)(string_msg_parser&);

// One JSON message kind. The handler answers 0 when the message was dealt with, 1 when its fields
// could not be read, and another value when they were read but acting on them failed;
// OnCommonMessage chooses its log line by this.
struct CommonRow {
    const char* type;
    const char* sub_type;
    CommonHandler handler;
};

// A row matches only if both type and sub_type are equal, so the two public_net rows do not get in
// each other's way. A new message needs a row here and a handler with the same return codes.
const CommonRow kCommonMap[] = {
    {"session", "join_group_response", &VpnNetworkBase::OnCommMsg_Session_JoinGroupResponse},
    {"public_net", "update_p2p_mirror_preset_addr", &VpnNetworkBase::OnCommMsg_PublicNet_UpdateP2PMirrPresetAddr},
    {"public_net", "change_forward_server", &VpnNetworkBase::OnCommMsg_PublicNet_ChangeForwardServer},
};

// The position in this list is the type number given to SetPresetP2PMirrorAddr, so the order must
// not change. An IPv6 name stands four places after its IPv4 counterpart: tcp_public_ip4 is 2 and
// tcp_public_ip6 is 6.
const char* const kMirrorTypeNames[] = {"udp_public_ip4", "udp_private_ip4", "tcp_public_ip4", "tcp_private_ip4",
                                        "udp_public_ip6", "udp_private_ip6", "tcp_public_ip6", "tcp_private_ip6"};

}  // namespace

bool VpnNetworkBase::OnCommonMessage(const void* data, unsigned long len, IBuffer*)
{
    VPNMSG_COMMON_MSG_STYLE style{};
    std::string text;
    if (!parse_common_msg(B(data, len), style, text)) {
        LOG_ERROR("[VpnNetworkBase] receive common message, bug can not parse it");
        return false;
    }
    // The text is only read as JSON after its style says so; any other style is refused here.
    if (style != VPNMSG_COMMON_MSG_STYLE_JSON) {
        LOG_ERROR("[VpnNetworkBase] receive common message, bug style failure(%d)", static_cast<int>(style));
        return false;
    }
    // Redacted once and used in every log line below, including the errors, so the raw text does
    // not get into the log from this function.
    const std::string shown = VpnRedactRelayText(text);
    LOG_DEBUG("[VpnNetworkBase] receive common message, content = %s", shown.c_str());
    unsigned track = 0;
    std::string type, sub_type;
    // Fills type and sub_type, which pick the row below. The track number is asked for but not
    // used here.
    std::shared_ptr<string_msg_parser> msg = create_string_msg_json_parser(text, track, type, sub_type);
    if (!msg) {
        LOG_ERROR("[VpnNetworkBase] receive common message, content format error, content = %s", shown.c_str());
        return false;
    }
    for (const CommonRow& row : kCommonMap) {
        if (type != row.type || sub_type != row.sub_type) continue;
        // The first matching row decides: its result is returned and the rest of the table is not
        // looked at.
        const int r = (this->*row.handler)(*msg);
        if (r == 1)
            LOG_ERROR("[VpnNetworkBase] parse common message failure, message content = %s", shown.c_str());
        else if (r != 0)
            LOG_ERROR("[VpnNetworkBase] process common message failure, message content = %s", shown.c_str());
        return r == 0;
    }
    LOG_ERROR("[VpnNetworkBase] unknown common message, content = %s", shown.c_str());
    return false;
}

// The callback finds one address by name, as the join response keeps them in an object of their
// own and the update message keeps them directly in its content.
int VpnNetworkBase::ReadPresetMirrorAddrs(const std::function<std::shared_ptr<kv_parser>(const char*)>& member)
{
    for (int type = 0; type < 8; ++type) {
        std::shared_ptr<kv_parser> a = member(kMirrorTypeNames[type]);
        // A missing kind is skipped and keeps whatever preset it had, while one that is present
        // must have both ip and port.
        if (!a) continue;
        std::string ip;
        unsigned short port = 0;
        if (!a->get_field("ip", ip) || !a->get_field("port", port)) return 1;
        // A refused address ends the loop, but those set before it stay set. Without a P2P
        // manager, the first address found fails, whereas a message without addresses still
        // returns 0.
        if (!m_vpnP2PManger || !m_vpnP2PManger->SetPresetP2PMirrorAddr(type, ip, port)) return 1;
    }
    return 0;
}

int VpnNetworkBase::OnCommMsg_Session_JoinGroupResponse(string_msg_parser& msg)
{
    unsigned code = 0, host_id = 0, version = 0, functions = 0, public_ip = 0, mode = 0;
    unsigned short public_port = 0;
    // All six fields are required, and they are read before anything is changed, so an incomplete
    // response leaves the core as it was.
    if (!msg.get_content_field("code", code) || !msg.get_content_field("host_id", host_id) ||
        !msg.get_content_field("version", version) || !msg.get_content_field("functions", functions) ||
        !msg.get_content_field("public_ip", public_ip) || !msg.get_content_field("public_port", public_port))
        return 1;
    std::shared_ptr<kv_parser> run_mode = msg.get_content_sub_field("run_mode");
    if (!run_mode || !run_mode->get_field("mode", mode)) return 1;
    // Room for eight 32-bit values. It stays zero in every run mode other than 2.
    uint8_t content[32] = {};
    if (mode == 2) {
        // The order of the words is the layout of content: net lands at offset 0, mask at 4 and
        // lease at 28. The values are copied in the machine's own byte order.
        static const char* const words[] = {"net", "mask", "gateway", "ip_start", "ip_end", "dns1", "dns2", "lease"};
        uint32_t values[8];
        for (int i = 0; i < 8; ++i) {
            unsigned v = 0;
            if (!run_mode->get_field(words[i], v)) return 1;
            values[i] = v;
        }
        std::memcpy(content, values, sizeof values);
    }
    // This part is optional, and so is each field in it: one that is missing leaves the earlier
    // setting in place.
    if (std::shared_ptr<kv_parser> ext = run_mode->get_sub_field("ext_mode")) {
        bool off = false;
        unsigned max_alloc = 0;
        if (ext->get_field("disable_server_dhcp", off)) m_bServerDhcpOff = off;
        if (ext->get_field("max_alloc_ip_count", max_alloc)) m_nMaxAllocIp = max_alloc;
    }
    // Presets from an earlier join are dropped even if this response brings none, so old addresses
    // do not live on in the new session.
    if (m_services.mirror_addrs) m_services.mirror_addrs->reset();
    if (std::shared_ptr<kv_parser> addrs = msg.get_content_sub_field("p2p_mirror_preset_addr")) {
        if (ReadPresetMirrorAddrs([&](const char* name) { return addrs->get_sub_field(name); }) != 0) return 1;
    }
    // Run mode 2 is kept as 2 and every other value becomes 1.
    const uint32_t vnc_mode = mode == 2 ? 2 : 1;
    // 2 marks a join that was understood but failed, so OnCommonMessage logs a processing error
    // rather than a parsing one.
    return OnJoinGroup(code, host_id, version, functions, public_ip, public_port, vnc_mode, content) ? 0 : 2;
}

int VpnNetworkBase::OnCommMsg_PublicNet_UpdateP2PMirrPresetAddr(string_msg_parser& msg)
{
    bool reset = false;
    // Old presets are dropped only on request. Without the field, or with false, the new addresses
    // are set over the existing ones.
    if (msg.get_content_field("reset", reset) && reset && m_services.mirror_addrs) m_services.mirror_addrs->reset();
    if (ReadPresetMirrorAddrs([&](const char* name) { return msg.get_content_sub_field(name); }) != 0) return 1;
    {
        // Changing the forward server stops and starts the manager under this same lock, so the
        // two restarts cannot mix their Stop and Run calls. The new presets are set before the
        // restart.
        std::lock_guard<std::mutex> l(m_p2pRestartMutex);
        if (m_vpnP2PManger) {
            m_vpnP2PManger->Stop();
            m_vpnP2PManger->Run();
        }
    }
    // Fired after the restart lock is released, so whatever the event sets off can take that lock
    // itself.
    _FireP2PModuleRunningEvent();
    return 0;
}

int VpnNetworkBase::OnCommMsg_PublicNet_ChangeForwardServer(string_msg_parser& msg)
{
    unsigned host_id = 0;
    std::string lic;
    // Both fields are needed. lic later serves as the key for the IPv4 and the IPv6 address alike.
    if (!msg.get_content_field("host_id", host_id) || !msg.get_content_field("lic", lic)) return 1;
    fwd_svr_startup_base v4, v6;
    bool has_v4 = false, has_v6 = false;
    // A udp_ip4 object that is missing or does not parse leaves has_v4 false, which opens the way
    // for the older form below.
    if (std::shared_ptr<kv_parser> p = msg.get_content_sub_field("udp_ip4"))
        has_v4 = _parseForwardServerBaseCfg(*p, v4) == 0;
    if (!has_v4) {
        // The older form: the content's own "addr" and "port".
        std::string addr;
        unsigned short port = 0, local_port = 0;
        if (msg.get_content_field("addr", addr) && msg.get_content_field("port", port)) {
            // A local port that is missing or 0 takes the server's port: port 7000 without a
            // local_port gives 7000 for both.
            if (!msg.get_content_field("local_port", local_port) || local_port == 0) local_port = port;
            fwd_svr_startup_base legacy{addr, port, local_port};
            // Taken over only if valid; otherwise v4 stays empty, and a usable IPv6 server is
            // enough to go on.
            if (legacy.is_valid()) {
                v4 = legacy;
                has_v4 = true;
            }
        }
    }
    if (std::shared_ptr<kv_parser> p = msg.get_content_sub_field("udp_ip6"))
        has_v6 = _parseForwardServerBaseCfg(*p, v6) == 0;
    // Without any usable server the current one is kept. The 0 marks the message as dealt with, so
    // OnCommonMessage does not log a second error for it.
    if (!has_v4 && !has_v6) {
        LOG_ERROR("[VpnNetworkBase] change forward server, but no udp4 and no udp6 server startup base info, forward "
                  "serer hostid = %u",
                  host_id);
        return 0;
    }
    if (host_id == GetMemberID()) LOG_ERROR("[VpnNetworkBase] no support forward service, but need to support it");
    // The listener gets pointers to locals of this function, which it must not keep after the
    // call. A null means that the message brought no server for that family. It is told before the
    // manager is restarted.
    if (m_pListener)
        m_pListener->OnNotifyChangeForwardServerEx(host_id, has_v4 ? &v4 : nullptr, has_v6 ? &v6 : nullptr, nullptr,
                                                   nullptr);
    // An address family the message did not bring becomes an empty text, and writing that into the
    // session below removes the old server of that family.
    const std::string new4 = has_v4 ? v4.addr + ":" + std::to_string(v4.port) : std::string();
    const std::string new6 = has_v6 ? v6.addr + ":" + std::to_string(v6.port) : std::string();
    // Copied before the session is changed, so the log can show the old addresses beside the new
    // ones.
    const VpnClientSession old = GetSession();
    LOG_INFO("[VpnNetworkBase] change forward server start, old server address(udpipv4) = %s, new server "
             "address(udpipv4) = %s, old server address(udpipv6) = %s, new server address(udpipv6) = %s, old host id "
             "= %u, new host id = %u, ",
             old.p2p_address.c_str(), new4.c_str(), old.p2p_address6.c_str(), new6.c_str(), m_nFwdHostId.load(), host_id);
    {
        // Locks are taken in the order restart, then state; code that needs both has to keep it,
        // or two threads could wait for each other.
        std::lock_guard<std::mutex> l(m_p2pRestartMutex);
        // Stopped before the session is rewritten, so the manager is not running while its address
        // and key are being exchanged.
        if (m_vpnP2PManger) m_vpnP2PManger->Stop();
        {
            // Held just for the four fields, so GetSession cannot return a new address with an old
            // key, and not held while the manager stops or starts.
            std::lock_guard<std::mutex> s(m_stateMutex);
            m_session.p2p_address = new4;
            m_session.p2p_key = lic;
            m_session.p2p_address6 = new6;
            m_session.p2p_key6 = lic;
        }
        m_nFwdHostId = host_id;
        // Started last, when the session and the forward host id already hold the new values.
        if (m_vpnP2PManger) m_vpnP2PManger->Run();
    }
    _FireP2PModuleRunningEvent();
    return 0;
}
