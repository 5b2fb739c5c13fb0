// Builds one framed message in a counted buffer: the zeroed header with its
// type and total length, an optional fixed body record written in place, and
// appended bytes that keep the total length current.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "base/membuffer.h"
#include "netlibs/kwstream/zovo_msg_head.h"

template <class Head = _ZOVO_MSG_HEAD, class Body = void>
class MsgPackage {
public:
    static constexpr uint64_t kBodySize = std::is_void_v<Body> ? 0 : sizeof(std::conditional_t<std::is_void_v<Body>, char, Body>);

    MsgPackage(IMemAlloctor* alloc, uint32_t type, uint64_t reserve = 0)
    {
        const uint64_t size = Head::kSize + kBodySize;
        if (alloc) buf_ = alloc->GetFreeBuffer(size + reserve);
        if (!buf_ || buf_->GetBufferSize() < size) {
            buf_ = nullptr;
            return;
        }
        std::memset(buf_->GetPointer(), 0, size);
        Head::Write(buf_->GetPointer(), type, static_cast<uint32_t>(size));
        buf_->SetSize(size);
    }
    explicit MsgPackage(uint32_t type) : MsgPackage(g_pMemAlloctor.get(), type) {}

    bool ok() const { return static_cast<bool>(buf_); }

    // Appends body bytes; false when the buffer could not grow (nothing changes).
    bool Write(const void* data, uint64_t len)
    {
        if (!buf_) return false;
        const uint64_t used = buf_->GetSize();
        if (used + len > 0xFFFFFFFFull) return false;
        if (buf_->GetBufferSize() - used < len) {
            uint64_t want = used + len;
            uint64_t grown = buf_->GetBufferSize() * 2;
            if (grown < want) grown = want;
            if (!buf_->Realloc(grown) && !buf_->Realloc(want)) return false;
        }
        if (len) std::memcpy(buf_->GetPointer() + used, data, len);
        buf_->SetSize(used + len);
        Head::SetTotalLength(buf_->GetPointer(), static_cast<uint32_t>(used + len));
        return true;
    }

    // The fixed body record after the header (typed packages only).
    template <class B = Body, class = std::enable_if_t<!std::is_void_v<B>>>
    B* body()
    {
        return buf_ ? reinterpret_cast<B*>(buf_->GetPointer() + Head::kSize) : nullptr;
    }

    // Cuts the message to `len` bytes (at least the header) and keeps the
    // total length in step.
    void Truncate(uint64_t len)
    {
        if (!buf_) return;
        if (len < Head::kSize) len = Head::kSize;
        if (len > buf_->GetSize()) return;
        buf_->SetSize(len);
        Head::SetTotalLength(buf_->GetPointer(), static_cast<uint32_t>(len));
    }

    void* head() { return buf_ ? buf_->GetPointer() : nullptr; }
    uint64_t size() const { return buf_ ? buf_->GetSize() : 0; }
    // The finished message; the package keeps no claim on it afterwards.
    CRefObj<IBuffer> Detach() { return std::move(buf_); }
    IBuffer* buffer() const { return buf_.get(); }

private:
    CRefObj<IBuffer> buf_;
};
