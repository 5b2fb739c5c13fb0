// The requests on the road from a login to a running network: session
// information, the provider-account profile and WeChat nickname, the joined
// network, its bypass routes, the version-closure notice, and the dispatch
// request that maps a region to its service domains.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vpn/vpn_http_object.h"
#include "vpn/vpn_records.h"

class CHttpVPNGetInfo : public CVpnHttpObject {
public:
    explicit CHttpVPNGetInfo(const std::string& token);
    void SetURL(const std::string& base);
    int ParseHttpResponse(VpnClientSession& session);
};

class CHttpVPNGetZovoInfo : public CVpnHttpObject {
public:
    explicit CHttpVPNGetZovoInfo(const std::string& zovo_token);
    void SetURL(const std::string& base, const std::string& userid);
    int ParseHttpResponse(VpnClientSession& session);
};

class CHttpVPNGetZovoWeChat : public CVpnHttpObject {
public:
    explicit CHttpVPNGetZovoWeChat(const std::string& zovo_token);
    void SetURL(const std::string& base);
    int ParseHttpResponse(VpnClientSession& session);
};

class CHttpVPNGetGroupList : public CVpnHttpObject {
public:
    explicit CHttpVPNGetGroupList(const std::string& token);
    void SetURL(const std::string& base);
    int ParseHttpResponse(VpnGroupItem& group);
};

class CHttpVPNGetBypassRoute : public CVpnHttpObject {
public:
    explicit CHttpVPNGetBypassRoute(const std::string& token);
    void SetURL(const std::string& base);
    int ParseHttpResponse(std::vector<BYPASS_ROUTE>& routes);
    // The routes of an answer the engine has finished (an asynchronous call).
    int ReadRoutes(std::vector<BYPASS_ROUTE>& routes);
};

class CHttpVersionClosure : public CVpnHttpObject {
public:
    CHttpVersionClosure(const std::string& token, const std::string& software_id);
    void SetURL(const std::string& base);
    // 0 without touching `info` when the server has no notice (204).
    int ParseHttpResponse(VersionClosureInfo& info);

private:
    std::string m_strSoftwareId;
};

class CHttpClientGetDomainList : public CVpnHttpObject {
public:
    CHttpClientGetDomainList(const std::string& region, bool async, uint64_t timeout_ms);
    // The dispatch gateway.
    void SetURL(const std::string& base);
    int ParseHttpResponse(std::string& region, std::map<std::string, std::string>& domains);
    int GetErrCode() { return http_call_error(); }
    const std::string& GetRegion() const { return m_strRegion; }

private:
    std::string m_strRegion;
};
