// A test suite base that runs the fake provider web API over HTTPS on a
// loopback port for the whole suite: a CA of its own signs the server's
// certificate, the daemon's TLS layer trusts that CA, and the HTTP engine is
// up. `Base` is the gtest fixture to build on (LogCapture, say).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "base/reference.h"
#include "netlibs/http_call/http_callmgr.h"
#include "netlibs/kwstream/sslctx.h"
#include "netlibs/kwstream/tests/test_pki.h"
#include "testing/tests/source_tree.h"
#include "testing/webapi/webapi_server.h"

// A counted request object.
template <class T, class... A>
CRefObj<T> Make(A&&... a)
{
    return CRefObj<T>(new T(std::forward<A>(a)...));
}

template <class Base = ::testing::Test>
class ProviderPeerTest : public Base {
protected:
    static void SetUpTestSuite()
    {
        ca = new zvtest::TestCA();
        CSSLctx::SetCAFile(ca->CAFile());
        zvtest::KeyAndCert leaf = ca->Issue("127.0.0.1", "IP:127.0.0.1");
        server = new zv_test::WebApiServer();
        std::string error;
        ASSERT_TRUE(server->api().LoadFixture(FixturePath(), error)) << error;
        zv_test::WebApiServer::Options o;
        o.cert_pem = leaf.CertPem();
        o.key_pem = zv_test::PrivateKeyPem(leaf.key.get());
        ASSERT_TRUE(server->Start(o, error)) << error;
        http::initialize();
        // Up now, on the system clock: a test that installs a manual clock
        // for the process later must not have the engine's reactor bound to it.
        http::callmgr()->start();
    }
    static void TearDownTestSuite()
    {
        http::uninitialize();
        delete server;
        server = nullptr;
        CSSLctx::SetCAFile("");
        delete ca;
        ca = nullptr;
    }

    static std::string FixturePath()
    {
        return zvtest::WebApiFixturePath();
    }
    static std::string base() { return server->base_url(); }
    static size_t received_count() { return server->http().ReceivedCount(); }

    static inline zvtest::TestCA* ca = nullptr;
    static inline zv_test::WebApiServer* server = nullptr;
};
