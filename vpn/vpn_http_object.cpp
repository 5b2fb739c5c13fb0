/*
 * Sends one request and folds its outcome into one result code. ParseHttpResponse counts the call
 * and runs http_call; the engine delivers the body through parse, and CallResult then combines the
 * transport error, the status and the stored body. URL, headers and body have to be set before the
 * call.
 */
#include "vpn/vpn_http_object.h"

#include <cstring>

#include "base/logger/flogger.h"
#include "base/tickcount.h"
#include "netlibs/http_call/http_callmgr.h"
#include "vpn/VpnDataCollect.h"
#include "vpn/vpn_http_error.h"
#include "vpn/vpn_json.h"

namespace {

// Tested before the logging calls so that redacted copies of the bodies are not built while debug
// output is off.
bool DebugOn() { return (flogger::GetInitance()->GetFlag() & LOG_LEVEL_DEBUG) != 0; }

}  // namespace

CVpnHttpObject::CVpnHttpObject()
{
    set_async(false);
    set_timeout(30000);
}

CVpnHttpObject::~CVpnHttpObject() = default;

const char* CVpnHttpObject::url() { return m_strUrl.c_str(); }

const char* CVpnHttpObject::data()
{
    // The first SetBody call switches the request to the engine's JSON body; from then on
    // m_strUrlParam is no longer returned.
    if (m_bJsonBody) {
        const char* body = http::call_class::data();
        if (!DebugOn()) return body;
        if (loggable_body())
            LOG_DEBUG("[vpn] request data[body]: %s", VpnRedactRequest(body ? body : "").c_str());
        else
            LOG_DEBUG("[vpn] request data[body]: [%zu bytes withheld]", body ? std::strlen(body) : size_t{0});
        return body;
    }
    if (DebugOn()) LOG_DEBUG("[vpn] request data: %s", m_strUrlParam.c_str());
    return m_strUrlParam.c_str();
}

void CVpnHttpObject::parse(const std::string& body)
{
    m_strResponse = body;
    if (DebugOn()) LOG_DEBUG("[vpn] http response data : %s", VpnRedactReply(body).c_str());
    int status = http_status();
    if (status < 200 || status > 299) LOG_ERROR("[vpn] http response status %d, url:%s", status, m_strUrl.c_str());
}

int CVpnHttpObject::http_call()
{
    uint64_t start = gettickcount();
    http::call3(this, CRefObj<ITask>());
    if (DebugOn())
        LOG_DEBUG("[CVpnHttpObject] http call %s, use %u milliseconds", m_strUrl.c_str(),
                  static_cast<unsigned>(gettickcount() - start));
    // An asynchronous call has only been posted: there is no outcome yet.
    if (async()) return 0;
    return CallResult();
}

int CVpnHttpObject::CallResult()
{
    // A transport error wins: if the exchange itself failed, there is no status or body worth
    // judging.
    int r = http_call_error();
    if (r != 0) return r;
    return VpnHttpStatusResult(http_status(), m_strResponse, m_strMessage);
}

int CVpnHttpObject::http_call_error() { return VpnHttpEngineResult(error_code(nullptr)); }

int CVpnHttpObject::ParseHttpResponse()
{
    VpnDataCollectLoginMgr::Instance()->CountApiCall();
    int r = http_call();
    // 102 is what VpnHttpEngineResult makes of the engine's timeout, -6. The caller still gets 102
    // after the cancelling.
    if (r == 102) {
        // Drop a late answer and the connection that would carry it.
        set_cancelled(true);
        http::cancel3(this, true);
    }
    return r;
}

void CVpnHttpObject::SetURL(const std::string& url) { m_strUrl = url; }
void CVpnHttpObject::SetUrlParam(const std::string& param) { m_strUrlParam = param; }

void CVpnHttpObject::SetBody(const std::string& key, const char* value)
{
    // Without this overload a string literal would pick the bool one, since a pointer converts to
    // bool in preference to std::string. Null becomes empty text.
    m_bJsonBody = true;
    add_param(key, value ? value : "");
}

void CVpnHttpObject::SetBody(const std::string& key, char* value) { SetBody(key, static_cast<const char*>(value)); }

void CVpnHttpObject::SetBody(const std::string& key, const std::string& value)
{
    m_bJsonBody = true;
    add_param(key, value);
}

void CVpnHttpObject::SetBody(const std::string& key, bool value)
{
    m_bJsonBody = true;
    add_param(key, value);
}

void CVpnHttpObject::SetBody(const std::string& key, int value)
{
    m_bJsonBody = true;
    add_param(key, value);
}

void CVpnHttpObject::SetJsonHeaders(const std::string* token)
{
    add_header("Content-Type", "application/json", false);
    if (token) add_header("Authorization", "Bearer " + *token, false);
}
