#include "netlibs/http_call/http_callmgr.h"

#include "base/logger/flogger.h"
#include "netbase/ipaddress.h"
#include "netlibs/http_call/redact.h"
#include "netlibs/http_call/url_parts.h"

namespace http {

namespace {

http_callmgr* g_http_callmgr = nullptr;
CMutexLock g_init_lock{"http init"};

constexpr unsigned kReasonBadServerCert = 57395;  // the TLS stream's failed certificate check

}  // namespace

http_callmgr* callmgr() { return g_http_callmgr; }

http_callmgr::http_callmgr() : factory_(make_socket_stack) {}

void http_callmgr::set_stack_factory(stack_factory f)
{
    std::lock_guard<std::mutex> g(factory_lock_);
    factory_ = f ? std::move(f) : stack_factory(make_socket_stack);
}

http_callmgr::~http_callmgr() { stop(); }

void http_callmgr::start()
{
    // Every call3 runs this, from any caller's thread.
    CAutoLock g(run_lock_);
    stopping_ = false;
    reactor_.SetName("http_call");
    reactor_.Run(1);
}

void http_callmgr::stop()
{
    CAutoLock run(run_lock_);
    // Streams dropped from here on report their loss while they are being
    // destroyed: nothing may be posted that would hold them past that.
    stopping_ = true;
    reactor_.Stop();
    std::list<CRefObj<connection>> old;
    {
        CAutoLock g(list_lock_);
        old.swap(cache_);
    }
    // The worker is gone, so its pending loss handling never runs: a request
    // still on a connection holds its time-out task, which holds the request
    // and the connection back, and the stack would outlive the engine.
    for (auto& c : old) {
        kill_timeout(c->take_current().get());
        for (auto& w : c->take_waiting()) kill_timeout(w.get());
    }
    old.clear();
}

size_t http_callmgr::cached_connections()
{
    CAutoLock g(list_lock_);
    return cache_.size();
}

void http_callmgr::post_task(ITask* task)
{
    CRefObj<ITask> t(task);
    reactor_.SetTimer(t.get(), 0, true);
}

void http_callmgr::post(CRefObj<ihttp_object3> req)
{
    post_task(ITaskBind(&http_callmgr::call, this, req));
}

void http_callmgr::send(CRefObj<ihttp_object3> req)
{
    zovo::event_t* e = zovo::event_create(false, false);
    req->set_wait_event(e);
    const long wait_ms = static_cast<long>(req->timeout());
    // The time-out is decided on the reactor, in turn with the request's own
    // events: the connection's idle limit equals the time-out and closes it
    // a moment after, and a caller that wakes late would otherwise read that
    // loss instead of its time-out. The caller's own wait below is the same
    // length and stands in when the reactor is late.
    CRefObj<ITask> expiry;
    if (e && wait_ms >= 0) {
        expiry = CRefObj<ITask>(ITaskBind(&http_callmgr::expire_wait, this, req));
        reactor_.SetTimer(expiry.get(), static_cast<uint64_t>(wait_ms), true);
    }
    post(req);
    int rc = e ? zovo::event_timedwait(e, wait_ms) : -1;
    {
        // From here the object is the caller's again: the engine may still run
        // this request to its end but writes nothing more into it. What the
        // caller writes and the release are one step under the lock, so no
        // engine write falls between them.
        std::lock_guard<std::mutex> g(req->result_lock());
        if (!req->released()) {
            if (!req->wait_ended()) {
                req->set_wait_ended();
                int code = rc == -1 ? kHttpWaitFailed : kHttpTimeout;
                req->error_code(&code);
                if (code == kHttpTimeout) req->message(str_error(code));
            }
            req->release_locked();
        }
    }
    // Only now: until the caller has the object back, the reactor's time-out
    // must still come before a close that a caller held up after its wait
    // would otherwise let in.
    if (expiry) reactor_.KillTimer(expiry.get());
    if (CRefObj<ITask> task = req->completion_task()) task->Done();
}

void http_callmgr::expire_wait(CRefObj<ihttp_object3> req)
{
    std::lock_guard<std::mutex> g(req->result_lock());
    if (req->released() || req->wait_ended()) return;
    req->set_wait_ended();
    int code = kHttpTimeout;
    req->error_code(&code);
    req->message(str_error(code));
    req->release_locked();
    if (req->wait_event()) zovo::event_set(req->wait_event());
}

void http_callmgr::write_error(ihttp_object3* req, int code, bool with_message)
{
    result_writer w(req);
    if (!w.writable()) return;
    req->error_code(&code);
    if (with_message) req->message(str_error(code));
}

void http_callmgr::finish(http_call_item* item)
{
    ihttp_object3* req = item->request();
    ihttp_object3* root = req->root();
    if (!root->async()) {
        std::lock_guard<std::mutex> g(root->result_lock());
        if (root->released() || root->wait_ended()) return;
        root->set_wait_ended();
        if (root->wait_event()) zovo::event_set(root->wait_event());
        return;
    }
    item->invoke();
}

void http_callmgr::call(CRefObj<ihttp_object3> req) { call_attempt(std::move(req), 0); }

void http_callmgr::call_attempt(CRefObj<ihttp_object3> req, int attempt)
{
    CRefObj<http_call_item> item(new http_call_item(req.get()));
    item->set_attempt(attempt);
    if (req->cancelled() || req->root()->released()) {
        // Nobody waits for it any more: neither send it nor touch the object.
        LOG_DEBUG("[http::call3][%u] dropped, its caller is gone", req->seq_id());
        if (req->cancelled()) finish(item.get());
        return;
    }
    CRefObj<connection> c = get_connection(req.get());
    if (c) {
        LOG_DEBUG("[http::call3] id:%u use old connection : %s", req->seq_id() & 0xFFFF, c->key().c_str());
        item->set_reused(true);
    } else {
        LOG_DEBUG("[http::call3][%u] create new connection : %s", req->seq_id() & 0xFFFF, get_host(req.get()).c_str());
        item->set_reused(false);
        c = make_connection(req.get());
    }
    if (!c) {
        // The error is written (-4 for an invalid URL): end the call now
        // rather than leave a synchronous caller to its time-out.
        finish(item.get());
        return;
    }
    {
        CAutoLock g(timer_lock_);
        if (!c->stream()->IsConnect()) add_timeout(item, c);
    }
    c->post(item);
}

CRefObj<connection> http_callmgr::get_connection(ihttp_object3* req)
{
    if (req->own_connection() || !req->pinned_certificate().empty() || req->peer_check()) return CRefObj<connection>();
    std::string key = connection_key(req);
    CAutoLock g(list_lock_);
    for (auto& c : cache_)
        if (c->key() == key && !c->own_connection() && !c->closed()) return c;
    return CRefObj<connection>();
}

CRefObj<connection> http_callmgr::make_connection(ihttp_object3* req)
{
    const char* u = req->url();
    std::string url = u ? u : "";
    url_parts parts = split_url(url);
    if (url.empty() || parts.host.empty()) {
        LOG_ERROR("[%s] invalid url param", redact_url(url).c_str());
        write_error(req, kHttpInvalidArgument, true);
        return CRefObj<connection>();
    }
    bool https = parts.scheme == "https";
    int port = Safe_ToInteger<int>(parts.port, https ? 443 : 80);
    if (port <= 0 || port > 65535) {
        LOG_ERROR("[%s] invalid url param", redact_url(url).c_str());
        write_error(req, kHttpInvalidArgument, true);
        return CRefObj<connection>();
    }
    stack_request sr;
    sr.req = req;
    sr.host = parts.host;
    sr.target = parts.host;
    if (const char* ip = req->ip()) {
        talk_base::IPAddress a;
        if (talk_base::IPFromString(ip, &a) && !talk_base::IPIsAny(a)) sr.target = ip;
    }
    sr.port = port;
    sr.https = https;
    sr.key = connection_key(req);
    sr.own_connection = req->own_connection() || !req->pinned_certificate().empty() || req->peer_check();
    stack_factory f;
    {
        std::lock_guard<std::mutex> g(factory_lock_);
        f = factory_;
    }
    int err = kHttpInvalidArgument;
    CRefObj<connection> c = f ? f(*this, sr, err) : CRefObj<connection>();
    if (!c && err == kHttpOk) err = kHttpInvalidArgument;
    write_error(req, err, true);
    if (!c) return c;
    CAutoLock g(list_lock_);
    cache_.push_back(c);
    return c;
}

void http_callmgr::add_timeout(CRefObj<http_call_item> item, CRefObj<connection> c)
{
    uint64_t ms = item->request()->timeout();
    CRefObj<ITask> t(ITaskBind(&http_callmgr::item_timeout, this, item, c));
    item->timer_task() = t;
    reactor_.SetTimer(t.get(), ms, true);
}

void http_callmgr::kill_timeout(http_call_item* item)
{
    if (!item) return;
    CRefObj<ITask> t = std::move(item->timer_task());
    if (t) reactor_.KillTimer(t.get());
}

void http_callmgr::on_kill_timeout(http_call_item* item) { kill_timeout(item); }

void http_callmgr::item_timeout(CRefObj<http_call_item> item, CRefObj<connection> c)
{
    {
        CAutoLock g(timer_lock_);
        item->set_timed_out();
        write_error(item->request(), kHttpTimeout, true);
        item->timer_task().reset();
    }
    c->stream()->Disconnect(0);
}

void http_callmgr::on_connected(connection* c)
{
    if (CRefObj<http_call_item> cur = c->current()) kill_timeout(cur.get());
    for (const auto& w : c->waiting()) kill_timeout(w.get());
}

void http_callmgr::on_disconnected(connection* c, unsigned reason)
{
    if (stopping_) return;
    post_task(ITaskBind(&http_callmgr::do_disconnected, this, CRefObj<connection>(c), reason));
}

void http_callmgr::do_disconnected(CRefObj<connection> c, unsigned reason)
{
    CRefObj<http_call_item> item = c->current();
    kill_timeout(item.get());
    post_task(ITaskBind(&http_callmgr::remove_connection, this, c));
    if (!item || item->state() == http_call_item::kComplete) return;
    ihttp_object3* req = item->request();
    // A reply whose body runs until the close is complete now.
    if (item->finish_at_close()) {
        on_completed(c.get(), item);
        return;
    }
    // A kept connection the server had already closed: send the request once
    // more, unseen by its caller, as long as nothing of the reply came and
    // the caller still waits for it.
    if (item->reused() && !item->reply_started() && !item->timed_out() && item->attempt() == 0 &&
        !req->cancelled() && !req->root()->released() && !req->own_connection()) {
        LOG_INFO("[http::call3][%u] kept connection lost before the reply, sending again", req->seq_id());
        item->set_reissue(true);
        return;
    }
    int error = !req->peer_refusal().empty() ? kHttpPeerRefused
                : reason == kReasonBadServerCert ? kHttpBadClientCa
                : item->reply_failed()           ? kHttpInvalidResponse
                                                 : kHttpNetError;
    LOG_INFO("[http::call3][%u] disconnected, error( %d )", req->seq_id(), reason);
    {
        result_writer w(req);
        if (w.writable()) {
            if (reason != kReasonBadServerCert) req->external_error_code(&reason);
            if (!item->timed_out()) {
                req->error_code(&error);
                req->message(str_error(error));
            }
        }
    }
    if (!req->root()->async()) {
        finish(item.get());
        return;
    }
    if (req->follow_up()) return;
    finish(item.get());
}

void http_callmgr::remove_connection(CRefObj<connection> c)
{
    {
        CAutoLock g(list_lock_);
        cache_.remove(c);
    }
    CRefObj<http_call_item> cur = c->take_current();
    if (cur) {
        kill_timeout(cur.get());
        if (cur->reissue()) call_attempt(cur->request(), cur->attempt() + 1);
    }
    for (auto& w : c->take_waiting()) {
        kill_timeout(w.get());
        call_attempt(w->request(), w->attempt());
    }
}

void http_callmgr::on_completed(connection*, CRefObj<http_call_item> item)
{
    ihttp_object3* req = item->request();
    int status = item->status_code();
    item->save_cookies();
    // A reply to a request whose body is withheld is withheld as well.
    const std::string content = req->loggable_body()
                                    ? redact_body(item->response().Body())
                                    : "[" + std::to_string(item->response().Body().size()) + " bytes withheld]";
    LOG_DEBUG("[http::call3][%u] url:%s, status code:%d, content:%s", req->seq_id(),
              shown_url(req->url(), req->loggable_body()).c_str(), status, content.c_str());
    if (status >= 300 && status <= 399 && req->follow_redirect() && redirect_item(nullptr, item.get())) return;
    {
        result_writer w(req);
        if (w.writable()) {
            req->set_http_status(status);
            int error = status >= 200 && status <= 299 ? kHttpOk : status;
            req->error_code(&error);
            if (error == kHttpOk) req->message(str_error(error));
            req->parse(item->response().Body());
        }
    }
    finish(item.get());
}

bool http_callmgr::redirect_item(connection*, http_call_item* item)
{
    std::string location = item->location();
    if (location.empty()) return false;
    ihttp_object3* req = item->request();
    std::string from = req->url();
    std::string to = resolve_location(from, location);
    auto* prev = dynamic_cast<refer_object3*>(req);
    int hops = prev ? prev->hops() + 1 : 1;
    if (hops > kMaxRedirects) {
        LOG_WARN("[http::call3][%u] more than %d redirects, not following", req->seq_id(), kMaxRedirects);
        return false;
    }
    if (split_url(from).scheme == "https" && split_url(to).scheme != "https") {
        LOG_WARN("[http::call3][%u] redirect from https to %s refused", req->seq_id(), redact_url(to).c_str());
        return false;
    }
    LOG_DEBUG("[http::call3][%u] Redirect to url(%s)", req->seq_id(), redact_url(to).c_str());
    CRefObj<refer_object3> follow(new refer_object3(to, req));
    follow->set_timeout(req->timeout());
    follow->set_completion_task(req->completion_task());
    follow->set_own_connection(req->own_connection());
    follow->set_peer_check(req->peer_check());
    follow->set_trust(req->trust());
    follow->set_url_query_always(req->url_query_always());
    follow->SetMothod(req->method());
    bool same_origin = get_chost(to) == get_chost(from);
    for (const auto& [name, value] : req->headers()) {
        // Credentials are for the origin they were given to.
        if (!same_origin && is_secret_header(name)) continue;
        follow->headers()[name] = value;
    }
    post(CRefObj<ihttp_object3>(follow.get()));
    return true;
}

void http_callmgr::post_cancel(CRefObj<ihttp_object3> req)
{
    post_task(ITaskBind(&http_callmgr::do_cancel, this, req));
}

void http_callmgr::do_cancel(CRefObj<ihttp_object3> req)
{
    ihttp_object3* target = req->follow_up() ? req->follow_up() : req.get();
    target->set_cancelled(true);
    std::string key = connection_key(target);
    std::list<CRefObj<connection>> conns;
    {
        CAutoLock g(list_lock_);
        LOG_DEBUG("[http::call3][%u] %s be canceled", target->seq_id(),
                  shown_url(target->url(), target->loggable_body()).c_str());
        for (auto& c : cache_)
            if (c->key() == key) conns.push_back(c);
    }
    // Outside the list lock: a cancel in flight closes the stream, whose loss
    // handling takes that lock again.
    for (auto& c : conns) c->cancel(target);
}

// ---- entry points ----

void initialize()
{
    CAutoLock g(g_init_lock);
    if (!g_http_callmgr) g_http_callmgr = new http_callmgr;
    g_http_callmgr->start();
}

void uninitialize()
{
    CAutoLock g(g_init_lock);
    if (g_http_callmgr) g_http_callmgr->stop();
}

void call3(ihttp_object3* req, CRefObj<ITask> task)
{
    http_callmgr* m = g_http_callmgr;
    if (!m || !req) return;
    m->start();
    LOG_DEBUG("[http::call3][%u] new call:%s, async=%d", req->seq_id(), shown_url(req->url(), req->loggable_body()).c_str(),
              req->async() ? 1 : 0);
    req->set_completion_task(std::move(task));
    if (req->async())
        m->post(CRefObj<ihttp_object3>(req));
    else
        m->send(CRefObj<ihttp_object3>(req));
}

void cancel3(ihttp_object3* req, bool post)
{
    http_callmgr* m = g_http_callmgr;
    if (!m || !req) return;
    if (post) {
        m->post_cancel(CRefObj<ihttp_object3>(req));
    } else {
        m->do_cancel(CRefObj<ihttp_object3>(req));
    }
}

}  // namespace http
