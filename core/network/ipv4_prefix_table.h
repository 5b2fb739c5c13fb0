// Longest-prefix match over IPv4 networks for look-ups on the frame path: one
// hash probe per prefix length in use (a handful in practice, at most 33), no
// allocation, nothing walked per route. Built on the writer's side; a reader
// guards it with the owner's lock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/route/route_system.h"

template <class V>
class Ipv4PrefixTable {
public:
    // `net` in network byte order; its host bits are ignored. The first value
    // given for a network stays (the earlier route wins a tie, as the kernel's
    // first installed route does).
    void Add(uint32_t net, int prefix, const V& value)
    {
        if (prefix < 0 || prefix > 32) return;
        if (!entries_.emplace(Key(net & zv::platform::PrefixMask(prefix), prefix), value).second) return;
        auto at = std::find(lengths_.begin(), lengths_.end(), prefix);
        if (at == lengths_.end()) {
            lengths_.push_back(prefix);
            std::sort(lengths_.begin(), lengths_.end(), std::greater<int>());
        }
    }
    void Clear()
    {
        entries_.clear();
        lengths_.clear();
    }
    // The value of the longest network that holds `address`.
    const V* Find(uint32_t address) const
    {
        for (int prefix : lengths_) {
            auto it = entries_.find(Key(address & zv::platform::PrefixMask(prefix), prefix));
            if (it != entries_.end()) return &it->second;
        }
        return nullptr;
    }
    size_t size() const { return entries_.size(); }

private:
    static uint64_t Key(uint32_t net, int prefix) { return (static_cast<uint64_t>(prefix) << 32) | net; }

    std::unordered_map<uint64_t, V> entries_;
    std::vector<int> lengths_;  // in use, longest first
};
