// MAC address -> value in one flat array: every outgoing frame looks its
// member up by MAC, and with thousands of members a node-based hash map costs
// a bucket read, a node in a cache line of its own and a key compare there.
// Here key and value share a slot; a power of two of slots, at most half
// full, linear probing, removal by shifting the run back (no tombstones), so a
// look-up reads one slot, rarely its neighbours.
//
// Not thread-safe: the owner's lock guards it. Pointers to values stay valid
// only until the next insertion or removal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "vpn/vpn_public_func.h"

template <class V>
class MacTable {
public:
    V* find(const _MACADDR& mac)
    {
        const size_t i = Locate(Key(mac));
        return i == kNone ? nullptr : &slots_[i].value;
    }
    const V* find(const _MACADDR& mac) const { return const_cast<MacTable*>(this)->find(mac); }

    // The value of `mac`, made default first when absent.
    V& operator[](const _MACADDR& mac)
    {
        const uint64_t key = Key(mac);
        if (const size_t i = Locate(key); i != kNone) return slots_[i].value;
        if ((size_ + 1) * 2 > slots_.size()) Grow();
        size_t i = Home(key);
        while (slots_[i].key != 0) i = (i + 1) & mask_;
        slots_[i].key = key;
        ++size_;
        return slots_[i].value;
    }

    bool erase(const _MACADDR& mac)
    {
        size_t hole = Locate(Key(mac));
        if (hole == kNone) return false;
        slots_[hole] = Slot{};
        --size_;
        // Entries after the hole that could live in it move back, so every
        // entry stays reachable from its home slot without a gap.
        for (size_t j = (hole + 1) & mask_; slots_[j].key != 0; j = (j + 1) & mask_) {
            const size_t home = Home(slots_[j].key);
            const bool stays = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
            if (stays) continue;
            slots_[hole] = std::move(slots_[j]);
            slots_[j] = Slot{};
            hole = j;
        }
        return true;
    }

    void clear()
    {
        slots_.clear();
        mask_ = 0;
        size_ = 0;
    }
    size_t size() const { return size_; }

    // f(mac, value) for every entry, in no particular order.
    template <class F>
    void for_each(F&& f) const
    {
        for (const Slot& s : slots_)
            if (s.key != 0) f(MacOf(s.key), s.value);
    }

private:
    struct Slot {
        uint64_t key = 0;  // the six bytes and a marker bit above them; 0 = empty
        V value{};
    };
    static constexpr size_t kNone = ~size_t{0};
    static constexpr size_t kFirstSlots = 16;

    static uint64_t Key(const _MACADDR& m)
    {
        uint64_t v = uint64_t{1} << 48;
        for (int i = 0; i < 6; ++i) v |= uint64_t{m.b[i]} << (8 * i);
        return v;
    }
    static _MACADDR MacOf(uint64_t key)
    {
        _MACADDR m;
        for (int i = 0; i < 6; ++i) m.b[i] = static_cast<uint8_t>(key >> (8 * i));
        return m;
    }
    size_t Home(uint64_t key) const
    {
        // Members' MACs often differ only in their last bytes: the multiply
        // spreads those over the top bits, which pick the slot.
        return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    size_t Locate(uint64_t key) const
    {
        if (slots_.empty()) return kNone;
        for (size_t i = Home(key);; i = (i + 1) & mask_) {
            if (slots_[i].key == key) return i;
            if (slots_[i].key == 0) return kNone;
        }
    }
    void Grow()
    {
        std::vector<Slot> old = std::move(slots_);
        const size_t n = old.empty() ? kFirstSlots : old.size() * 2;
        slots_.assign(n, Slot{});
        mask_ = n - 1;
        shift_ = 64;
        for (size_t s = n; s > 1; s >>= 1) --shift_;
        for (Slot& s : old) {
            if (s.key == 0) continue;
            size_t i = Home(s.key);
            while (slots_[i].key != 0) i = (i + 1) & mask_;
            slots_[i] = std::move(s);
        }
    }

    std::vector<Slot> slots_;
    size_t mask_ = 0;
    unsigned shift_ = 64;
    size_t size_ = 0;
};
