/*
 * Defines small requests that upload data or fetch settings. Two bases cover most uploads: one
 * serializes a JSON document when its body is asked for, the other holds text that is ready to
 * send. An asynchronous request gives 0 as soon as it is posted, so that 0 says nothing about the
 * service's answer; a synchronous one waits, and where the answer matters its ParseHttpResponse
 * passes the body to vpn_reply. SetURL must run before the call.
 */
#include "vpn/vpn_http_other.h"

#include "vpn/vpn_http_replies.h"
#include "vpn/vpn_json.h"

namespace {

// Overrides the synchronous mode and 30 seconds that the CVpnHttpObject constructor sets.
void Configure(CVpnHttpObject& req, http::call_method method, bool async, uint64_t timeout_ms)
{
    req.SetMothod(method);
    req.set_async(async);
    req.set_timeout(timeout_ms);
}

}  // namespace

CHttpJsonUpload::CHttpJsonUpload(const std::string& token, const Json::Value& doc, http::call_method method,
                                 uint64_t timeout_ms)
    : m_doc(doc)
{
    SetJsonHeaders(&token);
    Configure(*this, method, true, timeout_ms);
}

const char* CHttpJsonUpload::data()
{
    // The text is kept in m_strBody because the returned pointer must outlive this function; the
    // next call rebuilds and replaces it. This override also bypasses the base's data and its
    // debug log of the body.
    m_strBody = VpnStyledJson(m_doc);
    return m_strBody.c_str();
}

CHttpTextUpload::CHttpTextUpload(const std::string& token, const std::string& body, bool async, uint64_t timeout_ms)
    : m_strData(body)
{
    SetJsonHeaders(&token);
    Configure(*this, http::HTTP_POST, async, timeout_ms);
}

const char* CHttpTextUpload::data() { return m_strData.c_str(); }

namespace {

Json::Value Envelope(const Json::Value& data, const std::string& topic)
{
    Json::Value env(Json::objectValue);
    // With data {"a":1} and an empty topic the result is
    // {"topic":"ruz_track_link","data":{"a":1}}, apart from member order.
    env["topic"] = topic.empty() ? std::string("ruz_track_link") : topic;
    env["data"] = data;
    return env;
}

}  // namespace

CHttpUploadLink::CHttpUploadLink(const std::string& token, const Json::Value& data, const std::string& topic)
    : CHttpJsonUpload(token, Envelope(data, topic), http::HTTP_POST, 5000)
{
}

void CHttpUploadLink::SetURL(const std::string& base) { CVpnHttpObject::SetURL(base + "/nsq"); }

CHttpVPNUploadFlowCommon::CHttpVPNUploadFlowCommon(const std::string& token, const Json::Value& doc)
    : CHttpJsonUpload(token, doc, http::HTTP_POST, 5000)
{
}

void CHttpVPNUploadFlowCommon::SetURL(const std::string& base) { CVpnHttpObject::SetURL(base + "/common"); }

CHttpVPNUploadQuality::CHttpVPNUploadQuality(const std::string& token, const Json::Value& doc)
    : CHttpJsonUpload(token, doc, http::HTTP_POST, 5000)
{
}

void CHttpVPNUploadQuality::SetURL(const std::string& base)
{
    CVpnHttpObject::SetURL(base + "/analyse/vynp2pqualitytopic");
}

CHttpPutLine::CHttpPutLine(const std::string& token, const Json::Value& doc)
    : CHttpJsonUpload(token, doc, http::HTTP_PUT, 30000)
{
}

void CHttpPutLine::SetURL(const std::string& base) { CVpnHttpObject::SetURL(base + "/servers/client-server-update"); }

CHttpUploadP2PInfo::CHttpUploadP2PInfo(const std::string& token, const std::string& body)
    : CHttpTextUpload(token, body, true, 5000)
{
}

void CHttpUploadP2PInfo::SetURL(const std::string& base, const std::string& topic)
{
    // The topic becomes part of the path without escaping, so it has to be valid in a URL as it
    // stands: "t1" gives base + "/analyse/t1".
    CVpnHttpObject::SetURL(base + "/analyse/" + topic);
}

CHttpClientPushMessage::CHttpClientPushMessage(const std::string& token, const std::string& body)
    : CHttpTextUpload(token, body, true, 30000)
{
}

void CHttpClientPushMessage::SetURL(const std::string& base)
{
    CVpnHttpObject::SetURL(base + "/mq/sync/ruz_user_metrics");
}

CHttpDiagnosisRes::CHttpDiagnosisRes(const std::string& token, const std::string& body)
    : CHttpTextUpload(token, body, false, 30000)
{
}

void CHttpDiagnosisRes::SetURL(const std::string& base)
{
    CVpnHttpObject::SetURL(base + "/mq/sync/ruz_route_diagnosis");
}

CHttpDataCollect::CHttpDataCollect(const std::string& token, const std::string& body)
{
    add_header("Content-Type", "application/json", false);
    // Set by hand because SetJsonHeaders would write a Bearer header. The token is sent as given,
    // so it must already have the form the Basic scheme needs.
    add_header("Authorization", "Basic " + token, false);
    Configure(*this, http::HTTP_POST, true, 5000);
    // Stored directly and not through SetBody, so m_bJsonBody stays false and the base's data
    // would return m_strUrlParam; the override of data below is what supplies this text.
    m_strBody = body;
}

void CHttpDataCollect::SetURL(const std::string& base, const std::string& topic)
{
    CVpnHttpObject::SetURL(base + "/analyse/" + topic);
}

const char* CHttpDataCollect::data() { return m_strBody.c_str(); }

CHttpOnlineMsg::CHttpOnlineMsg(const std::string& token, const std::string& mqtt_client_id)
{
    SetJsonHeaders(&token);
    Configure(*this, http::HTTP_POST, false, 30000);
    SetBody("mqtt_client_id", mqtt_client_id);
}

void CHttpOnlineMsg::SetURL(const std::string& base)
{
    CVpnHttpObject::SetURL(base + "/client/v2/vpnid/send-online-msg");
}

CHttpClientCheckExpired::CHttpClientCheckExpired(const std::string& token)
{
    SetJsonHeaders(&token);
    // Asynchronous, so http_call gives 0 before there is an answer; the outcome has to be read
    // with CallResult once the exchange is finished.
    Configure(*this, http::HTTP_GET, true, 30000);
}

void CHttpClientCheckExpired::SetURL(const std::string& base)
{
    CVpnHttpObject::SetURL(base + "/client/v2/service/expiry-warning");
}

CHttpUploadLinkConfig::CHttpUploadLinkConfig(const std::string& token)
{
    SetJsonHeaders(&token);
    Configure(*this, http::HTTP_GET, false, 5000);
}

void CHttpUploadLinkConfig::SetURL(const std::string& base)
{
    CVpnHttpObject::SetURL(base + "/client/v2/monitor/link-config");
}

int CHttpUploadLinkConfig::ParseHttpResponse(_LINK_DIAGNOSIS_CONFIG& config)
{
    int r = CVpnHttpObject::ParseHttpResponse();
    if (r != 0) return r;
    return vpn_reply::LinkConfig(m_strResponse, config);
}

CHttpVPNGetFlowConfig::CHttpVPNGetFlowConfig(const std::string& token)
{
    SetJsonHeaders(&token);
    Configure(*this, http::HTTP_GET, false, 30000);
}

void CHttpVPNGetFlowConfig::SetURL(const std::string& base)
{
    CVpnHttpObject::SetURL(base + "/client/v2/network/flow-upload-config");
}

int CHttpVPNGetFlowConfig::ParseHttpResponse(VpnFlowConfig& config)
{
    int r = CVpnHttpObject::ParseHttpResponse();
    if (r != 0) return r;
    return vpn_reply::FlowConfig(m_strResponse, config);
}

int CHttpVPNGetFlowConfig::ReadAnswer(VpnFlowConfig& config)
{
    // For an exchange the engine has already finished: it reads the stored outcome, sends nothing
    // and does not count the call again. ParseHttpResponse would send the request a second time.
    int r = CallResult();
    if (r != 0) return r;
    return vpn_reply::FlowConfig(m_strResponse, config);
}

CHttpCheckConnect::CHttpCheckConnect()
{
    // The box check is answered without a token, but the header must be there.
    const std::string none;
    // An empty string, unlike null, yields an Authorization header holding "Bearer " and nothing
    // after it; null would leave the header out.
    SetJsonHeaders(&none);
    Configure(*this, http::HTTP_GET, false, 30000);
}

void CHttpCheckConnect::SetURL(const std::string& base)
{
    CVpnHttpObject::SetURL(base + "/client/v2/teskbox/check-connect");
}

bool CHttpCheckConnect::ParseHttpResponse()
{
    // Transport errors and refused statuses alike give false. The body passed on below is empty if
    // no answer has ever arrived.
    if (CVpnHttpObject::ParseHttpResponse() == 0) return true;
    vpn_reply::CheckConnectFailure(m_strResponse);
    return false;
}

CHttpSupportMobilePushLogin::CHttpSupportMobilePushLogin(const std::string& token)
{
    // Here an empty token means no Authorization header at all, unlike in CHttpCheckConnect.
    SetJsonHeaders(token.empty() ? nullptr : &token);
    Configure(*this, http::HTTP_GET, false, 30000);
}

void CHttpSupportMobilePushLogin::SetURL(const std::string& base)
{
    CVpnHttpObject::SetURL(base + "/client/v2/visitor/check-login-type");
}

int CHttpSupportMobilePushLogin::ParseHttpResponse(std::string& memo, bool& need)
{
    int r = CVpnHttpObject::ParseHttpResponse();
    if (r != 0) return r;
    return vpn_reply::SupportMobilePushLogin(m_strResponse, memo, need);
}

CHttpGeAuthorizeCredential::CHttpGeAuthorizeCredential(const std::string& token)
{
    SetJsonHeaders(&token);
    Configure(*this, http::HTTP_GET, false, 30000);
}

void CHttpGeAuthorizeCredential::SetURL(const std::string& base)
{
    CVpnHttpObject::SetURL(base + "/embed/authorize/credential");
}

int CHttpGeAuthorizeCredential::ParseHttpResponse(std::string& code, std::string& error, std::string& message)
{
    int r = CVpnHttpObject::ParseHttpResponse();
    // On a refusal the three outputs stay untouched; the service's text is then found through
    // GetMessage(), not in the message argument.
    if (r != 0) return r;
    return vpn_reply::AuthorizeCredential(m_strResponse, code, error, message);
}

CHttpDirerizInfo::CHttpDirerizInfo(const std::string& token)
{
    SetJsonHeaders(token.empty() ? nullptr : &token);
    Configure(*this, http::HTTP_GET, false, 30000);
}

void CHttpDirerizInfo::SetURL(const std::string& base) { CVpnHttpObject::SetURL(base + "/v1/sdwan-direriz/info"); }

// This class puts nothing into m_strBody, so the GET has an empty body; without the override the
// base would return m_strUrlParam.
const char* CHttpDirerizInfo::data() { return m_strBody.c_str(); }

int CHttpDirerizInfo::ParseHttpResponse(VpnDirerizInfo& info)
{
    int r = CVpnHttpObject::ParseHttpResponse();
    if (r != 0) return r;
    return vpn_reply::DirerizInfo(m_strResponse, info);
}
