/*
 * Builds the bytes of a request, parses its reply and copies the result into the request object.
 * generate_request comes first and sets the awaiting state; recv_response then feeds the parser,
 * which fills handler_, until complete() publishes status, headers and body. finish_at_close
 * covers replies that end with the connection. When the reply redirects, a refer_object3 takes
 * over with the new URL and forwards results down the chain to the request that began it.
 */
#include "netlibs/http_call/http_call_item.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/logger/flogger.h"
#include "netlibs/http_call/redact.h"
#include "netlibs/http_call/request_writer.h"
#include "netlibs/http_call/url_parts.h"

namespace http {

// ---- helpers ----

template <>
int Safe_Convert<int, std::string>(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
    int64_t v = 0;
    bool any = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        any = true;
        // Stops growing once past 2147483648, so v cannot overflow: "99999999999" stays at
        // 9999999999 and is clamped below.
        if (v <= int64_t(INT_MAX) + 1) v = v * 10 + (text[i] - '0');
    }
    // Text without digits, such as "abc" or "-", gives 0, while "12px" gives 12.
    if (!any) return 0;
    // Negated as 64 bits, so 2147483648 becomes INT_MIN exactly.
    if (neg) return v > int64_t(INT_MAX) + 1 ? INT_MIN : static_cast<int>(-v);
    return v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

// def stands in for empty text only; "abc" still gives 0.
template <>
int Safe_ToInteger<int>(const std::string& text, int def)
{
    if (text.empty()) return def;
    return Safe_Convert<int, std::string>(text);
}

// ---- response handler ----

bool http_call_item::responsehandler::OnReceiveHeader(const char* name, const char* value)
{
    return CRespondHandler::OnReceiveHeader(name, value);
}

void http_call_item::responsehandler::OnReceiveHeaderComplete()
{
    if (!sink_) return;
    const char* length = Header("Content-Length", 0);
    // A length of -1 tells the sink that the reply declared none.
    sink_->begin(StatusCode(), length ? static_cast<int64_t>(std::strtoll(length, nullptr, 10)) : -1);
}

bool http_call_item::responsehandler::OnReceiveContent(const char* data, unsigned long len, const char** out)
{
    // With a sink, body bytes go there instead of to the base handler.
    if (!sink_) return CRespondHandler::OnReceiveContent(data, len, out);
    sink_->write(data, len);
    if (out) *out = data + len;
    return true;
}

// ---- call item ----

http_call_item::http_call_item(ihttp_object3* request) : request_(request)
{
    const char* u = request ? request->url() : nullptr;
    url_parts parts = split_url(u ? u : "");
    path_ = parts.path;
    query_ = parts.query;
    host_text_ = parts.host;
    if (!parts.port.empty()) host_text_ += ":" + parts.port;
    // A redirect's follow-up streams into the sink of the request it continues.
    if (request) {
        if (std::shared_ptr<body_sink> sink = request->root()->sink()) {
            // Starts from the current limits so that only max_body changes, to the sink's cap.
            HttpParserLimits limits = parser_.Limits();
            limits.max_body = static_cast<size_t>(sink->cap());
            parser_.SetLimits(limits);
            handler_.set_sink(std::move(sink));
        }
    }
}

http_call_item::~http_call_item() = default;

std::string http_call_item::generate_request()
{
    LOG_DEBUG("[http::call3] call send_request @ %d", 4148);
    request_text t = write_request(request_.get(), path_, query_, host_text_, data_text_);
    state_ = kAwaiting;
    LOG_INFO("[http::call3][%u]%s", request_->seq_id(), redact_message(t.log_line).c_str());
    if (request_->loggable_body()) {
        LOG_DEBUG("[http::call3][%u]%s", request_->seq_id(), redact_message(t.wire).c_str());
    } else {
        const size_t end = t.wire.find("\r\n\r\n");
        // The 4 keeps the blank line in the head. With 120 head bytes and 30 of body, the log
        // shows 120 and reports 30 withheld.
        const size_t head = end == std::string::npos ? t.wire.size() : end + 4;
        std::string shown = t.wire.substr(0, head);
        // A GET carries its data in the query: withheld as a body would be.
        const size_t line_end = shown.find("\r\n");
        const size_t q = shown.find('?');
        // The "?" must lie in the request line; one in a later header is no query.
        if (request_->method() == HTTP_GET && q != std::string::npos && q < line_end) {
            // Finds the space before the version, so "GET /a?k=v HTTP/1.1" is logged as "GET
            // /a?[query withheld] HTTP/1.1".
            const size_t version = shown.rfind(' ', line_end);
            if (version != std::string::npos && version > q) shown.replace(q, version - q, "?[query withheld]");
        }
        LOG_DEBUG("[http::call3][%u]%s[%zu body bytes withheld]", request_->seq_id(), redact_message(shown).c_str(),
                  t.wire.size() - head);
    }
    return std::move(t.wire);
}

void http_call_item::recv_response(const char* data, size_t len)
{
    reply_bytes_ += len;
    const char* p = data;
    const char* end = data + len;
    for (;;) {
        const char* at = parser_.Render(p, static_cast<unsigned long>(end - p));
        // An unfinished reply returns here, and the parser continues from its state on the next
        // call.
        if (parser_.Failed() || parser_.State() < CHttpParser::kComplete) return;
        int status = handler_.StatusCode();
        // 101 is final, since the connection then changes protocol.
        if (status >= 100 && status < 200 && status != 101) {
            // An interim reply: the final one follows on the same connection.
            handler_.Clear();
            parser_.Reset();
            if (at >= end) return;
            // One buffer may hold a 100 and then a 200: the next round parses from where the first
            // ended.
            p = at;
            continue;
        }
        complete();
        return;
    }
}

bool http_call_item::finish_at_close()
{
    // An item already completed returns false, so a later close does not complete it twice.
    if (state_ != kAwaiting || !parser_.Finish()) return false;
    complete();
    return true;
}

void http_call_item::complete()
{
    // Set before the writable check, so the item ends even when the request takes no result.
    state_ = kComplete;
    result_writer w(request_.get());
    if (!w.writable()) return;
    request_->set_http_status(handler_.StatusCode());
    header_map& rh = request_->response_headers();
    for (const auto& [name, value] : handler_.Headers()) rh[name] = value;  // the later of two wins
    request_->set_content(handler_.Body());
    auto cc = rh.find("Cache-Control");
    if (cc != rh.end()) request_->set_cache_control(cc->second);
}

void http_call_item::invoke()
{
    if (request_->cancelled()) return;
    CRefObj<ITask> task = request_->completion_task();
    if (!task) return;
    LOG_DEBUG("[http::call3][%u] end with %s", request_->seq_id(),
              shown_url(request_->url(), request_->loggable_body()).c_str());
    task->Done();
}

void http_call_item::save_cookies()
{
    for (int i = 0;; ++i) {
        // The header may repeat, so the index advances until Header returns null.
        const char* v = handler_.Header("Set-Cookie", i);
        if (!v) break;
        cookie_set(request_.get(), v);
    }
}

std::string http_call_item::location() const
{
    const char* v = handler_.Header("Location", 0);
    return v ? v : std::string();
}

// ---- redirect follow-up ----

refer_object3::refer_object3(const std::string& location, ihttp_object3* redirected) : redirected_(redirected)
{
    // A plain request leaves hops_ at 1; following a follow-up with 1 gives 2.
    if (auto* prev = dynamic_cast<refer_object3*>(redirected)) hops_ = prev->hops() + 1;
    size_t q = location.find('?');
    if (redirected->method() != HTTP_GET || q == std::string::npos) {
        url_ = location;
        const char* d = redirected->data();
        data_text_ = d ? d : "";
    } else {
        url_ = location.substr(0, q);
        data_text_ = location.substr(q + 1);
    }
    redirected->set_follow_up(this);
}

refer_object3::~refer_object3()
{
    // A newer follow-up may have taken the slot, so it is cleared only if it still points here.
    if (redirected_->follow_up() == this) redirected_->set_follow_up(nullptr);
}

const char* refer_object3::data()
{
    // A GET Location ending in a bare "?" leaves this empty and falls back to the earlier data.
    if (!data_text_.empty()) return data_text_.c_str();
    return redirected_->data();
}

const char* refer_object3::ip()
{
    url_parts mine = split_url(url_);
    const char* ru = redirected_->url();
    url_parts theirs = split_url(ru ? ru : "");
    // A preset address holds only for its own host, so a redirect to another host drops it.
    return mine.host == theirs.host ? redirected_->ip() : nullptr;
}

void refer_object3::parse(const std::string& body)
{
    // Content is stored before parsing, and each follow-up repeats this on the request it
    // continues.
    redirected_->set_content(body);
    redirected_->parse(body);
}

}  // namespace http
