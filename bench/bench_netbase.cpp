// Throughput of the network base's hot paths: posting and taking messages on a
// queue, and moving 1400-byte chunks (one datagram's payload) through a FIFO.
// links: netbase
#include <benchmark/benchmark.h>

#include <vector>

#include "netbase/messagequeue.h"
#include "netbase/stream.h"

using namespace talk_base;

namespace {

class Sink : public MessageHandler {
public:
    void OnMessage(Message* msg) override { count += msg->message_id; }
    uint64_t count = 0;
};

void DispatchAll(MessageQueue& q, int count)
{
    Message msg;
    for (int i = 0; i < count && q.Get(&msg, 0); ++i) q.Dispatch(&msg);
}

void BM_MessagePostGet(benchmark::State& state)
{
    MessageQueue q;
    Sink sink;
    const int batch = static_cast<int>(state.range(0));
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) q.Post(&sink, 1);
        DispatchAll(q, batch);
    }
    benchmark::DoNotOptimize(sink.count);
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_MessagePostGet)->Arg(1)->Arg(64)->Arg(1024);

void BM_DelayedPostGet(benchmark::State& state)
{
    MessageQueue q;
    Sink sink;
    const int batch = static_cast<int>(state.range(0));
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) q.PostDelayed(-1 - (i % 7), &sink, 1);  // already due, mixed order
        DispatchAll(q, batch);
    }
    benchmark::DoNotOptimize(sink.count);
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_DelayedPostGet)->Arg(64)->Arg(1024);

void BM_Fifo1400ByteChunks(benchmark::State& state)
{
    constexpr size_t kChunk = 1400;
    FifoBuffer fifo(static_cast<size_t>(state.range(0)));
    std::vector<char> in(kChunk, 'x'), out(kChunk);
    size_t n = 0;
    for (auto _ : state) {
        // Fill until blocked, then drain: the ring wraps on most passes.
        int written = 0;
        while (fifo.Write(in.data(), kChunk, &n, nullptr) == SR_SUCCESS && written < 1024) ++written;
        while (fifo.Read(out.data(), kChunk, &n, nullptr) == SR_SUCCESS) {
        }
        benchmark::DoNotOptimize(out.data());
        state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(written) * kChunk);
    }
}
BENCHMARK(BM_Fifo1400ByteChunks)->Arg(64 * 1024)->Arg(256 * 1024);

}  // namespace

BENCHMARK_MAIN();
