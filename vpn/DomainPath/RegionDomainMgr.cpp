/*
 * Keeps the current region and its service domains as fetched from the dispatch service. The
 * synchronous and the asynchronous fetch both end in refreshRegionDomain on success; a failed one
 * changes only the stored result code and leaves the earlier list in use. m_mutex guards region,
 * list and result, while the name tables are filled in the constructor and afterwards read without
 * it. The listener is told once the new state is stored.
 */
#include "vpn/DomainPath/RegionDomainMgr.h"

#include <json/json.h>


#include "base/logger/flogger.h"
#include "base/task.h"
#include "netlibs/http_call/http_callmgr.h"
#include "vpn/vpn_http_replies.h"
#include "vpn/vpn_http_session.h"
#include "vpn/vpn_http_settings.h"
#include "vpn/vpn_json.h"

CRegionDomainMgr* CRegionDomainMgr::Instance()
{
    static CRegionDomainMgr instance;
    return &instance;
}

CRegionDomainMgr::CRegionDomainMgr()
{
    // These texts are also the keys of a fetched list: GetDomain turns the type into its text and
    // looks that up in m_mapDomainList. Changing a text here would make that service's domain
    // impossible to find.
    m_mapTypeNames = {
        {DOMAIN_RUZ_API, "ruz-api"},
        {DOMAIN_CLIENT, "client"},
        {DOMAIN_SDWAN, "sdwan"},
        {DOMAIN_USER_API, "user-api"},
        {DOMAIN_TK, "tk"},
        {DOMAIN_VYNBOX, "vynbox"},
        {DOMAIN_ZOVO_PASSPORT, "zovo-passport"},
        {DOMAIN_ZOVO_CONSOLE, "zovo-console"},
        {DOMAIN_PERSONAL_SDWAN, "personal-sdwan"},
        {DOMAIN_URL, "url"},
        {DOMAIN_GMAPI, "gmapi"},
    };
    // REGION_UNKNOWN has no row, so requestRegionDomain turns it into an empty name and takes the
    // region from the answer.
    m_mapRegionNames = {
        {REGION_MAINLAND, "mainland"},
        {REGION_GLOBAL, "global"},
    };
}

CRegionDomainMgr::~CRegionDomainMgr() = default;

CRegionDomainMgr::RegionType CRegionDomainMgr::GetRegionType(const std::string& name) const
{
    for (const auto& [type, text] : m_mapRegionNames)
        if (text == name) return type;
    return REGION_UNKNOWN;
}

CRegionDomainMgr::DomainType CRegionDomainMgr::GetDomainType(const std::string& name) const
{
    for (const auto& [type, text] : m_mapTypeNames)
        if (text == name) return type;
    return DOMAIN_UNKNOWN;
}

std::string CRegionDomainMgr::GetDomainString(DomainType type) const
{
    auto it = m_mapTypeNames.find(type);
    return it == m_mapTypeNames.end() ? std::string() : it->second;
}

// The list covers one region at a time. With "global" current, a call for REGION_MAINLAND returns
// an empty string, while REGION_UNKNOWN on either side skips the comparison and reads the list as
// it stands.
std::string CRegionDomainMgr::GetDomain(RegionType region, DomainType type)
{
    CAutoLock lock(m_mutex);
    RegionType current = GetRegionType(m_strCurrentRegion);
    if (current != REGION_UNKNOWN && region != REGION_UNKNOWN && current != region) return std::string();
    auto name = m_mapTypeNames.find(type);
    if (name == m_mapTypeNames.end()) return std::string();
    auto domain = m_mapDomainList.find(name->second);
    return domain == m_mapDomainList.end() ? std::string() : domain->second;
}

std::string CRegionDomainMgr::GetCurrentRegion()
{
    CAutoLock lock(m_mutex);
    return m_strCurrentRegion;
}

// Replaces the list as a whole, so a service missing from the new one is gone. One lock covers
// both assignments, so GetDomain cannot pair a new region with old domains.
void CRegionDomainMgr::refreshRegionDomain(const std::string& region, const std::map<std::string, std::string>& domains)
{
    CAutoLock lock(m_mutex);
    m_strCurrentRegion = region;
    m_mapDomainList = domains;
}

// ret_code belongs to the latest fetch, the rest to the latest successful one: after a refused
// refresh the text has 220 beside the earlier region and domains. While no region is set, only
// ret_code appears.
std::string CRegionDomainMgr::GetRegionDomainInfo()
{
    Json::Value root(Json::objectValue);
    {
        CAutoLock lock(m_mutex);
        root["ret_code"] = m_nLastResult;
        if (!m_strCurrentRegion.empty()) {
            root["region"] = m_strCurrentRegion;
            Json::Value domain(Json::objectValue);
            for (const auto& [name, value] : m_mapDomainList) domain[name] = value;
            root["domain"] = domain;
        }
    }
    return VpnCompactJson(root);
}

void CRegionDomainMgr::Debug(std::ostream& out)
{
    out << "*****region domain debug*****" << '\n';
    CAutoLock lock(m_mutex);
    out << "region : " << m_strCurrentRegion << '\n';
    for (const auto& [name, value] : m_mapDomainList) out << "domain : " << name << " : " << value << '\n';
}

// The listener is not owned. A notification under way may still use the previous pointer after
// this returns, so that object has to outlive it; null stops later notifications.
void CRegionDomainMgr::SetDomainListener(CRegionDomainMgrListener* listener)
{
    m_pListener.store(listener, std::memory_order_release);
}

bool CRegionDomainMgr::HasDomainHost(const std::string& authority)
{
    if (authority.empty()) return false;
    CAutoLock lock(m_mutex);
    for (const auto& [name, value] : m_mapDomainList)
        if (vpn_reply::SameAuthority(vpn_reply::AuthorityOf(value), authority)) return true;
    return false;
}

std::string CRegionDomainMgr::GetDispatchGateway() const { return CVpnHttpSettings::DispatchGateway(); }

// Call it without holding m_mutex, since GetRegionDomainInfo takes it. The callback runs with the
// lock released and can query this object.
void CRegionDomainMgr::NotifyListener()
{
    CRegionDomainMgrListener* listener = m_pListener.load(std::memory_order_acquire);
    if (listener) listener->OnDomainListUpdated(GetRegionDomainInfo());
}

void CRegionDomainMgr::SetLastResult(int result)
{
    CAutoLock lock(m_mutex);
    m_nLastResult = result;
}

bool CRegionDomainMgr::OnDomainListAnswer(int errcode, int status, const std::string& body, const std::string& region)
{
    int result = errcode;
    // A 400 overrides the engine's code: errcode 0 with status 400 is stored as 220 and the body
    // is not parsed.
    if (status == 400) result = 220;
    if (result != 0) {
        SetLastResult(result);
        LOG_ERROR("[CRegionDomainMgr] _onReqRegionDomain, request failed, errcode = %d", result);
        NotifyListener();
        return false;
    }

    // An answer that does not name the region's services must not replace a
    // list that works: it counts as a refused answer.
    std::string answer_region;
    std::map<std::string, std::string> domains;
    int decoded = vpn_reply::DomainList(body, answer_region, domains);
    if (decoded != 0) {
        SetLastResult(220);
        LOG_ERROR("[CRegionDomainMgr] parse domain info failed, %s", "no usable service list in the answer");
        NotifyListener();
        return false;
    }
    SetLastResult(0);
    refreshRegionDomain(region.empty() ? answer_region : region, domains);
    NotifyListener();
    return true;
}

int CRegionDomainMgr::RequestRegionDomain(const std::string& region, uint64_t timeout_ms)
{
    return requestRegionDomain(GetRegionType(region), timeout_ms);
}

int CRegionDomainMgr::requestRegionDomain(RegionType region, uint64_t timeout_ms)
{
    auto name = m_mapRegionNames.find(region);
    std::string region_name = name == m_mapRegionNames.end() ? std::string() : name->second;
    CRefObj<CHttpClientGetDomainList> request(new CHttpClientGetDomainList(region_name, false, timeout_ms));
    request->SetURL(GetDispatchGateway());
    std::string answer_region;
    std::map<std::string, std::string> domains;
    int result = request->ParseHttpResponse(answer_region, domains);
    // The dispatch service refuses a bad query with status 400, whatever its body says.
    if (result == 400 || request->http_status() == 400) result = 220;
    SetLastResult(result);
    // Failure is told by the return value alone; unlike in the asynchronous path, the listener
    // hears nothing.
    if (result != 0) return result;
    refreshRegionDomain(region_name.empty() ? answer_region : region_name, domains);
    NotifyListener();
    return 0;
}

// The name is passed on as given, whereas RequestRegionDomain reduces a name outside the table to
// an empty one.
void CRegionDomainMgr::AsyncRequsetRegionDomain(const std::string& region, uint64_t timeout_ms)
{
    CRefObj<CHttpClientGetDomainList> request(new CHttpClientGetDomainList(region, true, timeout_ms));
    request->SetURL(GetDispatchGateway());
    // The engine keeps the request alive until the task has run; the task
    // holds the request only by pointer, so the two do not keep each other.
    CRefObj<ITask> done(ITaskBind(&CRegionDomainMgr::_onReqRegionDomain, this, request.get()));
    http::call3(request.get(), done);
}

// Takes plain values out of the request and leaves the decision to OnDomainListAnswer. True means
// the list was replaced; a null request gives false with no notification.
bool CRegionDomainMgr::_onReqRegionDomain(CHttpClientGetDomainList* request)
{
    if (!request) return false;
    return OnDomainListAnswer(request->GetErrCode(), request->http_status(), request->GetResponse(),
                              request->GetRegion());
}
