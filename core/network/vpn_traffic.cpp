/*
 * Keeps byte figures for the two traffic directions and hands out copies of them.
 * OnTrafficDataUpdate locks the one direction it is given and adds the length to both the member's
 * record and the direction's total, so the two move together. Readers get copies taken under the
 * same lock and never a pointer into the tables. The since-clear pair is separate state: neither
 * of the two clear functions touches the other's figures.
 */
#include "core/network/vpn_traffic.h"

#include <vector>

void VpnTrafficCounters::GetTotalTraffic(uint64_t& received, uint64_t& sent) const
{
    received = recv_since_clear_.load(std::memory_order_relaxed);
    sent = sent_since_clear_.load(std::memory_order_relaxed);
}

void VpnTrafficCounters::ClearSinceClear()
{
    recv_since_clear_.store(0, std::memory_order_relaxed);
    sent_since_clear_.store(0, std::memory_order_relaxed);
}

void VpnTrafficCounters::OnTrafficDataUpdate(uint64_t member_id, ETrafficeType direction, int channel,
                                             uint8_t protocol, uint64_t length)
{
    Direction& d = Of(direction);
    std::lock_guard<std::mutex> l(d.m);
    // The reference points at the map's own slot, which operator[] creates empty for a new id, so
    // the assignment below fills the map itself.
    std::shared_ptr<VpnTrafficData>& rec = d.members[member_id];
    if (!rec) {
        rec = std::make_shared<VpnTrafficData>();
        rec->member_id = member_id;
    }
    uint64_t* counter = rec->Counter(channel, protocol);
    if (!counter) return;
    *counter += length;
    *d.total.Counter(channel, protocol) += length;
}

void VpnTrafficCounters::GetTrafficInfo(VpnTrafficData& sent, VpnTrafficData& received) const
{
    {
        // This lock is released before the other is taken, so no thread ever holds both and their
        // order cannot matter.
        std::lock_guard<std::mutex> l(sent_.m);
        sent = sent_.total;
    }
    std::lock_guard<std::mutex> l(received_.m);
    received = received_.total;
}

void VpnTrafficCounters::CopyOut(const Direction& d, std::map<uint64_t, VpnTrafficData>& out, const SnLookup& sn_of)
{
    // Copied under the lock, named outside it: the member table has a lock of its own.
    std::vector<VpnTrafficData> copies;
    {
        std::lock_guard<std::mutex> l(d.m);
        copies.reserve(d.members.size());
        for (const auto& [id, rec] : d.members) copies.push_back(*rec);
    }
    for (VpnTrafficData& c : copies) {
        std::string sn;
        // An empty `sn_of` skips all records. Entries already in `out` are not removed.
        if (!sn_of || !sn_of(c.member_id, sn)) continue;
        c.sn = std::move(sn);
        out[c.member_id] = std::move(c);
    }
}

void VpnTrafficCounters::GetTrafficInfo(std::map<uint64_t, VpnTrafficData>& sent,
                                        std::map<uint64_t, VpnTrafficData>& received, const SnLookup& sn_of) const
{
    CopyOut(sent_, sent, sn_of);
    CopyOut(received_, received, sn_of);
}

void VpnTrafficCounters::ClearTrafficInfo()
{
    for (Direction* d : {&sent_, &received_}) {
        std::lock_guard<std::mutex> l(d->m);
        d->total = VpnTrafficData{};
    }
}
