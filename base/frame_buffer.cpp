#include "base/frame_buffer.h"

#include <cstddef>
#include <new>

static ADD_TO_MONITORING_LIST<CFrameBuffer> s_monitor_framebuffer("CFrameBuffer");

namespace {
// The block starts right after the object, aligned for any header written into it.
constexpr size_t kAlign = alignof(std::max_align_t);
constexpr size_t object_room() { return (sizeof(CFrameBuffer) + kAlign - 1) / kAlign * kAlign; }
}  // namespace

CRefObj<CFrameBuffer> CFrameBuffer::Create(IMemAlloctor* alloc, uint32_t headroom, uint32_t capacity)
{
    const uint64_t block = uint64_t{headroom} + capacity;
    if (block > UINT32_MAX) return {};
    void* mem = ::operator new(object_room() + block, std::nothrow);
    if (!mem) return {};
    char* data = static_cast<char*>(mem) + object_room();
    return CRefObj<CFrameBuffer>(new (mem) CFrameBuffer(alloc, data, static_cast<uint32_t>(block), headroom));
}

CFrameBuffer::CFrameBuffer(IMemAlloctor* alloc, char* block, uint32_t block_size, uint32_t headroom)
    : alloc_(alloc), block_(block), block_size_(block_size), offset_(headroom)
{
    if (alloc_) alloc_->AddRef();
}

CFrameBuffer::~CFrameBuffer()
{
    if (alloc_) alloc_->Release();
}

CRefObj<IBuffer> CFrameAlloctor::CreateBuffer(uint64_t size)
{
    if (size > UINT32_MAX) return {};
    const uint32_t room = size > capacity_ ? static_cast<uint32_t>(size) : capacity_;
    return CRefObj<IBuffer>(CFrameBuffer::Create(this, headroom_, room).get());
}

CBufferView* CBufferView::Reuse(CRefObj<CBufferView>& slot, IBuffer* parent, char* data, uint64_t size)
{
    // The count taken and given back orders this thread after the last
    // release of whoever held the view before.
    if (slot) {
        slot->AddRefImpl();
        if (slot->ReleaseImpl() > 1) slot = nullptr;
    }
    if (!slot) slot = CRefObj<CBufferView>(new CBufferView());
    CBufferView* v = slot.get();
    if (v->parent_.get() != parent) v->parent_ = CRefObj<IBuffer>(parent);
    v->data_ = data;
    v->size_ = size;
    return v;
}
