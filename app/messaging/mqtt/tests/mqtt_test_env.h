// What the messaging tests share: the provider's test peer over loopback TLS
// with alice signed in (pipeline_support.h), the Debian broker with the users
// of the fixture's "mqtt" section, and a system-state watcher the test sets.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/api/tests/pipeline_support.h"
#include "app/api/vpn_member_source.h"
#include "app/foundation/storage/ruz_shared_storage.h"
#include "app/messaging/mqtt/mosquitto_client.h"
#include "app/service/seams/service_fakes.h"
#include "testing/mqtt/mosquitto_broker.h"

namespace mqtttest {

inline constexpr const char* kAliceToken = "mqtok-alice-test-9d3e51f7";
inline constexpr const char* kPublisherUser = "zv-publisher";
inline constexpr const char* kPublisherToken = "mqpub-test-4f1c9a0b";

// The fixture's MQTT users: an account reads its topics and writes only its
// presence and campaign topics; the publisher reads and writes everything;
// anonymous sessions read their own "zv/auth/<client id>/" topics.
inline zv_test::MosquittoBroker::Options BrokerOptions(bool tls, const std::string& tls_host = "127.0.0.1")
{
    zv_test::MosquittoBroker::Options o;
    o.tls = tls;
    o.tls_host = tls_host;
    o.users = {{"zv-alice", kAliceToken, {"zv/acc/77/#"}, {"zv/acc/77/presence", "zv/acc/77/1"}},
               {"zv-bob", "mqtok-bob-test-5a8c27d1", {"zv/acc/78/#"}, {"zv/acc/78/presence", "zv/acc/78/1"}},
               {kPublisherUser, kPublisherToken, {"#"}, {"#"}},
               {"zv-anon", "mqanon-test-77b2e0c4", {}, {}}};
    o.patterns = {"read zv/auth/%c/#"};
    return o;
}

class MqttPeerFixture : public apitest::PeerFixture {
protected:
    void SetUp() override
    {
        PeerFixture::SetUp();
        if (HasFatalFailure()) return;
        prev_host_ = VYNIPSegmentConfig::install(std::make_shared<FakeIPSegmentConfig>("alice-mac.local"));
        notify = std::make_shared<FakeMacNotifyUtility>();
        prev_notify_ = RuzMacNotifyUtility::Install(notify);
        uid = peer->api().IssueTokens("alice").first;
        env.acc().signIn(uid, peer->api().IssueTokens("alice").first);
    }
    void TearDown() override
    {
        // A web API call still on its way would post its answer to the main
        // queue after this test's runtime is gone.
        EXPECT_TRUE(Until([this] { return OpenApiCalls() == 0; }, 10000)) << OpenApiCalls() << " calls open";
        broker.Stop();
        // The connection threads end on their own once their clients are gone.
        EXPECT_TRUE(MosquittoClient::WaitForThreads(15000));
        env.rt().RunUntilIdle();
        RuzMacNotifyUtility::Install(prev_notify_);
        VYNIPSegmentConfig::install(prev_host_);
        PeerFixture::TearDown();
    }
    // Starts the broker and points the peer's configuration answers at it.
    void StartBroker(bool tls, const std::string& tls_host = "127.0.0.1", const std::string& ca_pem = "*")
    {
        if (!zv_test::MosquittoBroker::Available()) GTEST_SKIP() << "mosquitto is not installed";
        std::string error;
        ASSERT_TRUE(broker.Start(BrokerOptions(tls, tls_host), error)) << error;
        peer->api().SetMqttBroker("127.0.0.1", broker.port(), broker.tls_port(), ca_pem == "*" ? broker.ca_pem() : ca_pem);
    }
    bool Until(const std::function<bool()>& done, int64_t ms = 15000) { return env.Until(done, ms); }
    // The configuration and online-notice requests logged as asked and not
    // yet logged as answered or failed.
    int OpenApiCalls()
    {
        int open = 0;
        for (const auto& [level, line] : env.log().Lines()) {
            (void)level;
            if (line.find("[MQTT API] requesting the MQTT configuration") != std::string::npos) ++open;
            if (line.find("[MQTT API] configuration ") != std::string::npos) --open;
            if (line.find("[MQTT API] the configuration answer holds no data") != std::string::npos) --open;
            if (line.find("[MQTT API] online notice sent") != std::string::npos) --open;
            if (line.find("[MQTT API] online notice for client id ") != std::string::npos)
                open += line.find(" failed: code ") != std::string::npos ? -1 : 1;
        }
        return open;
    }

    zv_test::MosquittoBroker broker;
    std::shared_ptr<FakeMacNotifyUtility> notify;
    std::string uid;

private:
    std::shared_ptr<VYNIPSegmentConfig> prev_host_;
    std::shared_ptr<RuzMacNotifyUtility> prev_notify_;
};

}  // namespace mqtttest
