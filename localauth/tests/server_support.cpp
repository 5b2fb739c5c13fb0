/*
 * Builds matching server and client sides for loopback TLS tests. One CA signs a leaf certificate,
 * ServerConfig serves that leaf, and Client trusts the same CA, so verification succeeds without
 * touching system roots.
 */
#include "localauth/tests/server_support.h"

#include "localauth/tests/authorize_support.h"
#include "testing/webapi/webapi_server.h"

namespace localauth_test {

zvtest::TestCA& ServerCA()
{
    static zvtest::TestCA* ca = new zvtest::TestCA("localauth server test root");
    return *ca;
}

namespace {
const zvtest::KeyAndCert& Leaf()
{
    // Issued once, so the certificate and key texts, fetched by separate calls, belong to the same
    // pair.
    static zvtest::KeyAndCert* leaf =
        new zvtest::KeyAndCert(ServerCA().Issue("127.0.0.1", "IP:127.0.0.1,DNS:localhost"));
    return *leaf;
}
}  // namespace

std::string ServerCertPem() { return Leaf().CertPem(); }
std::string ServerKeyPem() { return zv_test::PrivateKeyPem(Leaf().key.get()); }

localauth::Config ServerConfig(const std::vector<std::string>& ports, bool with_pair)
{
    localauth::Config c;
    // The first port doubles as the plain listen setting; an empty list leaves that setting empty.
    c.server.http.listen = ports.empty() ? std::string() : ports.front();
    c.server.http.read_timeout = 5000;
    c.server.http.write_timeout = 5000;
    c.server.http.keepalive = true;
    if (with_pair) c.server.tls = localauth::TlsSection{ServerCertPem(), ServerKeyPem()};
    c.ports = localauth::PortsSection{ports};
    c.settings.page_key = kPageKey;
    c.settings.sign_word = kWord;
    c.settings.host_patterns = TestSettings().host_patterns;
    c.settings.allowed_origins = {"https://*.vynent.test", "https://*.vynent.example"};
    return c;
}

std::unique_ptr<httplib::SSLClient> Client(int port)
{
    auto cli = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
    cli->set_ca_cert_path(ServerCA().CAFile().c_str());
    cli->enable_server_certificate_verification(true);
    cli->set_connection_timeout(5, 0);
    cli->set_read_timeout(10, 0);
    return cli;
}

httplib::Headers PageHeaders(int port)
{
    return {{"Host", "localhost.vynent.test:" + std::to_string(port)},
            {"Referer", "https://www.vynent.test/login?from=app"}};
}

}  // namespace localauth_test
