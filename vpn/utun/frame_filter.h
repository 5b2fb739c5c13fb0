// What the tap-mode answering filters share: the filter interface (a frame in,
// perhaps a reply out) and the buffer view in which a reply is handed to the
// driver's WriteFrame.
#pragma once

#include <cstdint>

#include "base/membuffer.h"

class IFrameFilter {
public:
    virtual ~IFrameFilter() = default;
    virtual bool Input(IBuffer* frame) = 0;
    // A new buffer with the reply built by the last Input (one reference for the caller).
    virtual bool Output(IBuffer** out) = 0;
};

// A window onto bytes inside another buffer, holding that buffer while it lives.
template <class Holder = CRefObj<IBuffer>>
class CStoreBuffer_T : public IBuffer, public CReference {
public:
    CStoreBuffer_T(Holder holder, char* p, uint64_t size, uint64_t capacity)
        : holder_(std::move(holder)), p_(p), size_(size < capacity ? size : capacity), capacity_(capacity)
    {
    }
    ZV_IMPLEMENT_REFERENCE

    char* GetPointer() override { return p_; }
    char* GetActualPointer() override { return p_; }
    uint64_t GetSize() override { return size_; }
    uint64_t SetSize(uint64_t n) override { return size_ = n < capacity_ ? n : capacity_; }
    uint64_t GetBufferSize() override { return capacity_; }
    uint64_t GetActualSize() override { return capacity_; }
    CRefObj<IMemAlloctor> GetCurAlloctor() override { return {}; }
    char* Realloc(uint64_t) override { return nullptr; }
    char* Reset(char*, uint64_t) override { return nullptr; }

private:
    Holder holder_;
    char* p_;
    uint64_t size_;
    uint64_t capacity_;
};

// Adopts the reference that Output handed over and writes it through `write`
// as a CStoreBuffer_T over the whole reply.
template <class Write>
bool write_filter_reply(IFrameFilter& filter, Write&& write)
{
    IBuffer* out = nullptr;
    if (!filter.Output(&out) || !out) return false;
    CRefObj<IBuffer> reply(out);
    out->Release();
    CRefObj<IBuffer> view(new CStoreBuffer_T<>(reply, reply->GetPointer(), reply->GetSize(), reply->GetSize()));
    return write(view.get());
}
