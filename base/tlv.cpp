/*
 * Reads one type-length-value item from a byte block, checking the length before it touches the
 * value.
 */
#include "base/tlv.h"

bool tlv_t8l8_obj::read_from_memory_safe(const uint8_t* buffer, size_t& offset, size_t remaining)
{
    if (!buffer || remaining < 2) return false;
    const uint8_t* item = buffer + offset;
    const size_t n = item[1];
    // The two header bytes count too: with 5 bytes remaining a length of 3 fits and 4 does not.
    if (n + 2 > remaining) return false;
    type = item[0];
    value.assign(item + 2, item + 2 + n);
    offset += 2 + n;
    return true;
}
