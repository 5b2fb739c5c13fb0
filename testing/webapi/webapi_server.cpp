#include "testing/webapi/webapi_server.h"

namespace zv_test {

WebApiServer::WebApiServer() = default;

WebApiServer::~WebApiServer() { Stop(); }

bool WebApiServer::Start(const Options& options, std::string& error)
{
    tls_ = options.tls;
    TestHttpServer::Options o;
    o.tls = options.tls;
    o.cert_pem = options.cert_pem;
    o.key_pem = options.key_pem;
    o.port = options.port;
    server_.SetHandler([this](const ReceivedRequest& r) {
        WebRequest w{r.method_text, r.path, r.query, r.headers, r.body};
        WebReply reply = api_.Handle(w);
        return ScriptedReply::Make(reply.status, reply.body, {}, reply.content_type);
    });
    if (!server_.Start(o, error)) return false;
    api_.SetSelfAddress(authority());
    return true;
}

void WebApiServer::Stop() { server_.Stop(); }

std::string WebApiServer::authority() const { return "127.0.0.1:" + std::to_string(server_.port()); }

std::string WebApiServer::base_url() const { return (tls_ ? "https://" : "http://") + authority(); }

}  // namespace zv_test
