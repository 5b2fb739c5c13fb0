// A framed reader with two message types (0x80007 data, 0x80010 echo) that
// records what reaches it; shared by the framing tests and the framing fuzzer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "netlibs/kwstream/binary_handler.h"
#include "netlibs/kwstream/streamdecorator.h"

namespace zvtest {

// A framed reader with two message types, stacked on a stream.
class Framed : public CBinaryHandler<>, public CStreamInterfaceProxy {
public:
    using Row = SeparationMessageRow<Framed, IBuffer*>;
    static const Row s_map[];

    explicit Framed(IBaseStream& inner) : CStreamInterfaceProxy(&inner) {}

    const void* GetSeparationMessageMap(unsigned long& row_size) override
    {
        row_size = sizeof(Row);
        return s_map;
    }
    bool OnSeparationMessage(int row, const void* body, unsigned long length, IBuffer* extra) override
    {
        return CallRow(this, s_map, row, body, length, extra);
    }
    bool OnReceive(IBuffer* buf) override
    {
        auto* view = dynamic_cast<CBufferView*>(buf);
        blocks.push_back(view ? view->Parent() : nullptr);
        if (keep) kept.emplace_back(buf);
        bool r = CBinaryHandler<>::OnReceive(buf);
        results.push_back(r);
        return r;
    }
    void OnConnect() override { ++connects; }
    void OnDisconnect(uint32_t code) override { codes.push_back(code); }

    bool OnData(const void* body, unsigned long length, IBuffer*)
    {
        bodies.emplace_back(static_cast<const char*>(body), length);
        return true;
    }
    bool OnEcho(const void*, unsigned long, IBuffer*) { return true; }

    std::vector<std::string> bodies;
    std::vector<bool> results;
    // The block each message was a view into (null: a buffer of its own).
    std::vector<IBuffer*> blocks;
    bool keep = false;  // hold every message buffer
    std::vector<CRefObj<IBuffer>> kept;
    std::vector<uint32_t> codes;
    int connects = 0;
};
inline const Framed::Row Framed::s_map[] = {
    {0x80007, 1, &Framed::OnData},
    {0x80010, 1, &Framed::OnEcho},
    {0, 0, nullptr},
};

}  // namespace zvtest
