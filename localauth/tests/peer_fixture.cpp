/*
 * Runs the HTTPS peer that client tests talk to. The constructor makes the process trust the
 * shared test CA, loads the account fixture, issues a leaf certificate and starts the server; the
 * destructor stops it. Tests must check ok() before using the peer.
 */
#include "localauth/tests/peer_fixture.h"

#include <gtest/gtest.h>

#include "netlibs/http_call/http_callmgr.h"
#include "netlibs/kwstream/sslctx.h"

namespace localauth_test {

namespace {

// The HTTP engine the clients start is stopped before the process's statics
// go, so no connection of it outlives the daemon's logger.
class EngineEnvironment : public ::testing::Environment {
public:
    void TearDown() override { http::uninitialize(); }
};
::testing::Environment* const g_engine_env = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

}  // namespace

zvtest::TestCA& Peer::TrustedCA()
{
    // Built once and never deleted, so the CA stays usable until the process ends.
    static zvtest::TestCA* ca = [] {
        auto* c = new zvtest::TestCA("localauth test root");
        CSSLctx::SetCAFile(c->CAFile());
        return c;
    }();
    return *ca;
}

Peer::Peer(zvtest::TestCA* ca)
{
    zvtest::TestCA& signer = ca ? *ca : TrustedCA();
    // Called even when `ca` is foreign: the process then trusts only the shared CA, and the peer's
    // certificate must be refused.
    TrustedCA();
    std::string error;
    ok_ = server_.api().LoadFixtureText(R"({"accounts":[{"account":"alice","password":"pw","userid":3001}],
        "local_auth":{}})",
                                        error);
    zvtest::KeyAndCert leaf = signer.Issue("127.0.0.1", "IP:127.0.0.1,DNS:localhost");
    zv_test::WebApiServer::Options o;
    o.cert_pem = leaf.CertPem();
    o.key_pem = zv_test::PrivateKeyPem(leaf.key.get());
    o.io_timeout_ms = 10000;
    // A fixture that failed to load keeps the server from starting.
    ok_ = ok_ && server_.Start(o, error);
}

Peer::~Peer() { server_.Stop(); }

}  // namespace localauth_test
