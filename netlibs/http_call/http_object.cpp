/*
 * Holds the common parts of a request object and the helper functions the engine calls on it.
 * Parameters become the request text, either as JSON or as url-encoded pairs, depending on the
 * content type. The URL is reduced to scheme, host and port, which keys the cookie cache and, with
 * the trust settings added, the connection cache. Default headers, the user agent and the id
 * counter are shared by the whole process.
 */
#include "netlibs/http_call/http_object.h"

#include <strings.h>

#include <json/json.h>

#include "base/json_util.h"
#include "base/urlcode.h"
#include "netlibs/http_call/cookie.h"
#include "netlibs/http_call/url_parts.h"
#include "netlibs/kwstream/tls_trust.h"

namespace http {

namespace {

std::string& user_agent_text()
{
    static std::string ua;
    return ua;
}

}  // namespace

// The constructor adds 1 to the value fetched, so the first request gets id 1.
std::atomic<uint64_t> ihttp_object3::s_id{0};

// ---- parameters ----

std::string parameters::item_to_string(const item& it)
{
    return it.first + "=" + url_encode(it.second.c_str()) + "&";
}

std::string parameters::to_string(const char* content_type) const
{
    // Letter case does not matter, but the type must be exactly this one to select JSON. JSON
    // values are all strings, and no parameters give an empty text, not an empty object. The other
    // form ends each pair with an ampersand, the last included: a=1&b=2&.
    if (content_type && ::strcasecmp(content_type, "application/json") == 0) {
        if (items_.empty()) return std::string();
        Json::Value doc(Json::objectValue);
        for (const auto& it : items_) doc[it.first] = it.second;
        return ZvStyledJson(doc);
    }
    std::string out;
    for (const auto& it : items_) out += item_to_string(it);
    return out;
}

// ---- ihttp_object3 ----

ihttp_object3::ihttp_object3()
    : seq_id_(static_cast<uint32_t>(s_id.fetch_add(1, std::memory_order_relaxed) + 1)),
      params_(new parameters)
{
}

ihttp_object3::~ihttp_object3()
{
    if (wait_event_) zovo::event_destroy(wait_event_);
}

const char* ihttp_object3::data()
{
    // The text is built once and kept, so parameters added after a non-empty result do not change
    // it. The returned pointer refers to this member and is good only while the string is
    // unchanged.
    if (!request_text_.empty()) return request_text_.c_str();
    std::string ct;
    // The request's own content type comes before the process-wide default.
    auto it = headers_.find("Content-Type");
    if (it != headers_.end()) {
        ct = it->second;
    } else {
        auto d = default_headers().find("Content-Type");
        if (d != default_headers().end()) ct = d->second;
    }
    request_text_ = params_->to_string(ct.c_str());
    return request_text_.c_str();
}

void ihttp_object3::add_param_string(const std::string& key, const std::string& value)
{
    params_->add_item(key, value);
}

void ihttp_object3::add_header(const std::string& name, const std::string& value, bool global)
{
    (global ? default_headers() : headers_)[name] = value;
}

CRefObj<ITask> ihttp_object3::completion_task() const
{
    // The reference is copied under the lock, so the task stays alive for the caller even if
    // another thread replaces it meanwhile.
    std::lock_guard<std::mutex> g(task_lock_);
    return task_;
}

void ihttp_object3::set_completion_task(CRefObj<ITask> t)
{
    std::lock_guard<std::mutex> g(task_lock_);
    task_ = std::move(t);
}

void ihttp_object3::set_wait_event(zovo::event_t* e)
{
    // The object owns its event: a replaced one is destroyed here and the last one in the
    // destructor. Setting the same event again must not destroy it.
    if (wait_event_ && wait_event_ != e) zovo::event_destroy(wait_event_);
    wait_event_ = e;
}

// ---- call_class ----

const char* call_class::message(const char* text)
{
    // Reads and writes in one: a null or empty text leaves the stored message as it is and just
    // returns it.
    if (text && *text) message_ = text;
    return message_.c_str();
}

int call_class::error_code(int* code)
{
    if (code) error_code_ = *code;
    return error_code_;
}

// ---- library functions ----

std::string get_chost(const std::string& url)
{
    if (url.empty()) return std::string();
    url_parts u = split_url(url);
    // The port is always spelled out, so https on host a gives the same key with port 443 written
    // or left out.
    std::string key = u.scheme + "://" + u.host;
    if (!u.port.empty())
        key += ":" + u.port;
    else
        key += u.scheme == "https" ? ":443" : ":80";
    return key;
}

std::string get_host(ihttp_object3* req)
{
    if (!req) return std::string();
    const char* u = req->url();
    return u ? get_chost(u) : std::string();
}

std::string connection_key(ihttp_object3* req)
{
    std::string key = get_host(req);
    // Connections are reused by key alone, so requests with different trust settings must get
    // different keys.
    if (req && req->trust()) key += "|" + req->trust()->key();
    return key;
}

void set_user_agent(const char* ua) { user_agent_text() = ua ? ua : ""; }

const std::string& user_agent() { return user_agent_text(); }

const char* str_error(int code)
{
    // An HTTP status such as 404, which the engine also stores as an error code, gets the default
    // text.
    switch (code) {
    case 0: return "ok";
    case -1: return "net error";
    case -4: return "invalid argument";
    case -6: return "net timeout";
    case -7: return "invalid ssl";
    case -8: return "invalid response";
    case -9: return "peer close connection";
    case -11: return "bad client ca";
    case -12: return "peer refused";
    default: return "unkown error";
    }
}

void close(const std::string&) {}

header_map& default_headers()
{
    static header_map m;
    return m;
}

void cookie_set(ihttp_object3* req, const std::string& set_cookie)
{
    // Keyed without the trust part, so requests to one origin share cookies whatever their trust
    // settings.
    g_host_cookie_cache.set_data(get_host(req), set_cookie);
}

void cookie_set(const std::string& host_or_url, const std::string& set_cookie)
{
    g_host_cookie_cache.set_data(get_chost(host_or_url), set_cookie);
}

void cookie_get(ihttp_object3* req, std::string& out)
{
    // Emptied first so that nothing the caller's string held before is taken for a cookie.
    out.clear();
    g_host_cookie_cache.get_data(get_host(req), out);
}

void cookie_get(const std::string& host_or_url, std::string& out)
{
    out.clear();
    g_host_cookie_cache.get_data(get_chost(host_or_url), out);
}

}  // namespace http
