// In-memory process layer for tests: every answer is a public field.
#pragma once

#include <map>
#include <mutex>

#include "platform/process/process_system.h"

namespace zv::platform {

// Answers each query from fields the test fills in, under one mutex, and counts the process-list
// and console queries so that a test can check how often they were made.
class FakeProcessSystem : public IProcessSystem {
public:
    std::vector<ProcessEntry> ListProcesses() override
    {
        std::lock_guard<std::mutex> l(mu);
        ++list_calls;
        return processes;
    }
    int64_t ActiveConsoleUid() override
    {
        std::lock_guard<std::mutex> l(mu);
        ++console_queries;
        return console_uid;
    }
    int64_t PeerUidOfConnection(int socket) override
    {
        std::lock_guard<std::mutex> l(mu);
        // A socket listed here gets its own uid, even if that is kNoUid; others fall back to
        // peer_uid.
        auto it = uid_by_socket.find(socket);
        return it == uid_by_socket.end() ? peer_uid : it->second;
    }

    std::mutex mu;
    std::vector<ProcessEntry> processes;
    int64_t console_uid = kNoUid;
    int64_t peer_uid = kNoUid;
    std::map<int, int64_t> uid_by_socket;
    int list_calls = 0;
    int console_queries = 0;
};

}  // namespace zv::platform
