// One type-length-value item with a one-byte type and a one-byte length, as
// the relay's join reply carries them back to back without padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class tlv_t8l8_obj {
public:
    // Reads the item at buffer[offset]; `remaining` is what the buffer holds
    // from the offset on. True when a whole item was read, the offset then
    // moved past it. On false the offset and the value are as they were, so
    // a caller walking a block can stop at the first damaged item.
    bool read_from_memory_safe(const uint8_t* buffer, size_t& offset, size_t remaining);

    uint8_t type = 0;
    std::vector<uint8_t> value;
};
