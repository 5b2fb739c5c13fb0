// links: zbase
// Walks a block of one-byte TLV items the way the relay's join reply is read:
// the offset never passes the input, a refused item leaves it where it was,
// and every value read lies inside the input.
#include <cstdint>
#include <cstdlib>

#include "base/tlv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tlv_t8l8_obj item;
    size_t offset = 0;
    for (size_t guard = 0; guard <= size; ++guard) {
        const size_t before = offset;
        if (!item.read_from_memory_safe(data, offset, size - offset)) {
            if (offset != before) std::abort();
            break;
        }
        if (offset > size || offset != before + 2 + item.value.size()) std::abort();
        if (item.value.size() > 255) std::abort();
    }
    return 0;
}
