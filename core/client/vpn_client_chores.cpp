// The client's small web-API and service tasks: address settings, the
// expiry warning and the online notice after the push channel connects, the
// current-line and link-diagnosis uploads, the manual line probe, the member
// link-diagnosis queries, the local authorization answer and the state dump.
#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "base/clock.h"
#include "base/logger/flogger.h"
#include "core/client/vpn_client_base.h"
#include "core/network/link_diagnosis.h"
#include "netlibs/http_call/http_callmgr.h"
#include "netlibs/http_call/http_object.h"
#include "vpn/vpn_http_other.h"
#include "vpn/vpn_http_session.h"

namespace {

// A host name or IPv4 address, or a bracketed IPv6 address, with an optional
// port: what the service takes as a custom web-API address. Schemes, paths,
// credentials and queries are refused, so the text cannot steer requests
// (or the bearer token) anywhere but to a host.
bool IsHostAndPort(const std::string& text)
{
    // The cap of 255 covers the whole text, with brackets and port. An empty text is refused here,
    // which also makes the read of text[0] below valid.
    if (text.empty() || text.size() > 255) return false;
    std::string host = text, port;
    if (text[0] == '[') {
        const size_t close = text.find(']');
        // At least two characters must stand between the brackets, the length of the shortest IPv6
        // text: "[::]" has its close at 3 and passes, "[:]" has it at 2 and fails.
        if (close == std::string::npos || close < 3) return false;
        host = text.substr(1, close - 1);
        // Whatever follows the bracket has to be a colon and a port. For "[::1]:443" close is 4,
        // the host becomes "::1" and the port "443"; "[::1]443" and "[::1]:" are both refused.
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') return false;
            port = text.substr(close + 2);
            if (port.empty()) return false;
        }
        // A character check, not a full IPv6 parse: hex digits, colons and dots pass, the dots for
        // forms that end in an IPv4 part. A zone suffix such as "%eth0" is refused.
        for (char c : host)
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    } else {
        // The split is at the first colon, so an IPv6 address without brackets fails: "fe80::1"
        // gives the host "fe80" and the port ":1", which the digit check below turns down.
        const size_t colon = text.find(':');
        if (colon != std::string::npos) {
            host = text.substr(0, colon);
            port = text.substr(colon + 1);
            if (port.empty()) return false;
        }
        if (host.empty()) return false;
        // Letters, digits, hyphens and dots are the whole set, so '/', '@', '?' and spaces end the
        // check. The cast to unsigned char is needed because isalnum is undefined for negative
        // char values.
        for (char c : host)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
    }
    if (!port.empty()) {
        // Five digits at most keep std::stoi from throwing: the largest text, "99999", still fits
        // an int and is then refused by the range check, as is "0".
        if (port.size() > 5) return false;
        for (char c : port)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        const int n = std::stoi(port);
        if (n < 1 || n > 65535) return false;
    }
    return true;
}

// Lets the compiler deduce the request type from the new expression, so call sites need not name
// it twice.
template <class T>
CRefObj<T> Request(T* r)
{
    return CRefObj<T>(r);
}

}  // namespace

// ---- web-API addresses ------------------------------------------------------------------

void VpnClientBase::SetCustomApiAddress(const std::string& address)
{
    LOG_DEBUG("[VpnClientBase] SetCustomApiAddress %s", address.c_str());
    // An empty address changes nothing, so it cannot be used to take back an address set earlier.
    // Without a domain manager the call is dropped, not kept for later.
    if (!m_pDomainMgr || address.empty()) return;
    if (!IsHostAndPort(address)) {
        LOG_ERROR("[VpnClientBase] custom api address refused, not a host[:port]");
        return;
    }
    m_pDomainMgr->SetCustomDomain(CRegionDomainMgr::DOMAIN_RUZ_API, address);
}

void VpnClientBase::SetCustomApiTypeAddress(CRegionDomainMgr::DomainType type, const std::string& address)
{
    // Same checks as SetCustomApiAddress, but the caller picks the domain type, so one service's
    // address can be replaced without touching the main API's.
    if (!m_pDomainMgr || address.empty()) return;
    LOG_DEBUG("[VpnClientBase] SetCustomApiTypeAddress %d: %s", static_cast<int>(type), address.c_str());
    if (!IsHostAndPort(address)) {
        LOG_ERROR("[VpnClientBase] custom api address refused, not a host[:port]");
        return;
    }
    m_pDomainMgr->SetCustomDomain(type, address);
}

void VpnClientBase::SetUseHttps(bool use_https)
{
    if (m_pDomainMgr) m_pDomainMgr->SetUseHttps(use_https);
}

std::string VpnClientBase::GetCustomDomainInfo() { return m_pDomainMgr ? m_pDomainMgr->GetCustomDomainInfo() : ""; }

// ---- asynchronous requests ----------------------------------------------------------------

template <class R>
void VpnClientBase::SendAsync(CRefObj<R> request, void (VpnClientBase::*done)(R*))
{
    // The answer travels in two hops: the engine runs the completion, which posts to m_reactor,
    // and the handler runs there. Each hop locks the weak Life again and checks its client
    // pointer, so an answer that arrives after the client is gone is dropped. The client pointer
    // is used only while life->mutex is held.
    request->set_async(true);
    std::weak_ptr<Life> weak = m_life;
    // The engine holds the request until its completion ran; the completion
    // holds none, or the two would keep each other.
    R* answer = request.get();
    // The raw pointer is good here because the engine still holds the request; keep then carries a
    // reference into the posted task, past the engine's release. Post is called with life->mutex
    // held and the task takes the same non-recursive mutex, so Post must queue the task and not
    // run it inline. Handlers run under that mutex too and must not lock it again.
    CRefObj<ITask> completion(MakeTask([weak, answer, done] {
        std::shared_ptr<Life> life = weak.lock();
        if (!life) return;
        CRefObj<R> keep(answer);
        std::lock_guard<std::mutex> l(life->mutex);
        if (!life->client) return;
        life->client->m_reactor.Post([weak, keep, done] {
            std::shared_ptr<Life> alive = weak.lock();
            if (!alive) return;
            std::lock_guard<std::mutex> g(alive->mutex);
            if (alive->client) (alive->client->*done)(keep.get());
        });
    }));
    http::call3(request.get(), completion);
}

// ---- push-channel reactions ----------------------------------------------------------------

void VpnClientBase::OnMySubscriberMqttSubServiceOk(EPushOrigin origin)
{
    if (!IsAuthorisedPushOrigin(origin)) return;
    // Without the expiry component no request is made. With it, the answer comes back later
    // through SendAsync to _onReqCheckExpired on the reactor.
    if (!m_pComponentMgr->HasComponent(CVpnComponentMgr::AccountExpiryCheckMod)) return;
    const std::string base = GetApiAddress(true, CDomainPathMgr::API_MAIN);
    std::string token;
    if (!GetToken(token, false) || token.empty()) {
        LOG_ERROR("[VpnClientBase] OnMySubscriberMqttSubServiceOk gettoken err");
        return;
    }
    CRefObj<CHttpClientCheckExpired> request = Request(new CHttpClientCheckExpired(token));
    request->SetURL(base);
    SendAsync(request, &VpnClientBase::_onReqCheckExpired);
}

void VpnClientBase::_onReqCheckExpired(CHttpClientCheckExpired* request)
{
    if (!request) return;
    // Two layers can fail: http_call_error covers the call itself, and CallResult is looked at
    // only once that is zero. Either failure ends here with a log line and no notice.
    const int code = request->http_call_error();
    if (code != 0) {
        LOG_ERROR("[VpnClientBase] _onReqCheckExpired, request failed, errcode = %d", code);
        return;
    }
    if (request->CallResult() != 0) {
        LOG_ERROR("[VpnClientBase] _onReqCheckExpired, request failed, errcode = %d", request->CallResult());
        return;
    }
    // The response text becomes the notice unchanged. It is added to the client's own notices
    // before the listener is asked for, so it is recorded even when no listener is set.
    const std::string text = request->GetResponse();
    ServerInitInfo notice;
    notice.type = 0;
    notice.content = text;
    AddServerInitInfo(notice);
    // Runs on the reactor with SendAsync's life->mutex held, so a slow listener holds up other
    // answers.
    if (INetworkListener* l = GetNetworkListener()) l->OnPromptMessage(1, std::string(), text, 0, 0);
}

void VpnClientBase::OnMyConnectOk(EPushOrigin origin, const std::string& client_id)
{
    // Unlike the expiry check, this asks for no component: an authorised origin and a token are
    // enough. The client id of the push connection goes out with the token.
    if (!IsAuthorisedPushOrigin(origin)) return;
    const std::string base = GetApiAddress(true, CDomainPathMgr::API_MAIN);
    std::string token;
    if (!GetToken(token, false) || token.empty()) {
        LOG_ERROR("[VpnClientBase] OnMyConnectOk gettoken err");
        return;
    }
    CRefObj<CHttpOnlineMsg> request = Request(new CHttpOnlineMsg(token, client_id));
    request->SetURL(base);
    SendAsync(request, &VpnClientBase::_onReqOnlineMsg);
}

void VpnClientBase::_onReqOnlineMsg(CHttpOnlineMsg* request)
{
    if (!request) return;
    const int code = request->http_call_error();
    if (code != 0) {
        LOG_ERROR("[VpnClientBase] _onReqOnlineMsg, request failed, errcode = %d", code);
        return;
    }
    // The outcome is only logged; no state depends on it and nothing is sent again from here.
    if (request->CallResult() == 0)
        LOG_INFO("[VpnClientBase] _onReqOnlineMsg, push online msg success");
    else
        LOG_ERROR("[VpnClientBase] _onReqOnlineMsg, push online msg fail");
}

// ---- reports of the network core ----------------------------------------------------------

void VpnClientBase::PutCurrentLine(const std::string& line, const std::string& p2p_server)
{
    // A web request: on the upload reactor, whatever thread reports the line.
    m_uploadReactor.SetTimer(MakeTask([this, line, p2p_server] {
                                 // Address and token are read when the task runs, not when the
                                 // line was reported, so a token renewed in between is the one
                                 // used. The task holds a plain this, so the client must outlive
                                 // the upload reactor's tasks.
                                 const std::string base = GetApiAddress(true, CDomainPathMgr::API_SDWAN);
                                 std::string token;
                                 if (!GetToken(token, false) || token.empty()) {
                                     LOG_ERROR("[VpnClientBase] PutCurrentLine gettoken err");
                                     return;
                                 }
                                 Json::Value doc(Json::objectValue);
                                 doc["member"] = m_pNetwork->GetSession().vpnid;
                                 doc["line"] = line;
                                 doc["p2pserver"] = p2p_server;
                                 CRefObj<CHttpPutLine> request = Request(new CHttpPutLine(token, doc));
                                 request->SetURL(base);
                                 // The call is synchronous, so uploads on this reactor go one
                                 // after another. Its result is not looked at: a failed report is
                                 // lost until the next one.
                                 request->set_async(false);
                                 request->ParseHttpResponse();
                             }),
                             0, true);
}

void VpnClientBase::OnLinkDiagnoseUpload(const Json::Value& value)
{
    // On a const Json::Value a missing key yields a null value and inserts nothing, so a report
    // without "links" fails isArray and is dropped, as is an empty array. The value itself must be
    // an object or null for this lookup.
    const Json::Value& links = value["links"];
    if (!links.isArray() || links.empty()) return;
    // Called before the task is queued, so the refresh has been asked for by the time the task
    // reads the token.
    RefreshToken();
    // A web request: on the upload reactor, never on the relay session's.
    m_uploadReactor.SetTimer(MakeTask([this, value] {
                                 // The task works on its own copy of the report, as the caller's
                                 // reference may be gone by then.
                                 std::string token;
                                 if (!GetToken(token, false) || token.empty()) return;
                                 const std::string base = GetApiAddress(true, CDomainPathMgr::API_SDWAN_MQ);
                                 CRefObj<CHttpUploadLink> request =
                                     Request(new CHttpUploadLink(token, value, "ruz_track_link"));
                                 request->SetURL(base);
                                 request->set_async(false);
                                 request->ParseHttpResponse();
                             }),
                             0, true);
}

// ---- manual probe ------------------------------------------------------------------------

void VpnClientBase::OnMySubscriberDiagnosis(EPushOrigin origin, const VpnDiagnosisLines& lines, int count)
{
    if (!IsAuthorisedPushOrigin(origin)) return;
    // This mutex guards the thread object, the flag tells whether a probe is running. A request
    // that comes during a probe is refused, not queued, so the push callback does not wait for a
    // probe to finish.
    std::lock_guard<std::mutex> l(m_manualThreadMutex);
    if (m_bManualProbing.load(std::memory_order_acquire)) {
        LOG_WARN("[VpnClientBase] ManualProbe not completed");
        return;
    }
    // The thread before has ended: it is joined, never left to outlive the client.
    if (m_manualProbeThread.joinable()) m_manualProbeThread.join();
    // Set before the thread starts. The other way round, a very short probe could clear the flag
    // first, and the late store would leave it true and block all later probes.
    m_bManualProbing.store(true, std::memory_order_release);
    m_manualProbeThread = std::thread([this, lines, count] {
        _ManualProbe(lines, count);
        // Reached after every return of _ManualProbe, and the thread's last step, so the join in
        // the next request has almost nothing to wait for.
        m_bManualProbing.store(false, std::memory_order_release);
    });
}

void VpnClientBase::JoinManualProbe()
{
    std::thread t;
    {
        // The thread is moved out under the lock and joined outside it, so a push callback is not
        // held up for the length of a probe. A second caller finds an empty thread and returns at
        // once. New probes are not barred afterwards.
        std::lock_guard<std::mutex> l(m_manualThreadMutex);
        t.swap(m_manualProbeThread);
    }
    if (t.joinable()) t.join();
}

void VpnClientBase::_ManualProbe(const VpnDiagnosisLines& lines, int count)
{
    // Held through both probe and upload. A second run gives up at once instead of waiting its
    // turn.
    std::unique_lock<std::mutex> lock(m_manualProbeMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        LOG_WARN("[VpnClientBase] ManualProbe not completed");
        return;
    }
    // Checked before the cast below: a count of -1 would turn into the largest unsigned long.
    if (count < 1) {
        LOG_WARN("[VpnClientBase] ManualProbe packet count %d out of range", count);
        return;
    }
    // Blocks this thread while probing. An empty result means there is nothing to upload, and the
    // token is not even asked for.
    const std::string result = m_pNetwork->ManualProbeLine(lines, static_cast<unsigned long>(count));
    if (result.empty()) return;
    LOG_DEBUG("[VpnClientBase] _ManualProbe start upload");
    const std::string base = GetApiAddress(true, CDomainPathMgr::API_SDWAN);
    std::string token;
    if (!GetToken(token, false) || token.empty()) {
        LOG_ERROR("[VpnClientBase] _ManualProbe gettoken err");
        return;
    }
    CRefObj<CHttpDiagnosisRes> request = Request(new CHttpDiagnosisRes(token, result));
    request->SetURL(base);
    request->set_async(false);
    request->ParseHttpResponse();
}

// ---- member link diagnosis ------------------------------------------------------------------

std::shared_ptr<link_diagnosis> VpnClientBase::GetMbrLinkDiagnosis(uint32_t unused, const std::string& ip)
{
    (void)unused;
    in_addr a{};
    if (inet_pton(AF_INET, ip.c_str(), &a) != 1) return nullptr;
    unsigned id = 0;
    if (!m_pNetwork->GetIDByIP(a.s_addr, id)) return nullptr;
    // The id lookup and the member list are two separate calls, so a member that leaves in between
    // is simply not found. The shared_ptr returned outlives this local list, and callers must
    // expect null.
    std::vector<MyVPNGrpMbr> members;
    m_pNetwork->GetMbrs(members);
    for (const MyVPNGrpMbr& m : members)
        if (m.id == id) return m.link_diag;
    return nullptr;
}

bool VpnClientBase::SetMbrLinkDiagnosisConfig(uint32_t ping_interval, uint32_t upload_interval)
{
    return m_pNetwork->SetMbrLinkDiagnosisConfig(ping_interval, upload_interval);
}

void VpnClientBase::GetMbrLinkDiagnosisConfig(uint32_t& ping_interval, uint32_t& upload_interval)
{
    m_pNetwork->GetMbrLinkDiagnosisConfig(ping_interval, upload_interval);
}

// ---- local authorization ----------------------------------------------------------------------

void VpnClientBase::SetAuthLocalServerAuthToken(bool confirm)
{
    if (!m_pAuthLocal) {
        LOG_ERROR("[VpnClientBase] AuthLocalWebServerService is null");
        return;
    }
    // The answer belongs to the request the service opened; a second answer,
    // or one long after, would hand out the maker-account token unasked.
    const int64_t asked = m_nAuthRequestTime.exchange(0, std::memory_order_acq_rel);
    const int64_t now = ClockUnixSeconds();
    // Zero means no request is open. An answer exactly kAuthAnswerSeconds after the request still
    // counts; a clock set back since then makes now smaller than asked and is refused too.
    if (asked == 0 || now < asked || now - asked > kAuthAnswerSeconds) {
        LOG_ERROR("[VpnClientBase] no pending auth request");
        return;
    }
    std::string token;
    // The token is fetched only on consent. A refusal, or a failed fetch, still sends an answer,
    // with an empty token, so the service is not left without one.
    if (confirm && !GetZovoToken(token, false)) {
        LOG_ERROR("[VpnClientBase] get zovo token failed");
        token.clear();
    }
    m_pAuthLocal->SendAuthResult(confirm, token);
}

// ---- overlay ------------------------------------------------------------------------------

void VpnClientBase::SetDirerizName(const std::string& name) { m_pNetwork->SetDirerizName(name); }

// ---- state dump ----------------------------------------------------------------------------

const std::vector<const char*>& VpnClientBase::DebugOptionNames()
{
    // Built once, on the first call, and kept for the life of the program, so the reference and
    // the literal pointers in it stay valid for callers. Debug prints the names in this order.
    static const std::vector<const char*> names = {
        "RUZ_SDWAN_RELOGIN_INTERVAL_SEC_ON_LOGIN_ERROR",
        "RUZ_SDWAN_RELOGIN_INTERVAL_SEC_ON_DISCONNECT",
        "RUZ_SDWAN_MAIN_CONNECTION_KEEPALIVE_INTERVAL_SEC",
        "RUZ_SDWAN_MAIN_CONNECTION_KEEPALIVE_TIMEOUT_SEC",
        "SUPPORT_MULTICAST",
        "RUZ_SDWAN_DISABLE_STATISTICAL_DATA_REPORT",
        "RUZ_SDWAN_DISABLE_PROBE_THREAD_POOL",
        "RUZ_SDWAN_STATISTICAL_DATA_REPORT_TIMEOUT_SEC",
        "RUZ_SDWAN_DISABLE_FETCH_REGION_DOMAIN",
        "RUZ_SDWAN_RELOGIN_INTERVAL_SEC_ON_LOGIN_ERROR",
        "RUZ_SDWAN_RELOGIN_INTERVAL_SEC_ON_DISCONNECT",
        "RUZ_SDWAN_MAIN_CONNECTION_KEEPALIVE_INTERVAL_SEC",
        "RUZ_SDWAN_MAIN_CONNECTION_KEEPALIVE_TIMEOUT_SEC",
        "RUZ_SDWAN_WINTUN_TYPE_NAME",
        "RUZ_SDWAN_ENABLE_PROCESS_REPORT",
        "RUZ_SDWAN_USE_TFN_TCP_FWD_TUNNEL",
        "RUZ_SDWAN_SUPPORT_EMBED_BIND_FUN",
        "RUZ_SDWAN_COLLECT_OVERLAY_TRANSMISSION",
        "RUZ_SDWAN_SUPPORT_FIREWALL_FUN",
        "RUZ_SDWAN_FIREWALL_DEBUG_LOG",
        "RUZ_SDWAN_LOCAL_OUTPUT_IP6_ADDR_MONITOR",
        "RUZ_SDWAN_SUPPORT_AUTH_LOCAL_SERVER",
        "RUZ_SDWAN_SUPPORT_BYPASS_BACKUP_FUN",
        "RUZ_SDWAN_SUPPORT_COMMON_EXTENDED_MSG",
        "RUZ_SDWAN_CUSTOM_DEVICE_CODE",
        "RUZ_SDWAN_IGNORE_MQTT_INIT_ERROR",
        "RUZ_SDWAN_NO_REPEAT_LOGIN_PROMPT",
        "ZOVO_EMBED_THIRD",
        "RUZ_SDWAN_USE_LWIP",
        "RUZ_SDWAN_USE_KCP_UDP",
        "RUZ_SDWAN_GAME",
        "RUZ_SDWAN_NO_VERSION_CLOSURE",
        "RUZ_SDWAN_NO_MQTT",
        "RUZ_SDWAN_NO_UDP_P2P_COLLIDE_STUN",
        "RUZ_SDWAN_P2P_STUN_INTERVAL_SEC",
        "RUZ_SDWAN_DEFAULT_USE_TCP_FORWARD_TUNNEL",
        "RUZ_SDWAN_DISABLE_TCP_P2P_TUNNEL",
        "RUZ_SDWAN_OUTPUT_STACK_BT_WHEN_CRASH",
        "RUZ_SDWAN_DISABLE_WIN_SYS_FIREWALL_DEFAULT_RULE",
        "RUZ_SDWAN_ENABLE_UNDERLAY_LINK_DIAGNOSIS",
        "RUZ_SDWAN_FETCH_SERVICE_INFO",
        "_TESKBOX_",
    };
    return names;
}

void VpnClientBase::Debug(std::ostream& os)
{
    os << "*****base debug*****" << std::endl;
    os << "connect status : " << GetStatus() << std::endl;
    os << "***** Macro Debug Info *****" << std::endl;
    for (const char* name : DebugOptionNames()) {
        // The values are fixed text: no macro is tested here. The name is wrapped in a std::string
        // because comparing two const char* would compare addresses, not characters.
        if (std::string(name) == "RUZ_SDWAN_SUPPORT_AUTH_LOCAL_SERVER")
            os << name << ": " << 1 << std::endl;
        else
            os << name << ": " << "(undefined)" << std::endl;
    }
    os << "***** Thread Debug Info *****" << std::endl;
    os << "Thread information not available for this platform" << std::endl;
    // The network core and the component manager are used unchecked, so both must exist before a
    // dump; the domain manager may be absent and is then left out.
    m_pNetwork->Debug(os);
    if (m_pDomainMgr) m_pDomainMgr->Debug(os);
    m_pComponentMgr->Debug(os);
}
