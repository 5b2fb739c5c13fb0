/*
 * Builds the base URL of a web-API request from a scheme, a domain and a fixed suffix. GetUrlPath
 * picks a table row by endpoint kind, and getDomain prefers a custom domain over the list kept by
 * CRegionDomainMgr; the API address, when set, comes first for the main kind. The private variant
 * replaces the lookup with one configured server. m_mutex guards the API address and the custom
 * domains, and is released before a call that takes the region manager's own mutex.
 */
#include "vpn/DomainPath/DomainPathMgr.h"

#include <json/json.h>
#include <strings.h>

#include "vpn/vpn_http_replies.h"
#include "vpn/vpn_json.h"

namespace {

// The row's position is its key: GetUrlPath indexes the table with the EApiType value, so rows and
// enum must keep the same order. A row put in the middle would shift the later kinds.
struct EndpointRow {
    CRegionDomainMgr::DomainType domain;
    const char* suffix;
    bool mainland_only;
};

// Endpoint kinds 0..14, in order.
const EndpointRow kEndpoints[] = {
    {CRegionDomainMgr::DOMAIN_RUZ_API, "", false},
    {CRegionDomainMgr::DOMAIN_SDWAN, "/mq", false},
    {CRegionDomainMgr::DOMAIN_SDWAN, "", false},
    {CRegionDomainMgr::DOMAIN_SDWAN, "/mq", false},
    {CRegionDomainMgr::DOMAIN_CLIENT, "", false},
    {CRegionDomainMgr::DOMAIN_USER_API, "", false},
    {CRegionDomainMgr::DOMAIN_TK, "/track", false},
    {CRegionDomainMgr::DOMAIN_CLIENT, "", false},
    {CRegionDomainMgr::DOMAIN_CLIENT, "", false},
    {CRegionDomainMgr::DOMAIN_VYNBOX, "", false},
    {CRegionDomainMgr::DOMAIN_ZOVO_PASSPORT, "", false},
    {CRegionDomainMgr::DOMAIN_PERSONAL_SDWAN, "", true},
    {CRegionDomainMgr::DOMAIN_ZOVO_CONSOLE, "", true},
    {CRegionDomainMgr::DOMAIN_URL, "", false},
    {CRegionDomainMgr::DOMAIN_GMAPI, "", false},
};
// Follows the table's size, 15 rows now, so kinds 0 to 14 pass the range check in GetUrlPath and
// 15 gives an empty string.
constexpr int kEndpointCount = static_cast<int>(sizeof(kEndpoints) / sizeof(kEndpoints[0]));

}  // namespace

CDomainPathMgr::CDomainPathMgr(bool use_https, const std::string& default_domain)
    : m_bUseHttps(use_https), m_strDefaultDomain(default_domain)
{
}

CDomainPathMgr::~CDomainPathMgr() = default;

std::string CDomainPathMgr::Scheme(bool with_scheme) const
{
    if (!with_scheme) return std::string();
    return m_bUseHttps ? "https://" : "http://";
}

std::string CDomainPathMgr::ApiAddress()
{
    CAutoLock lock(m_mutex);
    return m_strApiAddress;
}

std::string CDomainPathMgr::GetUrlPath(CRegionDomainMgr::RegionType region, EApiType type, bool with_scheme)
{
    if (type < 0 || type >= kEndpointCount) return std::string();
    // The API address applies whatever the region and bypasses the custom domains; without one,
    // this kind goes through the table like the others.
    if (type == API_MAIN) {
        std::string api = ApiAddress();
        if (!api.empty()) return Scheme(with_scheme) + api;
    }
    const EndpointRow& row = kEndpoints[type];
    if (row.mainland_only && region != CRegionDomainMgr::REGION_MAINLAND) return std::string();
    std::string domain = getDomain(region, row.domain);
    // Without this check a missing domain would give a bare scheme or "/mq" instead of the empty
    // string that marks a missing endpoint.
    if (domain.empty()) return std::string();
    return Scheme(with_scheme) + domain + row.suffix;
}

std::string CDomainPathMgr::getDomain(CRegionDomainMgr::RegionType region, CRegionDomainMgr::DomainType type)
{
    {
        // An entry with empty text counts as not set and falls through to the region's list. A
        // custom domain is returned without looking at the region.
        CAutoLock lock(m_mutex);
        auto it = m_mapCustomDomain.find(type);
        if (it != m_mapCustomDomain.end() && !it->second.empty()) return it->second;
    }
    return CRegionDomainMgr::Instance()->GetDomain(region, type);
}

void CDomainPathMgr::SetUseHttps(bool use_https) { m_bUseHttps = use_https; }

void CDomainPathMgr::SetApiAddress(const std::string& address)
{
    CAutoLock lock(m_mutex);
    // Stored through StripScheme because GetUrlPath puts Scheme() in front itself.
    m_strApiAddress = vpn_reply::StripScheme(address);
}

void CDomainPathMgr::ClearApiAddress()
{
    CAutoLock lock(m_mutex);
    m_strApiAddress.clear();
}

void CDomainPathMgr::SetCustomDomain(CRegionDomainMgr::DomainType type, const std::string& domain)
{
    CAutoLock lock(m_mutex);
    m_mapCustomDomain[type] = vpn_reply::StripScheme(domain);
}

void CDomainPathMgr::SetCustomDomain(const std::string& type_name, const std::string& domain)
{
    SetCustomDomain(CRegionDomainMgr::Instance()->GetDomainType(type_name), domain);
}

std::string CDomainPathMgr::GetCustomDomainInfo()
{
    Json::Value custom(Json::objectValue);
    {
        CAutoLock lock(m_mutex);
        for (const auto& [type, domain] : m_mapCustomDomain) {
            custom[CRegionDomainMgr::Instance()->GetDomainString(type)] = domain;
        }
    }
    Json::Value root(Json::objectValue);
    root["custom_domain"] = custom;
    return VpnCompactJson(root);
}

void CDomainPathMgr::Debug(std::ostream& out)
{
    out << "*****domain path debug*****" << '\n';
    out << "use https : " << (m_bUseHttps ? 1 : 0) << '\n';
    out << "default domain : " << m_strDefaultDomain << '\n';
    {
        CAutoLock lock(m_mutex);
        out << "api address : " << m_strApiAddress << '\n';
        for (const auto& [type, domain] : m_mapCustomDomain) {
            out << "custom domain : " << CRegionDomainMgr::Instance()->GetDomainString(type) << " : " << domain
                << '\n';
        }
    }
    CRegionDomainMgr::Instance()->Debug(out);
}

bool CDomainPathMgr::IsTrustedTokenUrl(const std::string& url)
{
    static const std::string https = "https://";
    if (url.size() <= https.size() || strncasecmp(url.c_str(), https.c_str(), https.size()) != 0) return false;
    std::string authority = vpn_reply::AuthorityOf(url.substr(https.size()));
    // An authority such as "a@b" carries user information before the host and is refused before it
    // is compared.
    if (authority.empty() || authority.find('@') != std::string::npos) return false;
    {
        CAutoLock lock(m_mutex);
        if (vpn_reply::SameAuthority(vpn_reply::AuthorityOf(m_strApiAddress), authority)) return true;
        for (const auto& [type, domain] : m_mapCustomDomain)
            if (vpn_reply::SameAuthority(vpn_reply::AuthorityOf(domain), authority)) return true;
    }
    return CRegionDomainMgr::Instance()->HasDomainHost(authority);
}

CDomainPathMgrPrivate::CDomainPathMgrPrivate(bool use_https, const std::string& server)
    : CDomainPathMgr(use_https, server)
{
}

CDomainPathMgrPrivate::~CDomainPathMgrPrivate() = default;

// The region and the custom domains play no part here, and kinds without a case give an empty
// string. The server is used as passed to the constructor, so it must come without a scheme, or
// the URL would have two.
std::string CDomainPathMgrPrivate::GetUrlPath(CRegionDomainMgr::RegionType, EApiType type, bool with_scheme)
{
    switch (type) {
    case API_MAIN: {
        std::string api = ApiAddress();
        return Scheme(with_scheme) + (api.empty() ? m_strDefaultDomain : api);
    }
    case API_SDWAN_MQ:
        return Scheme(with_scheme) + m_strDefaultDomain + "/mq";
    case API_SDWAN:
        return Scheme(with_scheme) + m_strDefaultDomain;
    default:
        return std::string();
    }
}
