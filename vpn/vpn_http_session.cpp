/*
 * Builds the requests that follow a login and hands their answers to the vpn_reply decoders. The
 * constructors fix headers, method, waiting mode and time limit; SetURL then appends the endpoint
 * path to the caller's base address, so it has to run before ParseHttpResponse. ParseHttpResponse
 * takes the exchange's result from the base class and decodes m_strResponse only when that result
 * is 0. Decoded values go straight into records owned by the caller. The dispatch request differs
 * from the rest: it carries no token but a checksum over the current time.
 */
#include "vpn/vpn_http_session.h"

#include <ctime>

#include "base/logger/flogger.h"
#include "base/md5.h"
#include "vpn/vpn_http_replies.h"
#include "vpn/vpn_http_settings.h"

namespace {

// Makes the caller wait for the answer, for at most 30000 ms (30 seconds). Only the dispatch
// request chooses its own mode and limit.
void SetSynchronous(CVpnHttpObject& req, http::call_method method = http::HTTP_GET)
{
    req.SetMothod(method);
    req.set_async(false);
    req.set_timeout(30000);
}

}  // namespace

CHttpVPNGetInfo::CHttpVPNGetInfo(const std::string& token)
{
    SetJsonHeaders(&token);
    SetSynchronous(*this);
}

void CHttpVPNGetInfo::SetURL(const std::string& base) { CVpnHttpObject::SetURL(base + "/client/v2/visitor/get-info"); }

int CHttpVPNGetInfo::ParseHttpResponse(VpnClientSession& session)
{
    int r = CVpnHttpObject::ParseHttpResponse();
    // A failed exchange ends here with the base's code, so the decoder never sees its body and the
    // session keeps its earlier values. The other ParseHttpResponse methods follow the same order.
    if (r != 0) return r;
    return vpn_reply::SessionInfo(m_strResponse, session);
}

CHttpVPNGetZovoInfo::CHttpVPNGetZovoInfo(const std::string& zovo_token)
{
    SetJsonHeaders(&zovo_token);
    SetSynchronous(*this);
}

void CHttpVPNGetZovoInfo::SetURL(const std::string& base, const std::string& userid)
{
    // The user id becomes a path segment exactly as given; nothing here escapes it.
    CVpnHttpObject::SetURL(base + "/users/" + userid);
}

int CHttpVPNGetZovoInfo::ParseHttpResponse(VpnClientSession& session)
{
    int r = CVpnHttpObject::ParseHttpResponse();
    if (r != 0) return r;
    return vpn_reply::ZovoInfo(m_strResponse, session);
}

CHttpVPNGetZovoWeChat::CHttpVPNGetZovoWeChat(const std::string& zovo_token)
{
    SetJsonHeaders(&zovo_token);
    SetSynchronous(*this);
}

void CHttpVPNGetZovoWeChat::SetURL(const std::string& base) { CVpnHttpObject::SetURL(base + "/users/externals/wechat"); }

int CHttpVPNGetZovoWeChat::ParseHttpResponse(VpnClientSession& session)
{
    int r = CVpnHttpObject::ParseHttpResponse();
    if (r != 0) return r;
    return vpn_reply::ZovoWeChat(m_strResponse, session);
}

CHttpVPNGetGroupList::CHttpVPNGetGroupList(const std::string& token)
{
    SetJsonHeaders(&token);
    SetSynchronous(*this);
}

void CHttpVPNGetGroupList::SetURL(const std::string& base)
{
    CVpnHttpObject::SetURL(base + "/client/v2/network/group-list");
}

int CHttpVPNGetGroupList::ParseHttpResponse(VpnGroupItem& group)
{
    int r = CVpnHttpObject::ParseHttpResponse();
    if (r != 0) {
        LOG_ERROR("[vpn] Parse Http Response Failed (GetGroupList), code = %d", r);
        return r;
    }
    return vpn_reply::GroupList(m_strResponse, group);
}

CHttpVPNGetBypassRoute::CHttpVPNGetBypassRoute(const std::string& token)
{
    SetJsonHeaders(&token);
    SetSynchronous(*this);
}

void CHttpVPNGetBypassRoute::SetURL(const std::string& base) { CVpnHttpObject::SetURL(base + "/client/v2/bypass/route"); }

int CHttpVPNGetBypassRoute::ParseHttpResponse(std::vector<BYPASS_ROUTE>& routes)
{
    int r = CVpnHttpObject::ParseHttpResponse();
    if (r != 0) return r;
    return vpn_reply::BypassRoute(m_strResponse, routes);
}

int CHttpVPNGetBypassRoute::ReadRoutes(std::vector<BYPASS_ROUTE>& routes)
{
    // CallResult() takes the place of the base's ParseHttpResponse() here, because the exchange
    // has already finished; the decoding is the same for both ways.
    int r = CallResult();
    if (r != 0) return r;
    return vpn_reply::BypassRoute(m_strResponse, routes);
}

CHttpVersionClosure::CHttpVersionClosure(const std::string& token, const std::string& software_id)
    : m_strSoftwareId(software_id)
{
    SetJsonHeaders(&token);
    SetSynchronous(*this);
}

void CHttpVersionClosure::SetURL(const std::string& base)
{
    CVpnHttpObject::SetURL(base + "/softwares/" + m_strSoftwareId + "/prohibition");
}

int CHttpVersionClosure::ParseHttpResponse(VersionClosureInfo& info)
{
    int r = CVpnHttpObject::ParseHttpResponse();
    if (r != 0) return r;
    // Status 204 means an answer without a body, so there is nothing to decode. It has to be
    // caught before the decoder, which expects a JSON text.
    if (http_status() == 204) return 0;
    return vpn_reply::VersionClosure(m_strResponse, info);
}

CHttpClientGetDomainList::CHttpClientGetDomainList(const std::string& region, bool async, uint64_t timeout_ms)
    : m_strRegion(region)
{
    add_header("Content-Type", "application/json", false);
    SetMothod(http::HTTP_GET);
    set_async(async);
    set_timeout(timeout_ms);
    std::string t = std::to_string(static_cast<long long>(time(nullptr)));
    // The checksum is the MD5 of the proof text followed by the time, and the same t is sent in
    // clear so that the server can repeat the sum. For t=1700000000 the digest covers the proof
    // plus "1700000000". Reading the clock a second time for the query could make the two
    // disagree.
    std::string proof = CVpnHttpSettings::DispatchProof() + t;
    std::string query = "t=" + t + "&checksum=" + md5_encode2(proof.c_str(), static_cast<int>(proof.size()));
    // The region is left out when empty and is not covered by the checksum.
    if (!region.empty()) query += "&region=" + region;
    SetUrlParam(query);
}

void CHttpClientGetDomainList::SetURL(const std::string& base) { CVpnHttpObject::SetURL(base + "/v1/dispatch"); }

int CHttpClientGetDomainList::ParseHttpResponse(std::string& region, std::map<std::string, std::string>& domains)
{
    int r = CVpnHttpObject::ParseHttpResponse();
    if (r != 0) return r;
    return vpn_reply::DomainList(m_strResponse, region, domains);
}
