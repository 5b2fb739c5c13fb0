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

struct Result {
    bool done = false;
    bool ok = false;
    int64_t code = 0;
    std::string message;
    Json::Value reply;
    bool on_main = false;
};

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
        r.done = true;
        r.code = code;
        r.message = message;
        r.reply = reply;
        r.on_main = MainQueue::IsCurrent();
    };
}

class PeerFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ca_ = new zvtest::TestCA("peer ca");
        leaf_ = new zvtest::KeyAndCert(ca_->Issue("127.0.0.1", "IP:127.0.0.1"));
        http::initialize();
    }
    static void TearDownTestSuite()
    {
        delete leaf_;
        delete ca_;
    }
    void SetUp() override
    {
        peer = std::make_unique<zv_test::WebApiServer>();
        std::string error;
        ASSERT_TRUE(peer->api().LoadFixture(SourceDir() + "/../testing/fixtures/webapi_fixture.json", error)) << error;
        zv_test::WebApiServer::Options o;
        o.cert_pem = leaf_->CertPem();
        o.key_pem = zv_test::PrivateKeyPem(leaf_->key.get());
        ASSERT_TRUE(peer->Start(o, error)) << error;
        record = env.dir() + "/peer-record.jsonl";
        peer->api().SetRecordFile(record);
        Json::Value v = Env::DefaultSettings();
        v["dispatch_gateway"] = peer->authority();
        v["ca_file"] = ca_->CAFile();
        v["trusted_service_domains"].append("127.0.0.1");
        env.SetSettings(v);
        RuzApiMgr::setPrivateDomainSource(nullptr);
    }
    void TearDown() override
    {
        RuzApiMgr::setPrivateDomainSource(nullptr);
        peer->Stop();
    }
    bool Wait(Result& r, int64_t ms = 20000) { return env.Until([&r] { return r.done; }, ms); }
    std::string Url(const std::string& path) const { return peer->base_url() + path; }

    Env env;
    std::unique_ptr<zv_test::WebApiServer> peer;
    std::string record;
    static inline zvtest::TestCA* ca_ = nullptr;
    static inline zvtest::KeyAndCert* leaf_ = nullptr;
};

}  // namespace apitest
