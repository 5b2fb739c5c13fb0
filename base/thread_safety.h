// Ownership marker carried by streams and tasks: which owner key currently
// "monopolises" an object, with re-entry by the same key.
#pragma once

#include <atomic>
#include <cstdint>

class IThreadSafty {
public:
    virtual ~IThreadSafty() = default;
    virtual uint64_t Owner() = 0;
    virtual bool Monopolize(uint64_t key) = 0;
    virtual void Relinquish() = 0;
};

class IThreadSaftyImpl : public IThreadSafty {
public:
    uint64_t Owner() override { return key_.load(std::memory_order_acquire); }
    bool Monopolize(uint64_t key) override;
    void Relinquish() override { count_.fetch_sub(1, std::memory_order_acq_rel); }
    uint64_t OwnerCount() const { return count_.load(std::memory_order_acquire); }

private:
    std::atomic<uint64_t> count_{0};
    std::atomic<uint64_t> key_{0};
};
