// Two stacks on the simulated network with a connection asked from a to b,
// for the tests of the connection's byte-stream carriages.
#pragma once

#include <cstdint>

#include "netlibs/kwstream/tests/test_data.h"
#include "udplib3/tests/udp_sim.h"
#include "udplib3/udpstack.h"

namespace udptest {

using zvtest::Pattern;

struct StreamPair {
    StreamPair(Sim& sim, int mode, bool kcp, bool pseudo_a, bool pseudo_b) : sim(sim)
    {
        a = sim.AddStack(0, kcp);
        b = sim.AddStack(0, kcp);
        a->SetPseudoTcpMode(pseudo_a);
        b->SetPseudoTcpMode(pseudo_b);
        EXPECT_TRUE(sim.Open(a, 15200));
        EXPECT_TRUE(sim.Open(b, 15300));
        EXPECT_EQ(a->SendConnectMsg(b->getAddress(), "", &key, nullptr, mode, 90000), 0);
    }
    bool Up(uint64_t limit_ms = 5000)
    {
        return sim.RunUntil([&] { return !a->connected.empty() && !b->connected.empty(); }, limit_ms);
    }
    udpstack_connection_ptr ConnA() { return a->getConnectionMan()->find(key); }
    udpstack_connection_ptr ConnB() { return b->getConnectionMan()->find(b->connected[0]->key); }
    Sim& sim;
    RecordingStack* a;
    RecordingStack* b;
    SOCK_INDEX2 key;
};

}  // namespace udptest
