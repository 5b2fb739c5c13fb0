// The base of every request to the provider's web API: builds the body from
// named members, performs the exchange on the HTTP engine and turns its
// outcome (engine error, status, body) into the one result code the service
// compares. Subclasses set headers, method and body in their constructors and
// read the answer in their own ParseHttpResponse.
#pragma once

#include <string>

#include "netlibs/http_call/http_object.h"

class CVpnHttpObject : public http::call_class {
public:
    CVpnHttpObject();
    ~CVpnHttpObject() override;

    const char* url() override;
    const char* data() override;
    // Called by the engine with the answer's body.
    void parse(const std::string& body) override;
    // Performs the request; the result code of the exchange.
    virtual int http_call();
    // The engine's transport error of the last exchange as a result code.
    int http_call_error();
    // Counts the call for the login's figures, performs it and cancels it
    // when it timed out.
    int ParseHttpResponse();
    // The result code of an exchange the engine has finished, as http_call
    // gives it; an asynchronous call reads it in its completion task.
    int CallResult();

    void SetURL(const std::string& url);
    void SetUrlParam(const std::string& param);
    void SetBody(const std::string& key, const char* value);
    void SetBody(const std::string& key, char* value);
    void SetBody(const std::string& key, const std::string& value);
    void SetBody(const std::string& key, bool value);
    void SetBody(const std::string& key, int value);

    const std::string& GetResponse() const { return m_strResponse; }
    // The "message" of a refused answer, for the caller's failure text.
    const std::string& GetMessage() const { return m_strMessage; }

protected:
    // "Content-Type: application/json" and, unless `token` is null, the bearer header.
    void SetJsonHeaders(const std::string* token);

    std::string m_strResponse;
    std::string m_strUrl;
    std::string m_strUrlParam;
    std::string m_strBody;
    bool m_bJsonBody = false;
    std::string m_strMessage;
};
