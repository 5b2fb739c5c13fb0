// Base URLs of the web-API requests by kind of endpoint: the scheme, then the
// domain from the API-address override, a custom domain set at start-up or the
// region's domain list, plus a fixed path suffix for some kinds. The private
// variant serves every endpoint from one server.
#pragma once

#include <map>
#include <ostream>
#include <string>

#include "base/lock.h"
#include "vpn/DomainPath/RegionDomainMgr.h"

class CDomainPathMgr {
public:
    enum EApiType : int {
        API_MAIN = 0,            // API address when set, else "ruz-api"
        API_SDWAN_MQ = 1,        // "sdwan" + "/mq"
        API_SDWAN = 2,           // "sdwan"
        API_SDWAN_MQ_UPLOAD = 3, // "sdwan" + "/mq"
        API_CLIENT = 4,          // "client"
        API_USER = 5,            // "user-api"
        API_TRACK = 6,           // "tk" + "/track"
        API_CLIENT_VERSION = 7,  // "client"
        API_CLIENT_NOTICE = 8,   // "client"
        API_VYNBOX = 9,          // "vynbox"
        API_PASSPORT = 10,       // "zovo-passport"
        API_PERSONAL_SDWAN = 11, // "personal-sdwan", mainland only
        API_CONSOLE = 12,        // "zovo-console", mainland only
        API_URL = 13,            // "url"
        API_GMAPI = 14,          // "gmapi"
    };

    CDomainPathMgr(bool use_https, const std::string& default_domain);
    virtual ~CDomainPathMgr();
    CDomainPathMgr(const CDomainPathMgr&) = delete;
    CDomainPathMgr& operator=(const CDomainPathMgr&) = delete;

    // The base URL, or empty when the kind has no domain in this region.
    virtual std::string GetUrlPath(CRegionDomainMgr::RegionType region, EApiType type, bool with_scheme);

    std::string getDomain(CRegionDomainMgr::RegionType region, CRegionDomainMgr::DomainType type);
    void SetUseHttps(bool use_https);
    void SetApiAddress(const std::string& address);
    void ClearApiAddress();
    void SetCustomDomain(CRegionDomainMgr::DomainType type, const std::string& domain);
    void SetCustomDomain(const std::string& type_name, const std::string& domain);
    std::string GetCustomDomainInfo();
    void Debug(std::ostream& out);

    // Whether a URL may carry a token refresh: HTTPS, to the host of the
    // API-address override, of a custom domain, or of the region's domain list.
    bool IsTrustedTokenUrl(const std::string& url);

protected:
    std::string Scheme(bool with_scheme) const;
    std::string ApiAddress();

    bool m_bUseHttps;
    std::string m_strDefaultDomain;
    std::string m_strApiAddress;
    std::map<CRegionDomainMgr::DomainType, std::string> m_mapCustomDomain;
    CMutexLock m_mutex{"domain path"};
};

// A private deployment: every endpoint lives on the one server.
class CDomainPathMgrPrivate : public CDomainPathMgr {
public:
    CDomainPathMgrPrivate(bool use_https, const std::string& server);
    ~CDomainPathMgrPrivate() override;

    std::string GetUrlPath(CRegionDomainMgr::RegionType region, EApiType type, bool with_scheme) override;
};
