/*
 * Puts the fake web API behind a real listening socket. Each received request is converted to a
 * WebRequest and handled by api_, and the WebReply is turned into an HTTP reply or, if it names a
 * channel, into a WebSocket whose traffic goes back to the same api_. Start has to finish before
 * authority() and base_url() are useful, since the port comes from the running server.
 */
#include "testing/webapi/webapi_server.h"

#include <openssl/pem.h>

namespace zv_test {

// The key is written without encryption. The memory belongs to the BIO, so the text is copied into
// the string before the BIO is freed; any failure gives an empty string.
std::string PrivateKeyPem(EVP_PKEY* key)
{
    std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return std::string();
    char* p = nullptr;
    long n = BIO_get_mem_data(bio.get(), &p);
    return std::string(p, static_cast<size_t>(n));
}

namespace {

// A WebSocket connection carrying one channel of the web API.
class Channel final : public WebSocketPeer {
public:
    Channel(FakeWebApi& api, std::string path, std::string name)
        : api_(api), path_(std::move(path)), name_(std::move(name))
    {
    }
    void OnText(const std::string& text) override { api_.WebSocketReceived(path_, name_, text); }
    bool Outgoing(std::vector<std::string>& texts) override { return api_.WebSocketOutgoing(name_, texts); }

private:
    // Not owned: the API object must outlive each channel that refers to it.
    FakeWebApi& api_;
    std::string path_;
    std::string name_;
};

}  // namespace

WebApiServer::WebApiServer() = default;

// Stops the server before the members its handler uses through `this` are destroyed.
WebApiServer::~WebApiServer() { Stop(); }

bool WebApiServer::Start(const Options& options, std::string& error)
{
    tls_ = options.tls;
    host_ = options.public_name.empty() ? options.address : options.public_name;
    TestHttpServer::Options o;
    o.address = options.address;
    o.io_timeout_ms = options.io_timeout_ms;
    o.tls = options.tls;
    o.cert_pem = options.cert_pem;
    o.key_pem = options.key_pem;
    o.port = options.port;
    // Installed before the server starts, so the first connection already finds a handler.
    server_.SetHandler([this](const ReceivedRequest& r) {
        WebRequest w{r.method_text, r.path, r.query, r.headers, r.body};
        WebReply reply = api_.Handle(w);
        // A channel name takes precedence: the status, body and location of such a reply are not
        // used.
        if (!reply.websocket.empty())
            return ScriptedReply::WebSocket(std::make_shared<Channel>(api_, r.path, reply.websocket));
        std::vector<std::pair<std::string, std::string>> headers;
        if (!reply.location.empty()) headers.emplace_back("Location", reply.location);
        return ScriptedReply::Make(reply.status, reply.body, headers, reply.content_type);
    });
    if (!server_.Start(o, error)) return false;
    // Done only after a successful start, because with port 0 the real port is not known earlier.
    api_.SetSelfAddress(authority());
    return true;
}

void WebApiServer::Stop() { server_.Stop(); }

std::string WebApiServer::authority() const { return host_ + ":" + std::to_string(server_.port()); }

std::string WebApiServer::base_url() const { return (tls_ ? "https://" : "http://") + authority(); }

}  // namespace zv_test
