// The request objects of the HTTP engine: what one exchange asks for (URL,
// method, headers, parameters, call settings) and what it got back (status,
// reply headers, body, error code), plus the library's process-wide helpers
// (server keys, user agent, error texts, default headers, cookie access).
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <functional>
#include <string>
#include <utility>

#include "base/event.h"
#include "base/reference.h"
#include "base/task.h"

// Proxy settings of one request. Nothing fills them: every request connects directly.
class CTlsTrust;

struct PROXY_INFO {
    std::string host;
    std::string port;
    std::string user;
    std::string password;
    std::string extra;  // copied with the record, read by nothing
    std::string type;   // "1" HTTP, "2" SOCKS5, "3" SOCKS4; empty or "0" none

    bool is_proxy() const { return !type.empty() && type != "0" && !host.empty() && !port.empty(); }
};

namespace http {

enum call_method : int32_t {
    HTTP_GET = 0,
    HTTP_POST = 1,
    HTTP_PUT = 2,
    HTTP_DELETE = 3,
    HTTP_PATCH = 4,
};

// The ordered parameter list that becomes a form text or a JSON body.
class parameters : public IReference, public CReference {
public:
    ZV_IMPLEMENT_REFERENCE
    using item = std::pair<std::string, std::string>;

    void add_item(const std::string& key, const std::string& value) { items_.emplace_back(key, value); }
    std::string to_string(const char* content_type) const;
    static std::string item_to_string(const item& it);
    const std::list<item>& items() const { return items_; }

private:
    std::list<item> items_;
};

using header_map = std::map<std::string, std::string>;

// Takes a reply's body as it arrives instead of the request keeping it (a
// download straight to a file), on the engine's thread. begin() opens each
// reply of the exchange (an interim or redirect reply, a request sent again,
// then the final one); the bytes that follow belong to the latest.
class body_sink {
public:
    virtual ~body_sink() = default;
    // content_length: -1 when the reply names none.
    virtual void begin(int status, int64_t content_length) = 0;
    virtual void write(const char* data, size_t len) = 0;
    // The longest body taken: a reply that announces or sends more fails
    // (as an invalid response) instead of the engine's usual body limit.
    virtual uint64_t cap() const = 0;
};

class ihttp_object : public virtual IReference {
public:
    ~ihttp_object() override = default;

    virtual const char* url() = 0;
    virtual int bind() { return 0; }
    virtual const char* data() { return nullptr; }
    // False for a request whose body names the user (a phone number, a
    // one-time code): its log lines then give only the body's size.
    virtual bool loggable_body() { return true; }
    virtual call_method method() { return method_; }
    virtual void SetMothod(call_method m) { method_ = m; }
    virtual std::string file_content_type() { return std::string(); }
    // A fixed server address to connect to instead of resolving the URL host.
    virtual const char* ip() { return nullptr; }
    virtual std::string user_agent() { return std::string(); }
    virtual const std::string& content() const { return content_; }
    virtual void set_content(const std::string& c) { content_ = c; }
    virtual void set_cache_control(const std::string&) {}
    virtual PROXY_INFO proxy() { return proxy_; }
    virtual void proxy(const PROXY_INFO& p) { proxy_ = p; }
    virtual void set_stream(CRefObj<IReference> s) { stream_ = std::move(s); }
    virtual CRefObj<IReference> get_stream() { return stream_; }
    virtual void set_http_status(int s) { http_status_ = s; }
    virtual int http_status() { return http_status_; }
    virtual void set_previous_ip(const char* ip) { previous_ip_ = ip ? ip : ""; }
    virtual const char* previous_ip() { return previous_ip_.c_str(); }

protected:
    std::string content_;
    CRefObj<IReference> stream_;
    PROXY_INFO proxy_;
    call_method method_ = HTTP_GET;
    int32_t http_status_ = 0;
    std::string previous_ip_;
};

class ihttp_object2 : public ihttp_object {
public:
    virtual void parse(const std::string& body) = 0;
    virtual const char* message(const char* text) = 0;
    virtual int error_code(int* code) = 0;
    virtual unsigned external_error_code(unsigned* code)
    {
        if (code) external_error_code_ = *code;
        return external_error_code_;
    }

protected:
    uint32_t external_error_code_ = 0;
};

// The level the engine drives.
class ihttp_object3 : public ihttp_object2 {
public:
    ihttp_object3();
    ~ihttp_object3() override;

    void parse(const std::string&) override {}
    const char* data() override;
    virtual void add_param_string(const std::string& key, const std::string& value);

    // Sets a request header, or a process-wide default header when global is true.
    void add_header(const std::string& name, const std::string& value, bool global);
    template <class T>
    void add_param(const std::string& key, const T& value)
    {
        std::ostringstream os;
        os << value;
        add_param_string(key, os.str());
    }

    bool async() const { return async_; }
    void set_async(bool v) { async_ = v; }
    bool own_connection() const { return own_connection_; }
    void set_own_connection(bool v) { own_connection_ = v; }
    bool follow_redirect() const { return follow_redirect_; }
    // PUT, PATCH and DELETE send the URL's query too (the daemon's requests
    // leave it out).
    bool url_query_always() const { return url_query_always_; }
    void set_url_query_always(bool v) { url_query_always_ = v; }
    // The DER form of the one certificate the server may present, held
    // against it instead of the chain and the name checks; such a request
    // has a connection of its own. Empty: the usual checks.
    const std::string& pinned_certificate() const { return pinned_certificate_; }
    void set_pinned_certificate(std::string der) { pinned_certificate_ = std::move(der); }
    // A trust of the caller's own that judges the server's certificate
    // (TLS only); requests share a connection only under the same trust.
    // Null: the process-wide checks.
    const std::shared_ptr<const CTlsTrust>& trust() const { return trust_; }
    void set_trust(std::shared_ptr<const CTlsTrust> t) { trust_ = std::move(t); }
    // Null: the body is kept in content(). Set before the request is made.
    const std::shared_ptr<body_sink>& sink() const { return sink_; }
    // Asked on the connected socket before a byte of the request is sent:
    // "" lets it go, any other text refuses the listening end (the request
    // fails with kHttpPeerRefused and that text). Such a request has a
    // connection of its own. Set before the request is made.
    using peer_check_fn = std::function<std::string(int socket)>;
    const peer_check_fn& peer_check() const { return peer_check_; }
    void set_peer_check(peer_check_fn f) { peer_check_ = std::move(f); }
    const std::string& peer_refusal() const { return peer_refusal_; }
    void set_peer_refusal(std::string why) { peer_refusal_ = std::move(why); }
    void set_sink(std::shared_ptr<body_sink> s) { sink_ = std::move(s); }
    bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }
    void set_cancelled(bool v) { cancelled_.store(v, std::memory_order_release); }
    uint64_t timeout() const { return timeout_; }
    void set_timeout(uint64_t ms) { timeout_ = ms; }
    CRefObj<ITask> completion_task() const;
    void set_completion_task(CRefObj<ITask> t);
    ihttp_object3* follow_up() const { return follow_up_.load(std::memory_order_acquire); }
    void set_follow_up(ihttp_object3* f) { follow_up_.store(f, std::memory_order_release); }
    zovo::event_t* wait_event() const { return wait_event_; }
    void set_wait_event(zovo::event_t* e);
    uint32_t seq_id() const { return seq_id_; }
    header_map& response_headers() { return response_headers_; }
    header_map& headers() { return headers_; }
    parameters* params() { return params_.get(); }

    // The request whose caller waits for the results: itself, or for a
    // redirect follow-up the request it continues.
    virtual ihttp_object3* root() { return this; }
    // A synchronous caller that stopped waiting (woken, or its wait ran out)
    // owns its object again: the engine writes nothing more into it. Results
    // are written under the root's result lock and only while not released.
    bool released() const { return released_.load(std::memory_order_acquire); }
    void release_to_caller()
    {
        std::lock_guard<std::mutex> g(result_lock_);
        release_locked();
    }
    // As release_to_caller, with the result lock held already: what the
    // caller's side writes last and the release are one step.
    void release_locked() { released_.store(true, std::memory_order_release); }
    std::mutex& result_lock() { return result_lock_; }
    // Under the result lock: a synchronous wait was ended once, by the engine
    // ending the request (its results are in) or by its time-out running out
    // on the engine's thread; nothing ends it a second time.
    bool wait_ended() const { return wait_ended_; }
    void set_wait_ended() { wait_ended_ = true; }

    static std::atomic<uint64_t> s_id;

protected:
    bool async_ = true;
    bool own_connection_ = false;
    bool follow_redirect_ = true;
    bool url_query_always_ = false;
    std::string pinned_certificate_;
    std::shared_ptr<const CTlsTrust> trust_;
    std::shared_ptr<body_sink> sink_;
    peer_check_fn peer_check_;
    std::string peer_refusal_;
    std::atomic<bool> cancelled_{false};
    uint64_t timeout_ = 30000;
    CRefObj<ITask> task_;
    std::atomic<ihttp_object3*> follow_up_{nullptr};
    zovo::event_t* wait_event_ = nullptr;
    std::string request_text_;
    uint32_t seq_id_ = 0;
    header_map response_headers_;
    CRefObj<parameters> params_;
    header_map headers_;
    std::atomic<bool> released_{false};
    bool wait_ended_ = false;
    std::mutex result_lock_;
    mutable std::mutex task_lock_;
};

class ihttp_object4 : public ihttp_object3 {};

// The concrete request class every web-API request derives from.
class call_class : public ihttp_object4, public CReference {
public:
    ZV_IMPLEMENT_REFERENCE
    const char* message(const char* text) override;
    int error_code(int* code) override;

protected:
    std::string message_;
    int32_t error_code_ = 0;
};

// Holds the root request's result lock; writable() is false once its caller
// has taken the object back.
class result_writer {
public:
    explicit result_writer(ihttp_object3* req) : root_(req->root()), guard_(root_->result_lock()) {}
    bool writable() const { return !root_->released(); }

private:
    ihttp_object3* root_;
    std::lock_guard<std::mutex> guard_;
};

// Server key of a URL: scheme "://" host ":" port (443 for "https", else 80).
std::string get_chost(const std::string& url);
std::string get_host(ihttp_object3* req);
// The key of the connections a request may use: its server key, and the
// trust it carries.
std::string connection_key(ihttp_object3* req);
void set_user_agent(const char* ua);
const std::string& user_agent();
const char* str_error(int code);
// The stop hook: the engine's connections end by themselves.
void close(const std::string& url);
header_map& default_headers();

void cookie_set(ihttp_object3* req, const std::string& set_cookie);
void cookie_set(const std::string& host_or_url, const std::string& set_cookie);
void cookie_get(ihttp_object3* req, std::string& out);
void cookie_get(const std::string& host_or_url, std::string& out);

// Engine error codes written into requests.
enum : int {
    kHttpOk = 0,
    kHttpNetError = -1,
    kHttpInvalidArgument = -4,
    kHttpTimeout = -6,
    kHttpInvalidSsl = -7,
    kHttpInvalidResponse = -8,
    kHttpPeerClose = -9,
    kHttpWaitFailed = -10,
    kHttpBadClientCa = -11,
    kHttpPeerRefused = -12,
};

}  // namespace http
