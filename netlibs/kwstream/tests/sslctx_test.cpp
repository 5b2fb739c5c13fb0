/*
 * Runs real TLS handshakes over loopback to see which certificates a client context accepts. Try
 * starts a server with a given leaf, creates a context, hands both to Handshake and releases the
 * context. The CA file and the auth mode are process-wide settings, so the tests set them before a
 * context is created and put them back afterwards.
 */
#include "netlibs/kwstream/sslctx.h"

#include <gtest/gtest.h>
#include <openssl/err.h>

#include "base/reference.h"
#include "netlibs/kwstream/tests/test_pki.h"
#include "netlibs/kwstream/tests/tls_test_server.h"

namespace {

// err stays 0 when the TCP connect or PrepareSession fails, so a nonzero value comes from
// SSL_connect itself.
struct HandshakeResult {
    bool ok = false;
    unsigned long err = 0;
};

// A plain blocking client over a context made by CSSLctx.
HandshakeResult Handshake(CSSLctx* c, uint16_t port, const std::string& name)
{
    HandshakeResult r;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The five second receive limit turns a silent server into a failed handshake instead of a
    // hung test.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return r;
    }
    SSL* ssl = SSL_new(c->ctx());
    SSL_set_fd(ssl, fd);
    if (CSSLctx::PrepareSession(ssl, name, c->verify())) {
        // OpenSSL's error queue is per thread and ERR_get_error takes the oldest entry, so a
        // leftover entry would be reported as the reason for this handshake's failure.
        ERR_clear_error();
        r.ok = SSL_connect(ssl) == 1;
        if (!r.ok) r.err = ERR_get_error();
        if (r.ok) SSL_shutdown(ssl);
    }
    ERR_clear_error();
    SSL_free(ssl);
    ::close(fd);
    return r;
}

class SslCtx : public ::testing::Test {
protected:
    void SetUp() override { CSSLctx::SetCAFile(ca.CAFile()); }
    void TearDown() override { CSSLctx::SetCAFile(""); }

    HandshakeResult Try(const zvtest::KeyAndCert& leaf, const std::string& name, bool verify = true)
    {
        // The server is a local, so it outlives the handshake and is gone before the next call of
        // Try.
        zvtest::TlsTestServer server(leaf, [](SSL*) {});
        CSSLctx* c = CSSLctx::Create(verify);
        HandshakeResult r = Handshake(c, server.port(), name);
        c->Release();
        return r;
    }

    zvtest::TestCA ca;
};

TEST_F(SslCtx, CreateReturnsOneReference)
{
    CSSLctx* c = CSSLctx::Create(true);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->RefCount(), 1);
    EXPECT_NE(c->ctx(), nullptr);
    c->Release();
}

struct NameCase {
    const char* san;
    const char* name;
    bool accepted;
};

TEST_F(SslCtx, HostNameIsCheckedAgainstTheCertificate)
{
    // An address matches only an IP entry, and "[::1]" is compared without its brackets. A
    // wildcard stands for one whole label: "*.example.test" covers "foo" but not "a.foo", and the
    // partial "f*" matches nothing.
    const NameCase cases[] = {
        {"DNS:localhost,IP:127.0.0.1", "localhost", true},
        {"DNS:localhost,IP:127.0.0.1", "127.0.0.1", true},
        {"DNS:localhost,IP:127.0.0.1", "other.test", false},
        {"DNS:localhost", "127.0.0.1", false},
        {"IP:::1", "[::1]", true},
        {"DNS:*.example.test", "foo.example.test", true},
        {"DNS:*.example.test", "a.foo.example.test", false},
        {"DNS:f*.example.test", "foo.example.test", false},
    };
    for (const auto& c : cases) {
        auto leaf = ca.Issue("server", c.san);
        HandshakeResult r = Try(leaf, c.name);
        EXPECT_EQ(r.ok, c.accepted) << c.san << " for " << c.name;
        if (!c.accepted) {
            EXPECT_TRUE(CSSLctx::IsCertificateVerifyError(r.err)) << c.name;
        }
    }
}

TEST_F(SslCtx, UntrustedChainFailsAsCertificateError)
{
    zvtest::TestCA other("someone else's root");
    auto leaf = other.Issue("server", "DNS:localhost");
    HandshakeResult r = Try(leaf, "localhost");
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(CSSLctx::IsCertificateVerifyError(r.err));
}

TEST_F(SslCtx, ExpiredCertificateIsRefused)
{
    auto leaf = ca.Issue("server", "DNS:localhost", -7200, 3600);
    EXPECT_FALSE(Try(leaf, "localhost").ok);
}

TEST_F(SslCtx, WithoutCAFileTheTestRootIsNotTrusted)
{
    // This undoes the setting from SetUp and must come before Try, which creates the context.
    CSSLctx::SetCAFile("");
    auto leaf = ca.Issue("server", "DNS:localhost");
    EXPECT_FALSE(Try(leaf, "localhost").ok);
}

TEST_F(SslCtx, ChecksOffAcceptsAnyCertificateAndName)
{
    zvtest::TestCA other("someone else's root");
    auto leaf = other.Issue("server", "DNS:elsewhere.test");
    EXPECT_TRUE(Try(leaf, "localhost", false).ok);
    EXPECT_TRUE(Try(leaf, "", false).ok);
}

TEST_F(SslCtx, CheckedSessionWithoutNameIsNotPrepared)
{
    CSSLctx* c = CSSLctx::Create(true);
    SSL* ssl = SSL_new(c->ctx());
    EXPECT_FALSE(CSSLctx::PrepareSession(ssl, "", true));
    // The refusal above leaves the session usable: the same SSL object is accepted once verify is
    // false.
    EXPECT_TRUE(CSSLctx::PrepareSession(ssl, "", false));
    SSL_free(ssl);
    c->Release();
}

TEST(SslAuthMode, SwitchIsProcessWideAndOnByDefault)
{
    // This holds only if earlier tests in the process left the switch on, which is why the test
    // ends by setting it back to true.
    EXPECT_TRUE(CSSLctx::GetAuthMode());
    CSSLctx::SetAuthMode(false);
    EXPECT_FALSE(CSSLctx::GetAuthMode());
    CSSLctx::SetAuthMode(true);
    EXPECT_TRUE(CSSLctx::GetAuthMode());
}

}  // namespace
