// What tests and fuzz targets need to run a stack on the in-memory network
// with its threads pumped by the caller instead of started.
#pragma once

#include <cstddef>
#include <memory>

#include "netbase/memorysocketserver.h"
#include "udplib3/udpstack.h"

namespace udptest {

// Made before the stack that runs on it, and gone after it.
struct ServerHolder {
    explicit ServerHolder(talk_base::MemoryNetwork* net) : server(std::make_unique<talk_base::MemorySocketServer>(net)) {}
    std::unique_ptr<talk_base::MemorySocketServer> server;
};

// Runs the posted and due messages and the due datagrams of the stack's
// threads, at most `limit` steps per thread; the steps taken.
inline size_t PumpStackThreads(CUdpStack& stack, talk_base::MemorySocketServer& ss, size_t limit)
{
    size_t done = 0;
    for (talk_base::Thread* t : {stack.getSocketThread(), stack.getUserThread(), stack.getEventThread()}) {
        if (!t) continue;
        for (size_t i = 0; i < limit; ++i) {
            const uint64_t before = ss.Deliveries();
            talk_base::Message m;
            const bool got = t->Get(&m, 0);
            if (got) t->Dispatch(&m);
            if (!got && ss.Deliveries() == before) break;
            ++done;
        }
    }
    return done;
}

}  // namespace udptest
