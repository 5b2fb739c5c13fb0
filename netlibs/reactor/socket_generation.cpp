#include "netlibs/reactor/socket_generation.h"

#include <unistd.h>

#include <atomic>
#include <memory>

namespace {

// Chunks are made on first use and never freed: a descriptor number's
// counter must outlive every reactor that might still hold a watch on it.
constexpr int kChunkBits = 12;
constexpr int kChunkSize = 1 << kChunkBits;
constexpr int kChunks = 1024;  // numbers below 4 Mi

struct Chunk {
    std::atomic<uint32_t> gen[kChunkSize] = {};
};

std::atomic<Chunk*> g_chunks[kChunks] = {};

std::atomic<uint32_t>* slot(int fd, bool make)
{
    if (fd < 0 || fd >= kChunks * kChunkSize) return nullptr;
    std::atomic<Chunk*>& c = g_chunks[fd >> kChunkBits];
    Chunk* p = c.load(std::memory_order_acquire);
    if (!p) {
        if (!make) return nullptr;
        auto fresh = std::make_unique<Chunk>();
        Chunk* expected = nullptr;
        if (c.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel))
            p = fresh.release();
        else
            p = expected;
    }
    return &p->gen[fd & (kChunkSize - 1)];
}

}  // namespace

uint32_t SocketGeneration(int fd)
{
    std::atomic<uint32_t>* s = slot(fd, false);
    return s ? s->load(std::memory_order_acquire) : 0;
}

void RetireSocketGeneration(int fd)
{
    if (std::atomic<uint32_t>* s = slot(fd, true)) s->fetch_add(1, std::memory_order_acq_rel);
}

void CloseWatchedSocket(int fd)
{
    if (fd < 0) return;
    RetireSocketGeneration(fd);
    ::close(fd);
}
