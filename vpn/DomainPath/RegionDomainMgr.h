// The provider's domains by region: the current region and the domain of each
// service kind as the dispatch service hands them out, fetched before a login
// or on the application's request, and one listener told when the list changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>

#include "base/lock.h"

class CHttpClientGetDomainList;

class CRegionDomainMgrListener {
public:
    virtual ~CRegionDomainMgrListener() = default;
    // Takes the text of CRegionDomainMgr::GetRegionDomainInfo().
    virtual void OnDomainListUpdated(const std::string& domain_info) = 0;
};

class CRegionDomainMgr {
public:
    enum RegionType : int {
        REGION_UNKNOWN = 0,
        REGION_MAINLAND = 1,
        REGION_GLOBAL = 2,
    };
    enum DomainType : int {
        DOMAIN_RUZ_API = 0,
        DOMAIN_CLIENT = 1,
        DOMAIN_SDWAN = 2,
        DOMAIN_USER_API = 3,
        DOMAIN_TK = 4,
        DOMAIN_VYNBOX = 5,
        DOMAIN_ZOVO_PASSPORT = 6,
        DOMAIN_ZOVO_CONSOLE = 7,
        DOMAIN_PERSONAL_SDWAN = 8,
        DOMAIN_URL = 9,
        DOMAIN_GMAPI = 10,
        DOMAIN_UNKNOWN = 100,
    };

    static CRegionDomainMgr* Instance();

    // The process uses Instance(); tests make their own.
    CRegionDomainMgr();
    virtual ~CRegionDomainMgr();
    CRegionDomainMgr(const CRegionDomainMgr&) = delete;
    CRegionDomainMgr& operator=(const CRegionDomainMgr&) = delete;

    // Synchronous fetch; returns 0 or the error code (220 for a refused or
    // unusable dispatch answer).
    int RequestRegionDomain(const std::string& region, uint64_t timeout_ms);
    int requestRegionDomain(RegionType region, uint64_t timeout_ms);
    // Starts the fetch on the HTTP thread and returns at once; the listener
    // hears the outcome.
    void AsyncRequsetRegionDomain(const std::string& region, uint64_t timeout_ms);

    std::string GetDomain(RegionType region, DomainType type);
    RegionType GetRegionType(const std::string& name) const;
    DomainType GetDomainType(const std::string& name) const;
    std::string GetDomainString(DomainType type) const;
    std::string GetCurrentRegion();
    void refreshRegionDomain(const std::string& region, const std::map<std::string, std::string>& domains);
    std::string GetRegionDomainInfo();
    void Debug(std::ostream& out);
    void SetDomainListener(CRegionDomainMgrListener* listener);

    // Whether `authority` (host, or host and port) is the host of a domain in
    // the current list, compared without regard to letter case.
    bool HasDomainHost(const std::string& authority);
    // The base URL of the dispatch service that the fetches use.
    std::string GetDispatchGateway() const;

    // Completion of an asynchronous fetch, on the HTTP thread.
    bool _onReqRegionDomain(CHttpClientGetDomainList* request);
    // The decision of that completion from the exchange's engine error code
    // (already mapped to the service's codes), HTTP status and body.
    bool OnDomainListAnswer(int errcode, int status, const std::string& body, const std::string& region);

private:
    void NotifyListener();
    void SetLastResult(int result);

    std::string m_strCurrentRegion;
    std::map<std::string, std::string> m_mapDomainList;
    CMutexLock m_mutex{"region domain"};
    int m_nLastResult = 0;
    std::map<DomainType, std::string> m_mapTypeNames;
    std::map<RegionType, std::string> m_mapRegionNames;
    std::atomic<CRegionDomainMgrListener*> m_pListener{nullptr};
};
