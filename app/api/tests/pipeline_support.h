// The pipeline's tests: the test peer (web API and dispatch) over TLS on
// loopback, trusted through the provider settings' CA file.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/api/ruz_api_mgr.h"
#include "app/api/tests/api_test_env.h"
#include "netlibs/http_call/http_callmgr.h"
#include "netlibs/kwstream/tests/test_pki.h"
#include "testing/webapi/webapi_server.h"

namespace apitest {

// The outcome of one request as its callbacks leave it. `done` is set by either callback and `ok`
// only by the success one, so a test waits for `done` first and then tells the two apart by `ok`.
struct Result {
    bool done = false;
    bool ok = false;
    int64_t code = 0;
    std::string message;
    Json::Value reply;
    bool on_main = false;
};

// The block keeps a reference, so the Result must outlive the request, even one the test no longer
// waits for.
inline RuzApiSuccessBlock OkInto(Result& r)
{
    return [&r](int64_t status, const Json::Value& reply) {
        r.done = r.ok = true;
        r.code = status;
        r.reply = reply;
        r.on_main = MainQueue::IsCurrent();
    };
}
inline RuzApiFailureBlock FailInto(Result& r)
{
    return [&r](int64_t code, const std::string& message, const Json::Value& reply) {
        // `ok` is not reset here: use a fresh Result for each request, or an earlier success would
        // still show.
        r.done = true;
        r.code = code;
        r.message = message;
        r.reply = reply;
        r.on_main = MainQueue::IsCurrent();
    };
}

// The peer's CA and its certificate for 127.0.0.1, made once per suite.
struct PeerPki {
    zvtest::TestCA* ca = nullptr;
    zvtest::KeyAndCert* leaf = nullptr;
    void Make()
    {
        ca = new zvtest::TestCA("peer ca");
        leaf = new zvtest::KeyAndCert(ca->Issue("127.0.0.1", "IP:127.0.0.1"));
        // Free() does not undo this; EngineEnvironment stops the engine when the whole run ends.
        http::initialize();
    }
    void Free()
    {
        delete leaf;
        delete ca;
        leaf = nullptr;
        ca = nullptr;
    }
};

// The peer with the shared fixture over TLS on a loopback port.
inline bool StartPeer(zv_test::WebApiServer& peer, const PeerPki& pki, const std::string& fixture, std::string& error)
{
    if (!peer.api().LoadFixture(fixture, error)) return false;
    zv_test::WebApiServer::Options o;
    o.cert_pem = pki.leaf->CertPem();
    o.key_pem = zv_test::PrivateKeyPem(pki.leaf->key.get());
    return peer.Start(o, error);
}

// Provider settings that reach the peer and trust its CA.
inline Json::Value PeerSettings(const std::string& authority, const std::string& ca_file)
{
    Json::Value v = Env::DefaultSettings();
    v["dispatch_gateway"] = authority;
    v["ca_file"] = ca_file;
    v["trusted_service_domains"].append("127.0.0.1");
    return v;
}

class PeerFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        pki_.Make();
        // Borrowed: pki_ owns both objects and frees them after the suite's last test.
        ca_ = pki_.ca;
        leaf_ = pki_.leaf;
    }
    static void TearDownTestSuite() { pki_.Free(); }
    void SetUp() override
    {
        peer = std::make_unique<zv_test::WebApiServer>();
        std::string error;
        // The peer object exists before this check because gtest runs TearDown, which calls Stop()
        // on it, even when SetUp fails here.
        ASSERT_TRUE(StartPeer(*peer, pki_, SourceDir() + "/../testing/fixtures/webapi_fixture.json", error)) << error;
        record = env.dir() + "/peer-record.jsonl";
        peer->api().SetRecordFile(record);
        // Follows StartPeer, since the settings name the authority of the running peer.
        env.SetSettings(PeerSettings(peer->authority(), ca_->CAFile()));
        // The source is static and would carry over between tests, so it is cleared at both ends.
        RuzApiMgr::setPrivateDomainSource(nullptr);
    }
    void TearDown() override
    {
        RuzApiMgr::setPrivateDomainSource(nullptr);
        peer->Stop();
    }
    bool Wait(Result& r, int64_t ms = 20000) { return env.Until([&r] { return r.done; }, ms); }
    std::string Url(const std::string& path) const { return peer->base_url() + path; }

    // Declared before `peer`, so it is destroyed after it.
    Env env;
    std::unique_ptr<zv_test::WebApiServer> peer;
    std::string record;
    static inline PeerPki pki_;
    static inline zvtest::TestCA* ca_ = nullptr;
    static inline zvtest::KeyAndCert* leaf_ = nullptr;
};

}  // namespace apitest
