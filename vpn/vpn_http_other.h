// The remaining web-API requests: telemetry uploads and notices that carry a
// prepared body, and small queries whose answers fill a few values.
#pragma once

#include <json/json.h>

#include <string>

#include "vpn/vpn_http_object.h"
#include "vpn/vpn_records.h"

// An upload whose body is a JSON document, rendered (styled) when sent.
class CHttpJsonUpload : public CVpnHttpObject {
public:
    const char* data() override;

protected:
    CHttpJsonUpload(const std::string& token, const Json::Value& doc, http::call_method method, uint64_t timeout_ms);
    Json::Value m_doc;
};

// An upload whose body is a text sent unchanged.
class CHttpTextUpload : public CVpnHttpObject {
public:
    const char* data() override;

protected:
    CHttpTextUpload(const std::string& token, const std::string& body, bool async, uint64_t timeout_ms);
    std::string m_strData;
};

// Link-diagnosis upload, wrapped as {"topic", "data"}.
class CHttpUploadLink : public CHttpJsonUpload {
public:
    CHttpUploadLink(const std::string& token, const Json::Value& data, const std::string& topic);
    // The SD-WAN message address.
    void SetURL(const std::string& base);
};

class CHttpVPNUploadFlowCommon : public CHttpJsonUpload {
public:
    CHttpVPNUploadFlowCommon(const std::string& token, const Json::Value& doc);
    void SetURL(const std::string& base);
};

class CHttpVPNUploadQuality : public CHttpJsonUpload {
public:
    CHttpVPNUploadQuality(const std::string& token, const Json::Value& doc);
    void SetURL(const std::string& base);
};

class CHttpPutLine : public CHttpJsonUpload {
public:
    CHttpPutLine(const std::string& token, const Json::Value& doc);
    // The SD-WAN domain.
    void SetURL(const std::string& base);
};

class CHttpUploadP2PInfo : public CHttpTextUpload {
public:
    CHttpUploadP2PInfo(const std::string& token, const std::string& body);
    void SetURL(const std::string& base, const std::string& topic);
};

class CHttpClientPushMessage : public CHttpTextUpload {
public:
    CHttpClientPushMessage(const std::string& token, const std::string& body);
    void SetURL(const std::string& base);
};

class CHttpDiagnosisRes : public CHttpTextUpload {
public:
    CHttpDiagnosisRes(const std::string& token, const std::string& body);
    void SetURL(const std::string& base);
};

// The login figures; `token` proves the upload and follows "Basic ".
class CHttpDataCollect : public CVpnHttpObject {
public:
    CHttpDataCollect(const std::string& token, const std::string& body);
    void SetURL(const std::string& base, const std::string& topic);
    const char* data() override;
};

class CHttpOnlineMsg : public CVpnHttpObject {
public:
    CHttpOnlineMsg(const std::string& token, const std::string& mqtt_client_id);
    void SetURL(const std::string& base);
};

class CHttpClientCheckExpired : public CVpnHttpObject {
public:
    explicit CHttpClientCheckExpired(const std::string& token);
    void SetURL(const std::string& base);
};

class CHttpUploadLinkConfig : public CVpnHttpObject {
public:
    explicit CHttpUploadLinkConfig(const std::string& token);
    void SetURL(const std::string& base);
    int ParseHttpResponse(_LINK_DIAGNOSIS_CONFIG& config);
};

class CHttpVPNGetFlowConfig : public CVpnHttpObject {
public:
    explicit CHttpVPNGetFlowConfig(const std::string& token);
    void SetURL(const std::string& base);
    // Performs the request (it waits) and reads the answer.
    int ParseHttpResponse(VpnFlowConfig& config);
    // The answer of an exchange the engine finished (an asynchronous call's completion).
    int ReadAnswer(VpnFlowConfig& config);
};

class CHttpCheckConnect : public CVpnHttpObject {
public:
    CHttpCheckConnect();
    void SetURL(const std::string& base);
    bool ParseHttpResponse();
};

class CHttpSupportMobilePushLogin : public CVpnHttpObject {
public:
    explicit CHttpSupportMobilePushLogin(const std::string& token);
    void SetURL(const std::string& base);
    int ParseHttpResponse(std::string& memo, bool& need);
};

class CHttpGeAuthorizeCredential : public CVpnHttpObject {
public:
    explicit CHttpGeAuthorizeCredential(const std::string& token);
    void SetURL(const std::string& base);
    int ParseHttpResponse(std::string& code, std::string& error, std::string& message);
};

class CHttpDirerizInfo : public CVpnHttpObject {
public:
    explicit CHttpDirerizInfo(const std::string& token);
    void SetURL(const std::string& base);
    // No query: the body text stays empty.
    const char* data() override;
    int ParseHttpResponse(VpnDirerizInfo& info);
};
