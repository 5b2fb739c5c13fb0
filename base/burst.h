// A burst: the work one thread does for one wake-up, such as the frames of a
// batch of datagrams read at once. Code deep inside it can hold work back
// until the burst ends and do it once for all of it (write the burst's
// packets to the virtual interface in one go) without every layer in
// between passing a batch along.
//
// The thread that reads the batch opens a Burst around its handling; a layer
// that can batch asks Burst::Work for its work object of this burst, adds to
// it, and does the work at once itself when there is no burst (nullptr). When
// the outermost Burst of the thread ends, each work object is flushed, in the
// order they were first asked for, and destroyed. Bursts nest: an inner one
// belongs to the outer. A flush that leads to more work sees no burst, so it
// is done at once. A work object holds (shares) what its flush needs: the
// layer that made it may be gone by then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace zv {

class BurstWork {
public:
    virtual ~BurstWork() = default;
    virtual void Flush() = 0;
};

class Burst {
public:
    Burst();
    ~Burst();
    Burst(const Burst&) = delete;
    Burst& operator=(const Burst&) = delete;

    // A key no other caller gets, naming the work of one object.
    static uint64_t NewKey();

    // The work this thread's open burst holds under `key`, made by `make`
    // (returning std::unique_ptr<W>) when first asked for; nullptr when no
    // burst is open or it is being flushed.
    template <class W, class Make>
    static W* Work(uint64_t key, Make&& make)
    {
        State& s = state();
        if (s.depth == 0 || s.flushing) return nullptr;
        for (auto& [k, w] : s.works)
            if (k == key) return static_cast<W*>(w.get());
        std::unique_ptr<W> made = std::forward<Make>(make)();
        W* raw = made.get();
        if (raw) s.works.emplace_back(key, std::move(made));
        return raw;
    }

    // Whether this thread is inside a burst (and not flushing it).
    static bool Open();

    // Marks [p, p + n) as staying put until this thread's outermost burst
    // has been flushed (whoever opened it keeps the bytes that long): work
    // that gathers bytes may keep a pointer to them instead of a copy.
    // Nothing outside a burst or while it is flushed.
    static void Lasting(const void* p, size_t n);
    // Whether [p, p + n) lies in one of the last few ranges marked lasting
    // (the bytes being handed on now).
    static bool Lasts(const void* p, size_t n);

private:
    struct State {
        int depth = 0;
        bool flushing = false;
        std::vector<std::pair<uint64_t, std::unique_ptr<BurstWork>>> works;
        std::vector<std::pair<uintptr_t, uintptr_t>> lasting;  // [begin, end)
    };
    static State& state();
};

}  // namespace zv
