/*
 * Keeps a bitmap in 32-bit words that grow but never shrink, so one object can be reused for
 * packets of different sizes. reset or Init sets the size in bits; until then the size is 0,
 * writes are ignored and reads give false.
 */
#include "udplib3/Bigbit.h"

#include <algorithm>
#include <bit>

void CBigbit::reset(uint32_t bits)
{
    const uint32_t n = (bits + 31) / 32;
    if (words_.size() < n) words_.resize(n);
    std::fill(words_.begin(), words_.end(), 0u);
    bits_ = bits;
}

void CBigbit::Init(const uint32_t* words, uint32_t bits)
{
    const uint32_t n = (bits + 31) / 32;
    if (words_.size() < n) words_.resize(n);
    std::fill(words_.begin(), words_.end(), 0u);
    std::copy(words, words + n, words_.begin());
    bits_ = bits;
    // Clears stray bits in the last word so count() stays exact. For 40 bits, 40 % 32 is 8 and the
    // mask 0xFF keeps bits 32 to 39. A multiple of 32 must skip this, as its mask would be 0 and
    // wipe a full word.
    if (n && bits % 32) words_[n - 1] &= (1u << (bits % 32)) - 1;
}

void CBigbit::set(uint32_t index, bool value)
{
    if (index >= bits_) return;
    if (value)
        words_[index / 32] |= 1u << (index % 32);
    else
        words_[index / 32] &= ~(1u << (index % 32));
}

bool CBigbit::operator[](uint32_t index) const
{
    return index < bits_ && (words_[index / 32] >> (index % 32)) & 1u;
}

uint32_t CBigbit::count() const
{
    uint32_t c = 0;
    for (uint32_t i = 0; i < words() && i < words_.size(); ++i) c += static_cast<uint32_t>(std::popcount(words_[i]));
    return c;
}

// Words past the stored ones are written as 0, so `out` needs room for `n` words whatever the
// bitmap's size.
void CBigbit::Copy(uint32_t* out, uint32_t n) const
{
    for (uint32_t i = 0; i < n; ++i) out[i] = i < words_.size() ? words_[i] : 0;
}
