// One attempt of one request on one connection (its request bytes and its
// reply parser), and the follow-up request that continues a redirected one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/reference.h"
#include "base/task.h"
#include "netlibs/http_call/http_object.h"
#include "netlibs/httpparser/httpparser.h"

namespace http {

class http_call_item : public IReference, public CReference {
public:
    ZV_IMPLEMENT_REFERENCE

    enum : int32_t { kNotSent = 0, kAwaiting = 2, kComplete = 3 };

    class responsehandler : public CRespondHandler {
    public:
        explicit responsehandler(http_call_item* item) : item_(item) {}
        bool OnReceiveHeader(const char* name, const char* value) override;
        void OnReceiveHeaderComplete() override;
        bool OnReceiveContent(const char* data, unsigned long len, const char** out) override;
        // Set by the item when its request streams its body.
        void set_sink(std::shared_ptr<body_sink> s) { sink_ = std::move(s); }

    private:
        [[maybe_unused]] http_call_item* item_;
        std::shared_ptr<body_sink> sink_;
    };

    explicit http_call_item(ihttp_object3* request);
    ~http_call_item() override;

    // The request bytes; moves the item to the awaiting state.
    std::string generate_request();
    // Feeds reply bytes; bytes after the end of the reply are not used.
    void recv_response(const char* data, size_t len);
    // The connection closed: completes a reply whose body runs until the close.
    bool finish_at_close();
    // Runs the completion task unless the request was cancelled.
    void invoke();
    void save_cookies();
    std::string location() const;

    ihttp_object3* request() const { return request_.get(); }
    int32_t state() const { return state_; }
    bool reused() const { return reused_; }
    void set_reused(bool v) { reused_ = v; }
    // Attempts of the request before this one (a transparent re-send counts).
    int attempt() const { return attempt_; }
    void set_attempt(int n) { attempt_ = n; }
    CRefObj<ITask>& timer_task() { return timer_task_; }
    // The item's own connect timer fired (its request keeps -6).
    bool timed_out() const { return timed_out_; }
    void set_timed_out() { timed_out_ = true; }
    // The connection was lost before any reply byte: send the request again.
    bool reissue() const { return reissue_; }
    void set_reissue(bool v) { reissue_ = v; }
    // Some byte of the reply arrived.
    bool reply_started() const { return reply_bytes_ > 0; }
    // The reply could not be parsed (a limit, a malformed header or length).
    bool reply_failed() const { return parser_.Failed(); }
    const std::string& reply_error() const { return parser_.Error(); }
    int status_code() const { return handler_.StatusCode(); }
    const responsehandler& response() const { return handler_; }
    const std::string& host_text() const { return host_text_; }
    const std::string& path() const { return path_; }

private:
    void complete();

    CRefObj<ihttp_object3> request_;
    CRefObj<ITask> timer_task_;
    bool reused_ = false;
    int32_t state_ = kNotSent;
    responsehandler handler_{this};
    CHttpParser parser_{&handler_};
    std::string host_text_;
    std::string path_;
    std::string query_;
    std::string data_text_;
    int attempt_ = 0;
    uint64_t reply_bytes_ = 0;
    bool timed_out_ = false;
    bool reissue_ = false;
};

// Continues a redirected request at the Location it was sent to.
class refer_object3 : public ihttp_object3, public CReference {
public:
    ZV_IMPLEMENT_REFERENCE

    // location must be absolute (resolved against the request URL first).
    refer_object3(const std::string& location, ihttp_object3* redirected);
    ~refer_object3() override;

    const char* url() override { return url_.c_str(); }
    const char* data() override;
    call_method method() override { return redirected_->method(); }
    const char* ip() override;
    void set_http_status(int s) override { redirected_->set_http_status(s); }
    int http_status() override { return redirected_->http_status(); }
    void parse(const std::string& body) override;
    const char* message(const char* text) override { return redirected_->message(text); }
    int error_code(int* code) override { return redirected_->error_code(code); }
    ihttp_object3* root() override { return redirected_->root(); }

    ihttp_object3* redirected() const { return redirected_.get(); }
    // Redirects followed to reach this request (1 for the first follow-up).
    int hops() const { return hops_; }

private:
    std::string url_;
    std::string data_text_;
    CRefObj<ihttp_object3> redirected_;
    int hops_ = 1;
};

template <class T>
T Safe_ToInteger(const std::string& text, T def);
template <>
int Safe_ToInteger<int>(const std::string& text, int def);
template <class T, class S>
T Safe_Convert(const S& text);
template <>
int Safe_Convert<int, std::string>(const std::string& text);

}  // namespace http
