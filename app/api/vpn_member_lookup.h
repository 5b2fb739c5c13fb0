// The facade's member indexes (by MAC address, id or serial number): a flat
// hash table rebuilt with every member report of up to tens of thousands of
// members. Two allocations per index instead of one or two per entry; the
// keys are views into the members' own texts, which the entries keep alive
// (members are never changed once indexed).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

class VpnMember;

class VpnMemberLookup {
public:
    using value_type = std::pair<std::string_view, std::shared_ptr<const VpnMember>>;
    using const_iterator = const value_type*;

    VpnMemberLookup() = default;

    void reserve(size_t n)
    {
        entries_.reserve(n);
        if (n * 2 > slots_.size()) rehash(n * 2);
    }
    // Keys that are not the members' own texts: their storage, kept with
    // the table.
    void keepAlive(std::shared_ptr<const void> storage) { storage_.push_back(std::move(storage)); }
    // `key` must be a text of `member` (or of storage kept alive).
    void insert_or_assign(std::string_view key, std::shared_ptr<const VpnMember> member)
    {
        const auto [slot, found] = probe(key);
        if (found) {
            value_type& e = entries_[slots_[slot] - 1];
            e.first = key;
            e.second = std::move(member);
            return;
        }
        add(slot, key, std::move(member));
    }
    // Keeps an entry already there; answers it and whether one was added.
    std::pair<const_iterator, bool> emplace(std::string_view key, std::shared_ptr<const VpnMember> member)
    {
        const auto [slot, found] = probe(key);
        if (found) return {&entries_[slots_[slot] - 1], false};
        add(slot, key, std::move(member));
        return {&entries_.back(), true};
    }

    const_iterator find(std::string_view key) const
    {
        if (entries_.empty()) return end();
        const auto [slot, found] = probe(key);
        return found ? &entries_[slots_[slot] - 1] : end();
    }
    size_t count(std::string_view key) const { return find(key) == end() ? 0 : 1; }
    const std::shared_ptr<const VpnMember>& at(std::string_view key) const
    {
        const const_iterator it = find(key);
        if (it == end()) throw std::out_of_range("VpnMemberLookup::at");
        return it->second;
    }
    // In the order keys were first added.
    const_iterator begin() const { return entries_.data(); }
    const_iterator end() const { return entries_.data() + entries_.size(); }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

private:
    // The slot holding `key`, or the empty slot where it would go.
    std::pair<size_t, bool> probe(std::string_view key) const
    {
        const size_t mask = slots_.size() - 1;
        for (size_t i = std::hash<std::string_view>{}(key) & mask;; i = (i + 1) & mask) {
            if (slots_[i] == 0) return {i, false};
            if (entries_[slots_[i] - 1].first == key) return {i, true};
        }
    }
    void add(size_t slot, std::string_view key, std::shared_ptr<const VpnMember> member)
    {
        entries_.emplace_back(key, std::move(member));
        slots_[slot] = static_cast<uint32_t>(entries_.size());
        // At most half full, so every probe meets an empty slot soon.
        if (entries_.size() * 2 > slots_.size()) rehash(slots_.size() * 2);
    }
    void rehash(size_t atLeast)
    {
        size_t n = 16;
        while (n < atLeast) n *= 2;
        slots_.assign(n, 0);
        const size_t mask = n - 1;
        for (size_t e = 0; e < entries_.size(); ++e) {
            size_t i = std::hash<std::string_view>{}(entries_[e].first) & mask;
            while (slots_[i] != 0) i = (i + 1) & mask;
            slots_[i] = static_cast<uint32_t>(e + 1);
        }
    }

    std::vector<value_type> entries_;
    std::vector<std::shared_ptr<const void>> storage_;
    // Entry number + 1 per slot; 0 is empty. A power of two in size.
    std::vector<uint32_t> slots_ = std::vector<uint32_t>(16, 0);
};
