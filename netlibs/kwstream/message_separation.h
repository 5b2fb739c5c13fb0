// Dispatch of whole framed messages by their 24-bit type through a static
// message map: each dispatching class lists (type, 1, member handler) rows,
// closed by an all-zero row, and the base walks the table.
#pragma once

#include <cstdint>
#include <cstring>

#include "netlibs/kwstream/zovo_msg_head.h"

// One row of a message map. The handler gets the body after the header, its
// length and the dispatcher's extra argument.
template <class Owner, class Arg>
struct SeparationMessageRow {
    uint64_t type;
    uint64_t valid;  // 1 in every row of the table; the closing row has 0
    bool (Owner::*handler)(const void* body, unsigned long length, Arg extra);
};

// Head: the header type; Arg: the extra argument handed to every handler;
// kOrder: the header's byte order (1 = little-endian, the only one in use);
// L: the length type; R: the handler's result type.
template <class Head, class Arg, unsigned long kOrder = 1ul, class L = unsigned long, class R = bool>
class CMessageSeparation_T {
public:
    static constexpr unsigned long kRowSize = 32;

    virtual ~CMessageSeparation_T() = default;

    // The class's table and its row size; null when the class has none.
    virtual const void* GetSeparationMessageMap(unsigned long& row_size)
    {
        row_size = 0;
        return nullptr;
    }

    // Runs the handler of table row `row` on this object.
    virtual R OnSeparationMessage(int row, const void* body, L length, Arg extra)
    {
        (void)row;
        (void)body;
        (void)length;
        (void)extra;
        return R(false);
    }

    // Hands one whole message (header included) to the handler of its type.
    // False for a short or unknown message, or one shorter than its header's
    // total length; otherwise the handler's result.
    virtual R SeparationMessage(const void* message, L length, Arg extra)
    {
        if (!message || length < Head::kSize) return R(false);
        unsigned long row_size = 0;
        const auto* table = static_cast<const uint8_t*>(GetSeparationMessageMap(row_size));
        if (!table || row_size < kRowSize) return R(false);
        const uint32_t type = Head::Type(message);
        for (int i = 0;; ++i) {
            const uint8_t* row = table + static_cast<size_t>(i) * row_size;
            uint64_t row_type, valid, fn;
            std::memcpy(&row_type, row, 8);
            std::memcpy(&valid, row + 8, 8);
            std::memcpy(&fn, row + 16, 8);
            if (valid != 1 || fn == 0) return R(false);
            if (static_cast<uint32_t>(row_type) == type && (row_type >> 32) == 0) {
                const uint32_t total = Head::TotalLength(message);
                if (total > length || total < Head::kSize) return R(false);
                return OnSeparationMessage(i, static_cast<const uint8_t*>(message) + Head::kSize,
                                           static_cast<L>(total - Head::kSize), extra);
            }
        }
    }

protected:
    // The usual OnSeparationMessage of a derived class: call the row's handler.
    template <class Owner>
    static R CallRow(Owner* self, const SeparationMessageRow<Owner, Arg>* table, int row, const void* body,
                     L length, Arg extra)
    {
        return R((self->*(table[row].handler))(body, static_cast<unsigned long>(length), extra));
    }
};
