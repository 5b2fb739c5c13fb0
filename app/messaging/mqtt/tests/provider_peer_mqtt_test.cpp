// The test peer's MQTT one-shots as the end-to-end scenes run them, against
// the Debian broker over TLS: a bounded watch prints a JSON line per message
// (a retained one with its flag), a publish as the fixture's publisher user
// is seen, an empty retained publish clears the retained campaign.
#include <gtest/gtest.h>

#include <json/json.h>

#include <fstream>
#include <sstream>

#include "app/messaging/mqtt/tests/mqtt_test_env.h"
#include "testing/child_process.h"

namespace {

// Each test gets its own broker, with a plain and a TLS port, and runs the ZV_PROVIDER_PEER
// program against it as a child process. The broker's directory serves both as the child's
// directory and as the place of the CA file and the payload files.
class ProviderPeerMqtt : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp at once, so no broker is started, and gtest then leaves
        // out the test body.
        if (!zv_test::MosquittoBroker::Available()) GTEST_SKIP() << "mosquitto is not installed";
        std::string error;
        ASSERT_TRUE(broker.Start(mqtttest::BrokerOptions(true), error)) << error;
        dir = broker.dir();
        ca = dir + "/ca.pem";
        std::ofstream(dir + "/campaign.json") << R"({"action":"campaign","trigger_type_id":1})";
        // The temporary stream creates the file and closes it with no bytes written. Published as
        // retained, such an empty payload makes an MQTT broker drop the message it keeps for the
        // topic.
        std::ofstream(dir + "/empty");
    }
    std::vector<std::string> Peer(std::vector<std::string> more)
    {
        // The order matters: the broker address is element 4, which the wrong-address test
        // overwrites.
        std::vector<std::string> argv{ZV_PROVIDER_PEER, "--fixture", std::string(ZV_SOURCE_ROOT) + "/testing/fixtures/webapi_fixture.json",
                                      "--mqtt-broker",
                                      "127.0.0.1:" + std::to_string(broker.port()) + "," + std::to_string(broker.tls_port()),
                                      "--mqtt-ca", ca};
        argv.insert(argv.end(), more.begin(), more.end());
        return argv;
    }
    bool Publish(const std::string& file)
    {
        zvtest::ChildProcess p;
        // True needs both the result of Run and exit code 0, so a peer that ran but reported an
        // error counts as a failed publish.
        return p.Run(Peer({"--mqtt-publish", "zv/acc/77/1", dir + "/" + file, "--mqtt-retain"}), dir,
                     std::chrono::seconds(20), "publish") &&
               p.exit_code() == 0;
    }
    static std::vector<Json::Value> Lines(const std::string& text)
    {
        std::vector<Json::Value> out;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            Json::Value v;
            // Lines that do not parse as JSON are skipped, so the counts in the tests are of
            // messages and not of other output.
            if (Json::Reader().parse(line, v)) out.push_back(v);
        }
        return out;
    }

    zv_test::MosquittoBroker broker;
    std::string dir, ca;
};

TEST_F(ProviderPeerMqtt, PublishAndWatchAsThePublisherUser)
{
    // Published before the watch subscribes, so the broker has to deliver it from its store, which
    // is what sets the retain flag checked below.
    ASSERT_TRUE(Publish("campaign.json"));
    zvtest::ChildProcess watch;
    ASSERT_TRUE(watch.Start(Peer({"--mqtt-watch", "zv/acc/77/#", "--mqtt-watch-count", "2", "--mqtt-watch-seconds", "30"}),
                            dir, "watch"));
    // The second publish must wait for the subscription. Sent earlier, the empty message would be
    // missed and the watch would lack its second line. A watch that has ended stops this wait
    // early, and WaitFor and the exit code then judge it.
    ASSERT_TRUE(zvtest::WaitUntil([&] { return watch.Stderr().find("watching") != std::string::npos || !watch.running(); },
                                  std::chrono::seconds(20)))
        << watch.Stderr();
    ASSERT_TRUE(Publish("empty"));
    ASSERT_TRUE(watch.WaitFor(std::chrono::seconds(20))) << watch.Stdout();
    EXPECT_EQ(watch.exit_code(), 0);
    const auto lines = Lines(watch.Stdout());
    ASSERT_EQ(lines.size(), 2u) << watch.Stdout();
    EXPECT_EQ(lines[0]["topic"], "zv/acc/77/1");
    EXPECT_EQ(lines[0]["retain"], true);
    EXPECT_EQ(lines[0]["payload"], R"({"action":"campaign","trigger_type_id":1})");
    EXPECT_EQ(lines[1]["payload"], "");
    // Cleared: a new watch sees nothing retained before its time is up.
    zvtest::ChildProcess again;
    ASSERT_TRUE(again.Run(Peer({"--mqtt-watch", "zv/acc/77/#", "--mqtt-watch-seconds", "1"}), dir, std::chrono::seconds(20),
                          "watch2"));
    EXPECT_EQ(again.exit_code(), 0);
    EXPECT_TRUE(Lines(again.Stdout()).empty()) << again.Stdout();
    EXPECT_EQ(watch.Stdout().find(mqtttest::kPublisherToken), std::string::npos);
}

TEST_F(ProviderPeerMqtt, AWrongBrokerAddressIsAClearError)
{
    zvtest::ChildProcess p;
    std::vector<std::string> argv = Peer({"--mqtt-watch", "#"});
    // Replaces the good HOST:PORT,TLSPORT value set by Peer with one whose port is not a number.
    argv[4] = "127.0.0.1:notaport";
    ASSERT_TRUE(p.Run(argv, dir, std::chrono::seconds(20), "bad"));
    EXPECT_EQ(p.exit_code(), 2);
    EXPECT_NE(p.Stderr().find("--mqtt-broker wants HOST:PORT[,TLSPORT]"), std::string::npos) << p.Stderr();
}

}  // namespace
