// The fragment bitmap of a big packet: bit i is bit (i mod 32) of word i / 32,
// least significant first; the words travel as they are (little-endian).
#pragma once

#include <cstdint>
#include <vector>

class CBigbit {
public:
    // `bits` bits, all 0.
    void reset(uint32_t bits);
    // Takes ceil(bits / 32) words; bits at and above `bits` are cleared.
    void Init(const uint32_t* words, uint32_t bits);
    void set(uint32_t index, bool value);
    bool operator[](uint32_t index) const;
    uint32_t count() const;
    void Copy(uint32_t* out, uint32_t words) const;
    uint32_t size() const { return bits_; }
    uint32_t words() const { return (bits_ + 31) / 32; }

private:
    std::vector<uint32_t> words_;
    uint32_t bits_ = 0;
};
