// The network core's traffic figures: the bytes received from and sent to
// members since the last clear (for the status queries), and the figures by
// channel and protocol per member and summed (for the traffic uploads).
//
// Threads: received frames are counted on every channel's thread, sent frames
// on the virtual interface's sender thread, and the copies are taken on the
// readers' threads. Each direction has its own lock, held only to add to or
// copy its records; the since-clear counters are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/services/traffic_records.h"

class VpnTrafficCounters {
public:
    // The serial text of a member; false when the member table no longer knows it.
    using SnLookup = std::function<bool(uint64_t member_id, std::string& sn)>;

    void AddReceivedSinceClear(uint64_t bytes) { recv_since_clear_.fetch_add(bytes, std::memory_order_relaxed); }
    void AddSentSinceClear(uint64_t bytes) { sent_since_clear_.fetch_add(bytes, std::memory_order_relaxed); }
    void GetTotalTraffic(uint64_t& received, uint64_t& sent) const;
    void ClearSinceClear();

    // Adds `length` to the member's record of that direction (made on first
    // use) and to the direction's total. A channel without a counter counts
    // nothing, though the record is made.
    void OnTrafficDataUpdate(uint64_t member_id, ETrafficeType direction, int channel, uint8_t protocol,
                             uint64_t length);
    void GetTrafficInfo(VpnTrafficData& sent, VpnTrafficData& received) const;
    // Copies of the records of members `sn_of` still knows, with their sn.
    void GetTrafficInfo(std::map<uint64_t, VpnTrafficData>& sent, std::map<uint64_t, VpnTrafficData>& received,
                        const SnLookup& sn_of) const;
    // Zeroes both totals; the per-member records stay.
    void ClearTrafficInfo();

private:
    struct Direction {
        mutable std::mutex m;
        std::unordered_map<uint64_t, std::shared_ptr<VpnTrafficData>> members;
        VpnTrafficData total;
    };
    Direction& Of(ETrafficeType d) { return d == ETRAFFIC_UPLOAD ? sent_ : received_; }
    static void CopyOut(const Direction& d, std::map<uint64_t, VpnTrafficData>& out, const SnLookup& sn_of);

    std::atomic<uint64_t> recv_since_clear_{0};
    std::atomic<uint64_t> sent_since_clear_{0};
    Direction sent_;
    Direction received_;
};
