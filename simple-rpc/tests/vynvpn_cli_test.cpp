/*
 * Runs the command-line client inside the test process against the loopback server and checks its
 * exit code and what it prints. The fixture passes string streams in place of the standard ones
 * and hands over the server's ports as options. Since a run blocks until its command is finished,
 * the event tests fire from a second thread that first waits for the subscription to appear.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "simple-rpc/tests/rpc_test_util.h"
#include "simple-rpc/tools/vynvpn_cli.h"

namespace {

using namespace std::chrono_literals;

class Cli : public rpctest::RpcServer {
protected:
    // Puts the program name and ports in front of the given words. The pointers are taken only
    // once the vector of strings is complete, as growing it could move them. Both output streams
    // are emptied first, so Lines() sees the latest run alone.
    int Run(std::vector<std::string> args, const std::string& input = "")
    {
        std::vector<std::string> all = {"vynvpn-cli", "--port", std::to_string(server.call_port()), "--queue-port",
                                        std::to_string(server.queue_port())};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<const char*> argv;
        for (auto& a : all) argv.push_back(a.c_str());
        std::istringstream in(input);
        out.str("");
        err.str("");
        return vynvpn_cli::Run(static_cast<int>(argv.size()), argv.data(), in, out, err);
    }
    // Relies on the client printing one complete JSON text per line.
    std::vector<Json::Value> Lines()
    {
        std::vector<Json::Value> v;
        std::istringstream s(out.str());
        for (std::string line; std::getline(s, line);) {
            Json::Value j;
            EXPECT_TRUE(Json::Reader().parse(line, j)) << line;
            v.push_back(j);
        }
        return v;
    }
    // Fires the ids once the CLI has subscribed.
    std::thread FireWhenSubscribed(std::vector<int> ids)
    {
        // The ids are captured by copy because the thread outlives this call. It polls for up to
        // five seconds and then fires in any case, so it always ends and can be joined.
        return std::thread([this, ids] {
            for (int i = 0; i < 500 && service.subscription_count() == 0; ++i) std::this_thread::sleep_for(10ms);
            for (int id : ids) service.Fire(id, Json::Value(Json::objectValue));
        });
    }
    std::ostringstream out, err;
};

TEST_F(Cli, ServicesPrintsTheDump)
{
    EXPECT_EQ(Run({"services"}), 0);
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["services"][0]["name"].asString(), "EchoService");
}

TEST_F(Cli, CallsByNameNumberAndStandardInput)
{
    EXPECT_EQ(Run({"call", "Echo", "{\"a\":1}"}), 0) << err.str();
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(Lines()[0]["echo"]["a"].asInt(), 1);
    EXPECT_EQ(Run({"call", "1", "-"}, "{\"pwd\":\"secret\"}"), 0) << err.str();
    EXPECT_EQ(Lines()[0]["echo"]["pwd"].asString(), "secret");
    EXPECT_EQ(Run({"call", "43"}), 0);
    EXPECT_EQ(Lines()[0].size(), 1u);
    EXPECT_EQ(Lines()[0]["result_code"].asInt(), 0);
}

TEST_F(Cli, ExitCodesSayWhatHappened)
{
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    // A wrong command line and an action name missing from the dump both give 2; a reply that
    // reports failure gives 1. \"[1]\" is valid JSON but no object, and a timeout of 0 lies below
    // the lower limit of 1.
    const Case cases[] = {
        {{"call", "Refuse"}, 1},
        {{"call", "Throw"}, 1},
        {{"call", "NoSuchAction"}, 2},
        {{"call"}, 2},
        {{"call", "Echo", "[1]"}, 2},
        {{"call", "Echo", "{bad"}, 2},
        {{"frobnicate"}, 2},
        {{}, 2},
        {{"--count", "x", "subscribe"}, 2},
        {{"--timeout", "0", "services"}, 2},
        {{"wait-event", "abc"}, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.args), c.code) << (c.args.empty() ? "" : c.args[0]);
}

TEST_F(Cli, NoServerIsExit3)
{
    // Starting and stopping a server yields two port numbers that were just free, so nothing
    // should be listening there.
    rpc::server_default gone;
    ASSERT_TRUE(gone.start("127.0.0.1", 0, 0));
    std::string port = std::to_string(gone.call_port()), qport = std::to_string(gone.queue_port());
    gone.stop();
    std::vector<const char*> argv = {"vynvpn-cli", "--port", port.c_str(), "--queue-port", qport.c_str(),
                                     "--timeout", "2", "services"};
    std::istringstream in;
    EXPECT_EQ(vynvpn_cli::Run(static_cast<int>(argv.size()), argv.data(), in, out, err), 3);
    argv.back() = "subscribe";
    EXPECT_EQ(vynvpn_cli::Run(static_cast<int>(argv.size()), argv.data(), in, out, err), 3);
}

TEST_F(Cli, SubscribePrintsCountEvents)
{
    // Three events against a count of 2: the run must end after 6 and never print 7.
    std::thread t = FireWhenSubscribed({5, 6, 7});
    EXPECT_EQ(Run({"--timeout", "20", "subscribe", "--count", "2"}), 0) << err.str();
    t.join();
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["id"].asInt(), 5);
    EXPECT_EQ(lines[1]["id"].asInt(), 6);
}

TEST_F(Cli, WaitEventSkipsOthersAndTimesOut)
{
    // Event 8 is not in the list and is passed over; 9 ends the wait although 10 was asked for as
    // well.
    std::thread t = FireWhenSubscribed({8, 9});
    EXPECT_EQ(Run({"--timeout", "20", "wait-event", "9", "10"}), 0) << err.str();
    t.join();
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["id"].asInt(), 9);
    EXPECT_EQ(Run({"--timeout", "1", "wait-event", "11"}), 3);
}

}  // namespace
