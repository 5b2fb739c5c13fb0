// The Internet checksum (RFC 1071): a ones' complement sum that can be
// carried over several pieces (a pseudo-header, then the payload), folded and
// complemented once at the end.
#pragma once

#include <cstddef>
#include <cstdint>

// The sum of `len` bytes, read as big-endian 16-bit words, added to `sum`
// (not folded); `len` may be odd (only the last piece of a sum should be).
uint64_t ChecksumAdd(const uint8_t* data, size_t len, uint64_t sum = 0);
// The folded, complemented checksum as a number: stored big-endian it is the
// checksum field.
uint16_t ChecksumFold(uint64_t sum);
