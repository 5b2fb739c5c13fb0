// An allocator that refuses chosen requests and passes the others to another
// one, for tests of what a component does when no buffer can be had.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/membuffer.h"

namespace zv_test {

class FailingAlloctor : public IMemAlloctor, public CReference {
public:
    explicit FailingAlloctor(CRefObj<IMemAlloctor> inner) : inner_(std::move(inner)) {}
    ZV_IMPLEMENT_REFERENCE
    using IMemAlloctor::GetFreeBuffer;

    // The next `n` requests fail.
    void FailNext(int n) { fail_.store(n); }
    // Every request fails until this is called with false.
    void FailAll(bool all) { all_.store(all); }
    uint64_t refused() const { return refused_.load(); }

    CRefObj<IBuffer> GetFreeBuffer(uint64_t size) override { return Refuse() ? CRefObj<IBuffer>() : inner_->GetFreeBuffer(size); }
    CRefObj<IBuffer> CreateBuffer(uint64_t size) override { return Refuse() ? CRefObj<IBuffer>() : inner_->CreateBuffer(size); }
    bool FreeBuff(IBuffer* b) override { return inner_->FreeBuff(b); }
    uint64_t GetMaxBufferSize() override { return inner_->GetMaxBufferSize(); }
    char* Realloc(IBuffer* b, uint64_t size) override { return inner_->Realloc(b, size); }

private:
    bool Refuse()
    {
        if (all_.load()) {
            refused_.fetch_add(1);
            return true;
        }
        int n = fail_.load();
        while (n > 0) {
            if (fail_.compare_exchange_weak(n, n - 1)) {
                refused_.fetch_add(1);
                return true;
            }
        }
        return false;
    }

    CRefObj<IMemAlloctor> inner_;
    std::atomic<int> fail_{0};
    std::atomic<bool> all_{false};
    std::atomic<uint64_t> refused_{0};
};

}  // namespace zv_test
