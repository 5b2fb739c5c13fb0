// The report of one connectivity test as the screens read it: what the echo
// tester counted, with the figures derived from it on each read.
#pragma once

#include <cstdint>
#include <string>

class RuzIcmpPingResult {
public:
    std::string domain;  // the host exactly as given to the test
    std::string ip;      // the address it resolved to
    int64_t testCount = 0;
    int64_t actualCount = 0;  // below testCount when the overall deadline stopped the test
    int64_t successCount = 0;
    uint64_t totalDelay = 0;  // milliseconds over the replies
    uint64_t maxDelay = 0;
    uint64_t minDelay = 0;

    int64_t lostCount() const { return actualCount - successCount; }
    // Percent, truncated (1 of 3 lost is 33); 0 when nothing was sent.
    int64_t lossRate() const { return actualCount == 0 ? 0 : lostCount() * 100 / actualCount; }
    // Milliseconds, truncated; 0 without replies.
    uint64_t avgDelay() const
    {
        return successCount <= 0 ? 0 : totalDelay / static_cast<uint64_t>(successCount);
    }
};
