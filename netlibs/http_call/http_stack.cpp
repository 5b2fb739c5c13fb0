/*
 * Builds the stack of streams that one server connection runs on and starts connecting it. A
 * connect-type socket is wrapped by the idle-time handler, then by TLS for https, then by the
 * connection object; each layer decorates the one before, so the order of these steps fixes the
 * order of the layers.
 */
#include "netlibs/http_call/http_callmgr.h"

#include "base/logger/flogger.h"

#include "netlibs/kwstream/keepalive.h"
#include "netlibs/kwstream/sockconnector.h"
#include "netlibs/kwstream/sockstream.h"
#include "netlibs/kwstream/sslstream.h"

namespace http {

CRefObj<connection> make_socket_stack(http_callmgr& m, const stack_request& r, int& error)
{
    CRefObj<CSockStream> sock(new CSockStream(IBaseStream::StreamType_Connect));
    // A connection that receives nothing for the request's time-out is closed.
    IBaseStream* top = CPassiveKeepAliveHandler::Decorate(sock.get(), m.timer(), r.req->timeout(), nullptr);
    if (top && r.https) {
        CSSLStream* tls = StreamDecorator<CSSLStream>(top);
        if (tls) {
            tls->SetHostName(r.host.c_str());
            // A pinned certificate takes precedence: a trust set on the same request is then not
            // applied.
            if (!r.req->pinned_certificate().empty()) tls->SetPinnedCertificate(r.req->pinned_certificate());
            else if (r.req->trust()) tls->SetTrust(r.req->trust(), r.port);
        }
        top = tls;
    }
    CRefObj<connection> c = connection::decorate(top, &m, r.key, r.own_connection);
    if (!c) return c;
    c->set_socket(sock.get());
    LOG_DEBUG("[%s] domain=%s, server_address=%s", "make_connection", r.host.c_str(), r.target.c_str());
    bool ok = CSockConnector::Connect(sock.get(), r.target.c_str(), static_cast<unsigned short>(r.port), m.tracker(),
                                      IBaseStream::kNoTimeout, IBaseStream::kNoTimeout, IBaseStream::kNoTimeout);
    // When Connect returns false the connection is still returned, with error telling the caller;
    // the null return above leaves error untouched.
    error = ok ? kHttpOk : kHttpNetError;
    return c;
}

}  // namespace http
