// The member tables under the threads of the daemon: member messages applied
// on one thread, frame-path lookups, P2P setters and probe rings on others,
// and a listener that calls back into the tables from every event.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/network/link_diagnosis.h"
#include "core/network/tests/member_events.h"
#include "core/network/tests/numbered_mac.h"
#include "core/network/vpn_member_mgr.h"

namespace {

// Of the 120 rounds, the 40 with round % 3 == 2 send a modify message and the other 80 a complete
// list. Rounds 49 and 99 also clear the traffic counters.
constexpr int kRounds = 120;

// A complete list of members first..last, each with a MAC, a virtual address and a LAN.
std::string List(uint32_t first, uint32_t last, int variant)
{
    // With reset 1 the list is complete, so stored members outside first..last are deleted and
    // must be inserted again by a later, wider list.
    std::string s = "<vpn><vgrps reset=\"1\"><vgrp id=\"0\" name=\"Default\"/></vgrps><members reset=\"1\">";
    for (uint32_t id = first; id <= last; ++id) {
        s += "<member id=\"" + std::to_string(id) + "\"><sn>SN-" + std::to_string(id) + "</sn><name>m" +
             std::to_string(id) + "-" + std::to_string(variant) + "</name><macaddr>" + NumberedMac(id).to_string() +
             "</macaddr><ip>10.26." + std::to_string(id / 250) + "." + std::to_string(id % 250 + 1) +
             "</ip><lan_ip>192.168." + std::to_string(id % 200) + ".1</lan_ip><lan_mask>255.255.255." +
             (variant % 2 ? "0" : "128") + "</lan_mask><status>" + std::to_string((id + variant) % 3 ? 1 : 0) +
             "</status><funcs>16</funcs></member>";
    }
    return s + "</members></vpn>";
}

std::string Modify(uint32_t id, int variant)
{
    return "<members><member id=\"" + std::to_string(id) + "\" op=\"modified\"><macaddr>" +
           NumberedMac(id + 1000 * (variant % 2)).to_string() + "</macaddr><ip>10.27.0." + std::to_string(variant % 250 + 1) +
           "</ip><name>moved</name><status>1</status></member><member id=\"" + std::to_string(id + 1) +
           "\" op=\"logout\"/><member id=\"" + std::to_string(id + 2) + "\" op=\"del\"/></members>";
}

TEST(MemberTableThreads, XmlUpdatesLookupsSettersAndCallbacksRunTogether)
{
    RecordingMemberListener events;
    VpnMemberMgr mgr(&events);
    std::atomic<int> callbacks{0};
    // The listener calls back in, as the network core does when it turns events into routes.
    events.on_event = [&] {
        callbacks.fetch_add(1, std::memory_order_relaxed);
        mgr.GetMemberCount();
        mgr.IsKcp(3);
        mgr.SetMbrDelay(5, 1);
        std::vector<VpnNetGroup> groups;
        mgr.GetNetGroupList(groups);
    };
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;

    // Frame path: lookups by MAC and address, reading what it finds.
    for (int t = 0; t < 2; ++t) {
        // t is copied because the loop variable changes and ends while the thread runs. What is
        // captured by reference lives until after the joins.
        threads.emplace_back([&, t] {
            uint64_t seen = 0;
            for (uint32_t i = 0; !done.load(std::memory_order_acquire) && i < 2000000; ++i) {
                // 7 shares no factor with 40, so each thread walks through all ids 1..40 (1, 8, 15
                // and so on), including those a list has just deleted.
                uint32_t id = 1 + (i * 7 + static_cast<uint32_t>(t)) % 40;
                // Holding m keeps the record alive if the table replaces it meanwhile. Fields that
                // setters change are read through mbr_load, the texts directly.
                if (auto m = mgr.GetMbrByMac(NumberedMac(id))) {
                    seen += m->name.size() + m->ip.size() + mbr_load(m->p2p_id) + mbr_load(m->weak) +
                            static_cast<uint64_t>(mbr_load(m->traffic.sent_bytes));
                    if (m->link_diag) m->link_diag->get_avg_delay();
                }
                _MACADDR mac;
                unsigned found = 0;
                mgr.GetMacByIP(htonl((10u << 24) | (26u << 16) | (id % 250 + 1)), mac, i % 2 == 0);
                mgr.GetIDByMac(mac, found);
                if (auto m = mgr.GetMbrByIP(htonl((192u << 24) | (168u << 16) | ((id % 200) << 8) | 9), false))
                    seen += m->lan_ip.size();
                mgr.GetMacBySN("SN-" + std::to_string(id), mac);
            }
            EXPECT_GE(seen, 0u);
        });
    }
    // P2P threads and the receive path: setters, attached MACs, traffic, probe rings.
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (uint32_t i = 0; !done.load(std::memory_order_acquire) && i < 2000000; ++i) {
                int id = static_cast<int>(1 + (i * 3 + static_cast<uint32_t>(t)) % 40);
                mgr.SetMbrP2PID(id, i);
                mgr.SetMbrWeak(id, i % 2 == 0);
                mgr.SetConnectType(id, ECONNECT_P2P);
                if (i % 16 == 0) mgr.SetDirerizName(id, "node");
                mgr.AddMbrTraffic(static_cast<unsigned>(id), 100, 10);
                // These MACs are numbered 5001 to 5040, clear of the members' own 1..40 and of the
                // 1000 offset in Modify. Results are ignored, as the member may be gone by now.
                mgr.AttachMacToMbr(NumberedMac(static_cast<uint32_t>(id) + 5000), static_cast<unsigned>(id));
                unsigned v = 0;
                mgr.GetMbrP2PID(id, v);
                mgr.GetMbrDelay(id, v);
                std::shared_ptr<link_diagnosis> ring;
                // The shared pointer keeps this ring usable even when a list gives the member a
                // new one between the calls below.
                if (mgr.GetLinkDiagByID(static_cast<unsigned>(id), ring) && ring) {
                    unsigned seq = 0, ex = 0, total, lost, answered;
                    ring->ping(seq, ex);
                    ring->pong(seq, ex);
                    ring->get_lose(total, lost, answered);
                }
                // The calls that touch all members run on one pass in 64, so that the
                // single-member setters still make up the bulk of the load.
                if (i % 64 == 0) {
                    mgr.ClearAllP2PID();
                    mgr.ClearFwdIDUDP4(1);
                    long long recv = 0, sent = 0;
                    mgr.GetTrafficData(recv, sent);
                    std::list<MyVPNGrpMbr> all;
                    mgr.GetMbrs(all);
                    mgr.InsertFFwd(id, 2);
                    mgr.InsertKcp(id, 1);
                }
            }
        });
    }

    // The network core's reactor: one member message after another.
    for (int round = 0; round < kRounds; ++round) {
        // The bounds shift from round to round: round 0 lists 1..40, round 6 lists 2..34. Complete
        // lists therefore insert and delete at both ends while the threads use those ids.
        const std::string text = round % 3 == 2 ? Modify(1 + static_cast<uint32_t>(round) % 30, round)
                                                : List(1 + static_cast<uint32_t>(round) % 5, 40 - static_cast<uint32_t>(round) % 7, round);
        ASSERT_TRUE(ApplyMemberXml(mgr, text));
        if (round % 50 == 49) mgr.ClearTrafficData();
    }
    // The release store pairs with the acquire loads in the loops. The joins come before
    // CheckIndexes, so the tables are at rest when they are compared.
    done.store(true, std::memory_order_release);
    for (auto& t : threads) t.join();

    std::string why;
    EXPECT_TRUE(mgr.CheckIndexes(&why)) << why;
    EXPECT_GT(callbacks.load(), 0);
}

TEST(ProbeRingThreads, SendersAnswerersAndReadersShareOneRing)
{
    link_diagnosis ring(50, 0, 10000);
    std::atomic<uint32_t> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                unsigned seq = 0, ex = 0;
                // A failed ASSERT here leaves only this thread's lambda; the other threads run on.
                ASSERT_TRUE(ring.ping(seq, ex));
                // Odd passes hand back the ex that ping gave, even ones 0. With 60000 probes
                // sharing 50 slots, a slot can be reused before its answer comes, so the test asks
                // only for some accepted answers.
                if (ring.pong(seq, i % 2 ? ex : 0)) answered.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 20000; ++i) {
            unsigned total, lost, ok;
            ring.get_lose(total, lost, ok);
            // The counts must agree within one call even while other threads send: answers never
            // exceed probes, and probes never exceed the 50 slots.
            EXPECT_LE(ok, total);
            EXPECT_LE(total, 50u);
            ring.get_min_delay();
            ring.get_max_delay();
        }
    });
    for (auto& t : threads) t.join();
    EXPECT_GT(answered.load(), 0u);
}

}  // namespace
