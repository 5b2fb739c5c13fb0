// The fake provider web API served over HTTPS (or HTTP) on a loopback port:
// the test HTTP server hands each request to FakeWebApi and sends its reply.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>

#include "testing/httpserver/test_http_server.h"
#include "testing/webapi/fake_webapi.h"

namespace zv_test {

// PEM text of a private key, for a server certificate made at run time.
std::string PrivateKeyPem(EVP_PKEY* key);

class WebApiServer {
public:
    struct Options {
        bool tls = true;
        std::string cert_pem;  // required with tls
        std::string key_pem;
        uint16_t port = 0;  // 0: an ephemeral port
        std::string address = "127.0.0.1";  // IPv4 address to listen on
        // The host name clients know this server by (its certificate's
        // name): "{self}" becomes name:port. Empty: the address.
        std::string public_name;
        int io_timeout_ms = 30000;  // see TestHttpServer::Options
    };

    WebApiServer();
    ~WebApiServer();

    // The fixture must be loaded into api() first.
    bool Start(const Options& options, std::string& error);
    void Stop();

    FakeWebApi& api() { return api_; }
    TestHttpServer& http() { return server_; }
    uint16_t port() const { return server_.port(); }
    // "name:port" (the public name, else the address): what the fixture's "{self}" becomes.
    std::string authority() const;
    // "https://" + authority() (or http).
    std::string base_url() const;

private:
    FakeWebApi api_;
    TestHttpServer server_;
    bool tls_ = true;
    std::string host_ = "127.0.0.1";
};

}  // namespace zv_test
