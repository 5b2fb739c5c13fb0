/*
 * Drives UPnPManager against a gateway held in memory, with the manager's own worker thread
 * running. Each test builds the manager through Make, which passes a factory for FakeGateway
 * objects that share one State, then calls AddNat and polls the State until the worker's effect
 * shows. The State's mutex guards what the worker and the test thread both touch, while the ops
 * list keeps the order of adds and deletes. Log lines, read through the LogCapture base, confirm
 * which branch the manager took.
 */
#include "minivpn/p2p/upnp_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vpn/machine_code.h"
#include "vpn/tests/log_capture.h"

namespace {

// A gateway held in memory: mappings by (protocol, external port); adding
// over another client's mapping fails, as on a real gateway.
class FakeGateway : public IUpnpGateway {
public:
    // Held by shared_ptr in both the fixture and the gateways, so mappings and counters outlast
    // one gateway object and are seen by the next one the factory makes.
    struct State {
        std::mutex mu;
        bool present = true;
        std::map<std::pair<std::string, int>, UPNPPortMappingEntry> mappings;
        std::vector<std::string> ops;  // "add 5000", "del 5000", "discovery"
        int discoveries = 0;
        int made = 0;
    };
    explicit FakeGateway(std::shared_ptr<State> s) : s_(std::move(s)) {}

    bool init(int, int) override { return true; }
    bool discovery(const std::string&, std::shared_ptr<ISearchUpnpEvent>, bool) override
    {
        std::lock_guard<std::mutex> g(s_->mu);
        ++s_->discoveries;
        return s_->present;
    }
    bool add_port_mapping(const char* desc, const char* client, uint16_t ext, uint16_t in, const char* proto) override
    {
        std::lock_guard<std::mutex> g(s_->mu);
        // The attempt is recorded before any check, so refused adds count too; tests rely on this
        // to see retries against an absent gateway or a foreign mapping.
        s_->ops.push_back("add " + std::to_string(ext));
        if (!s_->present) return false;
        auto key = std::make_pair(std::string(proto), static_cast<int>(ext));
        auto it = s_->mappings.find(key);
        // Only a different client is refused. The same client adding again passes and overwrites
        // its entry, which is what a renewal looks like here.
        if (it != s_->mappings.end() && it->second.internal_client != client) return false;
        UPNPPortMappingEntry e;
        e.external_port = ext;
        e.internal_client = client;
        e.internal_port = in;
        e.description = desc;
        e.protocol = proto;
        e.enabled = "1";
        s_->mappings[key] = e;
        return true;
    }
    bool del_port_mapping(const char*, const char*, uint16_t ext, uint16_t, const char* proto) override
    {
        std::lock_guard<std::mutex> g(s_->mu);
        s_->ops.push_back("del " + std::to_string(ext));
        // Succeeds only if an entry was there to erase. The owner is not checked, so a delete of
        // another device's mapping would go through and show up in the tests.
        return s_->present && s_->mappings.erase(std::make_pair(std::string(proto), static_cast<int>(ext))) == 1;
    }
    int get_specific_port_mapping_entry(const std::string& proto, uint16_t ext, std::string& client, std::string& port,
                                        std::string& desc) override
    {
        std::lock_guard<std::mutex> g(s_->mu);
        auto it = s_->mappings.find(std::make_pair(proto, static_cast<int>(ext)));
        // A missing entry and an absent gateway give the same non-zero result, and the output
        // strings are left as they were.
        if (!s_->present || it == s_->mappings.end()) return 714;
        client = it->second.internal_client;
        port = std::to_string(it->second.internal_port);
        desc = it->second.description;
        return 0;
    }
    bool get_portmappingentry(std::map<int, UPNPPortMappingEntry>& out) override
    {
        std::lock_guard<std::mutex> g(s_->mu);
        out.clear();
        if (!s_->present) return false;
        // Entries whose enabled field is not "1" are left out, so a caller listing the mappings
        // does not learn of them.
        for (const auto& [key, e] : s_->mappings)
            if (e.enabled == "1") out[e.external_port] = e;
        return true;
    }
    void stop() override {}
    std::string get_device_name() override { return "FakeIGD"; }
    std::string get_last_error() override { return "gone"; }

private:
    std::shared_ptr<State> s_;
};

class UPnPManagerTest : public LogCapture {
protected:
    void SetUp() override
    {
        LogCapture::SetUp();
        MachineCode::SetMachineCode("02:00:00:aa:bb:cc");
    }
    void TearDown() override
    {
        // The manager goes first, while the machine code and the log capture it was working with
        // are still in place.
        manager.reset();
        MachineCode::SetMachineCode("");
        LogCapture::TearDown();
    }
    // tick_ms is the length of one step of the worker's pause. With the 120 steps mentioned below,
    // 1 gives about 120 ms between cycles, the default 10 about 1.2 s, and 1000 two minutes.
    void Make(int tick_ms = 10)
    {
        manager = std::make_unique<UPnPManager>(
            [s = state] {
                {
                    std::lock_guard<std::mutex> g(s->mu);
                    // Counts the gateways built, which lets a test tell a reused gateway from a
                    // new one.
                    ++s->made;
                }
                return std::make_shared<FakeGateway>(s);
            },
            tick_ms);
    }
    // Writes the entry straight into the map, so ops stays untouched and Count sees only what the
    // manager did. It locks the State's mutex, which is not recursive, so the caller must not hold
    // it.
    void Foreign(int ext, const char* client, const char* desc, const char* enabled = "1")
    {
        std::lock_guard<std::mutex> g(state->mu);
        UPNPPortMappingEntry e;
        e.external_port = static_cast<uint16_t>(ext);
        e.internal_client = client;
        e.internal_port = ext;
        e.description = desc;
        e.protocol = "UDP";
        e.enabled = enabled;
        state->mappings[{"UDP", ext}] = e;
    }
    // Runs f with the State's mutex held, so f may read the State directly but must not lock it,
    // nor call Foreign. The mutex is released during the 5 ms sleep, which lets the worker get on.
    // Returns false once ms has passed without f being true.
    template <class F>
    bool WaitFor(F f, int ms = 5000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard<std::mutex> g(state->mu);
                if (f()) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Takes no lock, because WaitFor already holds the mutex when it runs this. Client and
    // description must both match, so a stale entry of ours with an old address does not count.
    bool Mapped(int ext, const std::string& client)
    {
        auto it = state->mappings.find({"UDP", ext});
        return it != state->mappings.end() && it->second.internal_client == client &&
               it->second.description == kDesc;
    }
    int Count(const std::string& op)
    {
        // Adds one for each exact match: "add 40001" is not counted for "add 4000".
        int n = 0;
        for (const auto& o : state->ops) n += o == op;
        return n;
    }

    // Ends with the address that SetUp passes to SetMachineCode; the two must be changed together.
    const std::string kDesc = "ruz_linux_02:00:00:aa:bb:cc";
    // Declared before manager, so it is destroyed after it.
    std::shared_ptr<FakeGateway::State> state = std::make_shared<FakeGateway::State>();
    std::unique_ptr<UPnPManager> manager;
};

TEST_F(UPnPManagerTest, AddNatMapsThePortUnderOurDescriptionAndCloseRemovesIt)
{
    Make();
    EXPECT_EQ(manager->description(), kDesc);
    EXPECT_TRUE(logged_has("[upnpmanager] upnp create   desc:" + kDesc));
    EXPECT_TRUE(manager->AddNat(40001, "10.201.1.2", 5000, "UDP"));
    ASSERT_TRUE(WaitFor([&] { return Mapped(40001, "10.201.1.2"); }));
    EXPECT_TRUE(logged_has("[upnpmanager] local ip set to 10.201.1.2"));
    EXPECT_TRUE(logged_has("[upnpmanager] UPNP discovery OK, device: FakeIGD"));
    // Added only once our own mapping is in place, to show that Close removes what belongs to us
    // and not the whole table.
    Foreign(40002, "10.201.1.3", "someone else");
    // Close must run before the mutex is taken below: removing the mapping goes through
    // del_port_mapping, which locks the same mutex.
    manager->Close();
    std::lock_guard<std::mutex> g(state->mu);
    EXPECT_EQ(state->mappings.count({"UDP", 40001}), 0u);
    EXPECT_EQ(state->mappings.count({"UDP", 40002}), 1u) << "another device's mapping stays";
    EXPECT_TRUE(logged_has("[upnpmanager] core thread end"));
}

TEST_F(UPnPManagerTest, OurMappingFoundIsRenewedEachCycle)
{
    Make(1);  // a 120-step pause of 1 ms
    manager->AddNat(40001, "10.201.1.2", 5000, "UDP");
    // Three adds mean at least two renewals. With no delete recorded, the renewal is shown to be
    // an add over the existing entry, not a delete followed by an add.
    ASSERT_TRUE(WaitFor([&] { return Count("add 40001") >= 3; }));
    EXPECT_TRUE(logged_has("[upnpmanager] mapping entry found"));
    EXPECT_EQ(Count("del 40001"), 0);
}

TEST_F(UPnPManagerTest, AForeignMappingOnThePortIsNeverDeleted)
{
    Foreign(40001, "10.201.1.3", "upnpc");
    Make(1);
    manager->AddNat(40001, "10.201.1.2", 5000, "UDP");
    // Waiting for a second attempt shows that the refusal neither ends the retries nor leads to a
    // delete in between.
    ASSERT_TRUE(WaitFor([&] { return Count("add 40001") >= 2; }));
    manager->Close();
    std::lock_guard<std::mutex> g(state->mu);
    EXPECT_EQ(Count("del 40001"), 0);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ((state->mappings[{"UDP", 40001}].internal_client), "10.201.1.3");
    EXPECT_TRUE(logged_has("[upnpmanager] external port 40001 is held by a mapping not ours"));
}

TEST_F(UPnPManagerTest, AStaleMappingOfOursGivesWay)
{
    // Left by this machine when it had another address.
    Foreign(40001, "10.201.1.9", "ruz_linux_02:00:00:aa:bb:cc");
    Make();
    manager->AddNat(40001, "10.201.1.2", 5000, "UDP");
    ASSERT_TRUE(WaitFor([&] { return Mapped(40001, "10.201.1.2"); }));
    std::lock_guard<std::mutex> g(state->mu);
    EXPECT_EQ(Count("del 40001"), 1);
    EXPECT_TRUE(logged_has("[upnpmanager] add UPuP nat add failed try del exit"));
}

TEST_F(UPnPManagerTest, AGatewayBackAfterAGapHasOurOldMappingsDeletedFirst)
{
    Make(1);
    manager->AddNat(40001, "10.201.1.2", 5000, "UDP");
    ASSERT_TRUE(WaitFor([&] { return Mapped(40001, "10.201.1.2"); }));
    // A disabled mapping of ours is left alone by the deletions.
    Foreign(40003, "10.201.1.2", "ruz_linux_02:00:00:aa:bb:cc", "0");
    {
        std::lock_guard<std::mutex> g(state->mu);
        state->present = false;
    }
    // Read after the gateway went away, so every later discovery fails. When the count reaches
    // seen + 2, the discovery numbered seen + 1 has returned its failure and the worker has gone
    // round again, which means the gap was noticed.
    const int seen = [&] {
        std::lock_guard<std::mutex> g(state->mu);
        return state->discoveries;
    }();
    ASSERT_TRUE(WaitFor([&] { return state->discoveries >= seen + 2; }));
    {
        std::lock_guard<std::mutex> g(state->mu);
        // Clearing the list and bringing the gateway back under one lock leaves no moment for the
        // worker to record an operation between the two.
        state->ops.clear();
        state->present = true;
    }
    ASSERT_TRUE(WaitFor([&] { return state->ops.size() >= 2; }));
    std::lock_guard<std::mutex> g(state->mu);
    EXPECT_EQ(state->ops[0], "del 40001") << "old mappings first";
    EXPECT_EQ(state->ops[1], "add 40001");
    EXPECT_EQ(Count("del 40003"), 0);
    EXPECT_TRUE(logged_has("[upnpmanager] upnp open status change  1 to 0"));
    EXPECT_TRUE(logged_has("[upnpmanager] close2Open, clear all old nat data, desc: " + kDesc));
    EXPECT_TRUE(logged_has("[upnpmanager] UPNP discovery failed, local ip: 10.201.1.2, reason: gone"));
}

TEST_F(UPnPManagerTest, AddNatDuringThePauseStartsTheNextCycleWithinASecond)
{
    // With steps of one second the full pause lasts two minutes, so a quick second mapping can
    // only come from AddNat cutting the pause short. The 1500 ms limit allows one step plus some
    // slack.
    Make(1000);
    manager->AddNat(40001, "10.201.1.2", 5000, "UDP");
    ASSERT_TRUE(WaitFor([&] { return Mapped(40001, "10.201.1.2"); }));
    const auto start = std::chrono::steady_clock::now();
    manager->AddNat(40005, "10.201.1.2", 5001, "UDP");
    ASSERT_TRUE(WaitFor([&] { return Mapped(40005, "10.201.1.2"); }, 3000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_TRUE(logged_has("[upnpmanager] nat thread is already running"));
}

TEST_F(UPnPManagerTest, NoGatewayKeepsTheListForLaterCycles)
{
    {
        std::lock_guard<std::mutex> g(state->mu);
        state->present = false;
    }
    Make(1);
    manager->AddNat(40001, "10.201.1.2", 5000, "UDP");
    // A second discovery shows that the worker kept cycling after a failure. AddNat is not called
    // again, so the mapping that appears later must come from the list kept since the start.
    ASSERT_TRUE(WaitFor([&] { return state->discoveries >= 2; }));
    EXPECT_TRUE(logged_has("[upnpmanager] sleep 120s wait for discovery open or has nat task..."));
    {
        std::lock_guard<std::mutex> g(state->mu);
        state->present = true;
    }
    EXPECT_TRUE(WaitFor([&] { return Mapped(40001, "10.201.1.2"); }));
}

TEST_F(UPnPManagerTest, AnAddNatAfterCloseStartsANewWorkerWithANewGateway)
{
    Make();
    manager->AddNat(40001, "10.201.1.2", 5000, "UDP");
    ASSERT_TRUE(WaitFor([&] { return Mapped(40001, "10.201.1.2"); }));
    manager->Close();
    manager->AddNat(40001, "10.201.1.2", 5000, "UDP");
    ASSERT_TRUE(WaitFor([&] { return Mapped(40001, "10.201.1.2"); }));
    std::lock_guard<std::mutex> g(state->mu);
    // One gateway for each worker: the first from the AddNat before Close, the second from the one
    // after it.
    EXPECT_EQ(state->made, 2);
}

}  // namespace
